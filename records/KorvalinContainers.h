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
// layers above read or write (those only the application uses are in
// KorvalinFields.h). Each must be the id of that field in its kind's table.

// The job's queue id.
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_QID = 0x70000;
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
// UDM_SYNC_HEAD: a smart-sync request (message 459) and its reply.
constexpr KIV_CONTAINER_OID KRV_UDM_SYNC_HEAD_CID = 0x70001;
constexpr KIV_CONTAINER_OID KRV_UDM_SYNC_HEAD_SERVER_PATH = 0x70003;
constexpr KIV_CONTAINER_OID KRV_UDM_SYNC_HEAD_USER_PATH = 0x70004;
constexpr KIV_CONTAINER_OID KRV_UDM_SYNC_HEAD_STATUS = 0x10007;
constexpr KIV_CONTAINER_OID KRV_UDM_SYNC_HEAD_FLAGS = 0x10008;
constexpr KIV_CONTAINER_OID KRV_UDM_SYNC_HEAD_QID = 0x7000F;
constexpr KIV_CONTAINER_OID KRV_UDM_SYNC_HEAD_JOB_ID = 0x70010;
constexpr KIV_CONTAINER_OID KRV_UDM_SYNC_HEAD_LID = 0x70014;
constexpr KIV_CONTAINER_OID KRV_UDM_SYNC_HEAD_ZRP = 0x70015;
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

// CLOUD_JOB fields a sync session reads (besides its queue id).
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_JOB_ID = 0x70005;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_SYNC_IGNORE_DIR_LIST = 0x700C5;

// UDM_TRANSFER fields a sync session reports its progress in.
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_CONNECT_MS = 0x10059;
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_START_STATE = 0x1005B; // the state a sync download began in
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
// CLOUD_SSE_INIT: the payload of message 539.
constexpr KIV_CONTAINER_OID KRV_CLOUD_SSE_INIT_KEY = 0x70000;   // the session key
constexpr KIV_CONTAINER_OID KRV_CLOUD_SSE_INIT_TYPE = 0x10001;  // the channel's kind, given by the caller
constexpr KIV_CONTAINER_OID KRV_CLOUD_SSE_INIT_FLAGS = 0x10002; // 0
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
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_STREAMS_RUNNING = 0x10011;
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_PASSPHRASE = 0x70019; // the server's, for the working file
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_WORK_FILE = 0x7001E;
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_GRANT_ID = 0x70027; // in a slot answer: the transfer it concerns
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_STREAMS_COUNTED = 0x1002A;
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_SERVER_LIMIT = 0x1003A; // transfers of one direction at once
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_GRANTED_TIME = 0x1003B;
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_PACK_LIMIT = 0x10044; // compression threads at once
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_ARCHIVE_SIZE = 0xA0045;
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_ARCHIVE_PATH = 0x70048;
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_SAVED_PERCENT = 0x80052;
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_NEXT_ATTEMPT = 0x10053; // seconds
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_PACKETS = 0x90038;      // a list, freed with the record
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_PACKET_QUEUE = 0x90039; // a list, freed with the record
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_OPEN_FILE = 0x90056;    // a FILE *, closed with the record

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
constexpr uint32_t KRV_UDM_FLAG_CANCEL_REPORT = 0x8; // only in a state report's copy
constexpr uint32_t KRV_UDM_FLAG_TEMP_FILE = 0x20;    // the working file is the engine's, deleted at the end
constexpr uint32_t KRV_UDM_FLAG_PACKING = 0x80;      // a compression or decompression thread owns it
constexpr uint32_t KRV_UDM_FLAG_PACK_WAIT = 0x400;   // in the compress or decompress list
constexpr uint32_t KRV_UDM_FLAG_REFUSED = 0x400000;  // in a slot answer: refused for good

// Caller flags (0x10025).
constexpr uint32_t KRV_UDM_CALL_INTO_TARGET = 0x2; // unpack into the target itself
constexpr uint32_t KRV_UDM_CALL_DIRECT = 0x4;
constexpr uint32_t KRV_UDM_CALL_NO_ENCRYPTION = 0x10;
constexpr uint32_t KRV_UDM_CALL_WAIT_FORGOTTEN = 0x100; // finished only once the server forgot it
constexpr uint32_t KRV_UDM_CALL_NO_PACK = 0x200;        // never pack a single file
constexpr uint32_t KRV_UDM_CALL_LIST_FILE = 0x40;
constexpr uint32_t KRV_UDM_CALL_LOCAL_COPY = 0x400;
constexpr uint32_t KRV_UDM_CALL_SYNC = 0x2000;
constexpr uint32_t KRV_UDM_CALL_0X10000 = 0x10000;

