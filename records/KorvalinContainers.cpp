// Field tables of the farm's record kinds. Data only: each table lists one
// kind's fields in index order, exactly as the farm server declares them.
#include "KorvalinContainers.h"

#include <cstring>
#include <iterator>
#include <mutex>

#include "KivraneContainerJson.h"

namespace {

// clang-format off

// CLOUD_ARCHIVE: named, 17 fields.
const KRV_FIELD_DEF kCloudArchiveFields[] = {
    {0x70000, "ArchiveId", 0x10},
    {0x70001, "Cid", 0x40},
    {0x70002, "JobId", 0x40},
    {0x10003, "FileCount", 0},
    {0xA0004, "Size", 0},
    {0x70005, "ServerPath", 0},
    {0x60006, "FileNames", 0},
    {0x70007, "StudioName", 0},
    {0x10008, "RemovalTime", 0},
    {0x10009, "CreationTime", 0},
    {0x7000A, "OutputFolder", 0},
    {0x6000B, "PreviewImage", 0},
    {0x1000C, "TemplateId", 0},
    {0x7000D, "BridgeProfiles", 0},
    {0x7000E, "Zrp", 0x40},
    {0xA000F, "SqlLastUpdateTime", 0x80},
    {0x70010, "Lid", 0x40},
};

// CLOUD_NOTIFICATION: unnamed, 10 fields.
const KRV_FIELD_DEF kCloudNotificationFields[] = {
    {0x10000}, {0x10001}, {0x70002}, {0x70003}, {0x10004}, {0x70005}, {0x10006}, {0x70007},
    {0x70008}, {0x10009},
};

// CLOUD_CUI_LOCAL_PLUGIN: named, 16 fields.
const KRV_FIELD_DEF kCloudCuiLocalPluginFields[] = {
    {0x10000, "Template", 0},
    {0x70001, "Version", 0},
    {0x70002, "Path", 0},
    {0x70003, "FileList", 0},
    {0x70004, "AppPrefix", 0},
    {0x10005, "Flags", 0},
    {0x70006, "ParentPath", 0},
    {0x70007, "File", 0},
    {0x70008, "AppVersion", 0},
    {0x70009, "AppVersionMinor", 0},
    {0x7000A, "AppInstallPath", 0},
    {0x1000B, "LastUpdateTime", 0},
    {0x1000C, "UpdateCount", 0},
    {0x1000D, "FailCount", 0},
    {0x1000E, "Status", 0},
    {0x7000F, "AppProfile", 0},
};

// CLOUD_HEARTBEAT: unnamed, 10 fields.
const KRV_FIELD_DEF kCloudHeartbeatFields[] = {
    {0x70000}, {0x10001}, {0x70002}, {0x70003}, {0x70004}, {0x10005}, {0x10006}, {0xA0007},
    {0x10008}, {0x10009},
};

// CLOUD_VANTOREL_PLUGIN: unnamed, 10 fields.
const KRV_FIELD_DEF kCloudVantorelPluginFields[] = {
    {0x10000}, {0x70001}, {0x70002}, {0x70003}, {0x70004}, {0x10005}, {0x60006}, {0x60007},
    {0x70008}, {0x70009},
};

// CLOUD_OPERATION: unnamed, 9 fields.
const KRV_FIELD_DEF kCloudOperationFields[] = {
    {0x70000}, {0x10001}, {0x70002}, {0x10003}, {0x10004}, {0x10005}, {0x10006}, {0x10007},
    {0x70008},
};

// RENDER_PLUIGIN: named, 19 fields.
const KRV_FIELD_DEF kRenderPluginFields[] = {
    {0x70000, "Index", 0},
    {0x70001, "Name", 0},
    {0x10002, "Template", 0},
    {0x70003, "ProfileList", 0},
    {0x70004, "Id", 0},
    {0x70005, "Version", 0},
    {0x80006, "RenderCreditsPerHr", 0},
    {0x10007, "Flags", 0},
    {0x10008, nullptr, 0},
    {0x10009, nullptr, 0},
    {0x7000A, "BridgeProfiles", 0},
    {0x7000B, "Class", 0},
    {0x7000C, nullptr, 0},
    {0x6000D, nullptr, 0},
    {0x6000E, nullptr, 0},
    {0x7000F, nullptr, 0},
    {0x70010, nullptr, 0},
    {0x70011, nullptr, 0},
    {0x70012, nullptr, 0},
};

// CLOUD_SYNC_SIGNATURE: unnamed, 4 fields.
const KRV_FIELD_DEF kCloudSyncSignatureFields[] = {
    {0x70000}, {0x70001}, {0x60002}, {0xA0003},
};

// CLOUD_SYNC_SIGNATURE_FILE: unnamed, 5 fields.
const KRV_FIELD_DEF kCloudSyncSignatureFileFields[] = {
    {0x70000}, {0x70001}, {0xA0002}, {0x10003}, {0x70004},
};

// CLOUD_SLICE_QUERY: unnamed, 13 fields.
const KRV_FIELD_DEF kCloudSliceQueryFields[] = {
    {0x70000}, {0x70001}, {0x70002}, {0x70003}, {0x70004}, {0x10005}, {0x10006}, {0x10007},
    {0x10008}, {0x60009}, {0x1000A}, {0xA000B}, {0x6000C},
};

// CLOUD_SYNC: named, 37 fields.
const KRV_FIELD_DEF kCloudSyncFields[] = {
    {0x70000, "Sid", 0},
    {0x70001, "Cid", 0},
    {0x70002, "SyncName", 0},
    {0x70003, "Prefix", 0},
    {0x70004, "ServerPath", 0},
    {0x70005, "StudioName", 0},
    {0x10006, "Status", 0},
    {0x10007, "Flags", 0},
    {0x70008, "UserShaq", 0},
    {0x70009, nullptr, 0},
    {0x7000A, "Qid", 0},
    {0xA000B, "Size", 0},
    {0x1000C, nullptr, 0},
    {0x1000D, nullptr, 0},
    {0x1000E, "ServerTime", 0},
    {0x1000F, "LastAccessTime", 0},
    {0x10010, "CacheDays", 0},
    {0x10011, nullptr, 0},
    {0x70012, "TempPath", 0},
    {0x10013, "StartSyncTime", 0},
    {0x70014, nullptr, 0},
    {0x70015, "OperationId", 0},
    {0x10016, nullptr, 0},
    {0xA0017, nullptr, 0},
    {0x70018, "Username", 0},
    {0xA0019, nullptr, 0},
    {0x1001A, "SubState", 0},
    {0x1001B, "RefCount", 0},
    {0x7001C, "SignaturePath", 0},
    {0x1001D, "RenderRefCount", 0},
    {0x1001E, "TemplateId", 0},
    {0x7001F, "SignatureHash", 0},
    {0x70020, "SceneFileList", 0},
    {0x60021, "SignatureBuffer", 0},
    {0x70022, "KeySource", 0},
    {0x70023, "Zrp", 0},
    {0x70024, "BaseSubFolder", 0},
};

// UDM_SERVER_ENTRY: unnamed, 12 fields.
const KRV_FIELD_DEF kUdmServerEntryFields[] = {
    {0x70000}, {0x10001}, {0x10002}, {0x10003}, {0x10004}, {0x10005}, {0x10006}, {0x10007},
    {0x70008}, {0x10009}, {0x1000A}, {0xA000B},
};

// UDM_TRANSFER: unnamed, 95 fields.
const KRV_FIELD_DEF kUdmTransferFields[] = {
    {0x70000}, {0x70001}, {0x70002}, {0x70003}, {0x70004}, {0x70005}, {0x70006}, {0x60007},
    {0x10008}, {0x70009}, {0x7000A}, {0xA000B}, {0xA000C}, {0xA000D}, {0x1000E}, {0x1000F},
    {0x60010}, {0x10011}, {0x10012}, {0x70013}, {0x70014}, {0x70015}, {0x10016}, {0x10017},
    {0x10018}, {0x70019}, {0x1001A}, {0x1001B}, {0x1001C}, {0x7001D}, {0x7001E}, {0x1001F},
    {0x10020}, {0x10021}, {0x70022}, {0x10023}, {0x10024}, {0x10025}, {0x10026}, {0x70027},
    {0x10028}, {0x70029}, {0x1002A}, {0x8002B}, {0xA002C}, {0x1002D}, {0x6002E}, {0x1002F},
    {0x10030}, {0x90031}, {0x90032}, {0x10033}, {0x10034}, {0x70035}, {0x70036}, {0x80037},
    {0x90038}, {0x90039}, {0x1003A}, {0x1003B}, {0x1003C}, {0x7003D}, {0x7003E}, {0x7003F},
    {0x70040}, {0x10041}, {0x10042}, {0x60043}, {0x10044}, {0xA0045}, {0x10046}, {0xA0047},
    {0x70048}, {0x10049}, {0x1004A}, {0x1004B}, {0x7004C}, {0x7004D}, {0x7004E}, {0x7004F},
    {0x10050}, {0x10051}, {0x80052}, {0x10053}, {0x10054}, {0x60055}, {0x90056}, {0x60057},
    {0x10058}, {0x10059}, {0x1005A}, {0x1005B}, {0x1005C}, {0x1005D}, {0x1005E},
};

// UDM_SYNC_CLIENT_FILE: named, 6 fields.
const KRV_FIELD_DEF kUdmSyncClientFileFields[] = {
    {0x70000, "Key", 0x10},
    {0x70001, "Sha1File", 0x40},
    {0x60002, "PathUtf8", 0},
    {0x10003, "ModTime", 0},
    {0xA0004, "Size", 0},
    {0x10005, "LastAccessTime", 0},
};

// UDM_SYNC_FILE: named, 9 fields.
const KRV_FIELD_DEF kUdmSyncFileFields[] = {
    {0x70000, "Key", 0x10},
    {0x70001, "ParentKey", 0},
    {0x60002, "RefPathUtf8", 0},
    {0x10003, "ModTime", 0},
    {0xA0004, "Size", 0},
    {0x10005, "Flags", 0},
    {0x70006, "Sha1", 0x40},
    {0x70007, "UserPathSha1", 0x40},
    {0x10008, "LastAccess", 0},
};

// UDM_SYNC_HEAD: named, 22 fields.
const KRV_FIELD_DEF kUdmSyncHeadFields[] = {
    {0x70000, "Key", 0x10},
    {0x70001, "CID", 0},
    {0x10002, "State", 0},
    {0x70003, "ServerPath", 0},
    {0x70004, "UserPath", 0},
    {0x10005, "NumFiles", 0},
    {0xA0006, "TotalSize", 0},
    {0x10007, "Status", 0},
    {0x10008, "Flags", 0},
    {0x70009, "Prefix", 0},
    {0x1000A, "LastAccess", 0},
    {0x1000B, "RefCount", 0},
    {0x1000C, "RenderRefCount", 0},
    {0x7000D, "StudioName", 0},
    {0x1000E, "DuplicateCount", 0},
    {0x7000F, nullptr, 0},
    {0x70010, nullptr, 0},
    {0xA0011, "SqlLastUpdateTime", 0x80},
    {0x10012, "NumFileReferences", 0},
    {0x10013, "LastSyncTime", 0},
    {0x70014, "LID", 0},
    {0x70015, "ZRP", 0},
};

// UDM_SYNC_REQUEST: unnamed, 17 fields.
const KRV_FIELD_DEF kUdmSyncRequestFields[] = {
    {0x70000}, {0x10001}, {0x10002}, {0x70003}, {0x70004}, {0x10005}, {0x70006}, {0x60007},
    {0x70008}, {0x70009}, {0x1000A}, {0x1000B}, {0x1000C}, {0x1000D}, {0x1000E}, {0xA000F},
    {0x70010},
};

// UDM_PACK_ENTRY: unnamed, 4 fields.
const KRV_FIELD_DEF kUdmPackEntryFields[] = {
    {0x60000}, {0x70001}, {0x60002}, {0x10003},
};

// UDM_SYNC_MESSAGE: unnamed, 4 fields.
const KRV_FIELD_DEF kUdmSyncMessageFields[] = {
    {0x10000}, {0x10001}, {0x10002}, {0x60003},
};

// UDM_WATCHDOG_ENTRY: unnamed, 4 fields.
const KRV_FIELD_DEF kUdmWatchdogEntryFields[] = {
    {0x90000}, {0x90001}, {0xA0002}, {0x10003},
};

// CLOUD_EVENT: unnamed, 15 fields.
const KRV_FIELD_DEF kCloudEventFields[] = {
    {0x10000}, {0x10001}, {0x10002}, {0x10003}, {0x10004}, {0x70005}, {0x70006}, {0x70007},
    {0x60008}, {0x70009}, {0x7000A}, {0x7000B}, {0x1000C}, {0x1000D}, {0x1000E},
};

// GPU_CARD: named, 27 fields.
const KRV_FIELD_DEF kGpuCardFields[] = {
    {0x10000, "index", 0},
    {0x70001, "nodename", 0},
    {0x70002, "modelName", 0},
    {0x10003, "archType", 0},
    {0x10004, "memUsedMbs", 0},
    {0x10005, "memTotalMbs", 0},
    {0x70006, "fanSpeed", 0},
    {0x10007, "currentTemp", 0},
    {0x10008, "slowdownTemp", 0},
    {0x10009, "shutdownTemp", 0},
    {0x1000A, "flags", 0},
    {0x7000B, "driverType", 0},
    {0x7000C, "driverVersion", 0},
    {0x1000D, "gpuUsage", 0},
    {0x1000E, "state", 0},
    {0x7000F, "hostname", 0},
    {0x10010, "jobTemplate", 0},
    {0x70011, "jobName", 0},
    {0x10012, "sliceIndex", 0},
    {0x70013, nullptr, 0},
    {0x70014, nullptr, 0},
    {0x10015, "guRenderer", 0},
    {0x10016, "hostMemUsedMbs", 0},
    {0x10017, "hostMemTotalMbs", 0},
    {0x10018, "cudaCores", 0},
    {0x10019, "wattage", 0},
    {0x8001A, "octaneScore", 0},
};

// Names of the GPU_CARD flag word's bits, with their descriptions.
struct KRV_FLAG_NAME_DEF {
    // A mask, not a bit number: 0x10 is the fifth bit of the word.
    uint32_t bit;
    // Both texts are literals and live as long as the program, so the pointers handed to the
    // container stay valid.
    const char *name;
    const char *description;
};
// Each row has one bit and no two rows share it, so a word can be read row by row: 0x12 is 0x10 +
// 0x2, that is IsBridgeCardDisplayed and hostNotActive. krvContainerGpuCard hands the rows to the
// container layer.
const KRV_FLAG_NAME_DEF kGpuCardFlagNames[] = {
    {0x1, "hostIsOffline", "Host node is offline"},
    {0x2, "hostNotActive", "Host node is not enabled for rendering"},
    {0x4, "isBenchMarkRunning", "GPU benhcmark currently running"},
    {0x8, "isSimulatedGpu", "Using simuilated card"},
    {0x10, "IsBridgeCardDisplayed", "Bridge card being displayed"},
};

// AE_COMP: unnamed, 20 fields.
const KRV_FIELD_DEF kAeCompFields[] = {
    {0x10000}, {0x70001}, {0x10002}, {0x10003}, {0x70004}, {0x70005}, {0x10006}, {0x10007},
    {0x10008}, {0x10009}, {0x7000A}, {0x7000B}, {0x7000C}, {0x7000D}, {0x1000E}, {0x7000F},
    {0x70010}, {0x70011}, {0x70012}, {0x70013},
};

// BENCHMARK_OID: named, 25 fields.
const KRV_FIELD_DEF kBenchmarkOidFields[] = {
    {0x70000, "Hostname", 0x10},
    {0x10001, "NodeState", 0},
    {0x10002, "NumCores", 0},
    {0x10003, "CoreSpeed", 0},
    {0x10004, "MemoryGPS", 0},
    {0x10005, "TestState", 0},
    {0x10006, "TestInstallMask", 0},
    {0x10007, "TestDoneMask", 0},
    {0x70008, "TableVersion", 0},
    {0x70009, nullptr, 0},
    {0x6000A, nullptr, 0},
    {0x1000B, "Flags", 0},
    {0x7000C, nullptr, 0},
    {0x7000D, nullptr, 0},
    {0xA000E, nullptr, 0},
    {0xA000F, nullptr, 0},
    {0x70010, nullptr, 0},
    {0x70011, nullptr, 0},
    {0x60012, nullptr, 0},
    {0x10013, "RunningTest", 0},
    {0x10014, "InstallerCounter", 0},
    {0x10015, nullptr, 0},
    {0x10016, nullptr, 0},
    {0x10017, nullptr, 0},
    {0x10018, nullptr, 0},
};

// RENDER_ACCOUNT: named, 62 fields.
const KRV_FIELD_DEF kRenderAccountFields[] = {
    {0x70000, "ZRP", 0x10},
    {0x70001, "CID", 0x40},
    {0x10002, "UserEmailNotify", 0},
    {0x70003, "FullName", 0x402},
    {0x70004, "HwFp", 0},
    {0x70005, "UserName", 0x402},
    {0x70006, "Md5Password", 0x6},
    {0x70007, "Email", 0x6},
    {0x10008, "NumJobsSubmited", 0},
    {0x10009, "Flags", 0x4},
    {0x1000A, "NumLogins", 0},
    {0x1000B, "LoginTime", 0},
    {0xA000C, "UploadedBytes", 0},
    {0xA000D, "DownloadedBytes", 0},
    {0x7000E, "RenderPathPrefix", 0},
    {0x7000F, "CurrentPwdMd5", 0},
    {0x10010, "NumWebLogins", 0},
    {0x70011, "StudioName", 0x440},
    {0x70012, "PasswordEmail", 0},
    {0x70013, "String05", 0},
    {0x70014, "UploadRate", 0},
    {0x70015, "DownloadRate", 0},
    {0x70016, "LoginHostname", 0},
    {0x70017, "LoginLeaseName", 0},
    {0x70018, "InappPlugins", 0},
    {0x70019, "FcUploadRate", 0},
    {0x7001A, "FcDownloadRate", 0},
    {0x1001B, "CreateDate", 0},
    {0x1001C, "LastPingTime", 0},
    {0x1001D, "GracefulStartupCount", 0},
    {0x1001E, "LocalAccountPermissions", 0},
    {0x1001F, "UploadEtaTime", 0},
    {0x10020, "DownloadEtaTime", 0},
    {0x10021, "LastLoginTime", 0},
    {0x10022, "NumQueuedJobs", 0},
    {0x10023, "LoggedInPlatform", 0},
    {0x10024, "ApiFeatureVersion", 0},
    {0x60025, "CuiPluginList", 0},
    {0x60026, "VantorelPluginList", 0},
    {0x60027, nullptr, 0},
    {0x60028, nullptr, 0},
    {0x60029, nullptr, 0},
    {0x1002A, "JobsSubmittedToday", 0},
    {0x8002B, nullptr, 0},
    {0x8002C, "NumCoreHrs", 0},
    {0x8002D, "RenderCredits", 0},
    {0x8002E, nullptr, 0},
    {0x1002F, "SslForcedDisconnects", 0},
    {0x10030, nullptr, 0},
    {0x10031, nullptr, 0},
    {0x10032, nullptr, 0},
    {0x10033, nullptr, 0},
    {0x90034, nullptr, 0},
    {0x70035, "AssignedLid", 0},
    {0xA0036, "TempFreeSpace", 0},
    {0xA0037, "SqlLastUpdateTime", 0x80},
    {0x70038, "LocaleId", 0},
    {0x10039, "ClientType", 0},
    {0xA003A, "jobInputStorage", 0},
    {0xA003B, "jobOutputStorage", 0},
    {0xA003C, "SyncStorage", 0},
    {0xA003D, "ArchiveStorage", 0},
};

// CLOUD_LOGIN: unnamed, 97 fields.
const KRV_FIELD_DEF kCloudLoginFields[] = {
    {0x70000}, {0x10001}, {0x70002}, {0x70003}, {0x70004}, {0x70005}, {0x70006}, {0x70007},
    {0x70008}, {0x70009}, {0x7000A}, {0x1000B}, {0x1000C}, {0x6000D}, {0x7000E}, {0x7000F},
    {0x60010}, {0x70011}, {0x70012}, {0x70013}, {0x70014}, {0x70015}, {0x10016}, {0x60017},
    {0x70018}, {0x70019}, {0x7001A}, {0x7001B}, {0x7001C}, {0x7001D}, {0x1001E}, {0x7001F},
    {0x70020}, {0x10021}, {0x10022}, {0x70023}, {0x10024}, {0x10025}, {0x10026}, {0x70027},
    {0x70028}, {0x70029}, {0x7002A}, {0x6002B}, {0x7002C}, {0x7002D}, {0xA002E}, {0x7002F},
    {0x70030}, {0x10031}, {0x70032}, {0x70033}, {0x70034}, {0x70035}, {0x70036}, {0x10037},
    {0x10038}, {0x60039}, {0x7003A}, {0x6003B}, {0x6003C}, {0x1003D}, {0x6003E}, {0x7003F},
    {0x10040}, {0x70041}, {0x10042}, {0x10043}, {0x60044}, {0x70045}, {0x70046}, {0x60047},
    {0x10048}, {0x10049}, {0x8004A}, {0x8004B}, {0x1004C}, {0x6004D}, {0x6004E}, {0x7004F},
    {0x70050}, {0x70051}, {0x70052}, {0x70053}, {0x70054}, {0x10055}, {0x60056}, {0x70057},
    {0x70058}, {0x70059}, {0x1005A}, {0x1005B}, {0x7005C}, {0x7005D}, {0x7005E}, {0x1005F},
    {0x70060},
};

// CLOUD_JOB: named, 241 fields.
const KRV_FIELD_DEF kCloudJobFields[] = {
    {0x70000, "QID", 0x10},
    {0x70001, "CID", 0x42},
    {0x70002, "UID", 0x42},
    {0x10003, "Flags", 0},
    {0x70004, "ShotName", 0},
    {0x70005, "JobId", 0x42},
    {0x10006, "TemplateId", 0x2},
    {0x10007, "State", 0x40},
    {0x10008, "Priority", 0x2},
    {0x70009, "Frames", 0},
    {0x7000A, "UserName", 0x42},
    {0x1000B, "EnqueueTime", 0},
    {0x1000C, "QueuePostion", 0},
    {0x1000D, "FramesPerSlice", 0},
    {0x1000E, "WorkflowType", 0},
    {0x7000F, "SyncthingRemovedProjects", 0},
    {0x70010, "UserJobPrefix", 0},
    {0x60011, "FtpProfile", 0},
    {0x70012, "SyncProfileName", 0},
    {0x70013, "RenderPathPrefix", 0},
    {0x70014, "SceneFile", 0x2},
    {0x70015, "UserOutputDir", 0},
    {0x70016, "JobDescription", 0},
    {0x70017, "UserProjectFolder", 0x2},
    {0x70018, "ServerWorkInProgressDir", 0},
    {0x70019, "ServerOutputDir", 0},
    {0x7001A, "ServerRoorDir", 0},
    {0x7001B, "UdmId", 0},
    {0x7001C, "TempFilePath", 0},
    {0x7001D, "RenderCommand", 0},
    {0x0001E, "StartFrame", 0x2},
    {0x0001F, "EndFrame", 0x2},
    {0x10020, "StepFrame", 0x2},
    {0x10021, "DeliveryMethod", 0},
    {0x10022, "DeletionTime", 0},
    {0x10023, "RenderState", 0x40},
    {0x10024, "PctComplete", 0},
    {0xA0025, "UploadSize", 0},
    {0xA0026, "DownloadSize", 0},
    {0x10027, "ProcessingTime", 0},
    {0x60028, "TemplateOptions", 0},
    {0x60029, "EventList", 0},
    {0x6002A, nullptr, 0},
    {0x6002B, "ResourceList", 0},
    {0x6002C, "HistoryImage", 0},
    {0x7002D, "Pool", 0},
    {0x7002E, "StudioName", 0x442},
    {0x7002F, "ApplicationProfile", 0x2},
    {0x70030, "FrameList", 0},
    {0x70031, "extraOptions", 0},
    {0x70032, "TransferRateETA", 0},
    {0x70033, "LID", 0x2},
    {0x70034, "ServerSliceWIP", 0},
    {0x70035, "ServerVideoWIP", 0},
    {0x70036, "VideoOutputDir", 0},
    {0x70037, "VideoFrameRate", 0},
    {0x70038, "VideoFrameResolution", 0},
    {0x70039, "RootUserProjectFolder", 0},
    {0x7003A, "ImpersonatedCustomer", 0},
    {0x7003B, "TempPath", 0},
    {0x7003C, "SubmitNode", 0},
    {0x7003D, "Notes", 0},
    {0x7003E, "OperationsID", 0},
    {0x7003F, "VideoQuality", 0},
    {0x70040, "UserProfileProjectName", 0},
    {0x70041, "RefUserProjectFolder", 0},
    {0x70042, "WebDownloadFile", 0},
    {0x70043, "WebUploadFile", 0},
    {0x70044, "ServerPreviewWIP", 0},
    {0x70045, "ProfessiveFile", 0},
    {0x10046, "ResourceCounter", 0},
    {0x10047, "NumRenderNodes", 0},
    {0x10048, "TransferPctComplete", 0},
    {0x10049, "NumSlicesReady", 0},
    {0x1004A, "NumSlicesDownloaded", 0},
    {0x1004B, "NumSlices", 0},
    {0x1004C, "NumFrames", 0},
    {0x1004D, "NumWolNodes", 0},
    {0x1004E, "NumSlicesDone", 0},
    {0x1004F, "SubmitTime", 0},
    {0x80050, "CoreHrs", 0},
    {0x80051, "RenderCredits", 0},
    {0x80052, "ResourceCredits", 0},
    {0x10053, "RenderPpiCount", 0},
    {0x10054, "OriginalRenderQueue", 0},
    {0x10055, "ColorID", 0},
    {0x10056, "Platform", 0},
    {0x10057, "UdmState", 0},
    {0x10058, "NumPoolNodes", 0},
    {0x10059, "QueueRemovalHrs", 0},
    {0x1005A, "AdminAlertCount", 0},
    {0x1005B, "CompletionTime", 0},
    {0x1005C, "AutoSuspendTime", 0},
    {0x1005D, "NumActiveSlices", 0},
    {0x1005E, "NumSlicesDownloadPending", 0},
    {0x1005F, "NumFramesDone", 0},
    {0x10060, "CompletionStatus", 0},
    {0x10061, "LeaseType", 0},
    {0x10062, "LastAccessTime", 0},
    {0x10063, "RemovalMethod", 0},
    {0x70064, "VideoFileFormat", 0},
    {0x70065, "ZrpCommand", 0},
    {0x80066, "ProcessCredits", 0},
    {0x80067, "Uploadrate", 0},
    {0x80068, "DownloadRate", 0},
    {0x70069, "ImpersonatedCid", 0},
    {0x7006A, "ImpersonatedZrp", 0},
    {0x7006B, "CancellationReason", 0},
    {0x7006C, "LeaseTitle", 0},
    {0x7006D, "UserEmailAddress", 0},
    {0x7006E, "IoCacheStorageList", 0},
    {0x1006F, "NumSlicesArchived", 0},
    {0x10070, "NumSlicesOutputCopied", 0},
    {0x10071, "QueueErrorTime", 0},
    {0x10072, "NumSlicesFtpCopied", 0},
    {0x10073, "Flags2", 0},
    {0x10074, "AvgProcessingTime", 0},
    {0x10075, "UserRenderOrder", 0},
    {0x10076, "EventCounter", 0},
    {0x10077, "BridgeEventCounter", 0},
    {0x10078, "AnalysisState", 0},
    {0x10079, "GpuProcessingTime", 0},
    {0xA007A, "SqlLastUpdateTime", 0x80},
    {0x7007B, "ServerSliceOutput", 0},
    {0x7007C, "IoCacheLocalList", 0},
    {0x7007D, "BatchId", 0},
    {0x7007E, "Comment", 0},
    {0x7007F, "BridgeServerUrl", 0},
    {0x70080, "BridgeParentQid", 0},
    {0x70081, "BridgeCID", 0},
    {0x70082, "BridgeUID", 0},
    {0x70083, "BridgeProfile", 0},
    {0x70084, "BridgeChildren", 0},
    {0x70085, "BridgeParentJid", 0},
    {0x70086, "BridgeRenderCommand", 0},
    {0x70087, "RenderPluginsUsed", 0},
    {0x70088, "BridgeSource", 0},
    {0x70089, "PreflightCheckEmail", 0},
    {0x7008A, "BridgeIgnoreList", 0},
    {0x7008B, "LocalFarmOutputDir", 0},
    {0x7008C, "BridgeFarmList", 0},
    {0x7008D, "BridgeDisablePluginPath", 0},
    {0x7008E, "TagFolderPath", 0},
    {0x7008F, "VmProfileName", 0},
    {0x70090, "VmInstancePrefix", 0},
    {0x80091, "BridgeUserCredits", 0},
    {0x80092, "BridgeClientCredits", 0},
    {0x70093, "BridgeQidList", 0},
    {0x10094, "MaxCpuSlices", 0},
    {0x10095, "MaxGpuSlices", 0},
    {0x10096, "RenderExceptionFlags", 0},
    {0x10097, "TagMask", 0},
    {0x10098, "RequeueSliceTime", 0},
    {0x10099, "VmCreationCount", 0},
    {0x1009A, "NumBridgeIssues", 0},
    {0x1009B, "Flags3", 0},
    {0x1009C, "UseTransferProtocol", 0},
    {0x1009D, "RenderQueueTime", 0},
    {0x6009E, "BridgeEnvVars", 0},
    {0x6009F, "ChargeTable", 0},
    {0x600A0, "BridgeIssueList", 0},
    {0xA00A1, "ProjectFolderSize", 0},
    {0xA00A2, "OutputFolderSize", 0},
    {0xA00A3, "OpenRenderVolumeSize", 0},
    {0x800A4, "RequeueSliceCredits", 0},
    {0x700A5, "VmPool", 0},
    {0x700A6, "AdminComment", 0},
    {0x700A7, "SyncLog", 0},
    {0x700A8, "TakeName", 0},
    {0x700A9, "GpuIncludeList", 0},
    {0x700AA, "GpuExcludeList", 0},
    {0x700AB, "ArchiveFolder", 0},
    {0x700AC, "SyncthingFolderIdList", 0},
    {0x700AD, "SyncthingBridgeDeviceId", 0},
    {0x700AE, "BridgeRenderFarmId", 0},
    {0x600AF, "BridgeServerUsageStats", 0},
    {0x600B0, nullptr, 0},
    {0x600B1, "SyncUploadList", 0},
    {0x600B2, nullptr, 0},
    {0x600B3, nullptr, 0},
    {0x700B4, "SyncthingBridgeList", 0},
    {0x700B5, "VideoEncoder", 0},
    {0x700B6, "ParentProjectFolder", 0},
    {0x700B7, "SyncLogClient", 0},
    {0x700B8, "VantorelJsonJobObject", 0},
    {0x700B9, "ParentTakeJobQid", 0},
    {0x700BA, "ResetParameters", 0},
    {0x700BB, "OpenRenderVolumeId", 0x40},
    {0x700BC, "OpenRenderVolumePassword", 0},
    {0x700BD, "OpenRenderNodeId", 0},
    {0x100BE, "SyncProtocolEffeciency", 0},
    {0x700BF, "OpenRenderUserId", 0},
    {0x100C0, "NumActiveFrames", 0},
    {0x700C1, "OpenRenderNodeDeviceName", 0},
    {0x100C2, "OpenRenderDevicesUsed", 0},
    {0x100C3, "RenderScope", 0},
    {0x100C4, "RemaingTime", 0},
    {0x700C5, "SyncIgnoreDirList", 0},
    {0x100C6, "RenderOutput", 0},
    {0x700C7, "VideoPreset", 0},
    {0x700C8, "VideoFilter", 0},
    {0x800C9, "VideoSpeed", 0},
    {0x700CA, "VideoTimestamp", 0},
    {0x700CB, "clientPluginLog", 0},
    {0x100CC, "dynSliceTime", 0},
    {0x700CD, "PreFlightFrames", 0},
    {0x100CE, "PreFlightLoadTime", 0},
    {0x100CF, "PreFlightSliceTime", 0},
    {0x100D0, "PreFlightOptSliceNum", 0},
    {0x800D1, "PreFlightCostMultiplier", 0},
    {0x700D2, "PreFlightFinalFrameList", 0},
    {0x800D3, "PreFlightAvgFrameCredits", 0},
    {0x800D4, "PreFlightEstCostCredits", 0},
    {0x100D5, "Flags4", 0},
    {0x700D6, "RenderTool", 0},
    {0x700D7, "sliceAltOutputPath", 0},
    {0x700D8, "PythonScript", 0},
    {0x700D9, "PythonArgs", 0},
    {0x700DA, "renderArgs", 0},
    {0x700DB, "extraArgs", 0},
    {0x700DC, "syncUuid", 0},
    {0x700DD, "syncStudioCopyJson", 0},
    {0x700DE, "bridgeUserProfileList", 0},
    {0x700DF, "syncProjectTree", 0},
    {0x100E0, "syncState", 0},
    {0x100E1, "syncTotalFiles", 0},
    {0x100E2, "numPackFilesExpected", 0},
    {0x100E3, "syncUploadedFiles", 0},
    {0xA00E4, "syncUploadedBytes", 0},
    {0x100E5, "numPackFilesRecieved", 0},
    {0x700E6, "analysisProfileKey", 0},
    {0x100E7, "groupCount", 0},
    {0x700E8, "groupId", 0},
    {0x100E9, "clientType", 0},
    {0x700EA, "modifiedLog", 0},
    {0x700EB, "modifiedJsonObject", 0},
    {0x700EC, "removeOptionList", 0},
    {0x700ED, "casStats", 0},
    {0x100EE, "syncStartTime", 0},
    {0x700EF, "syncThroughputRate", 0},
    {0x700F0, "ServerLogWIP", 0},
};

// CLOUD_QUEUE_QUERY: unnamed, 59 fields.
const KRV_FIELD_DEF kCloudQueueQueryFields[] = {
    {0x70000}, {0x70001}, {0x10002}, {0x10003}, {0x10004}, {0x10005}, {0x70006}, {0x60007},
    {0x70008}, {0x70009}, {0x7000A}, {0x7000B}, {0x7000C}, {0x7000D}, {0x7000E}, {0x1000F},
    {0x10010}, {0x10011}, {0x10012}, {0x10013}, {0x10014}, {0x10015}, {0x10016}, {0x10017},
    {0x10018}, {0x60019}, {0x6001A}, {0x6001B}, {0x6001C}, {0x6001D}, {0x8001E}, {0x1001F},
    {0x10020}, {0x10021}, {0x10022}, {0x10023}, {0x10024}, {0x70025}, {0x70026}, {0x10027},
    {0x10028}, {0xA0029}, {0x7002A}, {0x7002B}, {0x1002C}, {0x1002D}, {0x1002E}, {0x1002F},
    {0x60030}, {0x10031}, {0x10032}, {0x10033}, {0x70034}, {0xA0035}, {0xA0036}, {0xA0037},
    {0xA0038}, {0xA0039}, {0xA003A},
};

// CLOUD_JOB_REQUEST: unnamed, 29 fields.
const KRV_FIELD_DEF kCloudJobRequestFields[] = {
    {0x70000}, {0x70001}, {0x70002}, {0x70003}, {0x70004}, {0x60005}, {0x70006}, {0x10007},
    {0x70008}, {0x70009}, {0x1000A}, {0x7000B}, {0x7000C}, {0x7000D}, {0x7000E}, {0x6000F},
    {0x10010}, {0x70011}, {0x70012}, {0x70013}, {0x70014}, {0x70015}, {0x70016}, {0x70017},
    {0x70018}, {0x10019}, {0x7001A}, {0x1001B}, {0x7001C},
};

// CLOUD_REQUEST: unnamed, 48 fields.
const KRV_FIELD_DEF kCloudRequestFields[] = {
    {0x70000}, {0x70001}, {0x10002}, {0x10003}, {0x70004}, {0x10005}, {0x10006}, {0x10007},
    {0x70008}, {0x10009}, {0x7000A}, {0x1000B}, {0x1000C}, {0x7000D}, {0x7000E}, {0x7000F},
    {0x70010}, {0x70011}, {0x70012}, {0x10013}, {0x70014}, {0x10015}, {0x70016}, {0x10017},
    {0x10018}, {0x60019}, {0x7001A}, {0x1001B}, {0x1001C}, {0x7001D}, {0x1001E}, {0x6001F},
    {0x60020}, {0x10021}, {0x10022}, {0x10023}, {0x70024}, {0x10025}, {0x60026}, {0x70027},
    {0x70028}, {0x70029}, {0x7002A}, {0x7002B}, {0x8002C}, {0x8002D}, {0x8002E}, {0xA002F},
};

// CLOUD_JOB_RESUBMIT: unnamed, 14 fields.
const KRV_FIELD_DEF kCloudJobResubmitFields[] = {
    {0x10000}, {0x70001}, {0x70002}, {0x70003}, {0x10004}, {0x10005}, {0x10006}, {0x10007},
    {0x70008}, {0x10009}, {0x1000A}, {0x7000B}, {0x1000C}, {0x7000D},
};

// CLOUD_SSE_INIT: unnamed, 4 fields.
const KRV_FIELD_DEF kCloudSseInitFields[] = {
    {0x70000}, {0x10001}, {0x10002}, {0x90003},
};

// SCENE_ASSET_FILE: unnamed, 6 fields.
const KRV_FIELD_DEF kSceneAssetFileFields[] = {
    {0x10000}, {0x70001}, {0x70002}, {0x70003}, {0x10004}, {0xA0005},
};

// JOB_TAKE: unnamed, 10 fields.
const KRV_FIELD_DEF kJobTakeFields[] = {
    {0x70000}, {0x70001}, {0x70002}, {0x10003}, {0x10004}, {0x10005}, {0x70006}, {0x70007},
    {0x10008}, {0x10009},
};

// Makes the schema row of a kind whose fields carry names. Taking the table by reference lets the
// compiler deduce N, so the count follows the table: kCloudJobFields gives 241 without the number
// being written anywhere. A plain pointer would not compile here.
template <size_t N>
constexpr KRV_SCHEMA_DEF named(const char *kind, const KRV_FIELD_DEF (&fields)[N],
                               KIV_CONTAINER *(*build)()) {
    // The values go in by position, so their order must match the members of KRV_SCHEMA_DEF. The
    // true marks the fields as named.
    return {kind, true, fields, uint32_t(N), build};
}

// The counterpart for tables whose rows hold only an oid. The kind text serves as a label for
// lookups in the schema table; the matching builder does not pass it to the container.
template <size_t N>
constexpr KRV_SCHEMA_DEF unnamed(const char *kind, const KRV_FIELD_DEF (&fields)[N],
                                 KIV_CONTAINER *(*build)()) {
    // Differs from named in the false alone. The flag must agree with the builder in the same row,
    // which goes through buildUnnamed.
    return {kind, false, fields, uint32_t(N), build};
}

// One row for each of the 34 kinds, 11 named and 23 unnamed, each tying a kind text to its field
// table and its builder. The builders share one function type, so the compiler cannot notice a row
// that pairs a table with another kind's builder. A new kind needs its table, its builder and a
// row here; without the row, krvSchemaDef does not find it. Application parts have their own
// table, kAppParts.
const KRV_SCHEMA_DEF kSchemas[] = {
    named("CLOUD_ARCHIVE", kCloudArchiveFields, krvContainerCloudArchive),
    unnamed("CLOUD_NOTIFICATION", kCloudNotificationFields, krvContainerCloudNotification),
    named("CLOUD_CUI_LOCAL_PLUGIN", kCloudCuiLocalPluginFields, krvContainerCloudCuiLocalPlugin),
    unnamed("CLOUD_HEARTBEAT", kCloudHeartbeatFields, krvContainerCloudHeartbeat),
    unnamed("CLOUD_VANTOREL_PLUGIN", kCloudVantorelPluginFields, krvContainerCloudVantorelPlugin),
    unnamed("CLOUD_OPERATION", kCloudOperationFields, krvContainerCloudOperation),
    named("RENDER_PLUIGIN", kRenderPluginFields, krvContainerRenderPlugin),
    unnamed("CLOUD_SYNC_SIGNATURE", kCloudSyncSignatureFields, krvContainerCloudSyncSignature),
    unnamed("CLOUD_SYNC_SIGNATURE_FILE", kCloudSyncSignatureFileFields, krvContainerCloudSyncSignatureFile),
    unnamed("CLOUD_SLICE_QUERY", kCloudSliceQueryFields, krvContainerCloudSliceQuery),
    named("CLOUD_SYNC", kCloudSyncFields, krvContainerCloudSync),
    unnamed("UDM_SERVER_ENTRY", kUdmServerEntryFields, krvContainerUdmServerEntry),
    unnamed("UDM_TRANSFER", kUdmTransferFields, krvContainerUdmTransfer),
    named("UDM_SYNC_CLIENT_FILE", kUdmSyncClientFileFields, krvContainerUdmSyncClientFile),
    named("UDM_SYNC_FILE", kUdmSyncFileFields, krvContainerUdmSyncFile),
    named("UDM_SYNC_HEAD", kUdmSyncHeadFields, krvContainerUdmSyncHead),
    unnamed("UDM_SYNC_REQUEST", kUdmSyncRequestFields, krvContainerUdmSyncRequest),
    unnamed("UDM_PACK_ENTRY", kUdmPackEntryFields, krvContainerUdmPackEntry),
    unnamed("UDM_SYNC_MESSAGE", kUdmSyncMessageFields, krvContainerUdmSyncMessage),
    unnamed("UDM_WATCHDOG_ENTRY", kUdmWatchdogEntryFields, krvContainerUdmWatchdogEntry),
    unnamed("CLOUD_EVENT", kCloudEventFields, krvContainerCloudEvent),
    named("GPU_CARD", kGpuCardFields, krvContainerGpuCard),
    unnamed("AE_COMP", kAeCompFields, krvContainerAeComp),
    named("BENCHMARK_OID", kBenchmarkOidFields, krvContainerBenchmarkOid),
    named("RENDER_ACCOUNT", kRenderAccountFields, krvContainerRenderAccount),
    unnamed("CLOUD_LOGIN", kCloudLoginFields, krvContainerCloudLogin),
    named("CLOUD_JOB", kCloudJobFields, krvContainerCloudJob),
    unnamed("CLOUD_QUEUE_QUERY", kCloudQueueQueryFields, krvContainerCloudQueueQuery),
    unnamed("CLOUD_JOB_REQUEST", kCloudJobRequestFields, krvContainerCloudJobRequest),
    unnamed("CLOUD_REQUEST", kCloudRequestFields, krvContainerCloudRequest),
    unnamed("CLOUD_JOB_RESUBMIT", kCloudJobResubmitFields, krvContainerCloudJobResubmit),
    unnamed("CLOUD_SSE_INIT", kCloudSseInitFields, krvContainerCloudSseInit),
    unnamed("SCENE_ASSET_FILE", kSceneAssetFileFields, krvContainerSceneAssetFile),
    unnamed("JOB_TAKE", kJobTakeFields, krvContainerJobTake),
};

// clang-format on

// Declares every field of a table, in its order. A fixed schema is never
// refused; a refusal would be reported by the container itself.
void declareFields(KIV_CONTAINER *record, bool withNames, const KRV_FIELD_DEF *fields, uint32_t count) {
    // Goes through the table from its first row, so fields are declared in position order. The low
    // half of each oid is that position: 0x7000A stands in row 10. A field added at the end leaves
    // the others alone, while one put in the middle would shift every later row away from its
    // number. The record must not be null; buildNamed and buildUnnamed check that first.
    for (uint32_t i = 0; i < count; ++i) {
        if (withNames) {
            // The name may be null even in a named record: RENDER_PLUIGIN declares 0x10008 that
            // way. Such a field still takes its place, so the positions after it hold. The flags
            // go through as one word, so 0x442 arrives as 0x400, 0x40 and 0x2 together.
            kivContainerDeclareName(record, fields[i].name, int32_t(fields[i].flags), fields[i].oid);
        } else {
            // Only the oid is used here; the name and flags of an unnamed table's rows are not
            // read.
            kivContainerDeclare(record, fields[i].oid);
        }
    }
}

// Creates the container for exactly N fields, then declares them. The kind text is given again by
// each builder and has to match its row in the schema table, since nothing ties the two together.
// The result belongs to no table here; it is handed straight to the caller.
template <size_t N> KIV_CONTAINER *buildNamed(const char *kind, const KRV_FIELD_DEF (&fields)[N]) {
    // __FILE__ and __LINE__ name this helper, not the builder that called it, so the records made
    // here all give the same place of creation.
    KIV_CONTAINER *record = kivContainerCreateNamed(kind, uint32_t(N), __FILE__, __LINE__);
    // When no container could be made, the null goes back to the caller and nothing is declared.
    if (record != nullptr) declareFields(record, true, fields, uint32_t(N));
    return record;
}

// As buildNamed, but without a kind text, so nothing passed to the container says which kind it
// is. The caller must remember which builder it used.
template <size_t N> KIV_CONTAINER *buildUnnamed(const KRV_FIELD_DEF (&fields)[N]) {
    KIV_CONTAINER *record = kivContainerCreate(uint32_t(N), __FILE__, __LINE__);
    // The false sends each row down the branch of declareFields that passes the oid alone.
    if (record != nullptr) declareFields(record, false, fields, uint32_t(N));
    return record;
}

} // namespace

