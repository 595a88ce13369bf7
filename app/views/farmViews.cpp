/*
 * Gives two windows their object names and titles; the slice window also keeps the qid so that its
 * owner can tell which job it belongs to.
 */
#include "views/farmViews.h"

#include <QLabel>
#include <QStringList>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "KivraneContainer.h"
#include "KivraneList.h"
#include "appSessionState.h"
#include "korvalin.h"
#include "uiFormat.h"
#include "uiRecordText.h"

// ---- DialogJobSliceQueue, DialogImageProgressive -----------------------------

DialogJobSliceQueue::DialogJobSliceQueue(const QString &qid, const QString &jobId, uint32_t, uint32_t, bool,
                                         QWidget *parent)
    : QDialog(parent), qid_(qid) {
    setObjectName(QStringLiteral("DialogJobSliceQueue"));
    setWindowTitle(QStringLiteral("Job Slices - %1").arg(jobId));
}

// The job record is read here for the title and its pointer is not kept, so the window does not
// depend on the record afterwards.
DialogImageProgressive::DialogImageProgressive(uint32_t, int, KIV_CONTAINER *job, QWidget *parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("DialogImageProgressive"));
    setWindowTitle(QStringLiteral("Tile Render Preview - %1").arg(recordText(job, 0x70005)));
}