// States of a transfer (0x10012) that the engine sets or reports.
constexpr uint32_t KRV_UDM_STATE_QUEUED = 0;
constexpr uint32_t KRV_UDM_STATE_COMPRESS_WAIT = 1;
constexpr uint32_t KRV_UDM_STATE_COMPRESSING = 2;
constexpr uint32_t KRV_UDM_STATE_ENCRYPTING = 3;
constexpr uint32_t KRV_UDM_STATE_UPLOAD_READY = 4;
constexpr uint32_t KRV_UDM_STATE_UPLOADING = 5;
constexpr uint32_t KRV_UDM_STATE_DOWNLOAD_READY = 13;
constexpr uint32_t KRV_UDM_STATE_DOWNLOADING = 14;
constexpr uint32_t KRV_UDM_STATE_DECOMPRESS_WAIT = 17;
constexpr uint32_t KRV_UDM_STATE_DECOMPRESSING = 18;
constexpr uint32_t KRV_UDM_STATE_ERROR = 19;
constexpr uint32_t KRV_UDM_STATE_COMPLETE = 20;

// UDM_SERVER_ENTRY.
constexpr KIV_CONTAINER_OID KRV_UDM_SERVER_HOST = 0x70000;
constexpr KIV_CONTAINER_OID KRV_UDM_SERVER_UPLOADS = 0x10001;
constexpr KIV_CONTAINER_OID KRV_UDM_SERVER_DOWNLOADS = 0x10002;
constexpr KIV_CONTAINER_OID KRV_UDM_SERVER_UPLOAD_BACKOFF = 0x10003;   // seconds; 0 none
constexpr KIV_CONTAINER_OID KRV_UDM_SERVER_DOWNLOAD_BACKOFF = 0x10004; // seconds; 0 none

// UDM_TRANSFER fields and bits of the packet streams (protocols 0 and 1).
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_STREAM_LIMIT = 0x1000F; // streams of a direction in the process
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_DURATION = 0x1002D;     // seconds of the data phase
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_NUMBERS_LEFT = 0x1004B; // packet numbers still queued (upload)
constexpr uint32_t KRV_UDM_FLAG_DATA_OVER = 0x10; // a download stream marks its next request the last
constexpr uint32_t KRV_UDM_FLAG_STREAMS_STOP = 0x4000;
constexpr uint32_t KRV_UDM_CALL_PLAIN_NAME = 0x80;       // the downloaded file keeps its plain name
constexpr uint32_t KRV_UDM_PROTOCOL_PASSIVE_OPENSSL = 1; // packet streams on the packet-stream port

// UDM_TRANSFER fields and bits of the outside tools (protocols 2, 3 and 5).
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_BACKUP_PROTOCOL = 0x10051;
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_TOOL_OUTPUT = 0x60043; // zlib, with its NUL
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_ASPERA = 0x60055;      // the Aspera settings record; secret
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_CAPACITIES = 0x7000A;  // "<write>|<read>" of the capacity test
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_FTP_HOST = 0x7004C;
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_FTP_USER = 0x7004D;
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_FTP_PASSWORD = 0x7004E; // secret
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_REMOTE_PATH = 0x7004F;
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_FC_TEMPLATE = 0x7003F; // FileCatalyst arguments
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_CLOUD_ROOT = 0x7003D;  // becomes "/CLOUD_STORAGE"
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_JOB_ROOT = 0x7003E;    // becomes "/JOB_STORAGE"
constexpr uint32_t KRV_UDM_FLAG_FTP_TLS = 0x2000;
constexpr uint32_t KRV_UDM_FLAG_FC_MAY_FALL_BACK = 0x10000; // a FileCatalyst upload may fall back
constexpr uint32_t KRV_UDM_FLAG_FC_SINGLE_FILE = 0x20000;
constexpr uint32_t KRV_UDM_CALL_NO_SRC_BASE = 0x800; // an Aspera download without --src-base

// The Aspera settings record (0x60055) and its parameter records.
constexpr KIV_CONTAINER_OID KRV_ASPERA_HOST = 0x70001;
constexpr KIV_CONTAINER_OID KRV_ASPERA_USER = 0x70002;
constexpr KIV_CONTAINER_OID KRV_ASPERA_PASSWORD = 0x70003;
constexpr KIV_CONTAINER_OID KRV_ASPERA_UPLOAD = 0x60005;
constexpr KIV_CONTAINER_OID KRV_ASPERA_DOWNLOAD = 0x60006;
constexpr KIV_CONTAINER_OID KRV_ASPERA_MIN_RATE = 0x70001;    // -m
constexpr KIV_CONTAINER_OID KRV_ASPERA_TARGET_RATE = 0x70002; // -l
constexpr KIV_CONTAINER_OID KRV_ASPERA_BLOCK_SIZE = 0x70003;  // -g / -G
constexpr KIV_CONTAINER_OID KRV_ASPERA_PORT = 0x1000B;        // -P
constexpr KIV_CONTAINER_OID KRV_ASPERA_CIPHER = 0x10004;
constexpr KIV_CONTAINER_OID KRV_ASPERA_POLICY = 0x10005;
constexpr KIV_CONTAINER_OID KRV_ASPERA_RESUME = 0x10006;
constexpr KIV_CONTAINER_OID KRV_ASPERA_CHECKSUM = 0x10007;

