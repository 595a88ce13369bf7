// The application types of jobs: the constant table of the 41 types with
// their display names, short names and scene-file extensions, and the lookups
// over it. Everything here is constant data; nothing allocates and the texts
// returned belong to the table.
#pragma once

#include <cstdint>

#include "KorvalinTemplates.h"

// The application type of a job (0 to 40, named KRV_TEMPLATE_*), as carried by the job's TemplateId field.
typedef uint32_t TEMPLATE_ID;

// The display name of a type; "Unknown" for an id outside 0 to 40.
const char *krvCloudTemplateName(int32_t id);
// The short name of a type (the application word of job ids); "Unknown" for
// an id outside 0 to 40 and for the three types without one (11, 25, 27).
const char *krvCloudTemplateShortName(int32_t id);
// The type's scene-file extensions, comma-separated with their dots
// (".ma,.mb"); null for an id outside 0 to 40 and for types without any.
const char *krvCloudTemplateExtensions(int32_t id);
// The type whose display name equals `name` without regard to letter case;
// 0 ("Generic") for anything else, null and "Katana" included. Short names
// are not accepted.
TEMPLATE_ID krvCloudTemplateIdFromName(const char *name);
// 1 when a local plug-in session may be opened for the type with this
// display name (letter case ignored), else 0.
int krvCloudTemplateSupported(const char *displayName);
