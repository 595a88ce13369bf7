/*
 * Turns one field of a job record into what a table cell shows, separately for each Qt item role.
 * jobQueueDisplayCallback() is the table's entry: it takes the customer id and farm time from the
 * session where a role needs them, asks jobCellValue() for the plain value and passes that through
 * cellWithRowGradient(). jobCellValue() picks a helper by role, and the helpers read the record
 * without changing it. An invalid QVariant means that the cell has nothing of its own for that
 * role.
 */
#include "views/jobQueueCells.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QModelIndex>

#include "CTableViewModel.h"
#include "KivraneTime.h"
#include "session/appSessionLists.h"
#include "session/appSessionState.h"
#include "korvalin.h"
#include "uiRecordText.h"
#include "common/appWindowParts.h"
#include "common/appIcons.h"

namespace {

uint32_t number(KIV_CONTAINER *job, KIV_CONTAINER_OID field) {
    return KIV_CONTAINER_GET_UINT(job, field);
}

// True when at least one of the given bits is set, not necessarily all of them.
bool flag(KIV_CONTAINER *job, uint32_t bits) {
    return (number(job, KRV_CLOUD_JOB_FLAGS) & bits) != 0;
}

// A null text from a name lookup becomes an empty string, so callers can combine the result
// without a check.
QString latin(const char *text) {
    return QString::fromLatin1(text ? text : "");
}

QString durationText(uint32_t secs) {
    char buffer[128];
    return QString::fromUtf8(kivDurationTextSecs(secs, buffer, sizeof buffer));
}

// NumSlicesDownloaded of NumSlices in percent, single precision; 0 without slices.
float downloadedPercent(KIV_CONTAINER *job) {
    const uint32_t slices = number(job, KRV_CLOUD_JOB_NUM_SLICES);
    if (slices == 0) return 0.0f;
    return float(number(job, KRV_CLOUD_JOB_NUM_SLICES_DOWNLOADED)) / float(slices) * 100.0f;
}

// Builds the text in layers: the general progress text, then a more detailed one for certain
// states, then the suffix for downloaded images. A job being removed overrides all of it, which is
// why that test comes last.
QString queueStateText(KIV_CONTAINER *job) {
    const uint32_t state = number(job, KRV_CLOUD_JOB_STATE);
    const QString eta = recordText(job, KRV_CLOUD_JOB_TRANSFER_RATE_ETA);
    QString text = latin(krvJobProgressText(int(state)));
    // In these states the recorded rate and ETA text follows the progress text; when it is empty,
    // the name of the transfer state stands in for it.
    if (state == 2 || state == 6 || state == 15) {
        text = QStringLiteral("%1 %2").arg(
            text,
            !eta.isEmpty() ? eta : latin(krvTransferStateName(int(number(job, KRV_CLOUD_JOB_UDM_STATE)))));
    } else if (state == 19 && number(job, KRV_CLOUD_JOB_DELIVERY_METHOD) == 1) {
        // Without slices nothing is downloaded yet: 0.0 %, never a division by zero.
        text = QString::asprintf("%s - %.1f%% of frames downloaded", text.toUtf8().constData(),
                                 double(downloadedPercent(job)));
        // Replaces the download percentage just built, so a finished preflight shows no frame
        // progress.
        if (flag(job, kJobPreflightDone)) text = QStringLiteral("Preflight Complete");
    } else if (state == 1) {
        const uint32_t udm = number(job, KRV_CLOUD_JOB_UDM_STATE);
        // toLower() covers the state name alone, so the capital of \"Caching\" stays.
        text = QStringLiteral("Caching: %1...").arg(latin(krvTransferStateName(int(udm))).toLower());
        // The rate suffix only when there is a rate to show.
        if (!eta.isEmpty() && udm == 5) text += QStringLiteral("  %1  ").arg(eta);
        if (!eta.isEmpty() && udm == 9) text += QStringLiteral("  %1 ").arg(eta);
    }
    if (flag(job, kJobImagesDownloaded)) text += QStringLiteral(" (all images downloaded)");
    if (flag(job, kJobRemoving))
        text = number(job, KRV_CLOUD_JOB_COMPLETION_STATUS) == 1
                   ? QStringLiteral(" Job Completed Successfully. Removing from queue ... ")
                   : QStringLiteral(" Job Cancelled. Removing from queue ... ");
    return text;
}

// Starts from the name of the render state and lets special conditions replace or extend it. It
// reads the queue state as well, because the same render state reads differently while the job
// waits for render nodes.
QString renderStateText(KIV_CONTAINER *job) {
    const uint32_t state = number(job, KRV_CLOUD_JOB_STATE);
    const uint32_t renderState = number(job, KRV_CLOUD_JOB_RENDER_STATE);
    QString text = latin(krvJobStateText(int(renderState)));
    if (state == 9 && flag(job, kJobQueuedForRender)) {
        // This replaces the text while the pool notes below are appended, so a job with low credit
        // and a starting pool shows both.
        if (flag(job, kJobLowCredit)) text = QStringLiteral("Job suspended due to low credit balance");
        if (renderState == 0) {
            // A starting pool is tested first, so when both flags are set the job is reported as
            // starting.
            if (flag(job, kJobPoolStarting))
                text += QStringLiteral(" (pool starting)");
            else if (flag(job, kJobPoolUnavailable))
                text += QStringLiteral(" (pool not availalble)");
        }
    }
    if (state == 19 && flag(job, kJobPreflightDone)) text = QStringLiteral("Preflight Complete");
    return text;
}

QString deliveryText(uint32_t method) {
    switch (method) {
    case 0:
        return QStringLiteral("On Job Completion");
    case 1:
        return QStringLiteral("On Frame Completion");
    case 2:
        return QStringLiteral("FTP Upload");
    default:
        return latin(krvDeliveryMethodText(int(method)));
    }
}

// Gives the display text of one column. Zero or missing amounts mostly become \"-\" or \"n/a\" so
// that they do not read as measured values, and a field without a case yields an invalid value.
// farmTime is used for the enqueue column alone.
QVariant cellText(KIV_CONTAINER *job, KIV_CONTAINER_OID field, uint32_t farmTime) {
    const uint32_t state = number(job, KRV_CLOUD_JOB_STATE);
    switch (field) {
    case KRV_CLOUD_JOB_JOB_ID:
        if (flag(job, kJobImpersonated))
            return QStringLiteral("[ %1 ] %2")
                .arg(recordText(job, KRV_CLOUD_JOB_IMPERSONATED_CUSTOMER),
                     recordText(job, KRV_CLOUD_JOB_JOB_ID));
        return recordText(job, KRV_CLOUD_JOB_JOB_ID);
    case KRV_CLOUD_JOB_SUBMIT_TIME: {
        const uint32_t submitted = number(job, KRV_CLOUD_JOB_SUBMIT_TIME);
        if (submitted == 0) return QStringLiteral("-");
        char buffer[128];
        return QString::fromUtf8(kivTimeText(submitted, buffer, sizeof buffer));
    }
    case KRV_CLOUD_JOB_SCENE_FILE:
        return recordText(job, KRV_CLOUD_JOB_SCENE_FILE).remove(QLatin1Char('/'));
    case KRV_CLOUD_JOB_FRAMES:
        return recordText(job, KRV_CLOUD_JOB_FRAMES);
    case KRV_CLOUD_JOB_RENDER_OUTPUT:
        return latin(krvRenderOutputName(int(number(job, KRV_CLOUD_JOB_RENDER_OUTPUT))));
    case KRV_CLOUD_JOB_STATE:
        return queueStateText(job);
    case KRV_CLOUD_JOB_RENDER_STATE:
        return renderStateText(job);
    case KRV_CLOUD_JOB_QUEUE_POSITION: {
        // A position has meaning only in state 9; there, render state 7 reads \"Done\" and a
        // position of 0 reads \"-\".
        if (state != 9) return QStringLiteral("-");
        if (number(job, KRV_CLOUD_JOB_RENDER_STATE) == 7) return QStringLiteral("Done");
        const uint32_t position = number(job, KRV_CLOUD_JOB_QUEUE_POSITION);
        return position ? QString::number(position) : QStringLiteral("-");
    }
    case KRV_CLOUD_JOB_PCT_COMPLETE: {
        // Below state 9 the percentage is that of the transfer, from 9 on that of the rendering.
        // cellProgress() splits at the same value, so the two must change together or the bar and
        // its text disagree.
        if (state < 9) return QStringLiteral("%1 %").arg(number(job, KRV_CLOUD_JOB_TRANSFER_PCT_COMPLETE));
        QString text = QStringLiteral("%1 %").arg(number(job, KRV_CLOUD_JOB_PCT_COMPLETE));
        if (const uint32_t nodes = number(job, KRV_CLOUD_JOB_NUM_RENDER_NODES))
            text += QStringLiteral(" (%1 nodes)").arg(nodes);
        return text;
    }
    case KRV_CLOUD_JOB_REMAINING_TIME: {
        const uint32_t left = number(job, KRV_CLOUD_JOB_REMAINING_TIME);
        return left ? durationText(left) : QStringLiteral("n/a");
    }
    case KRV_CLOUD_JOB_NUM_SLICES_DOWNLOADED: {
        const uint32_t slices = number(job, KRV_CLOUD_JOB_NUM_SLICES);
        if (slices == 0) return QStringLiteral("-");
        // Compares the counts, not the rounded percentage: 9999 of 10000 slices prints \"100.0%\",
        // and \"Complete\" appears only when the last one is in.
        if (number(job, KRV_CLOUD_JOB_NUM_SLICES_DOWNLOADED) == slices) return QStringLiteral("Complete");
        return QString::asprintf("%.1f%%", double(downloadedPercent(job)));
    }
    case KRV_CLOUD_JOB_PRIORITY:
        return priorityName(number(job, KRV_CLOUD_JOB_PRIORITY));
    case KRV_CLOUD_JOB_POOL:
        return recordText(job, KRV_CLOUD_JOB_POOL);
    case KRV_CLOUD_JOB_ENQUEUE_TIME:
        // Both times are in seconds on the farm's clock, so the local clock plays no part: a farm
        // time of 5000 and an enqueue time of 4400 give the text for 600 seconds.
        return durationText(uint32_t(farmTime - number(job, KRV_CLOUD_JOB_ENQUEUE_TIME)));
    case KRV_CLOUD_JOB_RENDER_CREDITS: {
        // The column shows processing and render credits as one sum. Only an exact zero becomes
        // \"-\"; a sum of 0.0004 prints as \"0.000\".
        const double credits = kivContainerGetDouble(job, KRV_CLOUD_JOB_PROCESS_CREDITS) +
                               kivContainerGetDouble(job, KRV_CLOUD_JOB_RENDER_CREDITS);
        return credits == 0.0 ? QStringLiteral("-") : QString::asprintf("%.3f", credits);
    }
    case KRV_CLOUD_JOB_PROCESSING_TIME:
    case KRV_CLOUD_JOB_AVG_PROCESSING_TIME: {
        // Two columns share this case, so the value is read through field and not through a fixed
        // id.
        const uint32_t secs = number(job, field);
        return secs ? durationText(secs) : QStringLiteral("-");
    }
    case KRV_CLOUD_JOB_RESOURCE_CREDITS: {
        const double credits = kivContainerGetDouble(job, KRV_CLOUD_JOB_RESOURCE_CREDITS);
        return credits == 0.0 ? QStringLiteral("-") : QString::asprintf("%.2f", credits);
    }
    case KRV_CLOUD_JOB_DELIVERY_METHOD:
        return deliveryText(number(job, KRV_CLOUD_JOB_DELIVERY_METHOD));
    default:
        return QVariant();
    }
}

// Packs the two colours as a list, top first. Giving the same colour twice asks for an even fill.
QVariant gradient(QColor top, QColor bottom) {
    return QVariantList{top, bottom};
}

// Colours two columns: the queue state once a preflight is done, and the render state by the job's
// progress. Other cells get an invalid value and so no colour from here.
QVariant cellBackground(KIV_CONTAINER *job, KIV_CONTAINER_OID field) {
    const uint32_t state = number(job, KRV_CLOUD_JOB_STATE);
    const QColor teal(0, 153, 153), black(0, 0, 0), blue(45, 140, 235);
    if (field == KRV_CLOUD_JOB_STATE && state == 19 && flag(job, kJobPreflightDone))
        return gradient(teal, black);
    if (field != KRV_CLOUD_JOB_RENDER_STATE) return QVariant();
    // In state 9 the render state alone decides, and this branch returns in every case, so the
    // queue state colours below do not apply to it.
    if (state == 9) {
        const uint32_t renderState = number(job, KRV_CLOUD_JOB_RENDER_STATE);
        if (renderState == 2) return gradient(stateColorDark(2), stateColorDark(2));
        if (renderState == 1) return gradient(stateColor(1), black);
        return QVariant();
    }
    if (state == 6 || state == 11) return gradient(blue, blue);
    if (state == 19) return gradient(teal, black);
    return QVariant();
}

// Picks the text colour by precedence: jobs of other customers are grey in every column, then come
// the rules of single columns, then the job's own colour.
QVariant cellForeground(KIV_CONTAINER *job, KIV_CONTAINER_OID field, const QString &cid) {
    const QColor grey(90, 90, 90);
    const QString impersonated = recordText(job, KRV_CLOUD_JOB_IMPERSONATED_CID);
    // A job counts as the user's own when either its customer id or its impersonated customer id
    // equals cid; it takes both differing to turn the row grey.
    if (recordText(job, KRV_CLOUD_JOB_CID) != cid && impersonated != cid) return QBrush(grey);
    switch (field) {
    case KRV_CLOUD_JOB_QUEUE_POSITION:
        return QVariant();
    case KRV_CLOUD_JOB_RENDER_STATE:
        return flag(job, kJobLowCredit) ? QVariant(QBrush(QColor(192, 0, 0))) : QVariant();
    case KRV_CLOUD_JOB_JOB_ID:
        // Orange marks a job whose impersonated customer is the current one.
        return impersonated == cid ? QVariant(QBrush(QColor(255, 165, 0))) : QVariant();
    default:
        // Render state 3 is tested before the job's own colour, so such a job stays grey even when
        // it has one. A colour id of 0 means that none is set.
        if (number(job, KRV_CLOUD_JOB_RENDER_STATE) == 3) return QBrush(grey);
        if (const uint32_t colour = number(job, KRV_CLOUD_JOB_COLOR_ID)) return QBrush(colorFromRgba(colour));
        return QVariant();
    }
}

// Gives the value of a cell's progress bar in percent, or an invalid value for no bar.
QVariant cellProgress(KIV_CONTAINER *job, KIV_CONTAINER_OID field) {
    if (field == KRV_CLOUD_JOB_PCT_COMPLETE)
        return double(number(job, number(job, KRV_CLOUD_JOB_STATE) < 9 ? KRV_CLOUD_JOB_TRANSFER_PCT_COMPLETE
                                                                       : KRV_CLOUD_JOB_PCT_COMPLETE));
    // Both counts must be non-zero: the slice total because it is the divisor, the downloaded
    // count so that no bar appears before the first slice. 30 of 120 slices give 25.0.
    if (field == KRV_CLOUD_JOB_NUM_SLICES_DOWNLOADED && number(job, KRV_CLOUD_JOB_NUM_SLICES_DOWNLOADED) &&
        number(job, KRV_CLOUD_JOB_NUM_SLICES))
        return double(number(job, KRV_CLOUD_JOB_NUM_SLICES_DOWNLOADED)) /
               double(number(job, KRV_CLOUD_JOB_NUM_SLICES)) * 100.0;
    return QVariant();
}

} // namespace