// CLOUD_NOTIFICATION as the client library posts it.
constexpr KIV_CONTAINER_OID KRV_NOTIFY_TIME = 0x10000;
constexpr KIV_CONTAINER_OID KRV_NOTIFY_TYPE = 0x10001;
constexpr KIV_CONTAINER_OID KRV_NOTIFY_JOB_ID = 0x70002;
constexpr KIV_CONTAINER_OID KRV_NOTIFY_LEVEL = 0x10004;
constexpr KIV_CONTAINER_OID KRV_NOTIFY_TEXT = 0x70005;
constexpr KIV_CONTAINER_OID KRV_NOTIFY_SUBJECT = 0x70007;
constexpr KIV_CONTAINER_OID KRV_NOTIFY_TARGET = 0x70003;   // a transfer's target
constexpr KIV_CONTAINER_OID KRV_NOTIFY_JOB_TEXT = 0x70008; // a transfer's job id or slice name

// ---- The farm session and the request functions -----------------------------

// CLOUD_LOGIN: the login request (message 236), its reply and the logout (353).
constexpr KIV_CONTAINER_OID KRV_CLOUD_LOGIN_HOST = 0x70000;
constexpr KIV_CONTAINER_OID KRV_CLOUD_LOGIN_PORT = 0x10001;
constexpr KIV_CONTAINER_OID KRV_CLOUD_LOGIN_INTERFACE_VERSION = 0x70003;
constexpr KIV_CONTAINER_OID KRV_CLOUD_LOGIN_ZRP = 0x70004; // the account id (reply; logout)
constexpr KIV_CONTAINER_OID KRV_CLOUD_LOGIN_CID = 0x70005; // the customer id (reply; logout)
constexpr KIV_CONTAINER_OID KRV_CLOUD_LOGIN_USER_NAME = 0x70006;
constexpr KIV_CONTAINER_OID KRV_CLOUD_LOGIN_PASSWORD_MD5 =
    0x70007; // upper-case hex; the reply's: what the farm holds
constexpr KIV_CONTAINER_OID KRV_CLOUD_LOGIN_LEASES = 0x6000D; // list stream of the account's leases
constexpr KIV_CONTAINER_OID KRV_CLOUD_LOGIN_FLAGS = 0x1000B;
constexpr KIV_CONTAINER_OID KRV_CLOUD_LOGIN_ONE = 0x1000C; // 1 in every login request
constexpr KIV_CONTAINER_OID KRV_CLOUD_LOGIN_STUDIO = 0x70011;
constexpr KIV_CONTAINER_OID KRV_CLOUD_LOGIN_COMPUTER = 0x70019;
constexpr KIV_CONTAINER_OID KRV_CLOUD_LOGIN_ASSIGNED_LEASE = 0x7001D; // lease of a new directory account
constexpr KIV_CONTAINER_OID KRV_CLOUD_LOGIN_TEMP_FREE_BYTES = 0xA002E;
constexpr KIV_CONTAINER_OID KRV_CLOUD_LOGIN_POOLS = 0x6003C;          // list stream of render pools
constexpr KIV_CONTAINER_OID KRV_CLOUD_LOGIN_RENDER_PLUGINS = 0x6003E; // list stream of RENDER_PLUIGIN
constexpr KIV_CONTAINER_OID KRV_CLOUD_LOGIN_CLIENT_TYPE = 0x10040;
constexpr KIV_CONTAINER_OID KRV_CLOUD_LOGIN_CLIENT_VERSION = 0x70041;
constexpr KIV_CONTAINER_OID KRV_CLOUD_LOGIN_PRIORITY_NAMES = 0x6004D; // 25 slots of 32 bytes
constexpr KIV_CONTAINER_OID KRV_CLOUD_LOGIN_DIRECTORY_SERVER = 0x7004F;
// The password as typed: for the directory bind only, never sent.
constexpr KIV_CONTAINER_OID KRV_CLOUD_LOGIN_TYPED_PASSWORD = 0x70050;
constexpr KIV_CONTAINER_OID KRV_CLOUD_LOGIN_BUILD = 0x10055;
constexpr KIV_CONTAINER_OID KRV_CLOUD_LOGIN_LOCALE = 0x70057;
// Bits of KRV_CLOUD_LOGIN_FLAGS.
constexpr uint32_t KRV_LOGIN_FLAG_CLIENT_LOGIN = 0x4;      // client types 1 and 4
constexpr uint32_t KRV_LOGIN_FLAG_FIRST_OF_PROCESS = 0x10; // the process's first login call
constexpr uint32_t KRV_LOGIN_FLAG_DIRECTORY = 0x800;       // reply: a directory account
constexpr uint32_t KRV_LOGIN_FLAG_FIRST_ATTEMPT = 0x1000;  // cleared for the login after an account creation