// Gives access to the whole table for callers that walk all kinds. The rows are static and
// constant: the pointer stays valid for the life of the program and must not be freed.
const KRV_SCHEMA_DEF *krvSchemaDefs(uint32_t *count) {
    // The count is optional, but without it a caller cannot tell where the table ends, as there is
    // no closing row.
    if (count != nullptr) *count = uint32_t(std::size(kSchemas));
    return kSchemas;
}

// Finds a schema by its kind text and searches kSchemas only. A part such as "MAYA JOB" is
// therefore not found here; parts are reached through krvAppPartDefs.
const KRV_SCHEMA_DEF *krvSchemaDef(const char *kind) {
    // strcmp must not be given a null pointer, so null is answered like an unknown kind.
    if (kind == nullptr) return nullptr;
    for (const KRV_SCHEMA_DEF &def : kSchemas) {
        // The match is exact, letter case included: "CLOUD_JOB" is found and "cloud_job" is not.
        // Kind texts in this table are unique, so the first match is the only one.
        if (strcmp(def.kind, kind) == 0) return &def;
    }
    return nullptr;
}

// Makes a record of 17 named fields, positions 0 (ArchiveId) to 0x10 (Lid), with no values set.
// The kind text stands here and in kSchemas. If only one of them were changed, krvSchemaDef would
// know the kind by one name while its records were created under another.
KIV_CONTAINER *krvContainerCloudArchive() {
    return buildNamed("CLOUD_ARCHIVE", kCloudArchiveFields);
}
// Ten unnamed fields. CLOUD_HEARTBEAT, CLOUD_VANTOREL_PLUGIN and JOB_TAKE have ten as well, so the
// number of fields does not tell these records apart.
KIV_CONTAINER *krvContainerCloudNotification() {
    return buildUnnamed(kCloudNotificationFields);
}
// Sixteen fields, each with a name and with no flags set. Position 0 is Template, whose oid is
// 0x10000, while most of the neighbours start with 0x7; use the oids as the table has them and do
// not build them from the position alone.
KIV_CONTAINER *krvContainerCloudCuiLocalPlugin() {
    return buildNamed("CLOUD_CUI_LOCAL_PLUGIN", kCloudCuiLocalPluginFields);
}
// Has the same positions as CLOUD_NOTIFICATION but other oids: position 0 is 0x70000 here and
// 0x10000 there. Code that fills one kind cannot be reused for the other by position.
KIV_CONTAINER *krvContainerCloudHeartbeat() {
    return buildUnnamed(kCloudHeartbeatFields);
}
// The last oid is 0x70009, so positions run from 0 to 9 and the container is created for ten
// fields.
KIV_CONTAINER *krvContainerCloudVantorelPlugin() {
    return buildUnnamed(kCloudVantorelPluginFields);
}
// Nine fields. Positions 0, 2 and 8 have oids that start with 0x7 and the other six start with
// 0x1, so the upper half has to be looked up for each position.
KIV_CONTAINER *krvContainerCloudOperation() {
    return buildUnnamed(kCloudOperationFields);
}
// The kind text is a key and must be spelled just as it is here and in kSchemas, since lookups
// compare it letter by letter. Nine of the 19 fields have a null name, among them the last seven,
// and can be told apart only by oid.
KIV_CONTAINER *krvContainerRenderPlugin() {
    return buildNamed("RENDER_PLUIGIN", kRenderPluginFields);
}
// Four unnamed fields, as in UDM_PACK_ENTRY, UDM_SYNC_MESSAGE, UDM_WATCHDOG_ENTRY and
// CLOUD_SSE_INIT. The oids differ between them, so a mix-up shows in the oids and not in the
// count.
KIV_CONTAINER *krvContainerCloudSyncSignature() {
    return buildUnnamed(kCloudSyncSignatureFields);
}
// Not a longer form of CLOUD_SYNC_SIGNATURE: the first two oids are the same, but position 2 is
// 0xA0002 here and 0x60002 there. The two tables have to be kept apart.
KIV_CONTAINER *krvContainerCloudSyncSignatureFile() {
    return buildUnnamed(kCloudSyncSignatureFileFields);
}
// Thirteen fields, for the last oid is 0x6000C and 0xC is 12, counted from 0.
KIV_CONTAINER *krvContainerCloudSliceQuery() {
    return buildUnnamed(kCloudSliceQueryFields);
}
// The last position is 0x24, or 36, which makes 37 fields. Eight of them have no name, the first
// at position 9, and are declared with null so that the named ones after them keep their
// positions.
KIV_CONTAINER *krvContainerCloudSync() {
    return buildNamed("CLOUD_SYNC", kCloudSyncFields);
}
// Twelve unnamed fields, up to 0xA000B. Nothing but the oid identifies a field, so a changed oid
// in the table also changes what every reader of the record must ask for.
KIV_CONTAINER *krvContainerUdmServerEntry() {
    return buildUnnamed(kUdmServerEntryFields);
}
// Ninety-five fields: the last oid is 0x1005E and 0x5E is 94. The size passed to the container is
// deduced from the table, so a new row at the end needs no second change here.
KIV_CONTAINER *krvContainerUdmTransfer() {
    return buildUnnamed(kUdmTransferFields);
}
// Shares Key, ModTime and Size with UDM_SYNC_FILE at positions 0, 3 and 4, but not the rest:
// position 1 is Sha1File here and ParentKey there, and position 5 is LastAccessTime here and Flags
// there. Copying between the two has to go field by field.
KIV_CONTAINER *krvContainerUdmSyncClientFile() {
    return buildNamed("UDM_SYNC_CLIENT_FILE", kUdmSyncClientFileFields);
}
KIV_CONTAINER *krvContainerUdmSyncFile() {
    // Made once per file of a sync pass: copied from a record declared once
    // (kept for the process's life), not declared field by field each time.
    // Its two digests (40 hex digits and a NUL each) and a relative path of
    // up to 66 bytes are cut from a room in its own block, which then fills
    // a 448-byte heap chunk: one block a file instead of four.
    static KIV_CONTAINER *const model = [] {
        // Runs once, on the first call. Other threads that arrive meanwhile wait for it, as C++
        // guarantees for a static local. The record is only a pattern to copy from and is not
        // given to callers.
        KIV_CONTAINER *made = buildNamed("UDM_SYNC_FILE", kUdmSyncFileFields);
        // Comes to 82 + 66 = 148 bytes. It is set before the first copy is made, so no record is
        // copied from a model without its room. The sum rests on the texts named above and has to
        // be worked out again if those fields change.
        kivContainerModelRoomSet(made, 2 * 41 + 66);
        return made;
    }();
    // Every call, the first included, returns a new record and not the model. The place of
    // creation passed on is this line, unlike that of records from buildNamed.
    return kivContainerCreateLike(model, __FILE__, __LINE__);
}
// Twenty-two fields, two of them without a name at positions 0xF and 0x10. SqlLastUpdateTime at
// 0x11 carries flag 0x80, which these tables use on fields of that name alone: here and in
// CLOUD_ARCHIVE, RENDER_ACCOUNT and CLOUD_JOB.
KIV_CONTAINER *krvContainerUdmSyncHead() {
    return buildNamed("UDM_SYNC_HEAD", kUdmSyncHeadFields);
}
// Seventeen fields, positions 0 to 0x10. Easily taken for UDM_SYNC_MESSAGE by its name, but that
// kind has four fields and starts with 0x10000 instead of 0x70000.
KIV_CONTAINER *krvContainerUdmSyncRequest() {
    return buildUnnamed(kUdmSyncRequestFields);
}
// Four fields, and the first oid is 0x60000. Like the other unnamed kinds it is known to kSchemas
// by its text but is created without it.
KIV_CONTAINER *krvContainerUdmPackEntry() {
    return buildUnnamed(kUdmPackEntryFields);
}
// Four fields: three whose oids start with 0x1, then 0x60003. Filling it with the oids of
// UDM_PACK_ENTRY would miss from the first field on, as position 0 is 0x60000 there.
KIV_CONTAINER *krvContainerUdmSyncMessage() {
    return buildUnnamed(kUdmSyncMessageFields);
}
// Four fields, the first two being 0x90000 and 0x90001. No other table here begins with an oid of
// that upper half.
KIV_CONTAINER *krvContainerUdmWatchdogEntry() {
    return buildUnnamed(kUdmWatchdogEntryFields);
}
// Fifteen fields, up to 0x1000E. They come in runs: positions 0 to 4 start with 0x1, and after
// them the upper half changes several times, so the table is the only guide.
KIV_CONTAINER *krvContainerCloudEvent() {
    return buildUnnamed(kCloudEventFields);
}
// Makes a card record of 27 named slots, two of which have a null name, and sees to it that the
// flag bit names are declared before the first card is returned.
KIV_CONTAINER *krvContainerGpuCard() {
    KIV_CONTAINER *card = buildNamed("GPU_CARD", kGpuCardFields);
    // Names of the flag word's bits, shared by every card; the JSON form writes the word as booleans.
    static std::once_flag named;
    // Testing the card outside call_once matters: if the first card cannot be made, the once flag
    // is not used up and the next card declares the names.
    if (card != nullptr) {
        // Threads that make their first cards at the same time wait here until one of them has
        // declared all five rows, so none returns a card while the list is half done.
        std::call_once(named, [card] {
            for (const KRV_FLAG_NAME_DEF &bit : kGpuCardFlagNames)
                kivContainerDeclareFlagName(card, KRV_GPU_CARD_FLAGS, bit.bit, bit.name, bit.description);
        });
    }
    return card;
}

