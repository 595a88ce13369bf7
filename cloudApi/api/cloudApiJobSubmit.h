// Job submission and cancellation. A finished CLOUD_JOB is completed, sent to
// the farm with message 250, and once the farm accepts it and approves its
// project upload, added once to the session's job lists and queued for the
// upload manager; a refused job leaves nothing queued and its server
// operation is cancelled. Jobs are cancelled by queue id with message 257,
// locally first, together with their server operations and transfers. Also
// the default job ids.
//
// The job record stays the caller's: submission changes it (its texts are
// cleaned, its project folder normalised, its completion fields filled) but
// never frees it. Every text of the job is rewritten by kivSqliteContainerEscape
// before it is sent, folders included: an apostrophe becomes U+2019, so a
// folder whose name holds one is sent, sized and created under the changed
// name. Statuses are KRV_CLOUD_STATUS values.
#pragma once

#include <cstdint>

#include "KivraneOpenSSL.h"
#include "api/cloudApiAppTypes.h"
#include "korvalinStatus.h"

class KivraneCStore;
struct KIV_CONTAINER;

// Opens a transfer connection to the farm server and runs krvCloudJobAdd on
// it: 1 when the farm accepted the job and approved its upload; 3 without
// host or connection; otherwise the status of krvCloudJobAdd.
KRV_CLOUD_STATUS krvCloudJobSubmit(const char *host, int port, KIV_CONTAINER *job);

// Submits the job on an open connection, holding its lock for the whole
// exchange. The job is completed in place: its project folder in normal form
// without a trailing "/" and its size when ProjectFolderSize was 0, each "#"
// of a job id holding "##" replaced by a random digit (in RenderCommand too),
// SubmitNode, SubmitTime, clientType, Platform and the client type's flag,
// the output and video folders created, OperationsID the id of the server
// operation made for its upload. Statuses: 0 without connection; 2 without
// job or when the request cannot be made; 149 when the output folder is not
// writable (unless Flags has 0x800 or 0x1000000); 3 when the server operation
// cannot be made; 148 without a reply record; the farm's status otherwise,
// 1 when approved.
KRV_CLOUD_STATUS krvCloudJobAdd(KIV_SSL *ssl, KIV_CONTAINER *job);

// Cancels the jobs of the comma-separated queue ids (empty pieces skipped):
// under the client API mutex they join the local cancellation list, message
// 257 carries the ids and the reason, and each id's server operation and
// transfers are cancelled, also when 257 failed. The exchange status of 257;
// 3 without host, ids or connection.
KRV_CLOUD_STATUS krvCloudJobsCancel(const char *host, int port, const char *qids, const char *reason);

// A default job id in the store: format 1 is the prefix followed by the time
// stamp ("%Y%m%d%H%M%S" and three digits of milliseconds, local time), 2 the
// prefix, "_", the type's short name, "_" and the stamp, 3 the short name,
// "_" and the stamp; lower case, blanks made "_". Null for another format,
// without a store, or without a prefix (null or empty) where one is needed.
char *krvCloudJobIdCreate(int format, TEMPLATE_ID type, const char *prefix, KivraneCStore *store);
