/*
 * Describes to plug-ins, as JSON, which options an application's jobs accept and which fields the
 * job, archive and sync records have. applicationTemplateJson is the entry and picks the kind of
 * schema. For options it creates the application's list, which is split into a general and a
 * specific section and then enriched with the permitted values. For records it walks the fields of
 * a freshly made one. Lists and records exist for one call, and the function that receives them
 * for the schema also destroys them.
 */
#include "plugins/appTemplateSchema.h"

#include <QJsonArray>
#include <QStringList>

#include "KivraneList.h"
#include "KivraneOptions.h"
#include "KorvalinContainers.h"
#include "api/cloudApiJobParts.h"
#include "session/appSessionLists.h"
#include "uiRecordText.h"

namespace {

// Ties an application to the function that creates its option list and to an optional lookup of
// choices; a null lookup means that no choices are added from there.
struct TemplateOptions {
    TEMPLATE_ID type;
    KIV_LIST *(*create)();
    OptionChoicesLookup choices;
};

// A type may appear once only: the search in applicationTemplateJson does not stop at a match, so
// a second row would overwrite the sections of the first.
const TemplateOptions kTemplateOptions[] = {
    {KRV_TEMPLATE_MAYA, krvCloudMayaOptionListCreate, krvCloudMayaOptionChoices},
    {KRV_TEMPLATE_BLENDER, krvCloudBlenderOptionListCreate, krvCloudBlenderOptionChoices},
    {KRV_TEMPLATE_3DSMAX, krvCloud3DSMAXOptionListCreate, krvCloud3DSMAXOptionChoices},
    {KRV_TEMPLATE_AFTER_EFFECTS, krvCloudAEOptionListCreate, nullptr},
    {KRV_TEMPLATE_VERIFICATION, krvCloudKorvaVerOptionListCreate, nullptr},
    {KRV_TEMPLATE_CINEMA4D, krvCloudC4DOptionListCreate, krvCloudC4DOptionChoices},
    {KRV_TEMPLATE_LIGHTWAVE, krvCloudLightwaveOptionListCreate, krvCloudLightwaveOptionChoices},
    {KRV_TEMPLATE_HOUDINI, krvCloudHoudiniOptionListCreate, nullptr},
    {KRV_TEMPLATE_KEYSHOT, krvCloudKeyShotOptionListCreate, krvCloudKeyShotOptionChoices},
    {KRV_TEMPLATE_UNREAL, krvCloudUnrealEngineOptionListCreate, krvCloudUnrealEngineOptionChoices},
};

// The JSON type of a field's type code; empty for codes without one.
QString typeName(uint32_t code, bool withRecordKinds) {
    // Options and records share this mapping, but binary and 64-bit fields get a name for records
    // alone. For an option they give empty text, and the caller then leaves "type" out.
    switch (code) {
    case KIV_CONTAINER_TYPE_STRING:
        return QStringLiteral("string");
    case KIV_CONTAINER_TYPE_INT:
    case KIV_CONTAINER_TYPE_UINT:
        return QStringLiteral("integer");
    case KIV_CONTAINER_TYPE_DOUBLE:
        return QStringLiteral("double");
    case KIV_CONTAINER_TYPE_BINARY:
        return withRecordKinds ? QStringLiteral("blob") : QString();
    case KIV_CONTAINER_TYPE_UINT64:
        return withRecordKinds ? QStringLiteral("integer64") : QString();
    default:
        return QString();
    }
}

QJsonObject optionDescriptor(KIV_OPTION *option) {
    QJsonObject descriptor;
    descriptor.insert(QStringLiteral("description"), recordText(option, KIV_OPTION_HELP));
    const QString argument = recordText(option, KIV_OPTION_ARGUMENT);
    // An option that takes no argument is a plain switch, so it becomes boolean and gets no
    // "syntax" member.
    if (argument.isEmpty()) {
        descriptor.insert(QStringLiteral("type"), QStringLiteral("boolean"));
    } else {
        // The upper 16 bits of the key hold the type code: a key of 0x00030007 yields code 3.
        const QString type = typeName(KIV_CONTAINER_GET_UINT(option, KIV_OPTION_KEY) >> 16, false);
        if (!type.isEmpty()) descriptor.insert(QStringLiteral("type"), type);
        descriptor.insert(QStringLiteral("syntax"), argument);
    }
    descriptor.insert(QStringLiteral("required"),
                      (KIV_CONTAINER_GET_UINT(option, KIV_OPTION_FLAGS) & KIV_OPTION_REQUIRED) != 0);
    return descriptor;
}

QString commaList(std::initializer_list<const char *> items) {
    QStringList texts;
    for (const char *item : items)
        texts << QString::fromUtf8(item);
    return uniqueCommaList(texts.join(QLatin1Char(',')));
}

} // namespace