// Twenty fields, without names. Not to be confused with krvContainerAeJob, which makes the seven
// named fields of an application part and is listed in kAppParts.
KIV_CONTAINER *krvContainerAeComp() {
    return buildUnnamed(kAeCompFields);
}
// Twenty-five fields, of which 12 have names and 13 do not. The nameless ones lie between the
// others, as at positions 9 and 0xA before Flags at 0xB, so leaving them out of the table would
// move the named ones.
KIV_CONTAINER *krvContainerBenchmarkOid() {
    return buildNamed("BENCHMARK_OID", kBenchmarkOidFields);
}
// Sixty-two fields, ten without a name. Several flag words here combine bits: 0x6 on Md5Password
// and Email is 0x4 + 0x2, and 0x402 on FullName and UserName is 0x400 + 0x2. Add or remove a
// single bit there and leave the rest of the word as it is.
KIV_CONTAINER *krvContainerRenderAccount() {
    return buildNamed("RENDER_ACCOUNT", kRenderAccountFields);
}
// The largest unnamed kind with 97 fields, the last oid being 0x70060 and 0x60 being 96. It is a
// separate layout from RENDER_ACCOUNT, and positions in one say nothing about the other.
KIV_CONTAINER *krvContainerCloudLogin() {
    return buildUnnamed(kCloudLoginFields);
}
// The largest kind, with 241 fields; the last oid is 0x700F0 and 0xF0 is 240. Four fields have no
// name. StartFrame and EndFrame are 0x0001E and 0x0001F, with an upper half of zero, so a zero
// there does not mean that an oid is incomplete.
KIV_CONTAINER *krvContainerCloudJob() {
    KIV_CONTAINER *job = buildNamed("CLOUD_JOB", kCloudJobFields);
    // The default must follow buildNamed, as the field has to be declared before it can hold a
    // value. Since it is set in the builder, a job made through the build pointer in kSchemas has
    // it as well. Code that compares a new job with an empty record has to expect this one value.
    kivContainerSet(job, KRV_CLOUD_JOB_RENDER_OUTPUT, 1); // a new job renders a sequence
    return job;
}

