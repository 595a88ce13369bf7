// Status codes of the client library and of every farm reply: one constant
// name and one user text per code. The names leave the program (plug-ins get
// them as JSON), so they stay exactly as they are, misspellings included.
#pragma once

#include <cstdint>

// Keeps the status codes in one macro list, from which the constants, the name lookup and the text
// lookup are all generated, so one entry in the list feeds all three. A caller passes a code to
// krvCloudStatusName for a fixed string literal, or to krvCloudStatusText, which picks the format
// for that code, fills it in a local buffer and hands the result to the store to duplicate. A text
// therefore depends on its store, while a name needs none. The lookups share no mutable state of
// their own and need no order of calls. The store is only passed by pointer here, so a forward
// declaration is enough.
class KivraneCStore;

// A plain 32-bit number rather than a closed enumeration, so a variable can hold values that have
// no entry in the list. Both lookups rely on their default branch for those: 7 gives the name "?"
// and the text "Unknown error code:7". As a typedef it is the same type as uint32_t, so the
// compiler accepts any integer here and an overload cannot tell the two apart. Zero is NONE and
// success is 1 (OK), so compare with the constants; a bare truth test would take OK for a failure
// or NONE for a success.
typedef uint32_t KRV_CLOUD_STATUS;

// Every status code by value, with its user text (a printf format that takes
// the code, and for MAX_RENDERER_TILES also the tile limit). Values missing
// from the list have neither a name nor a text.
#define KRV_CLOUD_STATUS_LIST(X)                                                                             \
    X(0, NONE, "Error %3u: No status..")                                                                     \
    X(1, OK, "Error %3u: Successful completion..")                                                           \
    X(2, ERROR, "Error %3u: Generic error.")                                                                 \
    X(3, NO_CONNECTION,                                                                                      \
      "Error %3u: Unable to connect to render farm service. Please contact render farm service "             \
      "administrator.")                                                                                      \
    X(4, INVALID_CID, "Error %3u: Invalid customer id.")                                                     \
    X(5, PASSWORD_VER, "Error %3u: Password verification failed.")                                           \
    X(6, RENDER_ACCOUNT_NOT_FOUND, "Error %3u: Render account not found.")                                   \
    X(8, USERNAME_EXISTS, "Error %3u: User name already exists.")                                            \
    X(9, FARM_OFFLINE, "Error %3u: Render farm service status")                                              \
    X(10, SOFTWARE_MISMATCH, "Error %3u: Interface software version mismatch.")                              \
    X(11, CLIENT_MAX_USERS_CONNECTED,                                                                        \
      "Error %3u: Maximum number of connected users reached for this client.")                               \
    X(12, RENDER_FARM_USER_LIMIT_REACHED, "Error %3u: Render farm user limit reached.")                      \
    X(13, ACCOUNT_DISABLED, "Error %3u: Account is disabled.")                                               \
    X(15, IDLE_TIMEOUT_EXCEEDED, "Error %3u: Idle time-out exceeded.")                                       \
    X(16, UPLOAD_FOLDER_DOES_NOT_EXIST, "Error %3u: Upload folder does not exist.")                          \
    X(17, DOWNLOAD_FOLDER_DOES_NOT_EXIST, "Error %3u: Download folder does not exist.")                      \
    X(18, SOURCE_FILE_OPEN_ERROR, "Error %3u: Unable to open source file.")                                  \
    X(19, TARGET_FILE_CREATE_ERROR, "Error %3u: Unable to create target file.")                              \
    X(20, TARGET_FILE_WRITE_ERROR, "Error %3u: Unable to write target file.")                                \
    X(21, INTERNAL_ERROR, "Error %3u: Internal error.")                                                      \
    X(22, MEMORY_ALLOCATION_ERROR, "Error %3u: Memory allcoation error.")                                    \
    X(23, UNKNOWN_OPENSSL_MESSAGE, "Error %3u: Invalid OpenSSL connection message.")                         \
    X(24, DUPLICATE_QUEUE_ID, "Error %3u: Duplicate queue id.")                                              \
    X(25, DUPLICATE_QUEUE_JOB_ID, "Error %3u: Duplicate queue job id.")                                      \
    X(26, DUPLICATE_JOB_ID, "Error %3u: Duplicate job id.")                                                  \
    X(27, SERVER_JOB_MKDIR_ERROR, "Error %3u: Unable to create job folder on server.")                       \
    X(28, QUEUE_ID_NOT_FOUND, "Error %3u: Queue id not found.")                                              \
    X(29, LOCAL_COMPRESSION_ERROR, "Error %3u: Local compression (packing) error.")                          \
    X(30, SERVER_COMPRESSION_ERROR, "Error %3u: Server compression (packing) error.")                        \
    X(31, LOCAL_DECOMPRESSION_ERROR, "Error %3u: Local decompression (packing) error.")                      \
    X(32, SERVER_DECOMPRESSION_ERROR, "Error %3u: Server decompression (packing) error.")                    \
    X(33, LOCAL_ENCRYPTION_ERROR, "Error %3u: Local encryption error.")                                      \
    X(34, SERVER_ENCRYPTION_ERROR, "Error %3u: Server encryption error.")                                    \
    X(35, LOCAL_DECRYPTION_ERROR, "Error %3u: Local decryption error.")                                      \
    X(36, SERVER_DECRYPTION_ERROR, "Error %3u: Server decryption error.")                                    \
    X(37, UPLOAD_WAIT_QUEUE, "Error %3u: Waiting in upload queue.")                                          \
    X(38, DOWNLOAD_WAIT_QUEUE, "Error %3u: Waiting in download queue.")                                      \
    X(39, DECOMPRESS_WAIT_QUEUE, "Error %3u: Waiting in decompression queue.")                               \
    X(40, COMPRESS_WAIT_QUEUE, "Error %3u: Waiting in compression queue.")                                   \
    X(41, DUPLICATE_OUTPUT_FOLDERS, "Error %3u: Duplicate output folders.")                                  \
    X(42, ERROR_RENDER_COMMAND_EXEC, "Error %3u: Render command execution error.")                           \
    X(43, ERROR_MAX_QUEUED_JOBS, "Error %3u: Maximum number of queued jobs reached.")                        \
    X(44, ERROR_MAX_RENDER_CREDITS_USED, "Error %3u: Maximum render credits used.")                          \
    X(45, NOT_IN_ADMIN_GROUP, "Error %3u: User is not in the administrator group.")                          \
    X(46, DUPLICATE_LEASE_REQUEST, "Error %3u: Duplicate lease request.")                                    \
    X(47, LEASE_ID_NOT_FOUND, "Error %3u: Lease id not found.")                                              \
    X(48, NO_LEASES_REGISTERED, "Error %3u: No leases registered.")                                          \
    X(49, NO_ACTIVE_LEASE, "Error %3u: No active lease.")                                                    \
    X(50, MULTIPLE_LEASES_FOUND, "Error %3u: Multiple leases found.")                                        \
    X(52, RENDER_QUEUE_JOB_ID_NOT_FOUND, "Error %3u: Render queue job id not found.")                        \
    X(53, PATH_NOT_FOUND, "Error %3u: Path not found.")                                                      \
    X(54, CMDLINE_OPTION_UNKNOWN, "Error %3u: Unknown command line option.")                                 \
    X(55, CMDLINE_OPTION_ARG_NEEDED, "Error %3u: Command line option needs an argument.")                    \
    X(56, CMDLINE_OPTION_AMBIGUOUS, "Error %3u: Ambiguous command line option.")                             \
    X(57, CMDLINE_OPTION_ARG_NOT_NEEDED, "Error %3u: Command line option does not take an argument.")        \
    X(58, FOLDER_ALREADY_SYNCED, "Error %3u: Project folder is already synced.")                             \
    X(59, FOLDER_ALREADY_SYNCING, "Error %3u: Project folder sync operation in progress.")                   \
    X(60, SYNC_PROFILE_EXISTS, "Error %3u: Sync profile already exists.")                                    \
    X(61, TRANSFER_ABORT, "Error %3u: Transfer operation aborted.")                                          \
    X(62, SYNC_IN_PROGRESS, "Error %3u: Sync operation in progress.")                                        \
    X(63, LOW_DISK_SPACE,                                                                                    \
      "Error %3u: Low disk space on server. Please contact your render farm service provider.")              \
    X(64, RENDER_ACCOUNT_DISABLED, "Error %3u: Render account is disabled.")                                 \
    X(65, USER_NOT_LOGGED_IN, "Error %3u: User is not logged in.")                                           \
    X(66, LEASE_NOT_ACTIVE, "Error %3u: Lease is not active.")                                               \
    X(67, ACCOUNT_NOT_FOUND, "Error %3u: Account not found.")                                                \
    X(68, STUDIO_ACCOUNT_REGISTERED, "Error %3u: Studio account is already registered.")                     \
    X(69, TRANSFER_ID_NOT_FOUND, "Error %3u: Transfer id not found.")                                        \
    X(70, TRANSFER_DONE, "Error %3u: Transfer is done.")                                                     \
    X(71, SESSION_ID_NOT_FOUND, "Error %3u: Session id not found.")                                          \
    X(72, SYNC_PROFILE_NOT_FOUND, "Error %3u: Sync profile does not exist.")                                 \
    X(73, TEMPLATE_NOT_SUPPORTED, "Error %3u: Application template not supported.")                          \
    X(74, INVALID_APPLICATION_PROFILE, "Error %3u: Invalid application profile.")                            \
    X(75, INVALID_RENDER_POOL, "Error %3u: Invalid render pool.")                                            \
    X(76, INVALID_DELIVERY_METHOD, "Error %3u: Invalid delivery method.")                                    \
    X(77, NO_SPACES_ALLOWED, "Error %3u: No spaces allowed.")                                                \
    X(78, INVALID_FRAME_RANGE, "Error %3u: Invalid frame range.")                                            \
    X(79, UNKNOWN_VALUE, "Error %3u: Unknown value.")                                                        \
    X(80, ERROR_SAVING_FILE, "Error %3u: Error saving file.")                                                \
    X(81, ERROR_LOADING_FILE, "Error %3u: Error loading file.")                                              \
    X(82, TOO_MANY_QUEUED_SLICES, "Error %3u: Too many queued slices.")                                      \
    X(83, SYNC_ACCESS_DENIED, "Error %3u: Sync profile is currenly being referenced. Try resync later.")     \
    X(85, MAX_RENDERER_TILES,                                                                                \
      "Error %3u: Maximum number of render tiles exceeded. Maximum (row*col) allowed is '%u'")               \
    X(86, REQUEUE_TRANSFER, "Error %3u: File transfer is being requeued.")                                   \
    X(87, NOT_READY, "Error %3u: Not ready.")                                                                \
    X(88, TRANSFER_ALREADY_STARTED, "Error %3u: Transfer already started.")                                  \
    X(89, NO_FILES_FOUND, "Error %3u: No files found.")                                                      \
    X(90, SYNC_REQUIRED, "Error %3u: Project folder sync required.")                                         \
    X(91, SERVER_TOO_BUSY, "Error %3u: Server is too busy. Please try again later.")                         \
    X(92, SYNC_PARENT_FOLDER_ERROR, "Error %3u: Syncing to parent folder not allowed.")                      \
    X(93, SYNC_BASE_PATH_NOT_FOUND, "Error %3u: Syncing base path not found.")                               \
    X(94, SYNC_NO_DOWNLOAD_REQUIRED, "Error %3u: Sync needs no download.")                                   \
    X(95, SERVER_TOO_BUSY_WARNING, "Error %3u: Server is very busy; transfers may be slow.")                 \
    X(96, INVALID_RENDER_QUEUE, "Error %3u: Invalid render queue.")                                          \
    X(97, SQL_INSERT_ERROR, "Error %3u: Database insert error.")                                             \
    X(98, USER_PROJECT_NOT_FOUND, "Error %3u: User project not found.")                                      \
    X(99, PROJECT_UPLOAD_SIZE_EXCEEDED,                                                                      \
      "Error %3u: Project upload size exceeded account settings. Please contact render farm service "        \
      "provider.")                                                                                           \
    X(100, SYNC_STORAGE_SIZE_EXCEEDED,                                                                       \
      "Error %3u: Current sync storage used exceeded account settings. Please contact render farm service "  \
      "provider.")                                                                                           \
    X(101, PATH_IS_NON_ASCII, "Error %3u: Path contains non-ASCII characters.")                              \
    X(102, PATH_ALREADY_IN_DOWNLOAD_QUEUE, "Error %3u: Path is already in the download queue.")              \
    X(103, JOB_CANCELLED, "Error %3u: Job cancelled.")                                                       \
    X(104, INVALID_STUDIO_NAME, "Error %3u: Invalid studio name.")                                           \
    X(105, NOT_A_BRIDGE_ACCOUNT, "Error %3u: Not a bridge account.")                                         \
    X(106, LOCAL_COPY_SUCCESS, "Error %3u: Local copy succeeded.")                                           \
    X(107, JOB_HAS_COMPLETED_RENDERING, "Error %3u: Job has completed rendering.")                           \
    X(108, JOB_IS_SUSPENDED, "Error %3u: Job is suspended.")                                                 \
    X(109, JOB_IS_IN_ERROR_STATE, "Error %3u: Job is in error state.")                                       \
    X(110, CUI_NOT_LOGGED_IN, "Error %3u: Vantorel is not logged in.")                                       \
    X(111, CUI_REGISTRY_ACCESS, "Error %3u: Vantorel registry access error.")                                \
    X(112, CUI_NOT_INSTALLED, "Error %3u: Vantorel is not installed.")                                       \
    X(113, MAX_SLICES_LIMIT_REACHED, "Error %3u: Maximum number of slices reached.")                         \
    X(114, DUPLICATE_ENTRY, "Error %3u: Duplicate entry.")                                                   \
    X(115, SCENE_PATH_NOT_FOUND, "Error %3u: Scene path not found.")                                         \
    X(116, OUTPUT_PATH_NOT_FOUND, "Error %3u: Output path not found.")                                       \
    X(117, USERNAME_MISSING_OR_INVALID, "Error %3u: User name missing or invalid.")                          \
    X(118, PASSWORD_MISSING_OR_INVALID, "Error %3u: Password missing or invalid.")                           \
    X(119, RENDER_FARM_ID_INVALID, "Error %3u: Render farm id invalid.")                                     \
    X(120, LIGHTWAVE_PREFS_OUTPUT_SET, "Error %3u: LightWave preferences set the output.")                   \
    X(121, INVALID_TAG, "Error %3u: Invalid tag.")                                                           \
    X(122, INVALID_CREDENTIALS, "Error %3u: Invalid credentials.")                                           \
    X(123, UNKNOWN_JSON_REQUEST, "Error %3u: Unknown JSON request.")                                         \
    X(124, MISSING_JSON_OPTION, "Error %3u: Missing JSON option.")                                           \
    X(125, MAX_TILE_RENDER_FRAMES, "Error %3u: Maximum number of tile render frames exceeded.")              \
    X(126, INVALID_IMAGE_RESOLUTION, "Error %3u: Invalid image resolution.")                                 \
    X(127, OUTPUT_FOLDER_INSIDE_PROJECT, "Error %3u: Output folder is inside the project folder.")           \
    X(128, MAX_FRAMES_ALLOWED, "Error %3u: Maximum number of frames allowed exceeded.")                      \
    X(129, NO_EVENTS, "Error %3u: No events.")                                                               \
    X(130, VANTOREL_NOT_INSTALLED, "Error %3u: Vantorel is not installed.")                                  \
    X(131, DUPLICATE_FILE, "Error %3u: Duplicate file.")                                                     \
    X(132, INVALID_TRANSFER_PROTOCOL, "Error %3u: Invalid transfer protocol.")                               \
    X(133, SYNC_LIST_FILE_NOT_FOUND, "Error %3u: Sync list file not found.")                                 \
    X(134, FILE_NOT_FOUND, "Error %3u: File not found.")                                                     \
    X(135, SLICE_NOT_DOWNLOAD_READY, "Error %3u: Slice is not ready for download.")                          \
    X(136, SLICE_ALREADY_DOWNLOADING, "Error %3u: Slice is already downloading.")                            \
    X(137, SLICE_ALREADY_DOWNLOAD_PENDING, "Error %3u: Slice download is already pending.")                  \
    X(138, ACTIVE_DIRECTORY_NEED_ACCOUNT, "Error %3u: Active Directory needs an account.")                   \
    X(139, ACTIVE_DIRECTORY_INVALID_CREDS, "Error %3u: Active Directory credentials are invalid.")           \
    X(140, CONNECTION_RETRY, "Error %3u: Connection retry.")                                                 \
    X(141, SOFTWARE_UPDATE_OPTION, "Error %3u: Software update available.")                                  \
    X(142, ALIASNAME_ALREADY_EXISTS, "Error %3u: Alias name already exists.")                                \
    X(143, SERVICE_NOT_AVAILABLE, "Error %3u: Service not available.")                                       \
    X(144, JSON_PARSE_ERROR, "Error %3u: Unable to parse JSON message.")                                     \
    X(145, JSON_EXCEPTION, "Error %3u: JSON exception.")                                                     \
    X(146, SSL_WRITE_ERROR, "Error %3u: SSL write error.")                                                   \
    X(147, SSL_READ_ERROR, "Error %3u: SSL read error.")                                                     \
    X(148, NO_CONTAINER, "Error %3u: No container available.")                                               \
    X(149, OUTPUT_DIR_CANT_WRITE, "Error %3u: Unable to write to output folder.")                            \
    X(150, PROJECT_UPLOAD_DISABLED, "Error %3u: Project upload is disabled.")                                \
    X(151, INVALID_CHARACTERS, "Error %3u: Invalid characters.")                                             \
    X(152, INVALID_USER_ID, "Error %3u: Invalid user id.")                                                   \
    X(153, LEASE_INGRESS_EXCEEDED, "Error %3u: Lease ingress limit exceeded.")                               \
    X(154, LEASE_EGRESS_EXCEEDED, "Error %3u: Lease egress limit exceeded.")                                 \
    X(155, STUDIO_STORAGE_EXCEEDED, "Error %3u: Studio storage limit exceeded.")                             \
    X(156, APPLICATON_NOT_INSTALLED, "Error %3u: Application is not installed.")

