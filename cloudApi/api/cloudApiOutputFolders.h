// The output folders of the jobs submitted from this computer, by queue id:
// the only folders outside the download folder where a result download may
// write. Kept across restarts in a small store of this client's own,
// "<per-user settings folder>/jobOutputFolders.json", replaced whole at each
// change. The farm's job lists never change it; only a submission from
// this computer adds to it.
#pragma once

#include <string>

// The file name of the store inside the per-user settings folder.
extern const char KRV_OUTPUT_FOLDERS_FILE[];
// The most jobs the store keeps; the oldest entries go first.
const size_t KRV_OUTPUT_FOLDERS_KEPT = 1000;

// Records a submitted job's output folder and video output folder (either
// may be empty or null), replacing what was kept for its queue id. False
// without queue id or when the store could not be written.
bool krvCloudOutputFoldersAdd(const char *qid, const char *outputFolder, const char *videoFolder);
// The folders kept for the queue id (compared without letter case); false
// when the store holds none for it.
bool krvCloudOutputFoldersGet(const char *qid, std::string *outputFolder, std::string *videoFolder);