// CLOUD_REQUEST: the generic request.
constexpr KIV_CONTAINER_OID KRV_CLOUD_REQUEST_STATE = 0x10003;
constexpr KIV_CONTAINER_OID KRV_CLOUD_REQUEST_JOB = 0x70004; // a queue id or several joined with ","
constexpr KIV_CONTAINER_OID KRV_CLOUD_REQUEST_PRIORITY = 0x10005;
constexpr KIV_CONTAINER_OID KRV_CLOUD_REQUEST_SLICE = 0x10009;
constexpr KIV_CONTAINER_OID KRV_CLOUD_REQUEST_POOLS = 0x7000E;
constexpr KIV_CONTAINER_OID KRV_CLOUD_REQUEST_PREVIEW = 0x60019; // reply: tile preview image bytes
constexpr KIV_CONTAINER_OID KRV_CLOUD_REQUEST_VALUE1 = 0x10021;
constexpr KIV_CONTAINER_OID KRV_CLOUD_REQUEST_VALUE2 = 0x10022;
constexpr KIV_CONTAINER_OID KRV_CLOUD_REQUEST_TEXT = 0x70024; // the main text argument
constexpr KIV_CONTAINER_OID KRV_CLOUD_REQUEST_OPTION = 0x10025;
constexpr KIV_CONTAINER_OID KRV_CLOUD_REQUEST_BYTES = 0xA002F;
constexpr KIV_CONTAINER_OID KRV_CLOUD_REQUEST_DATA = 0x60026;  // a list stream; reply: image bytes
constexpr KIV_CONTAINER_OID KRV_CLOUD_REQUEST_TEXT2 = 0x70027; // reply: a JSON or translation text
constexpr KIV_CONTAINER_OID KRV_CLOUD_REQUEST_TEXT3 = 0x70028;
constexpr KIV_CONTAINER_OID KRV_CLOUD_REQUEST_UPLOAD_RATE = 0x8002C;
constexpr KIV_CONTAINER_OID KRV_CLOUD_REQUEST_DOWNLOAD_RATE = 0x8002D;

// CLOUD_JOB_REQUEST: a request about one job.
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_REQUEST_QID = 0x70000;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_REQUEST_CID = 0x70001;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_REQUEST_UID = 0x70002;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_REQUEST_LID = 0x70003;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_REQUEST_JOB_ID = 0x70004;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_REQUEST_FLAGS = 0x1000A;
constexpr uint32_t KRV_JOB_REQUEST_FLAG_STATISTICS = 0x40;

// CLOUD_SLICE_QUERY.
constexpr KIV_CONTAINER_OID KRV_CLOUD_SLICE_QUERY_JOB_ID = 0x70000;
constexpr KIV_CONTAINER_OID KRV_CLOUD_SLICE_QUERY_VALUE = 0xA000B;
constexpr KIV_CONTAINER_OID KRV_CLOUD_SLICE_QUERY_DATA = 0x6000C;
constexpr KIV_CONTAINER_OID KRV_CLOUD_SLICE_QUERY_SLICES = 0x60009; // reply: a list stream of slices

// CLOUD_SYNC: the sync profile of a project.
constexpr KIV_CONTAINER_OID KRV_CLOUD_SYNC_CID = 0x70001;
constexpr KIV_CONTAINER_OID KRV_CLOUD_SYNC_NAME = 0x70002;
constexpr KIV_CONTAINER_OID KRV_CLOUD_SYNC_SERVER_PATH = 0x70004;
constexpr KIV_CONTAINER_OID KRV_CLOUD_SYNC_STATUS = 0x10006;
constexpr KIV_CONTAINER_OID KRV_CLOUD_SYNC_FLAGS = 0x10007;
constexpr KIV_CONTAINER_OID KRV_CLOUD_SYNC_USER_SHAQ = 0x70008; // the folder key the farm holds
constexpr KIV_CONTAINER_OID KRV_CLOUD_SYNC_QID = 0x7000A;
constexpr KIV_CONTAINER_OID KRV_CLOUD_SYNC_SIZE = 0xA000B;
constexpr KIV_CONTAINER_OID KRV_CLOUD_SYNC_OPERATION_ID = 0x70015;
constexpr KIV_CONTAINER_OID KRV_CLOUD_SYNC_RENDER_REF_COUNT = 0x1001D;
constexpr KIV_CONTAINER_OID KRV_CLOUD_SYNC_SIGNATURE_BUFFER = 0x60021;
constexpr KIV_CONTAINER_OID KRV_CLOUD_SYNC_KEY_SOURCE = 0x70022;
constexpr KIV_CONTAINER_OID KRV_CLOUD_SYNC_ZRP = 0x70023;
constexpr KIV_CONTAINER_OID KRV_CLOUD_SYNC_BASE_SUB_FOLDER = 0x70024;

// RENDER_ACCOUNT.
constexpr KIV_CONTAINER_OID KRV_RENDER_ACCOUNT_ZRP = 0x70000;
constexpr KIV_CONTAINER_OID KRV_RENDER_ACCOUNT_CID = 0x70001;
constexpr KIV_CONTAINER_OID KRV_RENDER_ACCOUNT_EMAIL_NOTIFY = 0x10002;
constexpr KIV_CONTAINER_OID KRV_RENDER_ACCOUNT_FULL_NAME = 0x70003;
constexpr KIV_CONTAINER_OID KRV_RENDER_ACCOUNT_USER_NAME = 0x70005;
constexpr KIV_CONTAINER_OID KRV_RENDER_ACCOUNT_MD5_PASSWORD = 0x70006;
constexpr KIV_CONTAINER_OID KRV_RENDER_ACCOUNT_EMAIL = 0x70007;
constexpr KIV_CONTAINER_OID KRV_RENDER_ACCOUNT_CURRENT_PWD_MD5 = 0x7000F;
constexpr KIV_CONTAINER_OID KRV_RENDER_ACCOUNT_ASSIGNED_LID = 0x70035;

