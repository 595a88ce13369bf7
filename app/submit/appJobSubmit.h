// A job record's way to the farm with the logged-in session's identity.
#pragma once

#include "KivraneContainer.h"
#include "korvalinStatus.h"

// Submits the job with the session's identity (flags, CID, UID, LID, user
// name set in the record, which stays the caller's). Blocks on the network:
// never call it on the GUI thread. 2 when logged out or without a job.
KRV_CLOUD_STATUS submitJobContainer(KIV_CONTAINER *job);
