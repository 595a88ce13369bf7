// The application parts of job records: the small record of an
// application's own settings (image prefix and format, camera, engine, tiles,
// GPU use, takes) that a job carries in its TemplateOptions field, filled from
// the plug-in's job request, and the few job fields that depend on the
// application. Maya, Blender, 3ds Max, the farm verification job, Cinema 4D,
// LightWave and Houdini have one; other types get nothing here.
//
// Pure record work on the caller's thread: no disk, no network, no session.
// The part's field ids are the farm's job format, read by the render command.
#pragma once

#include <QJsonObject>
#include <QStringList>

#include "KivraneContainer.h"
#include "api/cloudApiAppTypes.h"

// Builds the application part of the type from the request and stores it in
// the job (the job keeps its own copy); sets the job fields the type needs.
// Nothing for other types, or when the part cannot be made.
void buildApplicationJobPart(TEMPLATE_ID templateId, const QJsonObject &request, KIV_CONTAINER *job);

// The render layers chosen in the plug-in's scan data
// (scannerJson.web_ui_render_layer.render_layers), in key order: each member
// whose "current_value" is a non-zero whole number. Empty when a level is
// missing or is no object.
QStringList selectedRenderLayers(const QJsonObject &request);