// Fifty-nine fields, up to 0xA003A, where 0x3A is 58. The last six all start with 0xA, a run that
// a new field at the end would follow as position 0x3B.
KIV_CONTAINER *krvContainerCloudQueueQuery() {
    return buildUnnamed(kCloudQueueQueryFields);
}
// Twenty-nine fields, up to 0x7001C. This kind, CLOUD_REQUEST and CLOUD_JOB_RESUBMIT have similar
// names but separate tables, and the size of each comes from its own table.
KIV_CONTAINER *krvContainerCloudJobRequest() {
    return buildUnnamed(kCloudJobRequestFields);
}
// Forty-eight fields, up to 0xA002F. The first two oids equal those of CLOUD_JOB_REQUEST, but
// position 2 is 0x10002 here and 0x70002 there, so a mistaken kind may show only from the third
// field on.
KIV_CONTAINER *krvContainerCloudRequest() {
    return buildUnnamed(kCloudRequestFields);
}
// Fourteen fields, up to 0x7000D. It starts with 0x10000, where both request kinds start with
// 0x70000.
KIV_CONTAINER *krvContainerCloudJobResubmit() {
    return buildUnnamed(kCloudJobResubmitFields);
}
// Four fields, the last being 0x90003. It begins with 0x70000 like CLOUD_SYNC_SIGNATURE, and the
// two part at position 1.
KIV_CONTAINER *krvContainerCloudSseInit() {
    return buildUnnamed(kCloudSseInitFields);
}
// Six fields, positions 0 to 5, ending in 0xA0005.
KIV_CONTAINER *krvContainerSceneAssetFile() {
    return buildUnnamed(kSceneAssetFileFields);
}
// Ten fields, and the last row of kSchemas. Position 0 is 0x70000 as in CLOUD_HEARTBEAT, but
// position 1 is 0x70001 here and 0x10001 there.
KIV_CONTAINER *krvContainerJobTake() {
    return buildUnnamed(kJobTakeFields);
}

