// Slice records as the job-queue poller keeps them, for the slice window's
// tests and benchmark: every field the window reads declared with its kind.
// Header-only, so the benchmark (built without the tests) shares it.
#pragma once

#include <QString>

#include <cstdint>
#include <utility>
#include <vector>

#include "KivraneContainer.h"
#include "KivraneList.h"
#include "views/DialogJobSliceQueue.h"

namespace kivtest {

// A slice's values; the QID is "Q-1", the title "shot_12", the frames text "first-last".
struct SliceValues {
    // Only pointers are stored for the two texts, so what `progressive` and `node` point to must
    // live until sliceRecord has run.
    SliceValues(uint32_t index = 1, uint32_t state = 1, uint32_t renderTime = 0, uint32_t flags = 0,
                uint32_t first = 1, uint32_t last = 1, uint32_t step = 1, uint32_t current = 0,
                const char *progressive = nullptr)
        : index(index), state(state), renderTime(renderTime), flags(flags), first(first), last(last),
          step(step), current(current), progressive(progressive) {}
    uint32_t index, state, renderTime, flags;
    uint32_t first, last, step, current;
    const char *progressive;
    std::vector<std::pair<KIV_CONTAINER_OID, uint32_t>> numbers; // further unsigned fields
    const char *node = nullptr;
    double credits = 0;
    uint64_t stamp = 1;
};

// A slice record as the poller keeps it.
inline KIV_CONTAINER *sliceRecord(const SliceValues &v) {
    // These nine fields are the ones whose kind is not a plain unsigned integer; sliceRecord
    // declares the remaining indexes as unsigned.
    const KIV_CONTAINER_OID typed[] = {KRV_SLICE_NODE,      KRV_SLICE_FRAMES_TEXT, KRV_SLICE_PROGRESSIVE_REF,
                                       KRV_SLICE_QID,       KRV_SLICE_JOB_ID,      KRV_SLICE_GPU_CARDS,
                                       KRV_SLICE_GPU_SCORE, KRV_SLICE_CREDITS,     KRV_SLICE_CHANGE_TIME};
    KIV_CONTAINER *record = kivContainerCreate(0, __FILE__, __LINE__);
    // The low 16 bits of a field id are its index and the bits above them its type. The loop ends
    // with the index of KRV_SLICE_CURRENT_FRAME, so a field with a higher index is not declared
    // here.
    for (uint32_t index = 0; index <= (KRV_SLICE_CURRENT_FRAME & 0xFFFF); ++index) {
        KIV_CONTAINER_OID oid = (KIV_CONTAINER_TYPE_UINT << 16) | index;
        // Index 3, say, starts as (KIV_CONTAINER_TYPE_UINT << 16) | 3 and is replaced by the full
        // id of a typed field that has index 3, which brings its own type.
        for (KIV_CONTAINER_OID field : typed)
            if ((field & 0xFFFF) == index) oid = field;
        kivContainerDeclare(record, oid);
    }
    kivContainerSet(record, KRV_SLICE_INDEX, v.index);
    kivContainerSet(record, KRV_SLICE_DOWNLOAD_STATE, v.state);
    kivContainerSet(record, KRV_SLICE_RENDER_TIME, v.renderTime);
    kivContainerSet(record, KRV_SLICE_FLAGS, v.flags);
    kivContainerSet(record, KRV_SLICE_FIRST_FRAME, v.first);
    kivContainerSet(record, KRV_SLICE_LAST_FRAME, v.last);
    kivContainerSet(record, KRV_SLICE_FRAME_STEP, v.step);
    kivContainerSet(record, KRV_SLICE_CURRENT_FRAME, v.current);
    // Set after the fixed fields, so an entry that names one of those comes later than its
    // default.
    for (const auto &number : v.numbers)
        kivContainerSet(record, number.first, number.second);
    // A null text leaves the field declared but unset, which is not the same as an empty text.
    if (v.node) kivContainerSetString(record, KRV_SLICE_NODE, v.node);
    if (v.progressive) kivContainerSetString(record, KRV_SLICE_PROGRESSIVE_REF, v.progressive);
    // Frames 1 to 24 give "1-24". The temporary UTF-8 bytes live until the call returns.
    kivContainerSetString(record, KRV_SLICE_FRAMES_TEXT,
                          QStringLiteral("%1-%2").arg(v.first).arg(v.last).toUtf8().constData());
    kivContainerSetString(record, KRV_SLICE_QID, "Q-1");
    kivContainerSetString(record, KRV_SLICE_JOB_ID, "shot_12");
    kivContainerSetDouble(record, KRV_SLICE_CREDITS, v.credits);
    kivContainerSetUint64(record, KRV_SLICE_CHANGE_TIME, v.stamp);
    return record;
}

// The other values keep their defaults, so a test varies one field against a known slice.
inline SliceValues withNumber(KIV_CONTAINER_OID field, uint32_t value) {
    SliceValues slice;
    slice.numbers = {{field, value}};
    return slice;
}

inline SliceValues withNode(const char *node) {
    SliceValues slice;
    slice.node = node;
    return slice;
}

inline SliceValues withCredits(double credits) {
    SliceValues slice;
    slice.credits = credits;
    return slice;
}

// Keeps the order of the vector; an empty vector gives an empty list.
inline KIV_LIST *sliceList(const std::vector<SliceValues> &slices) {
    KIV_LIST *list = kivContainerListCreate(__FILE__, __LINE__);
    for (const SliceValues &slice : slices)
        kivListAppend(list, sliceRecord(slice));
    return list;
}

} // namespace kivtest