// CLOUD_HEARTBEAT: one registered session the heartbeat keeps alive.
constexpr KIV_CONTAINER_OID KRV_CLOUD_HEARTBEAT_HOST = 0x70000;
constexpr KIV_CONTAINER_OID KRV_CLOUD_HEARTBEAT_PORT = 0x10001;
constexpr KIV_CONTAINER_OID KRV_CLOUD_HEARTBEAT_CID = 0x70002;
constexpr KIV_CONTAINER_OID KRV_CLOUD_HEARTBEAT_ZRP = 0x70003;
constexpr KIV_CONTAINER_OID KRV_CLOUD_HEARTBEAT_LID = 0x70004;
constexpr KIV_CONTAINER_OID KRV_CLOUD_HEARTBEAT_TEMP_FREE_BYTES = 0xA0007;
constexpr KIV_CONTAINER_OID KRV_CLOUD_HEARTBEAT_FLAGS = 0x10005; // in the farm's reply
constexpr KIV_CONTAINER_OID KRV_CLOUD_HEARTBEAT_TIME = 0x10008;  // seconds of the last answer
constexpr KIV_CONTAINER_OID KRV_CLOUD_HEARTBEAT_COUNT = 0x10009; // answers so far
// Bits of KRV_CLOUD_HEARTBEAT_FLAGS.
constexpr uint32_t KRV_HEARTBEAT_FLAG_EXIT = 0x1; // the farm ends this program

// CLOUD_QUEUE_QUERY: the status poll (message 247) and its reply.
constexpr KIV_CONTAINER_OID KRV_CLOUD_QUEUE_QUERY_CID = 0x70000;
constexpr KIV_CONTAINER_OID KRV_CLOUD_QUEUE_QUERY_ZRP = 0x70001;
constexpr KIV_CONTAINER_OID KRV_CLOUD_QUEUE_QUERY_FLAGS = 0x10002;
constexpr KIV_CONTAINER_OID KRV_CLOUD_QUEUE_QUERY_SESSION_STAMP = 0x70009; // reply
constexpr KIV_CONTAINER_OID KRV_CLOUD_QUEUE_QUERY_LID = 0x7000A;
constexpr KIV_CONTAINER_OID KRV_CLOUD_QUEUE_QUERY_DOWNLOAD_NODE = 0x7002A;   // reply
constexpr KIV_CONTAINER_OID KRV_CLOUD_QUEUE_QUERY_DOWNLOAD_FOLDER = 0x7002B; // reply
constexpr KIV_CONTAINER_OID KRV_CLOUD_QUEUE_QUERY_MARKER1 = 0x10031;         // reply
constexpr KIV_CONTAINER_OID KRV_CLOUD_QUEUE_QUERY_MARKER2 = 0x10032;         // reply
constexpr KIV_CONTAINER_OID KRV_CLOUD_QUEUE_QUERY_CLIENT_TYPE = 0x10033;
// The job-queue poller's fields of the same request and its reply.
constexpr KIV_CONTAINER_OID KRV_CLOUD_QUEUE_QUERY_QIDS = 0x70025;        // known ids; reply: ids gone
constexpr KIV_CONTAINER_OID KRV_CLOUD_QUEUE_QUERY_LAST_CHANGE = 0xA0029; // 0: the whole list
constexpr KIV_CONTAINER_OID KRV_CLOUD_QUEUE_QUERY_JOBS = 0x6001A;        // reply: a list stream of CLOUD_JOB
// Bit of KRV_CLOUD_QUEUE_QUERY_FLAGS: the job list is asked for.
constexpr uint32_t KRV_QUEUE_QUERY_FLAG_JOB_LIST = 0x20000;

// UDM_TRANSFER as the single-file download (message 580) carries it.
constexpr KIV_CONTAINER_OID KRV_UDM_TRANSFER_FILE_DATA = 0x60057; // reply: the file's bytes

// Slice records come from the farm with no kind of their own: the queue id of the slice's job.
constexpr KIV_CONTAINER_OID KRV_SLICE_QID = 0x7001C;

// ---- Job submission and render command lines ---------------------------------

