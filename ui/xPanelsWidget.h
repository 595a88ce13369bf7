// Option panels built in code: a scrollable column of collapsible sections,
// each a grid of named rows (label, input, extra widget). Forms find the
// inputs again by name, change them, follow the panel's signals (each carries
// the row's name) and read every input back with valuesToJson. A lookup of an
// unknown name answers a hidden dummy, never null. GUI thread only.
#pragma once

#include <QIcon>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QWidget>

#include "xPanelTitle.h"

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QSlider;
class QSpinBox;
class QTabWidget;
class QTableView;
class xPanelsWidget;

// The frame of one section: its title bar above its body.
class xPanel : public QWidget {
    Q_OBJECT
  public:
    explicit xPanel(QWidget *parent = nullptr);
};

// One section of a panel; every row goes into grid row rowCount, which then
// grows by one. Owned by the panel.
struct xPanelSection {
    int rowCount = 0;
    QGridLayout *layout = nullptr;
    xPanelsWidget *owner = nullptr;
};

class xPanelsWidget : public QWidget {
    Q_OBJECT
  public:
    explicit xPanelsWidget(QWidget *parent = nullptr);
    ~xPanelsWidget() override;

    // Puts the panel into a dialog's existing scroll area; returns the
    // container widget the area now shows.
    QWidget *attachToScrollArea(QScrollArea *area);
    // Flags: xPanelTitle::kFixed, xPanelTitle::kCollapsed.
    xPanelSection *addSection(const QString &title, int flags);

    // Each style applies to rows and sections added afterwards only.
    void setLabelWidth(int pixels) { m_labelWidth = pixels; }
    void setLabelStyle(const QString &style) { m_labelStyle = style; }
    void setLineEditStyle(const QString &style) { m_lineEditStyle = style; }
    void setComboBoxStyle(const QString &style) { m_comboBoxStyle = style; }
    void setSpinBoxStyle(const QString &style) { m_spinBoxStyle = style; }
    void setCheckBoxStyle(const QString &style) { m_checkBoxStyle = style; }
    void setSectionStyle(const QString &style) { m_sectionStyle = style; }
    void setFolderIconPath(const QString &path) { m_folderIconPath = path; }
    // The icon of push-button rows.
    void setSecondIconPath(const QString &path) { m_pushButtonIconPath = path; }

    // Rows. Each registers its widgets under name (a later row of the same
    // name takes the name over) and returns the input widget it made.
    QLabel *addLabel(xPanelSection *section, const QString &name, const QString &text, int columnSpan);
    QLineEdit *addLineEdit(xPanelSection *section, const QString &name, const QString &labelText,
                           const QString &unused, const QString &hint);
    QLineEdit *addFolderEdit(xPanelSection *section, const QString &name, const QString &labelText,
                             const QString &toolTip, const QString &placeholder);
    QLineEdit *addFilterEdit(xPanelSection *section, const QString &name, const QString &toolTip,
                             const QString &placeholder, const QIcon &clearIcon);
    QComboBox *addComboBox(xPanelSection *section, const QString &name, const QString &labelText,
                           const QString &toolTip, int width);
    QSpinBox *addSpinBox(xPanelSection *section, const QString &name, const QString &labelText,
                         const QString &toolTip, int minimum, int maximum, int value, int width);
    QCheckBox *addCheckBox(xPanelSection *section, const QString &name, const QString &labelText,
                           const QString &toolTip);
    QCheckBox *addCheckBoxLine(xPanelSection *section, const QString &name, const QString &text,
                               const QString &toolTip);
    QSlider *addIntSlider(xPanelSection *section, const QString &name, const QString &labelText,
                          const QString &unused, int minimum, int maximum, int value, const QString &unit);
    // Makes nothing and answers null when denominator is 0.
    QSlider *addDoubleSlider(xPanelSection *section, const QString &name, const QString &labelText,
                             const QString &unused, double minimum, double maximum, double value,
                             int denominator, const QString &unit);
    QProgressBar *addProgressBar(xPanelSection *section, const QString &name, const QString &labelText,
                                 const QString &unused);
    QPushButton *addPushButton(xPanelSection *section, const QString &name, const QString &labelText,
                               const QString &unused, const QString &buttonText, int maximumWidth);
    // Tab widgets and tables are never read back; a null section makes nothing.
    QTabWidget *addTabWidget(xPanelSection *section, const QString &name);
    QTableView *addTableView(xPanelSection *section, const QString &name);