// Application parts. Field names keep their spelling ("gamaCorrection",
// "maxSampleRenderng"); in "3DSMAX JOB" the fields 0x7000d and 0x7000e carry
// the labels "tileCols" and "tileAuto" but hold the tile auto-mode and the
// pre-render script.
namespace {

// clang-format off

// MAYA JOB: named, 20 fields.
const KRV_FIELD_DEF kMayaJobFields[] = {
    {0x70000, "renderEngine", 0},
    {0x70001, "imagePrefix", 0x2},
    {0x70002, "imageFormat", 0x2},
    {0x70003, "imageWidth", 0},
    {0x70004, "imageHeight", 0},
    {0x70005, "cameraName", 0},
    {0x70006, "renderLayers", 0},
    {0x70007, "renderPasses", 0},
    {0x70008, "workingDir", 0},
    {0x70009, "filenameFormat", 0},
    {0x7000A, "tileRequest", 0},
    {0x7000B, "tileRenderer", 0},
    {0x7000C, "tileRows", 0},
    {0x7000D, "tileCols", 0},
    {0x7000E, "tileAuto", 0},
    {0x7000F, "useGpu", 0},
    {0x70010, "gpuRenderer", 0},
    {0x70011, "gpuPerSlice", 0},
    {0x70012, "sceneName", 0},
    {0x70013, "imagePrefixOrig", 0},
};

// BLENDER JOB: named, 15 fields.
const KRV_FIELD_DEF kBlenderJobFields[] = {
    {0x70000, "imagePrefix", 0x2},
    {0x70001, "imageFormat", 0},
    {0x70002, "renderEngine", 0},
    {0x70003, "isBakeJob", 0x8},
    {0x70004, "useGpu", 0x8},
    {0x70005, "imageWidth", 0},
    {0x70006, "imageHeight", 0},
    {0x70007, "tileSubmit", 0x8},
    {0x70008, "tileRenderer", 0},
    {0x70009, "tileRows", 0},
    {0x7000A, "tileCols", 0},
    {0x7000B, "tileAuto", 0},
    {0x7000C, "GPURenderer", 0},
    {0x7000D, "CPURenderer", 0},
    {0x7000E, "gpuPerSlice", 0},
};

// 3DSMAX JOB: named, 19 fields.
const KRV_FIELD_DEF k3dsmaxJobFields[] = {
    {0x70000, "imagePrefix", 0x2},
    {0x70001, "imageFormat", 0x2},
    {0x70002, "imageSize", 0},
    {0x70003, "camera", 0},
    {0x70004, "gamaCorrection", 0},
    {0x70005, "continueOnError", 0},
    {0x70006, "workingPath", 0},
    {0x70007, "verboseLevel", 0},
    {0x70008, "imageWidth", 0},
    {0x70009, "imageHeight", 0},
    {0x7000A, "tileSubmit", 0x8},
    {0x7000B, "tileRenderer", 0},
    {0x7000C, "tileRows", 0},
    {0x7000D, "tileCols", 0}, // holds the tile auto-mode
    {0x7000E, "tileAuto", 0}, // holds the pre-render script
    {0x7000F, "useGPU", 0},
    {0x70010, "gpuRenderer", 0},
    {0x70011, "gpuPerSlice", 0},
    {0x70012, "takeList", 0},
};

// AE JOB: named, 7 fields.
const KRV_FIELD_DEF kAeJobFields[] = {
    {0x70000, "outputFilename", 0x2},
    {0x70001, "compName", 0x2},
    {0x70002, "renderQueueIndex", 0},
    {0x70003, "osxUsername", 0},
    {0x70004, "rsTemplate", 0x2},
    {0x70005, "omTemplate", 0x2},
    {0x70006, "videoFileGen", 0},
};

// KRV JOB (farm verification): named, 6 fields.
const KRV_FIELD_DEF kKrvJobFields[] = {
    {0x70000, "processingTime", 0},
    {0x70001, "maxProcessingTime", 0},
    {0x70002, "sampleSize", 0},
    {0x70003, "randomExitCode", 0},
    {0x70004, "takeList", 0},
    {0x70005, "imagePrefix", 0},
};

// C4D JOB (Cinema 4D): named, 16 fields.
const KRV_FIELD_DEF kC4dJobFields[] = {
    {0x70000, "imagePrefix", 0x2},
    {0x70001, "imageFormat", 0x2},
    {0x70002, "multiPass", 0x8},
    {0x70003, "useGPU", 0x8},
    {0x70004, "gpuRenderer", 0},
    {0x70005, "take", 0},
    {0x70006, "cpuRenderer", 0},
    {0x70007, "gpuPerSlice", 0},
    {0x70008, "imageWidth", 0},
    {0x70009, "imageHeight", 0},
    {0x7000A, "tileSubmit", 0x8},
    {0x7000B, "tileRows", 0},
    {0x7000C, "tileCols", 0},
    {0x7000D, "tileAuto", 0},
    {0x7000E, "takeList", 0},
    {0x7000F, "ignoreOptions", 0},
};

// LightWave: unnamed, 6 fields.
const KRV_FIELD_DEF kLightwaveJobFields[] = {
    {0x70000}, {0x70001}, {0x70002}, {0x70003}, {0x70004}, {0x70005},
};

// C4D JOB (Houdini): named, 12 fields.
const KRV_FIELD_DEF kHoudiniJobFields[] = {
    {0x70000, "compositingNode", 0},
    {0x70001, "renderingNode", 0},
    {0x70002, "takeName", 0},
    {0x70003, "outputSpec", 0},
    {0x70004, "imageWidth", 0},
    {0x70005, "imageHeight", 0},
    {0x70006, "imagePrefix", 0},
    {0x70007, "imageFormat", 0},
    {0x70008, "driver", 0},
    {0x70009, "useGPU", 0x8},
    {0x7000A, "gpuRenderer", 0},
    {0x7000B, "gpuPerSlice", 0},
};

// KEYSHOT JOB: named, 18 fields.
const KRV_FIELD_DEF kKeyShotJobFields[] = {
    {0x70000, "renderMode", 0},
    {0x70001, "pixelBlur", 0},
    {0x70002, "rayBounces", 0},
    {0x70003, "globalIllumination", 0},
    {0x70004, "maxSampleRenderng", 0},
    {0x70005, "maxTimeRenderingMins", 0},
    {0x70006, "imagePrefix", 0},
    {0x70007, "imageFormat", 0},
    {0x70008, "imageWidth", 0},
    {0x70009, "imageHeight", 0},
    {0x7000A, "useGpu", 0},
    {0x7000B, "antiAliasing", 0},
    {0x7000C, "dofQuality", 0},
    {0x7000D, "shadowQuality", 0},
    {0x7000E, "causticsQuality", 0},
    {0x7000F, "sharpShadows", 0},
    {0x70010, "sharperTextureFiltering", 0},
    {0x70011, "globalIlluminationCache", 0},
};

// UNREAL_ENGINE JOB: named, 11 fields.
const KRV_FIELD_DEF kUnrealEngineJobFields[] = {
    {0x70000, "Level", 0},
    {0x70001, "LevelSequence", 0},
    {0x70002, "numZeroDigits", 0},
    {0x70003, "frameRate", 0},
    {0x70004, "imagePrefix", 0},
    {0x70005, "imageFormat", 0},
    {0x70006, "imageWidth", 0},
    {0x70007, "imageHeight", 0},
    {0x70008, "jsonScanData", 0},
    {0x70009, "useCustomFrames", 0},
    {0x7000A, "useCustomRange", 0},
};

// In the order of the application types (1, 2, 3, 8, 9, 17, 28, 33, 34, 39).
// The LightWave part's kind text is only this table's label.
constexpr KRV_SCHEMA_DEF kAppParts[] = {
    named("MAYA JOB", kMayaJobFields, krvContainerMayaJob),
    named("BLENDER JOB", kBlenderJobFields, krvContainerBlenderJob),
    named("3DSMAX JOB", k3dsmaxJobFields, krvContainer3dsmaxJob),
    named("AE JOB", kAeJobFields, krvContainerAeJob),
    named("KRV JOB", kKrvJobFields, krvContainerKrvJob),
    named("C4D JOB", kC4dJobFields, krvContainerC4dJob),
    unnamed("LIGHTWAVE JOB", kLightwaveJobFields, krvContainerLightwaveJob),
    named("C4D JOB", kHoudiniJobFields, krvContainerHoudiniJob),
    named("KEYSHOT JOB", kKeyShotJobFields, krvContainerKeyShotJob),
    named("UNREAL_ENGINE JOB", kUnrealEngineJobFields, krvContainerUnrealEngineJob),
};

// clang-format on

} // namespace