// CLOUD_JOB fields the render command line and the submission read or write.
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_CID = 0x70001;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_UID = 0x70002;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_FLAGS = 0x10003;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_TEMPLATE_ID = 0x10006;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_USER_NAME = 0x7000A;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_SCENE_FILE = 0x70014;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_USER_OUTPUT_DIR = 0x70015;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_USER_PROJECT_FOLDER = 0x70017;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_RENDER_COMMAND = 0x7001D;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_TEMPLATE_OPTIONS = 0x60028; // the application part's stream
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_EXTRA_OPTIONS = 0x70031;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_LID = 0x70033;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_VIDEO_OUTPUT_DIR = 0x70036;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_IMPERSONATED_CUSTOMER = 0x7003A;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_SUBMIT_NODE = 0x7003C;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_OPERATIONS_ID = 0x7003E;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_SUBMIT_TIME = 0x1004F; // seconds
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_PLATFORM = 0x10056;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_REMOVAL_METHOD = 0x10063;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_FLAGS2 = 0x10073;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_FLAGS3 = 0x1009B;
// CLOUD_JOB fields of the recent-jobs table.
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_DELETION_TIME = 0x10022; // seconds: when the job left the queue
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_EVENT_LIST = 0x60029;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_SYNC_LOG = 0x700A7;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_SYNC_UPLOAD_LIST = 0x600B1;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_SYNC_LOG_CLIENT = 0x700B7;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_PROJECT_FOLDER_SIZE = 0xA00A1;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_CLIENT_TYPE = 0x100E9;
// Bits of KRV_CLOUD_JOB_FLAGS.
constexpr uint32_t KRV_JOB_FLAG_REQUEST_0X8 = 0x8;               // passed on as job request flag 0x8
constexpr uint32_t KRV_JOB_FLAG_REQUEST_0X1 = 0x10;              // passed on as job request flag 0x1
constexpr uint32_t KRV_JOB_FLAG_CLIENT_TYPE_0 = 0x80;            // submitted by client type 0
constexpr uint32_t KRV_JOB_FLAG_RANDOM_SLICES = 0x100;           // slices rendered in random order
constexpr uint32_t KRV_JOB_FLAG_IMPERSONATED = 0x200;            // submitted for ImpersonatedCustomer
constexpr uint32_t KRV_JOB_FLAG_OUTPUT_UNCHECKED = 0x800;        // the output folder is not tested
constexpr uint32_t KRV_JOB_FLAG_SYNCED_COPY_CURRENT = 0x1000000; // also leaves the output folder untested
// Bits of KRV_CLOUD_JOB_FLAGS2 and KRV_CLOUD_JOB_FLAGS3.
constexpr uint32_t KRV_JOB_FLAG2_REQUEST_0X800 = 0x8; // passed on as job request flag 0x800
constexpr uint32_t KRV_JOB_FLAG2_CLIENT_TYPE_3 = 0x80000000;
constexpr uint32_t KRV_JOB_FLAG3_PROJECT_PRESENT = 0x800; // the project files were here at the last check
constexpr uint32_t KRV_JOB_FLAG3_CLIENT_TYPE_5 = 0x40000;

// CLOUD_JOB fields that the job-queue poller and the result downloads read or set.
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_STATE =
    0x10007; // 9 and above: in the render queue; 11 ready; 19 finished
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_PRIORITY = 0x10008;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_DELIVERY_METHOD = 0x10021;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_NUM_SLICES_READY = 0x10049;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_NUM_SLICES_DOWNLOADED = 0x1004A;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_NUM_SLICES = 0x1004B;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_IMPERSONATED_ZRP = 0x7006A;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_SQL_LAST_UPDATE_TIME = 0xA007A;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_TAG_MASK = 0x10097;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_TAG_FOLDER_PATH = 0x7008E;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_TAKE_NAME = 0x700A8;
// More bits of KRV_CLOUD_JOB_FLAGS, as the poller and the result downloads read them.
constexpr uint32_t KRV_JOB_FLAG_DOWNLOADS = 0x1;   // the poller downloads at all
constexpr uint32_t KRV_JOB_FLAG_NO_DOWNLOAD = 0x2; // no downloads, no slices, not listed
constexpr uint32_t KRV_JOB_FLAG_VIDEO_A = 0x20;    // with 0x40: a video is to be fetched
constexpr uint32_t KRV_JOB_FLAG_VIDEO_B = 0x40;
constexpr uint32_t KRV_JOB_FLAG_NO_IMAGES = 0x400; // no whole-job image fetch
constexpr uint32_t KRV_JOB_FLAG_STATISTICS_FETCHED = 0x1000;
constexpr uint32_t KRV_JOB_FLAG_VIDEO_COMPLETE = 0x4000;    // the completion mark of video-only jobs
constexpr uint32_t KRV_JOB_FLAG_SLICES_DOWNLOADED = 0x8000; // every slice in download state 9
constexpr uint32_t KRV_JOB_FLAG_NO_VIDEO = 0x800000;
constexpr uint32_t KRV_JOB_FLAG_IMAGES_HELD = 0x10000000; // images only with the next bit
constexpr uint32_t KRV_JOB_FLAG_IMAGES_RELEASED = 0x20000000;
constexpr uint32_t KRV_JOB_FLAG2_NO_DOWNLOAD = 0x2; // unless KRV_JOB_FLAG_IMPERSONATED (0x200)
constexpr uint32_t KRV_JOB_FLAG2_NO_SLICE_DOWNLOAD = 0x200;
constexpr uint32_t KRV_JOB_FLAG2_OTHER_CLIENTS = 0x800; // not downloaded by client types 0, 1, 3 and 4

