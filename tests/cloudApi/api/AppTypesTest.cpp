/*
 * Checks the lookups over the application type table: an id to its display name, short name and
 * file extensions, a display name back to its id, and whether a name is supported. The expected
 * values are written out here, except in the round trip over ids 1 to 39, which plays two lookups
 * against each other. A changed or added type therefore has to be changed here too. The tests
 * share no state and can run in any order.
 */
#include "api/cloudApiAppTypes.h"

#include <gtest/gtest.h>

#include <string>

// Katana at 40 is the last type, so 41 is the first id past the end, while -1 and INT32_MIN lie
// below the first. These three must give "Unknown" from both lookups, not null.
TEST(AppTypes, NamesAndLookupEdges) {
    struct Case {
        int32_t id;
        // A type without a short name gives the same "Unknown" as an id outside the table, so the
        // short name alone can't tell the two apart: 25 is "Air" by name but "Unknown" here.
        const char *name, *shortName;
    } cases[] = {
        {0, "Generic", "Generic"},      {1, "Autodesk Maya", "Maya"},
        {3, "3D Studio Max", "3dsmax"}, {11, "LightWave9", "Unknown"}, // no short name
        {25, "Air", "Unknown"},         {27, "DJV", "Unknown"},
        {28, "LightWave", "LightWave"}, {39, "UnrealEngine", "Unreal"},
        {40, "Katana", "Katana"},       {41, "Unknown", "Unknown"},
        {-1, "Unknown", "Unknown"},     {INT32_MIN, "Unknown", "Unknown"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_STREQ(krvCloudTemplateName(c.id), c.name);
        EXPECT_STREQ(krvCloudTemplateShortName(c.id), c.shortName);
    }
    EXPECT_STREQ(krvCloudTemplateExtensions(1), ".ma,.mb");
    EXPECT_STREQ(krvCloudTemplateExtensions(36), ".orbx,.ocs");
    // Unlike the name lookups, this one answers null when there is nothing to give, both for a
    // valid type without extensions (0) and for ids outside the table.
    EXPECT_EQ(krvCloudTemplateExtensions(0), nullptr);
    EXPECT_EQ(krvCloudTemplateExtensions(41), nullptr);
    EXPECT_EQ(krvCloudTemplateExtensions(-1), nullptr);
}

// Each named type is the number of its display name in the type table.
TEST(AppTypes, NamedTypesAreTheirTableRows) {
    const struct {
        TEMPLATE_ID id;
        const char *name;
    } cases[] = {
        {KRV_TEMPLATE_GENERIC, "Generic"},
        {KRV_TEMPLATE_MAYA, "Autodesk Maya"},
        {KRV_TEMPLATE_BLENDER, "Blender"},
        {KRV_TEMPLATE_3DSMAX, "3D Studio Max"},
        {KRV_TEMPLATE_MENTAL_RAY, "Mental Ray Standalone"},
        {KRV_TEMPLATE_REALFLOW_MESH, "RealFlow Mesh"},
        {KRV_TEMPLATE_ELECARD, "Elecard Converter"},
        {KRV_TEMPLATE_HANDBRAKE, "HandBrake"},
        {KRV_TEMPLATE_AFTER_EFFECTS, "Adobe After Effects"},
        {KRV_TEMPLATE_VERIFICATION, "Korvalin Verification"},
        {KRV_TEMPLATE_RENDERMAN_FOR_MAYA, "Renderman for Maya"},
        {KRV_TEMPLATE_LIGHTWAVE9, "LightWave9"},
        {KRV_TEMPLATE_FPRIME, "FPrime"},
        {KRV_TEMPLATE_RENDITION, "Rendition"},
        {KRV_TEMPLATE_TERRAGEN, "Terragen"},
        {KRV_TEMPLATE_FUSION, "Fusion"},
        {KRV_TEMPLATE_MAXWELL, "Maxwell Render"},
        {KRV_TEMPLATE_CINEMA4D, "Cinema 4D"},
        {KRV_TEMPLATE_VRAY, "V-Ray Standalone"},
        {KRV_TEMPLATE_MESSIAH, "Messiah"},
        {KRV_TEMPLATE_VUE, "Vue"},
        {KRV_TEMPLATE_SOFTIMAGE, "Autodesk Softimage"},
        {KRV_TEMPLATE_MODO, "Luxology Modo"},
        {KRV_TEMPLATE_NUKE, "Nuke"},
        {KRV_TEMPLATE_REALFLOW_SIM, "RealFlow Sim"},
        {KRV_TEMPLATE_AIR, "Air"},
        {KRV_TEMPLATE_FFMPEG, "FFMPEG"},
        {KRV_TEMPLATE_DJV, "DJV"},
        {KRV_TEMPLATE_LIGHTWAVE, "LightWave"},
        {KRV_TEMPLATE_REDLINE, "REDLINE"},
        {KRV_TEMPLATE_ARNOLD, "Arnold"},
        {KRV_TEMPLATE_SYNCHRO, "Synchro"},
        {KRV_TEMPLATE_REDSHIFT, "Redshift"},
        {KRV_TEMPLATE_HOUDINI, "Houdini"},
        {KRV_TEMPLATE_KEYSHOT, "KeyShot"},
        {KRV_TEMPLATE_DAZ3D, "Daz3D"},
        {KRV_TEMPLATE_OCTANE, "Octane"},
        {KRV_TEMPLATE_OCTANE_BENCH, "OctaneBench"},
        {KRV_TEMPLATE_CINE_BENCH, "CineBench"},
        {KRV_TEMPLATE_UNREAL, "UnrealEngine"},
        {KRV_TEMPLATE_KATANA, "Katana"},
    };
    // Raising KRV_TEMPLATE_COUNT for a new type stops the build until the list above has a row for
    // it.
    static_assert(sizeof cases / sizeof cases[0] == KRV_TEMPLATE_COUNT, "every type is named");
    // The id comes from the constant and not from the row's position, so the rows may stand in any
    // order.
    for (const auto &c : cases)
        EXPECT_STREQ(krvCloudTemplateName(int32_t(c.id)), c.name) << c.id;
}

// Letter case is ignored but the whole display name must match, so one trailing space is enough to
// miss. A miss gives 0, which is also the id of Generic.
TEST(AppTypes, IdFromDisplayNameOnly) {
    struct Case {
        const char *name;
        // The rows use plain numbers instead of the KRV_TEMPLATE constants, so renumbering a
        // constant can't shift the expected value along with it.
        TEMPLATE_ID id;
    } cases[] = {
        {"autodesk maya", 1},
        {"AUTODESK MAYA", 1},
        {"LIGHTWAVE", 28},
        {"lightwave9", 11},
        {"Korvalin Verification", 9},
        {"unrealengine", 39},
        {"Katana", 0}, // the last type is never recognised
        {"Maya", 0},   // short names are not display names
        {"3dsmax", 0},
        {"Generic", 0},
        {"", 0},
        {nullptr, 0},
        {"Autodesk Maya ", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        EXPECT_EQ(krvCloudTemplateIdFromName(c.name), c.id);
    }
    // Every type from 1 to 39 is found again by its display name.
    for (int32_t id = 1; id < 40; ++id)
        EXPECT_EQ(krvCloudTemplateIdFromName(krvCloudTemplateName(id)), TEMPLATE_ID(id));
}

TEST(AppTypes, SupportedSet) {
    // The comparison below is exact, so each entry must be spelled as in the table, letter case
    // included. The order is free.
    const char *supported[] = {"Korvalin Verification",
                               "Autodesk Maya",
                               "Blender",
                               "3D Studio Max",
                               "Luxology Modo",
                               "Cinema 4D",
                               "LightWave",
                               "Autodesk Softimage",
                               "V-Ray Standalone",
                               "Adobe After Effects",
                               "Arnold",
                               "Maxwell Render",
                               "Synchro",
                               "Nuke",
                               "Redshift",
                               "Houdini",
                               "KeyShot",
                               "Daz3D",
                               "Octane",
                               "Terragen",
                               "UnrealEngine"};
    int count = 0;
    // The bound is one past Katana's 40 and has to grow with the table, or a new type goes
    // unchecked here.
    for (int32_t id = 0; id < 41; ++id) {
        // Building the string needs a non-null name, which ids 0 to 40 have.
        std::string name = krvCloudTemplateName(id);
        bool listed = false;
        for (const char *s : supported)
            listed = listed || name == s;
        EXPECT_EQ(krvCloudTemplateSupported(name.c_str()), listed ? 1 : 0) << name;
        count += listed;
    }
    // Each id whose name is listed adds one, so 21 means that all 21 entries were met in the
    // table. An entry matching no id would leave the count at 20.
    EXPECT_EQ(count, 21);
    EXPECT_EQ(krvCloudTemplateSupported("Vue"), 0); // has a render command table, still no session
    EXPECT_EQ(krvCloudTemplateSupported("UNREALENGINE"), 1);
    EXPECT_EQ(krvCloudTemplateSupported("unrealengine"), 1);
    // "LightWave" is supported, but a name that merely begins with it is not.
    EXPECT_EQ(krvCloudTemplateSupported("LightWave9"), 0);
    EXPECT_EQ(krvCloudTemplateSupported(""), 0);
    EXPECT_EQ(krvCloudTemplateSupported(nullptr), 0);
}