QString frameRateList() {
    return commaList({"10 fps", "15 fps", "24 fps", "25 fps", "29.97 fps", "30 fps", "50 fps", "59.94 fps",
                      "60 fps", "100 fps", "119.88 fps", "120 fps"});
}

QString videoContainerList() {
    return commaList({"mp4", "mkv", "mov"});
}

QString videoResolutionList() {
    // "sxga(1280x1024)]" keeps its bracket and "hd1080(1920x1080)," its
    // comma (dropped by the list): the plug-ins know the values as they are.
    return commaList({"sqcif(128x96)",
                      "qcif(176x144)",
                      "cif(352x288)",
                      "4cif(704x576)",
                      "16cif(1408x1152)",
                      "qqvga(160x120)",
                      "qvga(320x240)",
                      "vga(640x480)",
                      "svga(800x600)",
                      "xga(1024x768)",
                      "uxga(1600x1200)",
                      "qxga(2048x1536)",
                      "sxga(1280x1024)]",
                      "qsxga(2560x2048)",
                      "hsxga(5120x4096)",
                      "wvga(852x480)",
                      "wxga(1366x768)",
                      "wsxga(1600x1024)",
                      "wuxga(1920x1200)",
                      "woxga(2560x1600)",
                      "wqsxga(3200x2048)",
                      "wquxga(3840x2400)",
                      "whsxga(6400x4096)",
                      "whuxga(7680x4800)",
                      "cga(320x200)",
                      "ega(640x350)",
                      "hd480(852x480)",
                      "hd720(1280x720)",
                      "hd1080(1920x1080),",
                      "4kuhd(3840\u00D72160)",
                      "4kdcifull(4096\u00D72160)",
                      "4kdciflat(3996\u00D72160)",
                      "4kdcicinemascope(4096\u00D71716)"});
}

QString gpuRendererNames() {
    return commaList({"REDSHIFT", "IRAY", "OCTANE", "PRORENDER", "CYCLES", "FURRYBALL", "THEA", "CYCLES4D",
                      "FSTORM", "ARNOLD", "KRAY", "EEVEE", "VRAY"});
}

// Adds values only to an option the section already has; an unknown name is ignored. Callers rely
// on this and offer names without checking them first. Earlier "options" are replaced.
void addOptionChoices(QJsonObject &section, const QString &option, const QString &values) {
    auto found = section.find(option);
    if (found == section.end()) return;
    // toObject returns a copy, so the changed descriptor has to be written back through the
    // iterator below.
    QJsonObject descriptor = found.value().toObject();
    descriptor.insert(QStringLiteral("options"), jsonArrayFromList(values));
    found.value() = descriptor;
}

// Builds one section in three steps: the descriptors of the matching options, the values from the
// lookup, then the fixed lists. The later steps need the descriptors to be there already. The
// section is inserted even if it stays empty.
void optionSectionJson(TEMPLATE_ID templateId, QJsonObject &schema, const QString &sectionName,
                       KIV_LIST *options, uint32_t section, OptionChoicesLookup choices) {
    QJsonObject members;
    if (options && kivListLock(options)) {
        KIV_NODE *cursor = nullptr;
        while (auto *option = static_cast<KIV_OPTION *>(kivListNext(options, &cursor))) {
            // The same list is walked for both sections; this test decides which options belong to
            // the current one.
            if (KIV_CONTAINER_GET_UINT(option, KIV_OPTION_GROUP) != section) continue;
            members.insert(recordText(option, KIV_OPTION_NAME), optionDescriptor(option));
        }
        kivListUnlock(options);
    }
    if (choices) {
        for (int32_t index = 0; index < KRV_OPTION_CHOICES_LISTS; ++index) {
            // An index without a row is passed over and does not end the loop, so gaps between the
            // lists do no harm.
            const KRV_OPTION_CHOICES_ROW *row = choices(index);
            const char *name = row ? kivOptionNameById(uint32_t(row->optionId)) : nullptr;
            // The lookup is not split by section: a name that belongs to the other section is not
            // found in members and drops out here.
            if (name) addOptionChoices(members, QString::fromUtf8(name), QString::fromUtf8(row->values));
        }
    }
    // The fixed lists come last, so they win over a choice lookup's values.
    if (section == KRV_OPTION_TARGET_JOB) {
        // Values that depend on the session or the application, computed for the general section
        // alone. An application without a "pool" option, for example, simply gets no pool list.
        const struct {
            const char *option;
            QString values;
        } fixed[] = {
            {"appProfile", appProfilesForType(templateId)},
            {"pool", renderPoolsOfKind(templateId)},
            {"renderQueue", priorityNameList()},
            {"deliveryMethod", deliveryMethodNames()},
            {"renderPluginsUsed", renderPluginNames()},
            {"template", QString::fromUtf8(krvCloudTemplateName(int32_t(templateId)))},
            {"videoFrameRate", frameRateList()},
            {"videoResolution", videoResolutionList()},
            {"videoFormat", videoContainerList()},
        };
        for (const auto &list : fixed)
            addOptionChoices(members, QString::fromLatin1(list.option), list.values);
        // Inserted directly and not through addOptionChoices, so it appears whether or not the
        // option list has such an entry, and replaces one that does.
        members.insert(
            QStringLiteral("jobEmailReport"),
            QJsonObject{{QStringLiteral("description"), QStringLiteral("Email job completion report")},
                        {QStringLiteral("required"), false},
                        {QStringLiteral("type"), QStringLiteral("bool")}});
    } else if (templateId == KRV_TEMPLATE_3DSMAX) {
        // Reached for the specific section only, as the general one took the branch above.
        addOptionChoices(members, QStringLiteral("gpuRenderer"), gpuRendererNames());
    }
    schema.insert(sectionName, members);
}