// Slice records as the farm's slice lists (message 268) carry them.
constexpr KIV_CONTAINER_OID KRV_SLICE_INDEX = 0x10000; // from 1
constexpr KIV_CONTAINER_OID KRV_SLICE_CHANGE_TIME = 0xA0005;
constexpr KIV_CONTAINER_OID KRV_SLICE_DOWNLOAD_STATE = 0x10006; // 5 ready .. 9 downloaded
constexpr KIV_CONTAINER_OID KRV_SLICE_FLAGS = 0x1000D;          // bit 0x80: not to be downloaded
constexpr KIV_CONTAINER_OID KRV_SLICE_OUTPUT_FILE = 0x70015;
constexpr KIV_CONTAINER_OID KRV_SLICE_JOB_ID = 0x7001D;
constexpr KIV_CONTAINER_OID KRV_SLICE_KEY = 0x7001E;
constexpr uint32_t KRV_SLICE_FLAG_NO_DOWNLOAD = 0x80;

// CLOUD_JOB_REQUEST as messages 256, 235 and 269 carry it, and their replies.
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_REQUEST_SCENE_FILE = 0x70013;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_REQUEST_SLICE_INDEX = 0x10010;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_REQUEST_SOURCE = 0x7000C;       // reply: the files on the server
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_REQUEST_VIDEO_SOURCE = 0x7000D; // reply
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_REQUEST_VIDEO_TARGET = 0x70012; // reply: the local video folder
constexpr uint32_t KRV_JOB_REPLY_FLAG_TRANSFER_0X80 = 0x200;              // the transfer gets flag 0x80
constexpr uint32_t KRV_JOB_REPLY_FLAG_BRIDGE = 0x1000;                    // the slice lies on a bridge server

// CLOUD_JOB fields the verification test job sets.
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_SHOT_NAME = 0x70004;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_FRAMES = 0x70009;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_FRAMES_PER_SLICE = 0x1000D;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_JOB_DESCRIPTION = 0x70016;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_START_FRAME = 0x0001E;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_END_FRAME = 0x0001F;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_STEP_FRAME = 0x10020;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_POOL = 0x7002D;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_STUDIO_NAME = 0x7002E;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_APPLICATION_PROFILE = 0x7002F;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_FRAME_LIST = 0x70030;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_IMPERSONATED_CID = 0x70069;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_PREFLIGHT_FRAMES = 0x700CD;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_FLAGS4 = 0x100D5;
// Bits of KRV_CLOUD_JOB_FLAGS, KRV_CLOUD_JOB_FLAGS3 and KRV_CLOUD_JOB_FLAGS4.
constexpr uint32_t KRV_JOB_FLAG_PREFLIGHT = 0x4;          // PreFlightFrames are rendered first
constexpr uint32_t KRV_JOB_FLAG_CLIENT_TYPE_1 = 0x100000; // submitted by client type 1
constexpr uint32_t KRV_JOB_FLAG3_CLIENT_TYPE_0_OR_3 = 0x10000000;
constexpr uint32_t KRV_JOB_FLAG3_TEST_JOB_0X10 = 0x10;         // set on every verification test job
constexpr uint32_t KRV_JOB_FLAG3_TEST_JOB_0X400000 = 0x400000; // set on every verification test job
// Bits of KRV_CLOUD_JOB_FLAGS4.
constexpr uint32_t KRV_JOB_FLAG4_NO_ARCHIVE = 0x400;

// CLOUD_JOB fields the job intake fills from a plug-in's job request.
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_ROOT_USER_PROJECT_FOLDER = 0x70039;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_NOTES = 0x7003D;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_VIDEO_FRAME_RATE = 0x70037;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_VIDEO_FRAME_RESOLUTION = 0x70038;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_VIDEO_QUALITY = 0x7003F;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_USER_PROFILE_PROJECT_NAME = 0x70040;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_NUM_WOL_NODES = 0x1004D;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_COLOR_ID = 0x10055;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_VIDEO_FILE_FORMAT = 0x70064;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_RENDER_PLUGINS_USED = 0x70087;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_LOCAL_FARM_OUTPUT_DIR = 0x7008B;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_VM_PROFILE_NAME = 0x7008F;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_VM_INSTANCE_PREFIX = 0x70090;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_VM_CREATION_COUNT = 0x10099;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_VM_POOL = 0x700A5;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_VANTOREL_JSON_JOB_OBJECT = 0x700B8; // the request as JSON text
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_CLIENT_PLUGIN_LOG = 0x700CB;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_DYN_SLICE_TIME = 0x100CC;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_MODIFIED_LOG = 0x700EA;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_MODIFIED_JSON_OBJECT = 0x700EB; // the plug-in's scene-scan data
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_REMOVE_OPTION_LIST = 0x700EC;
// Bits the job intake sets.
constexpr uint32_t KRV_JOB_FLAG_TILE = 0x10000000; // a tile job (the bit the poller reads as IMAGES_HELD)
constexpr uint32_t KRV_JOB_FLAG2_TAKE_LIST = 0x2000000; // a Cinema 4D job with a take list
constexpr uint32_t KRV_JOB_FLAG3_REMOVE_PROJECT = 0x10; // the farm removes the project after the job
constexpr uint32_t KRV_JOB_FLAG3_EMAIL_REPORT = 0x20;   // a report by e-mail at the end
constexpr uint32_t KRV_JOB_FLAG3_NETWORK_PROJECT =
    0x20000000;                                        // the project lies on the farm's network storage