    // Every input keyed by row name: check boxes as booleans, numbers typed
    // into edits and combo boxes as numbers, sliders, spin boxes and progress
    // bars as their values; labels and buttons give no entry.
    QJsonObject valuesToJson() const;

    // Lookups: the widget of that name, or a new hidden child of the panel.
    QLabel *labelView(const QString &name);
    QLineEdit *lineEditWidget(const QString &name);
    QCheckBox *checkBoxWidget(const QString &name);
    QComboBox *comboBoxWidget(const QString &name);
    QSlider *sliderWidget(const QString &name);
    QSpinBox *spinBoxWidget(const QString &name);

    // Setters by name; an unknown name changes nothing.
    void setChecked(const QString &name, bool checked);
    void setLineEditText(const QString &name, const QString &text);
    void setLineEditNumber(const QString &name, quint32 number);
    void setIntValue(const QString &name, int value);
    bool selectComboText(const QString &name, const QString &text);
    bool selectComboData(const QString &name, const QString &data);
    void setWidgetEnabled(const QString &name, bool enabled);
    void setInputEnabled(const QString &name, bool enabled);
    void setWidgetVisible(const QString &name, bool visible);
    bool addTabPage(const QString &tabWidgetName, const QString &title, QWidget *page);
    QString currentTabText(const QString &tabWidgetName) const;

  signals:
    void pushButtonSignal(QString objectName);
    void currentIndexChanged(QString objectName, int index);
    void onClicked(QString objectName);
    void lineEditChangeSignal(QString objectName, QString str);
    void tabWidgetChangeSignal(QString objectName, QString str);

  public slots:
    void on_pushButton_clicked();
    void on_pushButton_clicked_dir();
    void lineEditChangeSlot(QString str);
    void tabCurrentChangedSlot(int index);
    void sliderMoved(int pos);
    void sliderReleased();
    void currentIndexChanged(int index);
    void onClicked();
    void textInputSlot();

  private:
    QLineEdit *newLineEdit(const QString &toolTip, const QString &placeholder);
    QLabel *addRowLabel(xPanelSection *section, const QString &name, const QString &text);
    QSlider *addSliderRow(xPanelSection *section, const QString &name, const QString &labelText,
                          QSlider *slider, const QString &firstText);
    void showSliderValue(QSlider *slider, int pos);
    template <class W> W *lookup(const QMap<QString, W *> &map, const QString &name, const char *prefix);
    template <class F> void forEachKind(const QString &name, bool withProgressBars, F apply);

    QScrollArea *m_innerScrollArea;
    QWidget *m_columnWidget;
    QMap<QString, QWidget *> m_allInputs;
    QList<xPanelSection *> m_sections;
    QMap<QString, QLabel *> m_labels;
    QMap<QString, QLineEdit *> m_lineEdits;
    QMap<QString, QCheckBox *> m_checkBoxes;
    QMap<QString, QProgressBar *> m_progressBars;
    QMap<QString, QSlider *> m_sliders;
    QMap<QString, QComboBox *> m_comboBoxes;
    QMap<QString, QSpinBox *> m_spinBoxes;
    QMap<QString, QTableView *> m_tableViews;
    QMap<QString, QTabWidget *> m_tabWidgets;
    QMap<QString, QPushButton *> m_pushButtons;
    QMap<QSlider *, QLabel *> m_sliderValueLabels;
    QMap<QPushButton *, QLineEdit *> m_browseTargets;
    QMap<QPushButton *, QString> m_buttonNames;
    QMap<QComboBox *, QString> m_comboNames;
    QMap<QCheckBox *, QString> m_checkBoxNames;
    QMap<QLineEdit *, QString> m_filterEditNames;
    QMap<QTabWidget *, QString> m_tabWidgetNames;
    QString m_pushButtonIconPath;
    QString m_lineEditStyle;
    QString m_labelStyle;
    QString m_sectionStyle;
    QString m_folderIconPath;
    QString m_comboBoxStyle;
    QString m_spinBoxStyle;
    QString m_checkBoxStyle;
    int m_labelWidth = 200;
    QWidget *m_container = nullptr;
    QScrollArea *m_outerScrollArea = nullptr;
};