// Takes ownership of the option list and destroys it at the end. With a null list the schema is
// left untouched, without even the "about" member.
void optionSchemaJson(QJsonObject &schema, TEMPLATE_ID templateId, KIV_LIST *options,
                      OptionChoicesLookup choices) {
    if (!options) return;
    schema.insert(
        QStringLiteral("about"),
        QJsonObject{
            {QStringLiteral("$schema"), QStringLiteral("http://json-schema.org/draft-04/schema#")},
            {QStringLiteral("company"), QStringLiteral("Tessmark")},
            {QStringLiteral("title"), QStringLiteral("Korvalin JSON schema for %1")
                                          .arg(QString::fromUtf8(krvCloudTemplateName(int32_t(templateId))))},
            {QStringLiteral("description"), QStringLiteral("Schema object notation and descriptions.")},
            {QStringLiteral("type"), QStringLiteral("object")},
        });
    // Both sections read the same list, so it can be destroyed only after the second call.
    optionSectionJson(templateId, schema, QStringLiteral("generalOptions"), options, KRV_OPTION_TARGET_JOB,
                      choices);
    optionSectionJson(templateId, schema, QStringLiteral("specificOptions"), options, KRV_OPTION_TARGET_PART,
                      choices);
    kivContainerListDestroy(options, __FILE__, __LINE__);
}

// Takes ownership of the record, which serves only to list its fields; their values are not read.
// A null record gives an empty array under the member name.
void containerSchemaJson(QJsonObject &schema, const QString &member, KIV_CONTAINER *record) {
    QJsonArray fields;
    const uint32_t count = record ? kivContainerNumObjects(record) : 0;
    for (uint32_t position = 0; position < count; ++position) {
        const KIV_CONTAINER_OID oid = kivContainerOid(record, position);
        const char *name = kivContainerOidName(record, oid);
        // Fields without a name are left out, so the array can be shorter than the record's field
        // count.
        if (!name || !*name) continue;
        QJsonObject field{{QStringLiteral("name"), QString::fromUtf8(name)}};
        // The type is taken from the field's id, not from a stored value, so an empty record is
        // enough. A code without a JSON name leaves the field listed by name alone.
        const QString type = typeName(kivContainerOidType(oid), true);
        if (!type.isEmpty()) field.insert(QStringLiteral("type"), type);
        fields.append(field);
    }
    schema.insert(member, fields);
    kivContainerDestroy(record, __FILE__, __LINE__);
}

// Kinds 2 to 4 describe fixed records and ignore templateId. An unknown kind, or an application
// that is not in the table, gives an empty "schema" object and still returns 1.
int applicationTemplateJson(QJsonObject &object, TEMPLATE_ID templateId, int schemaKind) {
    QJsonObject schema;
    switch (schemaKind) {
    case 1:
        // create() runs for a matching row only, so no list is made that nobody would destroy.
        for (const TemplateOptions &entry : kTemplateOptions)
            if (entry.type == templateId) optionSchemaJson(schema, templateId, entry.create(), entry.choices);
        break;
    case 2:
        containerSchemaJson(schema, QStringLiteral("template"), krvContainerCloudJob());
        break;
    case 3:
        containerSchemaJson(schema, QStringLiteral("archive"), krvContainerCloudArchive());
        break;
    case 4:
        containerSchemaJson(schema, QStringLiteral("sync"), krvContainerCloudSync());
        break;
    default:
        break;
    }
    // Replaces a "schema" member that the object may already hold.
    object.insert(QStringLiteral("schema"), schema);
    return 1;
}
