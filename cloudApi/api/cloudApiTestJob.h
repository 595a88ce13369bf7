// The farm verification test job: a job of application type 9 of the
// client's own, whose project folder is filled with random files in random
// sub-folders so that a submission exercises the whole road of a job (upload,
// rendering, download) without any content-creation application. The random
// files come from a seeded generator, so a seed always gives the same bytes.
// Nothing here writes outside the test folder under the temp folder.
#pragma once

#include <cstdint>

#include "korvalinStatus.h"

class kivJsonDict;

// Writes `count` files "<folder>/random_file_<i>.bin" of random sizes (100 to
// `maxSize` bytes, both included) and random bytes, all drawn from an MT19937
// seeded with `seed`: the same arguments give the same files. Nothing is
// written when maxSize or count is 0; a file that cannot be opened is skipped.
void krvCloudTestFilesCreate(const char *folder, int32_t seed, uint64_t maxSize, uint64_t count);

// Builds a verification job (application type 9) with a fresh input folder
// of random files under "<temp folder>//testjobs", and submits it through
// krvCloudJobAdd on a new transfer connection. `overrides` (may be null) may
// hold "startFrame", "endFrame", "framesPerSlice", "numFiles", "maxFileSize",
// "deliveryMethod" (integers), "noArchive" (its presence counts), "preflight"
// (comma-separated frames) and "impersonateStudio"; on success it receives
// "qid" and "jobId". 3 without host, temp folder, test folder, job record or
// connection; otherwise the status of krvCloudJobAdd. With any status other
// than 1 the generated input and output folders are removed.
KRV_CLOUD_STATUS krvCloudTestJobSubmit(const char *host, int port, const char *studio, const char *cid,
                                       const char *leaseId, const char *zrpId, const char *userName,
                                       uint32_t priority, kivJsonDict *overrides);
