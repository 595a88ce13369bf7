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
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_PROTOCOL = 0x1003C;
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

// UDM_SYNC_FILE: one file of a sync session (scanned, checked, sent).
constexpr KIV_CONTAINER_OID KRV_UDM_SYNC_FILE_PARENT_KEY =
    0x70001; // the absolute local path of an absolute entry
constexpr KIV_CONTAINER_OID KRV_UDM_SYNC_FILE_REF_PATH_UTF8 = 0x60002; // relative path, UTF-8 text
constexpr KIV_CONTAINER_OID KRV_UDM_SYNC_FILE_MOD_TIME = 0x10003;
constexpr KIV_CONTAINER_OID KRV_UDM_SYNC_FILE_SIZE = 0xA0004;
constexpr KIV_CONTAINER_OID KRV_UDM_SYNC_FILE_FLAGS = 0x10005;
constexpr KIV_CONTAINER_OID KRV_UDM_SYNC_FILE_SHA1 = 0x70006;
constexpr KIV_CONTAINER_OID KRV_UDM_SYNC_FILE_USER_PATH_SHA1 = 0x70007;
// Bits of KRV_UDM_SYNC_FILE_FLAGS.
constexpr uint32_t KRV_SYNC_FILE_NOTHING_TO_DO = 0x1; // a folder, or not needed by the farm
constexpr uint32_t KRV_SYNC_FILE_ABSOLUTE = 0x2;      // the local path is the parent key
constexpr uint32_t KRV_SYNC_FILE_NOT_SYNCED = 0x4;
constexpr uint32_t KRV_SYNC_FILE_SIZE_DIFFERS = 0x8;
constexpr uint32_t KRV_SYNC_FILE_TIME_DIFFERS = 0x10;
constexpr uint32_t KRV_SYNC_FILE_SHA1_DIFFERS = 0x20;
constexpr uint32_t KRV_SYNC_FILE_PACK_FILE = 0x40;
constexpr uint32_t KRV_SYNC_FILE_PACK_CHECK = 0x80;

// UDM_SYNC_REQUEST: the payload of message 198 (and of 576 and 581).
constexpr KIV_CONTAINER_OID KRV_UDM_SYNC_REQUEST_SESSION_ID = 0x70000;
constexpr KIV_CONTAINER_OID KRV_UDM_SYNC_REQUEST_OPERATION = 0x10001; // UDM_SYNC_OP_*
constexpr KIV_CONTAINER_OID KRV_UDM_SYNC_REQUEST_RESULT = 0x10002;    // 1 on the way out
constexpr KIV_CONTAINER_OID KRV_UDM_SYNC_REQUEST_LOCAL_ROOT = 0x70003;
constexpr KIV_CONTAINER_OID KRV_UDM_SYNC_REQUEST_SERVER_ROOT = 0x70004;
constexpr KIV_CONTAINER_OID KRV_UDM_SYNC_REQUEST_FLAGS = 0x10005;
constexpr KIV_CONTAINER_OID KRV_UDM_SYNC_REQUEST_SESSION_NAME = 0x70006;
constexpr KIV_CONTAINER_OID KRV_UDM_SYNC_REQUEST_DATA =
    0x60007; // records, one nested record, report or chunk
constexpr KIV_CONTAINER_OID KRV_UDM_SYNC_REQUEST_QUEUE_ID = 0x70008;
constexpr KIV_CONTAINER_OID KRV_UDM_SYNC_REQUEST_LABEL = 0x70009;
constexpr KIV_CONTAINER_OID KRV_UDM_SYNC_REQUEST_PASS = 0x1000A;
constexpr KIV_CONTAINER_OID KRV_UDM_SYNC_REQUEST_PACKING_SIZE = 0x1000B; // MiB
constexpr KIV_CONTAINER_OID KRV_UDM_SYNC_REQUEST_THREAD_PERCENT = 0x1000C;
constexpr KIV_CONTAINER_OID KRV_UDM_SYNC_REQUEST_CLIENT_BUILD = 0x1000D;
constexpr KIV_CONTAINER_OID KRV_UDM_SYNC_REQUEST_SERVER_LEVEL = 0x1000E;
constexpr KIV_CONTAINER_OID KRV_UDM_SYNC_REQUEST_FILE_BYTES = 0xA000F;
// Bits of KRV_UDM_SYNC_REQUEST_FLAGS.
constexpr uint32_t KRV_SYNC_REQUEST_SYNC_LIST = 0x1;            // INIT of a transfer that carries a sync list
constexpr uint32_t KRV_SYNC_REQUEST_LAST_CHUNK = 0x2;           // messages 576 and 581
constexpr uint32_t KRV_SYNC_REQUEST_NOT_SYNCED = 0x4;           // CHECK_LIST reply
constexpr uint32_t KRV_SYNC_REQUEST_PASSED = 0x8;               // COMPLETE after a successful pass
constexpr uint32_t KRV_SYNC_REQUEST_PACKING = 0x20;             // INIT reply
constexpr uint32_t KRV_SYNC_REQUEST_PACKING_COMPRESSION = 0x40; // INIT reply

