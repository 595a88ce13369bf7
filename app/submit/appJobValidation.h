// The checks a plug-in's job request passes before a job record is built:
// the options its application requires, the project, scene and output
// folders, frames and tiles, and the session's application profiles, render
// pools and queues. A few keys are normalised in place (scene name, job id,
// frame step, the scene path made relative to the project folder). The result
// is a status; only 1 lets the request go on.
//
// Runs on the GUI thread: it reads the session snapshot and lists and tests
// that folders and the scene file exist, and never touches the network.
// Containment of one path in another is decided on whole path elements of the
// cleaned texts, never on a part of a name.
#pragma once

#include <QJsonObject>
#include <QString>

#include "KivraneList.h"
#include "api/cloudApiAppTypes.h"
#include "korvalinStatus.h"

// The path below the folder, "/"-separated and without a leading "/", empty
// for the folder itself; both texts are cleaned first ("." and ".." steps,
// doubled and trailing "/" removed) and compared element by element, letter
// case counting. False (rest untouched) when the path lies elsewhere or
// either text is empty. `rest` may be null.
bool pathBelowFolder(const QString &folder, const QString &path, QString *rest = nullptr);

// Picks the option list of the application type and runs the checks; types
// without an option list pass (1) unchanged.
KRV_CLOUD_STATUS validateJobRequest(QJsonObject &request, TEMPLATE_ID templateId);
// Runs the steps in order and stops at the first status other than 1; takes
// and frees the option list. A null list passes.
KRV_CLOUD_STATUS validateJobRequestOptions(TEMPLATE_ID templateId, QJsonObject &request, KIV_LIST *options);

// The steps.
// Every required option of the list must be a key of the request; else the
// request is emptied to one key, "missingOptions" (the names in list order), and 124.
KRV_CLOUD_STATUS checkRequiredOptions(QJsonObject &request, KIV_LIST *options);
// Project folder (98), scene file (115) and output folder (116) exist; a scene
// inside the project is stored as its path below it with a leading "/".
KRV_CLOUD_STATUS checkJobPaths(QJsonObject &request);
// Default scene name and job id, step 0 made 1; task (113) and frame (128)
// limits, frame order (78), output inside the project (127, not for Maya and 3ds Max).
KRV_CLOUD_STATUS normaliseJobNamesAndFrames(QJsonObject &request, TEMPLATE_ID templateId);
// A tile job renders one frame (125) of a given size (126) in fewer than 1000 tiles (85).
KRV_CLOUD_STATUS checkTileRequest(const QJsonObject &request);
// The output folder or the video output folder lies in the project folder.
bool isOutputInsideProject(const QJsonObject &request);
