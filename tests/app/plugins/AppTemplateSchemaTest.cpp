// The template schemas: golden options schemas of the ten application types
// and golden field lists of the job, archive and sync records (written
// before any login), empty schemas for other types and kinds, descriptors by
// the type rule on a list made here, fixed lists that win over a type's
// choice lookup, and the session lists feeding the allowed values.
#include "plugins/appTemplateSchema.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include "../AppTestData.h"
#include "KivraneList.h"
#include "KivraneOptions.h"
#include "KorvalinContainers.h"
#include "api/cloudApiJobParts.h"
#include "plugins/appPluginSettings.h"
#include "session/appSessionLists.h"
#include "session/appSessionState.h"

namespace {

// The loops over this array append their rows in its order, and the golden text of the option rows
// is compared byte by byte, so reordering the ids breaks that comparison. EmptySchemas relies on
// 0, 4 and 40 not being among them.
const TEMPLATE_ID kTypesWithOptions[] = {1, 2, 3, 8, 9, 17, 28, 33, 34, 39};

// The schemas draw on lists held outside the objects under test, so the fixture puts the session
// values and the render pool list into an empty state on both sides of each test. Without that,
// values set by one test would change the allowed values, and with them the golden counts, of
// another.
class TemplateSchema : public testing::Test {
  protected:
    void SetUp() override {
        // The option lists copy rows of the registered table (a second registration adds nothing).
        kivOptionsInit(nullptr, nullptr, krvCloudOptionTableRegister);
        setSessionState(SessionValues());
        setRenderPoolList(nullptr, 0);
        setSessionList2(nullptr);
    }
    void TearDown() override {
        setSessionState(SessionValues());
        setRenderPoolList(nullptr, 0);
    }
};

// Builds the schema for one type and kind the way a request would, starting from an object that
// already has a "schema" member to be overwritten. The status must be 1 even where no schema
// exists, because EmptySchemas goes through here too. The check is not fatal: the caller still
// gets an object, empty if the member is not one.
QJsonObject schemaOf(TEMPLATE_ID type, int kind) {
    QJsonObject object{{"schemaId", kind}, {"schema", "replaced"}};
    EXPECT_EQ(applicationTemplateJson(object, type, kind), 1);
    return object.value("schema").toObject();
}

// A missing section or option gives an empty array rather than an error, since each Qt JSON
// conversion falls back to an empty value.
QJsonArray optionsOf(const QJsonObject &schema, const char *section, const char *option) {
    return schema.value(section).toObject().value(option).toObject().value("options").toArray();
}

} // namespace

// One line per option of each type, "type section option descriptor", the
// descriptor without its help text and with the number of allowed values:
// the values themselves are checked against their lists below.
TEST_F(TemplateSchema, OptionSchemasOfTheTenTypes) {
    QByteArray lines;
    for (TEMPLATE_ID type : kTypesWithOptions) {
        const QJsonObject schema = schemaOf(type, 1);
        for (const char *section : {"generalOptions", "specificOptions"}) {
            const QJsonObject options = schema.value(section).toObject();
            // QJsonObject iterates in key order, so the golden rows are sorted by option name
            // within a section, whatever order the options were registered in.
            for (auto option = options.begin(); option != options.end(); ++option) {
                QJsonObject descriptor = option.value().toObject();
                descriptor.remove("description");
                // The count replaces the array, so three allowed values become "options":3. The
                // test for the member is needed because insert would otherwise add a count of 0 to
                // options that take free input.
                if (descriptor.contains("options"))
                    descriptor.insert("options", descriptor.value("options").toArray().size());
                lines += QByteArray::number(type) + ' ' + section + ' ' + option.key().toUtf8() + ' ' +
                         QJsonDocument(descriptor).toJson(QJsonDocument::Compact) + '\n';
            }
        }
    }
    EXPECT_EQ(lines.toStdString(), kivtest::appTestData("templateSchemaRows.txt").toStdString());
}

// The whole document of one type, help texts and allowed values included.
TEST_F(TemplateSchema, OptionSchemaOf3dsMax) {
    const QByteArray document = QJsonDocument(schemaOf(3, 1)).toJson(QJsonDocument::Indented);
    EXPECT_EQ(document.toStdString(), kivtest::appTestData("templateSchema3.json").toStdString());
}

