// Per-application job parts. For ten application types the client knows the
// options a job accepts (an option list: the general rows bound to the job
// record, then the application's rows bound to its application part), the
// application part itself (a record nested in the job's TemplateOptions
// field) and, for seven of them, choice tables of allowed values. Each type is
// described by one constant KRV_CLOUD_APP in its own source file; one builder
// and one lookup serve them all. Lists and parts returned belong to the
// caller: a list is released with kivContainerListDestroy, a part with
// kivContainerFree.
#pragma once

#include <cstdint>

#include "KivraneContainer.h"
#include "api/cloudApiAppTypes.h"
#include "api/cloudApiOptionTable.h"

struct KIV_LIST;

// The kind word a row takes in a per-application list (it replaces the
// registered kind, so a list row never carries the passed-on bit).
enum : uint32_t {
    KRV_OPTION_MODE_SWITCH = 0,
    KRV_OPTION_MODE_VALUE = 1,
    KRV_OPTION_MODE_REQUIRED = 5,        // a value the job description must give
    KRV_OPTION_MODE_ABSENT = 0xFFFFFFFF, // in a general-row change: leave the row out
};

// Where a list row's value goes.
enum : uint32_t {
    KRV_OPTION_TARGET_JOB = 0,  // a field of the job record (CLOUD_JOB)
    KRV_OPTION_TARGET_PART = 1, // a field of the application part
};

// A row copied from the option table, with its mode and the field it fills.
struct KRV_OPTION_COPY {
    uint32_t id;
    uint32_t mode;
    KIV_CONTAINER_OID field;
};

// An application's own option (ids from 1000), never registered in the table,
// and the field of the application part it fills.
struct KRV_OPTION_OWN {
    KRV_OPTION_ROW option;
    KIV_CONTAINER_OID field;
};

// A change of one general row for one application: another mode, or ABSENT.
struct KRV_OPTION_GENERAL_CHANGE {
    uint32_t id;
    uint32_t mode;
};

struct KRV_CLOUD_APP {
    TEMPLATE_ID type;
    const KRV_OPTION_GENERAL_CHANGE *changes;
    uint32_t changeCount;
    const KRV_OPTION_COPY *copies; // application rows copied from the table, in list order
    uint32_t copyCount;
    const KRV_OPTION_OWN *own; // then the own options, in list order
    uint32_t ownCount;
    KIV_CONTAINER *(*partCreate)();        // the application part's builder (records layer)
    const KRV_OPTION_CHOICES_ROW *choices; // null: the type has no choice lookup
    uint32_t choiceCount;
};

// The general rows every list begins with (target KRV_OPTION_TARGET_JOB), in
// list order, before any application's changes.
const KRV_OPTION_COPY *krvCloudGeneralOptionRows(uint32_t *count);

// The description of a type; null for a type without a job part.
const KRV_CLOUD_APP *krvCloudApp(TEMPLATE_ID type);
// A new option list for the application: the general rows with its changes,
// its copied rows, its own rows. A copy whose id is not registered is left
// out. Null for a null application or when the list cannot be made.
KIV_LIST *krvCloudAppOptionListCreate(const KRV_CLOUD_APP *app);
// A new, empty application part; null for a null application or when the record cannot be made.
KIV_CONTAINER *krvCloudAppJobCreate(const KRV_CLOUD_APP *app);
// The application's choice row with that index; null when none or without a choice table.
const KRV_OPTION_CHOICES_ROW *krvCloudAppOptionChoices(const KRV_CLOUD_APP *app, int32_t index);

// The ten descriptions, one per source file in apps/.
extern const KRV_CLOUD_APP krvCloudAppMaya;         // 1
extern const KRV_CLOUD_APP krvCloudAppBlender;      // 2
extern const KRV_CLOUD_APP krvCloudApp3DSMAX;       // 3
extern const KRV_CLOUD_APP krvCloudAppAE;           // 8
extern const KRV_CLOUD_APP krvCloudAppKorvaVer;     // 9, the farm verification job
extern const KRV_CLOUD_APP krvCloudAppC4D;          // 17
extern const KRV_CLOUD_APP krvCloudAppLightwave;    // 28
extern const KRV_CLOUD_APP krvCloudAppHoudini;      // 33
extern const KRV_CLOUD_APP krvCloudAppKeyShot;      // 34
extern const KRV_CLOUD_APP krvCloudAppUnrealEngine; // 39

// Per application: the option list, a new application part and, where the
// application has choices, the choice lookup.
KIV_LIST *krvCloudMayaOptionListCreate(void);
KIV_CONTAINER *krvCloudMayaJobCreate(void);
const KRV_OPTION_CHOICES_ROW *krvCloudMayaOptionChoices(int32_t index);
KIV_LIST *krvCloudBlenderOptionListCreate(void);
KIV_CONTAINER *krvCloudBlenderJobCreate(void);
const KRV_OPTION_CHOICES_ROW *krvCloudBlenderOptionChoices(int32_t index);
KIV_LIST *krvCloud3DSMAXOptionListCreate(void);
KIV_CONTAINER *krvCloud3DSMAXJobCreate(void);
const KRV_OPTION_CHOICES_ROW *krvCloud3DSMAXOptionChoices(int32_t index);
KIV_LIST *krvCloudAEOptionListCreate(void);
KIV_CONTAINER *krvCloudAEJobCreate(void);
KIV_LIST *krvCloudKorvaVerOptionListCreate(void);
KIV_CONTAINER *krvCloudKorvaVerJobCreate(void);
KIV_LIST *krvCloudC4DOptionListCreate(void);
KIV_CONTAINER *krvCloudC4DJobCreate(void);
const KRV_OPTION_CHOICES_ROW *krvCloudC4DOptionChoices(int32_t index);
KIV_LIST *krvCloudLightwaveOptionListCreate(void);
KIV_CONTAINER *krvCloudLightwaveJobCreate(void);
const KRV_OPTION_CHOICES_ROW *krvCloudLightwaveOptionChoices(int32_t index);
KIV_LIST *krvCloudHoudiniOptionListCreate(void);
KIV_CONTAINER *krvCloudHoudiniJobCreate(void);
KIV_LIST *krvCloudKeyShotOptionListCreate(void);
KIV_CONTAINER *krvCloudKeyShotJobCreate(void);
const KRV_OPTION_CHOICES_ROW *krvCloudKeyShotOptionChoices(int32_t index);
KIV_LIST *krvCloudUnrealEngineOptionListCreate(void);
KIV_CONTAINER *krvCloudUnrealEngineJobCreate(void);
const KRV_OPTION_CHOICES_ROW *krvCloudUnrealEngineOptionChoices(int32_t index);
