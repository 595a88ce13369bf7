// The farm's record kinds. Each kind is a fixed list of fields: the field id
// ((type << 16) | index), the field name and the declaration flags. The ids
// and types are the wire contract with the farm server (a record travels with
// ids and values only, so both ends must declare the same ones); the names are
// what the JSON form, the tables and the GUI show. A field here is never
// renumbered, retyped or renamed, misspelt names included.
#pragma once

#include <cstdint>

#include "KivraneContainer.h"

// Declaration flags of the kinds' fields: 0x2 marks job and account fields
// (nothing here tests it), 0x4 counts as set even when zero or empty, and
// where a kind is a table's row 0x10 is the key column, 0x40 an indexed
// column, 0x80 the column stamped with the row's last change and 0x400 a
// column compared without regard to case.

struct KRV_FIELD_DEF {
    uint32_t oid;               // (type << 16) | index
    const char *name = nullptr; // null: the field has no name (and no JSON member or column)
    uint32_t flags = 0;         // declaration flags, 0 for every field of an unnamed kind
};

struct KRV_SCHEMA_DEF {
    const char *kind;            // kind name; the record carries it only when the kind is named
    bool named;                  // fields declared with names and flags
    const KRV_FIELD_DEF *fields; // one per index, in index order
    uint32_t count;              // number of fields, also the record's capacity
    KIV_CONTAINER *(*build)();   // the kind's schema builder
};

// Named field ids, KRV_<KIND>_<FIELD>: the one definition of each field id the
// layers above read or write. Each must be the id of that field in its kind's table.

// The job's render output kind (krvRenderOutputName); a new job holds 1, a sequence.
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_RENDER_OUTPUT = 0x100C6;

// The GPU card's flag word; its bits have names (kivContainerFlagNameGet) registered by the first card built.
constexpr KIV_CONTAINER_OID KRV_GPU_CARD_FLAGS = 0x1000A;

// CLOUD_OPERATION: a server operation of the operation client; 0x10004 to 0x10006 are the server's.
constexpr KIV_CONTAINER_OID KRV_CLOUD_OPERATION_HOST = 0x70000;
constexpr KIV_CONTAINER_OID KRV_CLOUD_OPERATION_PORT = 0x10001;
constexpr KIV_CONTAINER_OID KRV_CLOUD_OPERATION_ID = 0x70002;   // given by the server
constexpr KIV_CONTAINER_OID KRV_CLOUD_OPERATION_KIND = 0x10003; // 1 create, 2 poll, 3 cancel
constexpr KIV_CONTAINER_OID KRV_CLOUD_OPERATION_FLAGS = 0x10007;
constexpr KIV_CONTAINER_OID KRV_CLOUD_OPERATION_NAME = 0x70008;

// UDM_TRANSFER: one queued upload or download.
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_ID = 0x70000;
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_OPERATION = 0x10008;
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_TOTAL_BYTES = 0xA000C;
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_DONE_BYTES = 0xA000D;
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_FLAGS = 0x1000E;
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_PERCENT = 0x1001A;
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_START_TIME = 0x10021; // seconds
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_PROGRESS_TEXT = 0x70022;
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_SECONDS_LEFT = 0x10023;
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_SESSION_ID = 0x70029;
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_RATE = 0x8002B; // bits per second
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_PEAK_RATE = 0x80037;
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_TEXT_LAYOUT = 0x1003C;
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_WATCHDOG_ATTEMPTS = 0x10049;
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_LAST_PROGRESS = 0x1004A; // seconds

// UDM_WATCHDOG_ENTRY: one transfer the watchdog looks after.
constexpr KIV_CONTAINER_OID KRV_UDM_WATCHDOG_ENTRY_CONN = 0x90000;     // the transfer's connection
constexpr KIV_CONTAINER_OID KRV_UDM_WATCHDOG_ENTRY_TRANSFER = 0x90001; // its UDM_TRANSFER record
constexpr KIV_CONTAINER_OID KRV_UDM_WATCHDOG_ENTRY_BYTES = 0xA0002;    // bytes done at the last pass
constexpr KIV_CONTAINER_OID KRV_UDM_WATCHDOG_ENTRY_FLAGS = 0x10003;