// UDM_SYNC_MESSAGE: one chunk of a file.
constexpr KIV_CONTAINER_OID KRV_UDM_SYNC_MESSAGE_FLAGS = 0x10000; // 0x1 last chunk
constexpr KIV_CONTAINER_OID KRV_UDM_SYNC_MESSAGE_OPERATION = 0x10001;
constexpr KIV_CONTAINER_OID KRV_UDM_SYNC_MESSAGE_CRC = 0x10002;
constexpr KIV_CONTAINER_OID KRV_UDM_SYNC_MESSAGE_DATA = 0x60003;

// CLOUD_JOB fields a sync session reads.
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_QID = 0x70000;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_JOB_ID = 0x70005;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_SYNC_IGNORE_DIR_LIST = 0x700C5;

// UDM_TRANSFER fields a sync session reports its progress in.
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_CONNECT_MS = 0x10059;
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_WRITE_FAILURES = 0x1005D;
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_READ_FAILURES = 0x1005E;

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

// ---- UDM_TRANSFER: the transfer engine's fields and bits --------------------
// (beside the progress and watchdog fields of the transfer connections above)
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_SECOND_KEY = 0x70001; // JobId or slice id; "NONE" when none
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_CID = 0x70002;
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_UID = 0x70003;
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_LID = 0x70004;
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_QUEUE_ID = 0x70006;      // the job's queue id; "NONE" when none
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_CALLER_RECORD = 0x60007; // a record's stream
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_SOURCE_SIZE = 0xA000B;
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_LIST_RECORDS = 0x60010; // list stream of the caller's list file
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_STATE = 0x10012;        // 0 queued .. 20 complete
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_SOURCE = 0x70013;
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_TARGET = 0x70014;
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_HOST = 0x70015;
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_PORT = 0x10016;
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_CREATED = 0x10018;
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_COMPUTER = 0x7001D;
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_KIND = 0x10024;
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_CALLER_FLAGS = 0x10025;
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_RESULT = 0x10026; // deny reason, then the final status
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_PRIORITY = 0x10030;
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_CALLBACK = 0x90031;      // never sent
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_CALLBACK_DATA = 0x90032; // never sent
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_SLICE_INDEX = 0x10033;
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_LAST_SEEN = 0x10034;
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_REASON = 0x70035;
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_LIST_FILE = 0x70036;
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_CPU_COUNT = 0x10041;
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_TOOL_PID = 0x10042;
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_ONE = 0x10050;    // 1 at creation
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_FLAGS2 = 0x10054; // bits 0x1 and 0x4 at creation
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_CLIENT_TYPE = 0x10058;

// Bits of the flag word 0x1000E (KRV_UDM_TRANSFER_FLAGS).
constexpr uint32_t KRV_UDM_FLAG_DOWNLOAD = 0x1;
constexpr uint32_t KRV_UDM_FLAG_GRANTED = 0x2;
constexpr uint32_t KRV_UDM_FLAG_TOOL = 0x4; // an outside tool moves the data: no UDM request is sent
constexpr uint32_t KRV_UDM_FLAG_CANCELLED = 0x100;
constexpr uint32_t KRV_UDM_FLAG_WATCHDOG = 0x200000; // shut down by the watchdog
constexpr uint32_t KRV_UDM_FLAG_WAITER_SAW = 0x40;
constexpr uint32_t KRV_UDM_FLAG_CALLBACK_CALLED = 0x1000;
constexpr uint32_t KRV_UDM_FLAG_REGISTERED = 0x200;
constexpr uint32_t KRV_UDM_FLAG_CREATED_MARK = 0x40000;
constexpr uint32_t KRV_UDM_FLAG_SOURCE_FOLDER = 0x80000;
constexpr uint32_t KRV_UDM_FLAG_CALLER_0X10000 = 0x1000000;

// Caller flags (0x10025).
constexpr uint32_t KRV_UDM_CALL_DIRECT = 0x4;
constexpr uint32_t KRV_UDM_CALL_LIST_FILE = 0x40;
constexpr uint32_t KRV_UDM_CALL_LOCAL_COPY = 0x400;
constexpr uint32_t KRV_UDM_CALL_SYNC = 0x2000;
constexpr uint32_t KRV_UDM_CALL_0X10000 = 0x10000;

// Final state of a transfer.
constexpr uint32_t KRV_UDM_STATE_COMPLETE = 20;

// UDM_SERVER_ENTRY.
constexpr KIV_CONTAINER_OID KRV_UDM_SERVER_HOST = 0x70000;
constexpr KIV_CONTAINER_OID KRV_UDM_SERVER_UPLOADS = 0x10001;
constexpr KIV_CONTAINER_OID KRV_UDM_SERVER_DOWNLOADS = 0x10002;

// CLOUD_NOTIFICATION as the client library posts it.
constexpr KIV_CONTAINER_OID KRV_NOTIFY_TIME = 0x10000;
constexpr KIV_CONTAINER_OID KRV_NOTIFY_TYPE = 0x10001;
constexpr KIV_CONTAINER_OID KRV_NOTIFY_JOB_ID = 0x70002;
constexpr KIV_CONTAINER_OID KRV_NOTIFY_LEVEL = 0x10004;
constexpr KIV_CONTAINER_OID KRV_NOTIFY_TEXT = 0x70005;
constexpr KIV_CONTAINER_OID KRV_NOTIFY_SUBJECT = 0x70007;