QVariant jobCellValue(KIV_CONTAINER *job, KIV_CONTAINER_OID field, int role, const QString &cid,
                      uint32_t farmTime) {
    // The helpers above read the record without a check of their own, so a null job has to stop
    // here.
    if (!job) return QVariant();
    switch (role) {
    case Qt::DisplayRole:
        return cellText(job, field, farmTime);
    case Qt::BackgroundRole:
        return cellBackground(job, field);
    case Qt::ForegroundRole:
        return cellForeground(job, field, cid);
    case Qt::DecorationRole:
        return field == KRV_CLOUD_JOB_JOB_ID
                   ? QVariant(templateIcon(TEMPLATE_ID(number(job, KRV_CLOUD_JOB_TEMPLATE_ID))))
                   : QVariant();
    case Qt::FontRole: {
        // The queue position is the one column with its own font; the others keep the view's.
        if (field != KRV_CLOUD_JOB_QUEUE_POSITION) return QVariant();
        QFont font(QStringLiteral("Arial"), 8);
        font.setWeight(QFont::Bold);
        return font;
    }
    case TABLE_ROLE_PROGRESS:
        return cellProgress(job, field);
    default:
        return QVariant();
    }
}

QVariant jobQueueDisplayCallback(QTableView *view, KIV_CONTAINER *row, TableViewColumn *column,
                                 const QModelIndex &index, int role, void *) {
    // The column is dereferenced below, so null must be caught here; a null row is left to
    // jobCellValue().
    if (!column) return QVariant();
    // Only texts and text colours read the session.
    if (role != Qt::DisplayRole && role != Qt::ForegroundRole)
        return cellWithRowGradient(view, index, role, jobCellValue(row, column->fieldId, role, QString(), 0));
    // The shared pointer keeps this set of session values alive for the whole call, so the
    // customer id and the farm time come from the same set.
    const std::shared_ptr<const SessionValues> state = sessionState();
    const QVariant value = jobCellValue(row, column->fieldId, role, state->cid, state->serverTime);
    return cellWithRowGradient(view, index, role, value);
}