constexpr uint32_t KRV_JOB_FLAG4_SCANNER_DATA = 0x800; // modifiedJsonObject holds the scan data
// CLOUD_JOB movie fields and bits the Unreal Engine form sets.
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_VIDEO_ENCODER = 0x700B5;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_VIDEO_PRESET = 0x700C7;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_VIDEO_FILTER = 0x700C8;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_VIDEO_SPEED = 0x800C9; // a double
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_VIDEO_TIMESTAMP = 0x700CA;
constexpr uint32_t KRV_JOB_FLAG3_MASTER_ONLY = 0x800000; // renders on the master controller only
constexpr uint32_t KRV_JOB_FLAG3_VIDEO_SKIP_BFRAMES = 0x1000000;
constexpr uint32_t KRV_JOB_FLAG3_VIDEO_GPU = 0x2000000;
constexpr uint32_t KRV_JOB_FLAG3_VIDEO_DETAILS = 0x4000000;    // details in the movie's file name
constexpr uint32_t KRV_JOB_FLAG3_UNREAL_0X8000000 = 0x8000000; // set on every Unreal Engine job

// CLOUD_JOB_REQUEST as message 250 (job accept) carries it, and the upload-queue entry made of its reply.
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_REQUEST_JOB = 0x60005; // the job's stream
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_REQUEST_HOST = 0x70006;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_REQUEST_PORT = 0x10007;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_REQUEST_PROJECT_FOLDER = 0x70009;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_REQUEST_OUTPUT_DIR = 0x7000B;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_REQUEST_USER_NAME = 0x70017;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_REQUEST_IMPERSONATED = 0x7001A;
// Bits of KRV_CLOUD_JOB_REQUEST_FLAGS in message 250.
constexpr uint32_t KRV_JOB_REQUEST_FLAG_0X1 = 0x1;
constexpr uint32_t KRV_JOB_REQUEST_FLAG_0X8 = 0x8;
constexpr uint32_t KRV_JOB_REQUEST_FLAG_IMPERSONATED = 0x20;
constexpr uint32_t KRV_JOB_REQUEST_FLAG_0X800 = 0x800;

// KRV_TRAY_REQUEST, the record a local tray client sends to the tray server
// (message 313) and gets back with its status and results.
constexpr KIV_CONTAINER_OID KRV_TRAY_REQUEST_KIND = 0x10000;
constexpr KIV_CONTAINER_OID KRV_TRAY_REQUEST_ACCOUNT = 0x70001; // kind 10: a name; kind 11: the CID
constexpr KIV_CONTAINER_OID KRV_TRAY_REQUEST_LEASE = 0x70002;
constexpr KIV_CONTAINER_OID KRV_TRAY_REQUEST_ZRP = 0x70003;
constexpr KIV_CONTAINER_OID KRV_TRAY_REQUEST_USER = 0x70004;
constexpr KIV_CONTAINER_OID KRV_TRAY_REQUEST_STATUS = 0x1000D;
constexpr KIV_CONTAINER_OID KRV_TRAY_REQUEST_JOB = 0x6000E;
constexpr KIV_CONTAINER_OID KRV_TRAY_REQUEST_OPTIONS = 0x10010; // kind 10: the check's option bit
constexpr KIV_CONTAINER_OID KRV_TRAY_REQUEST_HOST = 0x70014;
constexpr KIV_CONTAINER_OID KRV_TRAY_REQUEST_PORT = 0x10015;
constexpr KIV_CONTAINER_OID KRV_TRAY_REQUEST_TEST_CASES = 0x10018; // kind 11: bit n allows case n (0 to 24)
constexpr KIV_CONTAINER_OID KRV_TRAY_REQUEST_FOLDER = 0x70020;
constexpr KIV_CONTAINER_OID KRV_TRAY_REQUEST_STUDIO = 0x70025;
constexpr KIV_CONTAINER_OID KRV_TRAY_REQUEST_FILTER = 0x10026;    // kind 8: the number to filter by
constexpr KIV_CONTAINER_OID KRV_TRAY_REQUEST_LIST = 0x60027;      // kind 8 reply: the matching records
constexpr KIV_CONTAINER_OID KRV_TRAY_REQUEST_REPORT = 0x7002C;    // kind 10 reply; kind 11: JSON overrides
constexpr KIV_CONTAINER_OID KRV_TRAY_REQUEST_SYNC_LIST = 0x7002F; // kind 9: the list file; its result lines
constexpr KIV_CONTAINER_OID KRV_TRAY_REQUEST_TOTAL = 0xA002E;     // kind 9 reply: the check's byte total
// Bit of KRV_TRAY_REQUEST_OPTIONS: kind 10 asks for the "path,statuses" report form.
constexpr uint32_t KRV_TRAY_OPTION_CHECK_FORM = 0x2;
