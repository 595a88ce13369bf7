// The icons of application types and GPU renderers, all from the program's
// own resources and kept in one table per kind. GUI thread only: the icons
// made are cached for the run.
#pragma once

#include <QIcon>
#include <QString>

#include "api/cloudApiAppTypes.h"

// Icon of a GPU renderer code 0 to 7; an empty icon for any other.
QIcon gpuRendererIcon(int renderer);
// Resource path of an application type's icon; the question mark for unknown types.
QString applicationIconPath(int templateId);
// The type's icon at 16 x 16 pixels, made once per type and cached for the run.
QIcon applicationIcon(int templateId);
// Icon of an application template; the program logo for types without one.
QIcon templateIcon(TEMPLATE_ID templateId);
