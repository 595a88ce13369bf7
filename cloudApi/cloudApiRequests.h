// The request functions of the client library: one record out and one reply
// back on a transfer connection of their own (host and port first), or on the
// caller's open connection. They stand on the transfer connections and the
// message layer only, so every part of the client library may use them.
//
// Result conventions, as each function says:
// - reply status: 3 until a reply header was read, then the status it carried
//   (whatever its message type);
// - exchange status: the reply's status when a reply of the same type came
//   back, 2 when writing or reading failed or the reply's type differs, 3
//   without a connection or when the record could not be streamed;
// - reply record / reply list: owned by the caller; null without a reply.
// A missing host gives the no-connection result and opens nothing. Functions
// on an open connection that say so hold its lock (kivSslLock) for the whole
// exchange; the two sync-profile calls do not and rely on their caller
// holding the connection alone.
#pragma once

#include <cstdint>

#include "KivraneOpenSSL.h"
#include "korvalinStatus.h"

class KivraneCStore;
class KivraneCStrList;
struct KIV_CONTAINER;
struct KIV_LIST;

// ---- The request pattern --------------------------------------------------------
// Each opens a transfer connection (krvCloudTransferOpen), sends the record
// as `type` and closes the connection again.

// Reply status.
KRV_CLOUD_STATUS krvCloudRequestStatus(const char *host, int port, uint32_t type, KIV_CONTAINER *record);
// Exchange status.
KRV_CLOUD_STATUS krvCloudRequestExchange(const char *host, int port, uint32_t type, KIV_CONTAINER *record);
// Reply record; *status (optional) gets the reply status.
KIV_CONTAINER *krvCloudRequestReply(const char *host, int port, uint32_t type, KIV_CONTAINER *record,
                                    int *status = nullptr);
// The reply is dropped unread.
void krvCloudRequestNone(const char *host, int port, uint32_t type, KIV_CONTAINER *record);

// ---- Jobs and slices -----------------------------------------------------------

// 297: the jobs' state. QIDs joined with ","; reply status.
KRV_CLOUD_STATUS krvCloudJobStateChange(const char *host, int port, const char *qids, int state, int option);
// 298: the jobs' priority; exchange status.
KRV_CLOUD_STATUS krvCloudJobPriorityChange(const char *host, int port, const char *qids, uint32_t priority);
// 579: the jobs' render pools; exchange status.
KRV_CLOUD_STATUS krvCloudJobPoolChange(const char *host, int port, const char *qids, const char *pools);
// 60: restarts the slices of one job; reply status.
KRV_CLOUD_STATUS krvCloudSliceRestart(const char *host, int port, const char *qid, KivraneCStrList *indexes);
// 578: holds (mode 7) or releases (mode 0) slices; reply status.
KRV_CLOUD_STATUS krvCloudSliceHoldRelease(const char *host, int port, const char *qid, int mode,
                                          KivraneCStrList *indexes);
// 289: one slice's log; reply record.
KIV_CONTAINER *krvCloudSliceLogGet(const char *host, int port, const char *qid, uint32_t sliceIndex);
// 322: the progressive image of a job (bytes in KRV_CLOUD_REQUEST_DATA); reply record.
KIV_CONTAINER *krvCloudProgressiveImageGet(const char *host, int port, const char *jobId);
// 324: the tile preview of a job (bytes in KRV_CLOUD_REQUEST_PREVIEW); reply record.
KIV_CONTAINER *krvCloudTilePreviewGet(const char *host, int port, const char *jobId);
// 261 on a new connection: the status of krvCloudJobStatisticsSend; 1 when no connection opens.
KRV_CLOUD_STATUS krvCloudJobStatisticsRequest(const char *host, int port, const char *qid, const char *jobId,
                                              const char *lease, const char *cid, const char *zrp, int flag);
// 261 on an open connection, under its lock: 1, then the reply's status; 1 without a connection.
KRV_CLOUD_STATUS krvCloudJobStatisticsSend(KIV_SSL *ssl, const char *qid, const char *jobId,
                                           const char *lease, const char *cid, const char *zrp, int flag);