// The enumeration has no name, so its constants land directly in the enclosing scope, which is why
// each carries the long prefix. Fixing the underlying type keeps them unsigned and 32 bits wide,
// so they convert to KRV_CLOUD_STATUS without loss, and an unsigned value is what the %3u and %u
// formats expect. The numbers have gaps at 7, 14, 51 and 84, so a loop from 0 to 156 meets values
// without a constant. No constant marks the end of the range.
enum : KRV_CLOUD_STATUS {
// Turns one list entry into one enumerator: X(1, OK, ...) becomes KRV_CLOUD_STATUS_OK = 1, and the
// text is dropped. Because the name is an operand of ##, it is pasted exactly as spelled and not
// macro-expanded first, so an entry such as ERROR still works where a platform header defines a
// macro of that name; the # in krvCloudStatusName protects it in the same way. The spelling in the
// list is thus both the identifier and the reported string, and changing it changes both. The
// helper macro is needed only for this one expansion and is undefined right after it.
#define KRV_CLOUD_STATUS_CONSTANT(code, name, text) KRV_CLOUD_STATUS_##name = code,
    // Each value is written out, so the order of entries has no effect and a new entry never
    // shifts the others. A repeated name fails to compile here; a repeated number passes here but
    // fails as a duplicate case label in the switches of the lookups. A new text must take the
    // code as its only argument, since only code 85 gets a second one: it yields "Error  85: ...
    // allowed is '1000'", with %3u padding the number to three places. A text needing more
    // arguments needs its own branch in krvCloudStatusText, and snprintf cuts the result at 255
    // characters.
    KRV_CLOUD_STATUS_LIST(KRV_CLOUD_STATUS_CONSTANT)
#undef KRV_CLOUD_STATUS_CONSTANT
};

// The largest number of render tiles (rows times columns) a job may ask for;
// the text of KRV_CLOUD_STATUS_MAX_RENDERER_TILES names it.
constexpr unsigned KRV_CLOUD_MAX_RENDER_TILES = 1000;

// The constant name of a code ("KRV_CLOUD_STATUS_OK" for 1); "?" for a value
// without a name. Code 31 answers with the name text of code 29.
const char *krvCloudStatusName(KRV_CLOUD_STATUS status);

// The user text of a code, formatted into the store and living as long as it;
// "Unknown error code:%u" filled with the value for a value without a text.
// Null only without a store or when the store cannot allocate.
const char *krvCloudStatusText(KRV_CLOUD_STATUS status, KivraneCStore *store);