// UDM_SYNC_CLIENT_FILE: one row of the upload check's hash cache.
constexpr KIV_CONTAINER_OID KRV_UDM_SYNC_CLIENT_FILE_KEY = 0x70000;
constexpr KIV_CONTAINER_OID KRV_UDM_SYNC_CLIENT_FILE_SHA1_FILE = 0x70001;
constexpr KIV_CONTAINER_OID KRV_UDM_SYNC_CLIENT_FILE_PATH_UTF8 = 0x60002;
constexpr KIV_CONTAINER_OID KRV_UDM_SYNC_CLIENT_FILE_MOD_TIME = 0x10003;
constexpr KIV_CONTAINER_OID KRV_UDM_SYNC_CLIENT_FILE_SIZE = 0xA0004;
constexpr KIV_CONTAINER_OID KRV_UDM_SYNC_CLIENT_FILE_LAST_ACCESS_TIME = 0x10005;

// Every record kind, in a fixed order; the number of kinds goes to count.
const KRV_SCHEMA_DEF *krvSchemaDefs(uint32_t *count);

// The kind of that name; null for an unknown or null name.
const KRV_SCHEMA_DEF *krvSchemaDef(const char *kind);

// Schema builders: each makes a new, empty record of its kind with every field
// declared (a named kind with its names and flags), owned by the caller and
// released with kivContainerFree; null when the record cannot be made.
KIV_CONTAINER *krvContainerCloudArchive();
KIV_CONTAINER *krvContainerCloudNotification();
KIV_CONTAINER *krvContainerCloudCuiLocalPlugin();
KIV_CONTAINER *krvContainerCloudHeartbeat();
KIV_CONTAINER *krvContainerCloudVantorelPlugin();
KIV_CONTAINER *krvContainerCloudOperation();
KIV_CONTAINER *krvContainerRenderPlugin();
KIV_CONTAINER *krvContainerCloudSyncSignature();
KIV_CONTAINER *krvContainerCloudSyncSignatureFile();
KIV_CONTAINER *krvContainerCloudSliceQuery();
KIV_CONTAINER *krvContainerCloudSync();
KIV_CONTAINER *krvContainerUdmServerEntry();
KIV_CONTAINER *krvContainerUdmTransfer();
KIV_CONTAINER *krvContainerUdmSyncClientFile();
KIV_CONTAINER *krvContainerUdmSyncFile();
KIV_CONTAINER *krvContainerUdmSyncHead();
KIV_CONTAINER *krvContainerUdmSyncRequest();
KIV_CONTAINER *krvContainerUdmPackEntry();
KIV_CONTAINER *krvContainerUdmSyncMessage();
KIV_CONTAINER *krvContainerUdmWatchdogEntry();
KIV_CONTAINER *krvContainerCloudEvent();
KIV_CONTAINER *krvContainerGpuCard();
KIV_CONTAINER *krvContainerAeComp();
KIV_CONTAINER *krvContainerBenchmarkOid();
KIV_CONTAINER *krvContainerRenderAccount();
KIV_CONTAINER *krvContainerCloudLogin();
KIV_CONTAINER *krvContainerCloudJob();
KIV_CONTAINER *krvContainerCloudQueueQuery();
KIV_CONTAINER *krvContainerCloudJobRequest();
KIV_CONTAINER *krvContainerCloudRequest();
KIV_CONTAINER *krvContainerCloudJobResubmit();
KIV_CONTAINER *krvContainerCloudSseInit();
KIV_CONTAINER *krvContainerSceneAssetFile();
KIV_CONTAINER *krvContainerJobTake();

// Application parts: the record of what only one application's jobs need,
// stored as a nested stream in the job's TemplateOptions field (0x60028). Every
// field is text, numbers and switches included; an absent or empty field is a
// value not given. Their kinds are kept apart from krvSchemaDefs: two of them
// share the name "C4D JOB" (Cinema 4D and Houdini) and the LightWave part
// carries neither a kind name nor field names.
const KRV_SCHEMA_DEF *krvAppPartDefs(uint32_t *count);
KIV_CONTAINER *krvContainerMayaJob();
KIV_CONTAINER *krvContainerBlenderJob();
KIV_CONTAINER *krvContainer3dsmaxJob();
KIV_CONTAINER *krvContainerAeJob();
KIV_CONTAINER *krvContainerKrvJob(); // the farm verification job
KIV_CONTAINER *krvContainerC4dJob();
KIV_CONTAINER *krvContainerLightwaveJob();
KIV_CONTAINER *krvContainerHoudiniJob();
KIV_CONTAINER *krvContainerKeyShotJob();
KIV_CONTAINER *krvContainerUnrealEngineJob();
