// The Unreal Engine job settings editor: a modal window over one row of the
// Unreal Engine job form, its render settings (job id, queue, pool, frames,
// image prefix, format, size and frame rate, output folder) and its movie
// settings. Apply checks the movie output folder and a custom movie size
// before it writes anything, then changes the row in place through the
// form's container map. GUI thread only; it reads no disk but the folder check.
#pragma once

#include <QDialog>
#include <QJsonObject>
#include <QString>

#include "KivraneContainer.h"

class KivraneContainerMap;
class QLabel;
class QPushButton;
class QScrollArea;
class xPanelsWidget;

// The path with every `placeholder` replaced (case-sensitive), its folder
// created; an empty path comes back as it is and nothing is created.
QString expandProjectDirPath(const QString &path, const QString &placeholder, const QString &replacement);

class DialogUnrealEngineEdit : public QDialog {
    Q_OBJECT
  public:
    // The row stays the table's; the map gives its fields by member name.
    DialogUnrealEngineEdit(KIV_CONTAINER *row, KivraneContainerMap *map, const QJsonObject &generalOptions,
                           const QJsonObject &specificOptions, QWidget *parent = nullptr);
    ~DialogUnrealEngineEdit() override;

    xPanelsWidget *panel() const { return panel_; }

  public slots:
    void on_pushButtonApply_clicked();
    void onClicked(QString objectName);

  private:
    void buildRows(const QJsonObject &row, const QJsonObject &general, const QJsonObject &specific);
    void setMovieStates(const QJsonObject &row);

    QLabel *labelTitleJobId_ = nullptr;
    QScrollArea *scrollArea_ = nullptr;
    QPushButton *pushButtonApply_ = nullptr;
    QPushButton *pushButtonCancel_ = nullptr;
    xPanelsWidget *panel_ = nullptr;
    KivraneContainerMap *map_ = nullptr;
    KIV_CONTAINER *row_ = nullptr;
};