// One line per field, "kind name type".
TEST_F(TemplateSchema, RecordDescriptions) {
    // These kinds are asked for with type 0, which has no option schema, so the record
    // descriptions have to come out without an application type.
    const struct {
        int kind;
        const char *member;
    } kinds[] = {{2, "template"}, {3, "archive"}, {4, "sync"}};
    QByteArray lines;
    for (const auto &k : kinds) {
        const QJsonObject schema = schemaOf(0, k.kind);
        EXPECT_EQ(schema.keys(), QStringList{k.member});
        for (const QJsonValue &field : schema.value(k.member).toArray()) {
            const QJsonObject f = field.toObject();
            // A field holds its name and at most a type, nothing else. One without a type still
            // gets the blank after its name, so its golden line ends in a space.
            EXPECT_EQ(f.size(), f.contains("type") ? 2 : 1);
            lines += QByteArray::number(k.kind) + ' ' + f.value("name").toString().toUtf8() + ' ' +
                     f.value("type").toString().toUtf8() + '\n';
        }
    }
    EXPECT_EQ(lines.toStdString(), kivtest::appTestData("templateRecords.txt").toStdString());
}

TEST_F(TemplateSchema, EmptySchemas) {
    // The first three cases pair the option kind with types that have no options; the last three
    // pair type 1, which has them, with kinds outside 1 to 4.
    const struct {
        TEMPLATE_ID type;
        int kind;
    } cases[] = {{0, 1}, {4, 1}, {40, 1}, {1, 5}, {1, 0}, {1, -1}};
    for (const auto &c : cases)
        EXPECT_TRUE(schemaOf(c.type, c.kind).isEmpty()) << c.type << " kind " << c.kind;
}

TEST_F(TemplateSchema, AboutDiffersOnlyInTitle) {
    QJsonObject first = schemaOf(1, 1).value("about").toObject();
    first.remove("title");
    EXPECT_TRUE(first.value("$schema").toString().endsWith("/draft-04/schema#"));
    for (TEMPLATE_ID type : kTypesWithOptions) {
        QJsonObject about = schemaOf(type, 1).value("about").toObject();
        // take() removes the title as it returns it, so the comparison that follows sees only the
        // members shared by all types.
        EXPECT_EQ(about.take("title").toString(),
                  QStringLiteral("Korvalin JSON schema for %1").arg(krvCloudTemplateName(int32_t(type))));
        EXPECT_EQ(about, first) << type;
    }
}

