// The Houdini job form: the window a Houdini plug-in opens with request 22.
// It shows the settings the plug-in sent (project rows, render queue and
// pool) and, for each output node of the scene, its type, frame range, image
// prefix and format, output folder and GPU use, chosen with a combo box. It
// submits nothing and hands nothing back: Houdini jobs come through the
// plug-in's own job request. No thread; GUI thread only.
#pragma once

#include <QDialog>
#include <QJsonObject>

#include "session/appSession.h"
#include "uiFramelessWindow.h"

class QComboBox;
class QLabel;
class QPushButton;
class QScrollArea;
class xPanelsWidget;

class DialogJobFormHoudini : public QDialog {
    Q_OBJECT
  public:
    DialogJobFormHoudini(const PluginSession &session, const QJsonObject &request, QWidget *parent = nullptr);
    ~DialogJobFormHoudini() override;

    xPanelsWidget *panel() const { return panel_; }
    // Null when the request named no output node.
    QComboBox *outputNodeCombo() const { return outputNodes_; }

  public slots:
    void on_pushButtonMinimize_3_clicked();
    // Shows the chosen output node's settings (the index itself is not used).
    void renderNodeIndexChanged(int index);

  protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

  private:
    void buildLayout();
    void buildPanels();

    QLabel *labelLogo3_ = nullptr;
    QLabel *labelTitle3_ = nullptr;
    QPushButton *pushButtonMinimize3_ = nullptr;
    QLabel *labelTitleJobId_ = nullptr;
    QScrollArea *scrollArea_ = nullptr;
    QPushButton *pushButtonApply_ = nullptr;
    QPushButton *pushButton2_ = nullptr;

    xPanelsWidget *panel_ = nullptr;
    QComboBox *outputNodes_ = nullptr;
    QJsonObject template_;
    QJsonObject request_;
    QJsonObject generalOptions_;
    QJsonObject specificOptions_;
    FramelessDrag drag_;
};
