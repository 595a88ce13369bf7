// The application type table and its lookups. Constant data only.
#include "api/cloudApiAppTypes.h"

#include <strings.h>

namespace {

// A row does not store its own id: its place in kTemplates is the id. A row inserted in the middle
// would shift every later type and make the numbers in kSupported point at other applications.
struct TemplateRow {
    const char *name;       // display name
    // Null stays inside the table, because the short-name lookup turns it into "Unknown".
    const char *shortName;  // null: none
    // Null here is handed on to the caller as it is.
    const char *extensions; // null: none
};

// clang-format off
// Indexed by TEMPLATE_ID.
const TemplateRow kTemplates[KRV_TEMPLATE_COUNT] = {
    /*  0 */ {"Generic", "Generic", nullptr},
    /*  1 */ {"Autodesk Maya", "Maya", ".ma,.mb"},
    /*  2 */ {"Blender", "Blender", ".blend"},
    /*  3 */ {"3D Studio Max", "3dsmax", ".max"},
    /*  4 */ {"Mental Ray Standalone", "MentalRay", nullptr},
    /*  5 */ {"RealFlow Mesh", "RealFlow Mesh", nullptr},
    /*  6 */ {"Elecard Converter", "Elecard", nullptr},
    /*  7 */ {"HandBrake", "Handbrake", nullptr},
    /*  8 */ {"Adobe After Effects", "AfterEffects", ".ae"},
    /*  9 */ {"Korvalin Verification", "Korvalin", nullptr},
    /* 10 */ {"Renderman for Maya", "RendermanForMaya", nullptr},
    /* 11 */ {"LightWave9", nullptr, nullptr},
    /* 12 */ {"FPrime", "Fprime", nullptr},
    /* 13 */ {"Rendition", "Rendition", nullptr},
    /* 14 */ {"Terragen", "Terragen", ".tgd"},
    /* 15 */ {"Fusion", "Fusion", nullptr},
    /* 16 */ {"Maxwell Render", "Maxwell", ".mxs"},
    /* 17 */ {"Cinema 4D", "Cinema4D", ".c4d"},
    /* 18 */ {"V-Ray Standalone", "VRay", nullptr},
    /* 19 */ {"Messiah", "Messiah", nullptr},
    /* 20 */ {"Vue", "Vue", nullptr},
    /* 21 */ {"Autodesk Softimage", "XSI", nullptr},
    /* 22 */ {"Luxology Modo", "Modo", ".lxo"},
    /* 23 */ {"Nuke", "Nuke", ".nk"},
    /* 24 */ {"RealFlow Sim", "RealFlowSim", nullptr},
    /* 25 */ {"Air", nullptr, nullptr},
    /* 26 */ {"FFMPEG", "FFMPEG", nullptr},
    /* 27 */ {"DJV", nullptr, nullptr},
    /* 28 */ {"LightWave", "LightWave", ".lw"},
    /* 29 */ {"REDLINE", "RedLine", nullptr},
    /* 30 */ {"Arnold", "Arnold", ".ass"},
    /* 31 */ {"Synchro", "Synchro", ".sp"},
    /* 32 */ {"Redshift", "Redshift", ".rs"},
    /* 33 */ {"Houdini", "Houdini", ".hip"},
    /* 34 */ {"KeyShot", "KeyShot", ".bip"},
    /* 35 */ {"Daz3D", "Daz3D", ".dsa"},
    /* 36 */ {"Octane", "Octane", ".orbx,.ocs"},
    /* 37 */ {"OctaneBench", "OctaneBench", nullptr},
    /* 38 */ {"CineBench", "CineBench", nullptr},
    /* 39 */ {"UnrealEngine", "Unreal", ".uproject"},
    /* 40 */ {"Katana", "Katana", ".katana"},
};

// The types a local plug-in may open a session for.
const TEMPLATE_ID kSupported[] = {1, 2, 3, 8, 9, 14, 16, 17, 18, 21, 22, 23, 28, 30, 31, 32, 33, 34, 35, 36, 39};
// clang-format on

const TemplateRow *row(int32_t id) {
    // Both ends are checked before the table is indexed: -1 fails the first test, 41 the second,
    // and 40 still yields the "Katana" row.
    return id >= 0 && id < int32_t(KRV_TEMPLATE_COUNT) ? &kTemplates[id] : nullptr;
}

// Neither argument is checked: the id must be a valid table index and the name not null, which
// both callers see to first. The whole display name has to match, so "blender" fits type 2 but
// "Maya" does not fit "Autodesk Maya".
bool sameName(TEMPLATE_ID id, const char *name) {
    return strcasecmp(kTemplates[id].name, name) == 0;
}

} // namespace

const char *krvCloudTemplateName(int32_t id) {
    const TemplateRow *found = row(id);
    return found ? found->name : "Unknown";
}

const char *krvCloudTemplateShortName(int32_t id) {
    const TemplateRow *found = row(id);
    // An id outside the table and a type without a short name give the same text, so 11 and 99
    // cannot be told apart here.
    return found && found->shortName ? found->shortName : "Unknown";
}

const char *krvCloudTemplateExtensions(int32_t id) {
    const TemplateRow *found = row(id);
    // Null also comes back for valid types, such as 7, so callers must test the result before
    // using it as text.
    return found ? found->extensions : nullptr;
}

TEMPLATE_ID krvCloudTemplateIdFromName(const char *name) {
    // strcasecmp must not be given a null pointer.
    if (!name) name = "";
    // Types 1 to 39; 0 ("Generic") and 40 ("Katana") are never recognised.
    // The display names differ from one another in more than letter case, so
    // the first match is the only one.
    for (TEMPLATE_ID id = 1; id < KRV_TEMPLATE_COUNT - 1; ++id) {
        if (sameName(id, name)) return id;
    }
    return 0;
}

// Compares only with the listed types, so "HandBrake" gives 0 here although
// krvCloudTemplateIdFromName finds it as 7.
int krvCloudTemplateSupported(const char *displayName) {
    if (!displayName) return 0;
    for (TEMPLATE_ID id : kSupported) {
        if (sameName(id, displayName)) return 1;
    }
    return 0;
}
