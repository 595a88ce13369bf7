// The farm's GPU cards in a table: host, model, state, load, power,
// temperature, fan and memory of each card and the job slice it renders,
// refreshed from every status poll that carries the farm's GPU list. A
// spinner turns until the first list. GUI thread only; it asks nothing of
// the farm: the main window hands it the lists.
#pragma once

#include <QDialog>
#include <QVariant>

#include "KivraneContainer.h"
#include "uiFramelessWindow.h"

class CTableViewModel;
class QLabel;
class QPushButton;
class QTableView;
class WaitingSpinnerWidget;
struct KIV_LIST;

// What a GPU_CARD row shows in a column (keyed by the column's field) for a
// role: texts, the job's icon, the state's gradient (a list of two colours)
// and text colour, and the bar values; invalid for everything else.
QVariant gpuCellValue(KIV_CONTAINER *card, KIV_CONTAINER_OID field, int role);

class DialogGpuResources : public FramelessWindow<QDialog> {
    Q_OBJECT

  public:
    explicit DialogGpuResources(QWidget *parent = nullptr);
    ~DialogGpuResources() override;

    // Takes the list of GPU_CARD records; the table then shows exactly them.
    void updateGpuList(KIV_LIST *cards);
    // The darker look when Unreal Engine is the only application with a plug-in session.
    void applyHostStyle();

    CTableViewModel *model() const { return model_; }
    QTableView *tableView() const { return table_; }
    QLabel *statusLabel() const { return labelStatus_; }
    WaitingSpinnerWidget *spinner() const { return spinner_; }

  private slots:
    void on_pushButtonMinimize_clicked();

  private:
    CTableViewModel *model_;
    QTableView *table_;
    QLabel *labelLogo_, *labelTitle_, *labelStatus_, *labelTemplateLogo_;
    QPushButton *minimize_;
    WaitingSpinnerWidget *spinner_;
};