// 268 on an open connection, under its lock: the reply record; null with *status 3 without a connection.
KIV_CONTAINER *krvCloudSliceListGet(KIV_SSL *ssl, const char *jobId, const void *data, uint32_t length,
                                    uint64_t value, int *status);
// 520: an event message about a job; nothing is sent when either text is missing.
void krvCloudJobEventMessageSend(const char *host, int port, uint32_t value1, uint32_t value2,
                                 const char *text1, const char *text2);

// ---- Accounts, leases, passwords -----------------------------------------------

// 242: a RENDER_ACCOUNT the caller built; reply status.
KRV_CLOUD_STATUS krvCloudRenderAccountAdd(const char *host, int port, KIV_CONTAINER *account);
// 243: account ids joined with ","; reply status.
KRV_CLOUD_STATUS krvCloudRenderAccountRemove(const char *host, int port, const char *zrps);
// 305: the studio's render accounts; reply record.
KIV_CONTAINER *krvCloudRenderAccountList(const char *host, int port, const char *cid);
// 259: the studio's leases; reply list, null when the reply has none.
KIV_LIST *krvCloudLeaseList(const char *host, int port, const char *cid);
// 306: a RENDER_ACCOUNT with user name, CurrentPwdMd5 and Md5Password; reply status.
KRV_CLOUD_STATUS krvCloudPasswordChange(const char *host, int port, KIV_CONTAINER *account);
// 354: asks for a password reset mail; reply status.
KRV_CLOUD_STATUS krvCloudPasswordReset(const char *host, int port, const char *email);
// 555: the account's e-mail notice choice; reply status.
KRV_CLOUD_STATUS krvCloudEmailNotifyUpdate(const char *host, int port, const char *zrp, int choice);
// 227: the measured transfer rates; reply status.
KRV_CLOUD_STATUS krvCloudBandwidthSet(const char *host, int port, const char *cid, const char *zrp,
                                      double uploadRate, double downloadRate);

// ---- Sync profiles (open connection, no lock) ------------------------------------

// 285 and 241: the reply record; null without a connection.
KIV_CONTAINER *krvCloudSyncProfileFetch(KIV_SSL *ssl, const char *cid, const char *syncName);
KIV_CONTAINER *krvCloudSyncTimeUpdate(KIV_SSL *ssl, const char *cid, const char *syncName);

// ---- Plug-ins, texts, paths, files -----------------------------------------------

// 342: the user's local plug-ins (CLOUD_CUI_LOCAL_PLUGIN records); exchange
// status; 3 without the id or the list.
KRV_CLOUD_STATUS krvCloudUserPluginsSet(const char *host, int port, const char *zrp, KIV_LIST *plugins);
// 511: the farm's plug-in packages for this program; reply record.
KIV_CONTAINER *krvCloudPluginInfoGet(const char *host, int port);
// 547: the translation texts of a locale (in KRV_CLOUD_REQUEST_TEXT2); reply record.
KIV_CONTAINER *krvCloudLocaleGet(const char *host, int port, const char *locale, uint32_t option);
// 549: asks the farm about paths; the reply's JSON object written again with
// an indent of 4, in the store. Null without host, paths, reply or JSON text.
char *krvCloudServerPathCheck(const char *host, int port, const char *paths, KivraneCStore *store);
// 580: one file of the farm written to the local path (replaced whole; a
// failed write leaves no file behind). 1 written, 89 no bytes came, 81 the
// reply names a size (0xA000B, 0 for none) its bytes do not have, 20 the local file could
// not be written, 3 without host, connection or reply.
KRV_CLOUD_STATUS krvCloudFileDownload(const char *host, int port, const char *cid, const char *zrp,
                                      const char *remotePath, const char *localPath);
// The same on the caller's open connection, which it holds alone (no lock
// is taken), so that another thread may abort it (kivSslAbort) mid-way.
KRV_CLOUD_STATUS krvCloudFileDownloadOn(KIV_SSL *ssl, const char *cid, const char *zrp,
                                        const char *remotePath, const char *localPath);
