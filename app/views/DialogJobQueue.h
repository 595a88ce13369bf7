// The user's job queue window, "My Jobs Render Queue": the jobs the client
// library's poller holds for the session's CID, refreshed every 5 clock
// seconds, with the totals strip, the id and state filters and the traffic
// line; its menu and combo-box cells send cancels, suspends, resumes,
// priority and pool changes and job resets through the job request threads.
// GUI thread only; it never waits on the farm: the fetch and every farm
// request run on its five workers, and destroying the window ends their
// requests in flight before it waits for them.
#pragma once

#include <QDialog>
#include <QMap>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <vector>

#include "KivraneContainer.h"
#include "uiFramelessWindow.h"
#include "views/jobQueueThreads.h"

class CTableViewModel;
class ClockTimer;
class QComboBox;
class QLabel;
class QLineEdit;
class QModelIndex;
class QPushButton;
class QTableView;
struct KIV_LIST;

// The sums of NumSlices and NumSlicesDone over the last job list received
// (before the filters); the farm queue picture reads them. GUI thread only.
extern uint32_t jobQueueSlicesTotal;
extern uint32_t jobQueueSlicesDone;

// Context-menu entries of the job queue.
enum JobMenuEntry {
    kMenuJobSlices = 0,
    kMenuSuspend = 2,
    kMenuReset = 4,
    kMenuResume = 5,
    kMenuFinalize = 6,
    kMenuPools = 8,
    kMenuCancel = 12,
    kMenuTilePreview = 14,
    kMenuProjectFolder = 15,
    kMenuOutputFolder = 16,
    kMenuSelectColumns = 19,
    kMenuRefresh = 20,
};

// What the menu rules read besides the selected jobs.
struct JobMenuContext {
    QString zrp;
    bool isAdminUser = false;
    bool modifyOtherJobs = false;
    int renderPoolCount = 0;
    bool stateThreadRunning = false;
    bool cancelThreadRunning = false;
};

// Whether an entry is shown and enabled for the selected jobs.
void jobMenuRule(int eventId, const std::vector<KIV_CONTAINER *> &selected, const JobMenuContext &context,
                 bool *isEnabled, bool *isDisplayed);

class DialogJobQueue : public FramelessWindow<QDialog> {
    Q_OBJECT

  public:
    explicit DialogJobQueue(QWidget *parent = nullptr);
    ~DialogJobQueue() override;

    // Copies of every row in row order; the caller owns them.
    std::vector<KIV_CONTAINER *> jobList() const;
    // Rewrites the traffic line from the session's status values.
    void updateUserTraffic();
    // The Unreal Engine look when that is the only application with a plug-in session.
    void applyHostStyle(int templateId);
    // Sets or clears the stay-on-top hint from the settings record.
    void applyStayOnTop();

    CTableViewModel *model() const { return model_; }
    QTableView *tableView() const { return table_; }
    // For tests: the worker threads.
    JobQueueThread &queueThread() { return queueThread_; }
    CancelJobThread &cancelThread() { return cancelThread_; }
    JobStateThread &stateThread() { return stateThread_; }
    JobPriorityThread &priorityThread() { return priorityThread_; }
    JobPoolThread &poolThread() { return poolThread_; }

  public slots:
    void JobQueueThreadSlot(ListHandle jobList);
    void UpdateView();
    void MenuEnableQueue(int eventId, bool *isEnabled, bool *isDisplayed);
    void MenuEventQueue(int eventId);
    void doubleClicked(const QModelIndex &index);
    void CreateSlot(QWidget *widget, KIV_CONTAINER *con, KIV_CONTAINER_OID oid);
    void CurrentIndexChangedSlot(QWidget *widget, KIV_CONTAINER *con, KIV_CONTAINER_OID oid);

  private slots:
    void on_pushButtonMinimize_clicked();
    void on_pushButtonClearJobFilter_clicked();
    void on_lineEditJobIdFilter_textChanged(const QString &) { UpdateView(); }
    void on_comboBoxState_currentIndexChanged(const QString &) { UpdateView(); }

  private:
    struct Totals {
        uint64_t jobs = 0;
        uint32_t frames = 0, slices = 0, slicesDone = 0, downloaded = 0, activeFrames = 0, nodes = 0;
    };
    void buildLayout();
    void buildModel();
    void showTotals(const Totals &totals);
    std::vector<KIV_CONTAINER *> selectedJobs();
    void changeState(const QString &question, int kind);
    void changePools();
    void resetJobs(const QString &title);
    void cancelJobs();
    void openSliceWindows();

    ClockTimer *timer_;
    CTableViewModel *model_;
    QTableView *table_ = nullptr;
    QLabel *labelLogo_ = nullptr, *labelTitle_ = nullptr, *labelTemplateLogo_ = nullptr,
           *labelCredits_ = nullptr;
    QLabel *labelUserStatus_ = nullptr;
    QMap<QString, QLabel *> totals_;
    QLineEdit *idFilter_ = nullptr;
    QComboBox *stateFilter_ = nullptr;
    QPushButton *minimize_ = nullptr;
    JobQueueThread queueThread_;
    CancelJobThread cancelThread_;
    JobStateThread stateThread_;
    JobPriorityThread priorityThread_;
    JobPoolThread poolThread_;
};
