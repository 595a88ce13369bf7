// After Effects jobs (type 8): the options a job accepts and its application
// part "AE JOB". Every application row is an own option; there are no choices.
#include "api/cloudApiJobParts.h"
#include "KorvalinContainers.h"

#include <iterator>

namespace {

// clang-format off
const KRV_OPTION_OWN kOwn[] = {
    {{1000, "outputFilename", 5, "filename-format", "KRV_ZRP_AE_OUTPUT_FILENAME", "Output filename"}, 0x70000},
    {{1001, "compName", 5, "comp-name", "KRV_ZRP_AE_COMP_NAME", "Composition name"}, 0x70001},
    {{1002, "renderQueueIndex", 1, "value", "KRV_ZRP_AE_RENDER_QUEUE_INDEX", "Render queue index"}, 0x70002},
    {{1003, "osxUsername", 1, "user name", "KRV_ZRP_AE_OSX_USERNAME", "OSX username"}, 0x70003},
    {{1004, "rsTemplate", 5, "template-name", "KRV_ZRP_AE_RS_TEMPLATE", "Render Template"}, 0x70004},
    {{1005, "omTemplate", 5, "template-name", "KRV_ZRP_AE_OM_TEMPLATE", "Output Template"}, 0x70005},
};
// clang-format on

} // namespace

// clang-format off
const KRV_CLOUD_APP krvCloudAppAE = {
    8,
    nullptr, 0,
    nullptr, 0,
    kOwn, std::size(kOwn),
    krvContainerAeJob,
    nullptr, 0,
};
// clang-format on

KIV_LIST *krvCloudAEOptionListCreate(void) {
    return krvCloudAppOptionListCreate(&krvCloudAppAE);
}
KIV_CONTAINER *krvCloudAEJobCreate(void) {
    return krvCloudAppJobCreate(&krvCloudAppAE);
}
