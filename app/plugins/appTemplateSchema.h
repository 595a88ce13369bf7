// The description of each application template as JSON Schema (draft 4 in
// form) for the application plug-ins and the job forms: the options of the
// type's option list with their meaning, type, requirement and allowed
// values, and the field lists of the job, archive and sync records. Built
// fresh at every call from the option lists and the session lists; nothing
// is cached.
#pragma once

#include <QJsonObject>
#include <QString>

#include <cstdint>

#include "KivraneContainer.h"
#include "api/cloudApiAppTypes.h"
#include "api/cloudApiOptionTable.h"

struct KIV_LIST;

// A type's lookup of allowed option values by choice index (0 to 8).
typedef const KRV_OPTION_CHOICES_ROW *(*OptionChoicesLookup)(int32_t index);

// Sets the object's "schema": kind 1 the options schema of the type (empty
// for a type without an option list), 2 the job record's fields under
// "template", 3 the archive record's under "archive", 4 the sync record's
// under "sync", any other kind an empty object. Returns 1.
int applicationTemplateJson(QJsonObject &object, TEMPLATE_ID templateId, int schemaKind);
// Fills "about", "generalOptions" and "specificOptions" from the list, which
// it releases; without a list the schema stays empty.
void optionSchemaJson(QJsonObject &schema, TEMPLATE_ID templateId, KIV_LIST *options,
                      OptionChoicesLookup choices);
// One section (0 the job's options, 1 the application part's) under its name.
void optionSectionJson(TEMPLATE_ID templateId, QJsonObject &schema, const QString &sectionName,
                       KIV_LIST *options, uint32_t section, OptionChoicesLookup choices);
// Sets "options" of the section's member of that name to the comma list's
// items; makes no member.
void addOptionChoices(QJsonObject &section, const QString &option, const QString &values);
// The named fields of the record (released here) with their types, under the member name.
void containerSchemaJson(QJsonObject &schema, const QString &member, KIV_CONTAINER *record);

// The fixed value lists, comma-separated.
QString frameRateList();
QString videoContainerList();
QString videoResolutionList();
QString gpuRendererNames();
