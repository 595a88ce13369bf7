// Farm verification jobs (type 9), the farm's own test job: the options a job
// accepts and its application part "KRV JOB". Its list asks for the delivery
// method and has no root project folder. No choices.
#include "api/cloudApiJobParts.h"
#include "KorvalinContainers.h"

#include <iterator>

namespace {

// clang-format off
const KRV_OPTION_GENERAL_CHANGE kChanges[] = {
    {24, KRV_OPTION_MODE_REQUIRED}, // deliveryMethod
    {95, KRV_OPTION_MODE_ABSENT},   // rootProjectFolder
};

const KRV_OPTION_COPY kCopies[] = {
    {54, KRV_OPTION_MODE_VALUE, 0x70005}, // imagePrefix
};

const KRV_OPTION_OWN kOwn[] = {
    {{1000, "processingTime", 5, "time-secs", "KRV_ZRP_KORVAVER_PROC_TIME", "Processing time"}, 0x70000},
    {{1001, "maxProcessingTime", 5, "time-secs", "KRV_ZRP_KORVAVER_MAX_TIME", "Max Processing time"}, 0x70001},
    {{1002, "sampleSize", 1, "size-mbs", "KRV_ZRP_KORVAVER_SAMPLE_SIZE", "Size (in MBs) of test output files"}, 0x70002},
    {{1003, "randomExitCode", 1, "value", "KRV_ZRP_KORVAVER_RANDOM_EXIT", "Random exit code ((rand() mod value) == 0)"}, 0x70003},
    {{1004, "takeList", 1, "take-file", "KRV_ZRP_KORVAVER_TAKE_LIST", "Scene take list"}, 0x70004},
};
// clang-format on

} // namespace

// clang-format off
const KRV_CLOUD_APP krvCloudAppKorvaVer = {
    9,
    kChanges, std::size(kChanges),
    kCopies, std::size(kCopies),
    kOwn, std::size(kOwn),
    krvContainerKrvJob,
    nullptr, 0,
};
// clang-format on

KIV_LIST *krvCloudKorvaVerOptionListCreate(void) {
    return krvCloudAppOptionListCreate(&krvCloudAppKorvaVer);
}
KIV_CONTAINER *krvCloudKorvaVerJobCreate(void) {
    return krvCloudAppJobCreate(&krvCloudAppKorvaVer);
}