// The counterpart of krvSchemaDefs for the ten application parts. Rows have to be chosen by
// position, not by kind text, because "C4D JOB" occurs twice: row 5 is Cinema 4D (type 17) and row
// 7 is Houdini (type 33). An application type is not an index into the table either, as type 39 is
// row 9.
const KRV_SCHEMA_DEF *krvAppPartDefs(uint32_t *count) {
    // As in krvSchemaDefs, a caller that already knows the row it wants may pass null.
    if (count != nullptr) *count = uint32_t(std::size(kAppParts));
    return kAppParts;
}

// Twenty fields. In all the part tables the oids start with 0x7, even for widths, row counts and
// switches, so the upper half is constant here and only the position varies. buildNamed from the
// first half of the file serves the parts too.
KIV_CONTAINER *krvContainerMayaJob() {
    return buildNamed("MAYA JOB", kMayaJobFields);
}
// Fifteen fields. A setting that several parts share has no common position: imageWidth is 5 here,
// 3 in the Maya part, 4 in the Houdini part and 8 in the Cinema 4D part. Use the oid that belongs
// to the part at hand.
KIV_CONTAINER *krvContainerBlenderJob() {
    return buildNamed("BLENDER JOB", kBlenderJobFields);
}
// Nineteen fields. The Maya part has the labels "tileCols" and "tileAuto" at the same oids,
// 0x7000D and 0x7000E, so code that treats both parts alike by oid or by label would read the
// wrong thing here.
KIV_CONTAINER *krvContainer3dsmaxJob() {
    return buildNamed("3DSMAX JOB", k3dsmaxJobFields);
}
// Seven fields, and one of the parts without an imagePrefix: the output name is in outputFilename
// at position 0. It also has no imageWidth or imageHeight, so shared code cannot expect them in
// every part.
KIV_CONTAINER *krvContainerAeJob() {
    return buildNamed("AE JOB", kAeJobFields);
}
// Six fields. takeList is at position 4 here, at 0x12 in the 3DSMAX part and at 0xE in the Cinema
// 4D part.
KIV_CONTAINER *krvContainerKrvJob() {
    return buildNamed("KRV JOB", kKrvJobFields);
}
// Sixteen fields. The tile group has no tileRenderer, so tileRows follows tileSubmit directly at
// 0xB, one place earlier than in the 3DSMAX part. The kind text is also that of the Houdini part
// and does not identify this one by itself.
KIV_CONTAINER *krvContainerC4dJob() {
    return buildNamed("C4D JOB", kC4dJobFields);
}
// The only unnamed part: six oids and no kind text. The label "LIGHTWAVE JOB" is known to
// kAppParts alone, so a search by field name has nothing to find in this record.
KIV_CONTAINER *krvContainerLightwaveJob() {
    return buildUnnamed(kLightwaveJobFields);
}
// Uses the kind text "C4D JOB" with its own table of 12 fields, and the row in kAppParts carries
// the same text. Position 0 is compositingNode here and imagePrefix in the Cinema 4D part, so the
// two must be told apart by application type before a field is read.
KIV_CONTAINER *krvContainerHoudiniJob() {
    return buildNamed("C4D JOB", kHoudiniJobFields);
}
// Eighteen fields. The GPU switch is spelled "useGpu" here, as in the Maya and Blender parts, but
// "useGPU" in the 3DSMAX, Cinema 4D and Houdini parts. Code that goes by name has to take each
// part's own spelling.
KIV_CONTAINER *krvContainerKeyShotJob() {
    return buildNamed("KEYSHOT JOB", kKeyShotJobFields);
}
// Eleven fields, the last row of kAppParts. It has imageWidth and imageHeight at positions 6 and
// 7, but no GPU or tile fields.
KIV_CONTAINER *krvContainerUnrealEngineJob() {
    return buildNamed("UNREAL_ENGINE JOB", kUnrealEngineJobFields);
}