TEST_F(TemplateSchema, DescriptorsFollowTheTypeRule) {
    KIV_LIST *list = kivContainerListCreate(__FILE__, __LINE__);
    // The leading hex digit of the field decides the expected type: 7 gives string, 0 and 1
    // integer, 8 double, while 6 and A give none. A missing argument turns the same digit 1 into
    // boolean, as "count" and "switch" show.
    const struct {
        const char *name;
        const char *argument;
        uint32_t flags, group;
        KIV_CONTAINER_OID field;
    } rows[] = {
        {"text", "name", KIV_OPTION_REQUIRED, 0, 0x70010},
        {"count", "n", 0, 0, 0x10011},
        {"signed", "n", 0, 0, 0x00012},
        {"ratio", "r", 0, 0, 0x80013},
        {"bytes", "data", 0, 0, 0x60014},
        {"big", "n", 0, 0, 0xA0015},
        {"switch", nullptr, KIV_OPTION_REQUIRED, 0, 0x10016},
        {"jobEmailReport", "text", 0, 0, 0x70017},
        {"pool", "p", 0, 1, 0x70018},     // the application part's: no fixed list there
        {"text", "again", 0, 0, 0x70019}, // a later row of a name replaces the earlier one
    };
    for (const auto &r : rows)
        kivOptionListAdd(list, r.name, "help", r.flags, r.argument, 1500, "ID", r.group, r.field);
    QJsonObject schema;
    optionSchemaJson(schema, 0, list, nullptr);
    const QJsonObject general = schema.value("generalOptions").toObject();
    // A null type or syntax leaves the member out altogether. The objects are compared whole, so
    // an unexpected extra member fails as well.
    const auto descriptor = [](const char *type, const char *syntax, bool required) {
        QJsonObject d{{"description", "help"}, {"required", required}};
        if (type) d.insert("type", type);
        if (syntax) d.insert("syntax", syntax);
        return d;
    };
    // "text" expects the syntax and the optional state of its second row, not the required first
    // one. "jobEmailReport" has a fixed descriptor that ignores the row's help text and argument,
    // and its type is spelled "bool", not "boolean".
    const struct {
        const char *name;
        QJsonObject expected;
    } cases[] = {
        {"text", descriptor("string", "again", false)},
        {"count", descriptor("integer", "n", false)},
        {"signed", descriptor("integer", "n", false)},
        {"ratio", descriptor("double", "r", false)},
        {"bytes", descriptor(nullptr, "data", false)},
        {"big", descriptor(nullptr, "n", false)},
        {"switch", descriptor("boolean", nullptr, true)},
        {"jobEmailReport",
         QJsonObject{{"description", "Email job completion report"}, {"required", false}, {"type", "bool"}}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(general.value(c.name).toObject(), c.expected) << c.name;
    // Ten rows give eight options here: the two "text" rows share one key, and "pool" goes to the
    // specific section because its group is 1.
    EXPECT_EQ(general.size(), 8);
    EXPECT_EQ(schema.value("specificOptions").toObject().value("pool").toObject(),
              descriptor("string", "p", false));

    QJsonObject section{{"a", QJsonObject{}}};
    // Choices for an option the section lacks are dropped; no new entry appears.
    addOptionChoices(section, "b", "x,y");
    EXPECT_EQ(section, (QJsonObject{{"a", QJsonObject{}}}));
    // Values are trimmed and compared without case, the first spelling being kept, so "x, X ,y"
    // becomes x and y.
    addOptionChoices(section, "a", "x, X ,y");
    EXPECT_EQ(section.value("a").toObject().value("options").toArray(), (QJsonArray{"x", "y"}));
}

TEST_F(TemplateSchema, FixedListsWinOverChoiceLookups) {
    const QJsonObject max = schemaOf(3, 1);
    EXPECT_EQ(optionsOf(max, "specificOptions", "gpuRenderer"), jsonArrayFromList(gpuRendererNames()));
    EXPECT_EQ(optionsOf(max, "specificOptions", "gpuRenderer").size(), 13);
    // Another type keeps the values of its own lookup.
    for (TEMPLATE_ID type : {1u, 2u, 17u, 28u, 34u, 39u}) {
        const KRV_CLOUD_APP *app = krvCloudApp(type);
        ASSERT_NE(app, nullptr);
        const QJsonObject schema = schemaOf(type, 1);
        for (int32_t index = 0; index < KRV_OPTION_CHOICES_LISTS; ++index) {
            const KRV_OPTION_CHOICES_ROW *row = krvCloudAppOptionChoices(app, index);
            const char *name = row ? kivOptionNameById(uint32_t(row->optionId)) : nullptr;
            // A list index may have no row for this application, or an option id without a name;
            // neither has anything to compare.
            if (!name) continue;
            for (const char *section : {"generalOptions", "specificOptions"}) {
                if (!schema.value(section).toObject().contains(name)) continue;
                // "pool" in the general section takes its values from a fixed list, so the
                // lookup's values are expected for it only in the specific section.
                if (QByteArray(section) == "specificOptions" || QByteArray(name) != "pool") {
                    EXPECT_EQ(optionsOf(schema, section, name), jsonArrayFromList(row->values))
                        << type << " " << name;
                }
            }
        }
    }
    EXPECT_EQ(jsonArrayFromList(videoResolutionList()).size(), 33);
    EXPECT_TRUE(videoResolutionList().contains("sxga(1280x1024)],"));
    // The literal is split after the UTF-8 bytes of the multiplication sign because a hex escape
    // takes in every hex digit that follows, and 2160 would become part of it.
    EXPECT_TRUE(videoResolutionList().contains(QString::fromUtf8("4kuhd(3840\xC3\x97"
                                                                 "2160)")));
    EXPECT_EQ(jsonArrayFromList(frameRateList()).size(), 12);
    EXPECT_EQ(videoContainerList(), "mp4,mkv,mov");
}

TEST_F(TemplateSchema, SessionListsFeedTheAllowedValues) {
    SessionValues values;
    // The mask has bits 0 and 2 set, and both names stored below are expected, the one at the
    // higher offset first: High before Low.
    values.renderQueuePriorityMask = 0x5;
    values.deliveryMethods = "0,4";
    setSessionState(values);
    // Zero filling ends the names, as they are copied in without their terminators.
    std::vector<uint8_t> block(kPriorityCount * kPrioritySlotBytes, 0);
    memcpy(&block[0], "Low", 3);
    memcpy(&block[64], "High", 4);
    KIV_CONTAINER *reply = krvContainerCloudLogin();
    kivContainerBinarySet(reply, KRV_CLOUD_LOGIN_PRIORITY_NAMES, block.data(), uint32_t(block.size()));
    loadPriorityNames(reply, KRV_CLOUD_LOGIN_PRIORITY_NAMES);
    kivContainerDestroy(reply, __FILE__, __LINE__);

    for (TEMPLATE_ID type : kTypesWithOptions) {
        const QJsonObject schema = schemaOf(type, 1);
        const QJsonObject general = schema.value("generalOptions").toObject();
        // Not every type needs to offer each of these options, so a type is checked only for those
        // its general section contains.
        if (general.contains("renderQueue")) {
            EXPECT_EQ(optionsOf(schema, "generalOptions", "renderQueue"), (QJsonArray{"High", "Low"}))
                << type;
        }
        if (general.contains("deliveryMethod")) {
            EXPECT_EQ(optionsOf(schema, "generalOptions", "deliveryMethod"),
                      (QJsonArray{"job", "ftpDownload"}))
                << type;
        }
        if (general.contains("template")) {
            EXPECT_EQ(optionsOf(schema, "generalOptions", "template"),
                      (QJsonArray{krvCloudTemplateName(int32_t(type))}))
                << type;
        }
    }
}
