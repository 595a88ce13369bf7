// One table of application types and their two icons; a type missing from
// it shows the question mark as an application and the program logo as a
// template.
#include "common/appIcons.h"

#include <QPixmap>

#include <iterator>
#include <utility>
#include <vector>

#include "KorvalinTemplates.h"

namespace {

// One row of the table. Both paths are string literals, so a row owns nothing; application is
// filled in every row, while tmpl may be null.
struct TypeIcons {
    TEMPLATE_ID templateId;
    const char *application; // the type's small icon in lists and the tray
    const char *tmpl;        // the template's picture; null: the program logo
};

// A new type needs one row here. The row order does not matter while each type appears once; with
// a duplicate the first row would win. Types may share an image, as the two Octane entries do.
const TypeIcons kTypeIcons[] = {
    {KRV_TEMPLATE_GENERIC, ":/images/krv_splash.png", nullptr},
    {KRV_TEMPLATE_MAYA, ":/icons/maya_icon.png", ":/icons/resources/template_icon_maya.png"},
    {KRV_TEMPLATE_BLENDER, ":/icons/blender.png", ":/icons/resources/template_icon_blender.png"},
    {KRV_TEMPLATE_3DSMAX, ":/icons/3dsmax_icon", ":/icons/resources/template_icon_3dsmax.png"},
    {KRV_TEMPLATE_MENTAL_RAY, ":/icons/mray.bmp", nullptr},
    {KRV_TEMPLATE_REALFLOW_MESH, ":/icons/realflow.png", nullptr},
    {KRV_TEMPLATE_ELECARD, ":/icons/elecard.bmp", nullptr},
    {KRV_TEMPLATE_HANDBRAKE, ":/icons/handbrake.png", nullptr},
    {KRV_TEMPLATE_AFTER_EFFECTS, ":/icons/Adobe After Effects.png", ":/icons/resources/template_icon_ae.png"},
    {KRV_TEMPLATE_VERIFICATION, ":/images/krv_splash.png", nullptr},
    {KRV_TEMPLATE_RENDERMAN_FOR_MAYA, ":/icons/renderman.bmp", nullptr},
    {KRV_TEMPLATE_LIGHTWAVE9, ":/icons/lightwave.png", nullptr},
    {KRV_TEMPLATE_FPRIME, ":/icons/fprime.bmp", nullptr},
    {KRV_TEMPLATE_RENDITION, ":/icons/rendition.bmp", nullptr},
    {KRV_TEMPLATE_TERRAGEN, ":/icons/tg4.jpg", nullptr},
    {KRV_TEMPLATE_FUSION, ":/icons/fusion5.bmp", nullptr},
    {KRV_TEMPLATE_MAXWELL, ":/icons/maxwell.png", nullptr},
    {KRV_TEMPLATE_CINEMA4D, ":/icons/c4d.png", ":/icons/resources/template_icon_c4d.png"},
    {KRV_TEMPLATE_VRAY, ":/icons/v-ray.jpg", nullptr},
    {KRV_TEMPLATE_MESSIAH, ":/icons/messiah.bmp", nullptr},
    {KRV_TEMPLATE_VUE, ":/icons/vue.png", nullptr},
    {KRV_TEMPLATE_SOFTIMAGE, ":/icons/xsi_icon.png", nullptr},
    {KRV_TEMPLATE_MODO, ":/icons/modo-icon.png", nullptr},
    {KRV_TEMPLATE_NUKE, ":/icons/nuke.png", nullptr},
    {KRV_TEMPLATE_REALFLOW_SIM, ":/icons/realflow.png", nullptr},
    {KRV_TEMPLATE_AIR, ":/icons/air.bmp", nullptr},
    {KRV_TEMPLATE_FFMPEG, ":/icons/ffmpeg.bmp", nullptr},
    {KRV_TEMPLATE_DJV, ":/icons/djv.bmp", nullptr},
    {KRV_TEMPLATE_LIGHTWAVE, ":/icons/lightwave.png", ":/icons/resources/template_icon_lightwave.png"},
    {KRV_TEMPLATE_REDLINE, ":/icons/red_cinema.png", nullptr},
    {KRV_TEMPLATE_ARNOLD, ":/icons/arnold.png", nullptr},
    {KRV_TEMPLATE_SYNCHRO, ":/icons/synchro-logo.png", nullptr},
    {KRV_TEMPLATE_REDSHIFT, ":/icons/redshift-logo.png", nullptr},
    {KRV_TEMPLATE_HOUDINI, ":/icons/houdini_icon.png", ":/icons/resources/template_icon_houdini.png"},
    {KRV_TEMPLATE_KEYSHOT, ":/icons/keyshot_logo.png", ":/icons/resources/template_icon_keyshot.png"},
    {KRV_TEMPLATE_DAZ3D, ":/icons/daz3d_icon.png", nullptr},
    {KRV_TEMPLATE_OCTANE, ":/icons/otoy-logo.png", nullptr},
    {KRV_TEMPLATE_OCTANE_BENCH, ":/icons/otoy-logo.png", nullptr},
    {KRV_TEMPLATE_CINE_BENCH, ":/icons/c4d.png", nullptr},
    {KRV_TEMPLATE_UNREAL, ":/icons/unreal.png", ":/icons/resources/unreal.png"},
};

const TypeIcons *typeIcons(long long templateId) {
    // A linear search. The result points into the static table, so it stays valid for the whole
    // run and must not be freed; null means the type has no row.
    for (const TypeIcons &entry : kTypeIcons) {
        if (entry.templateId == templateId) {
            return &entry;
        }
    }
    return nullptr;
}

// Only ever appended to; GUI thread only. A type whose image is missing
// keeps its null icon.
QIcon cachedIcon(std::vector<std::pair<long long, QIcon>> &cache, long long key, QIcon (*make)(long long)) {
    // The key alone is compared, so each cache must hold icons from one make function.
    for (const auto &entry : cache) {
        if (entry.first == key) {
            return entry.second;
        }
    }
    // make is a plain function pointer, so the lambdas passed in cannot capture anything and get
    // the type through key.
    cache.emplace_back(key, make(key));
    return cache.back().second;
}

} // namespace

QIcon gpuRendererIcon(int renderer) {
    static const char *const paths[] = {
        ":/icons/gpu-icon.png",      ":/icons/redshift-logo.png", ":/icons/gpu-iray.png",
        ":/icons/gpu-otoy.png",      ":/icons/gpu-amd.png",       ":/icons/blender.png",
        ":/icons/gpu-furryball.png", ":/icons/gpu-thea.png",
    };
    // The bound follows the array, so adding a path extends the accepted range. Code 5 gives
    // blender.png; -1 and 8 give an empty icon.
    if (renderer < 0 || renderer >= static_cast<int>(std::size(paths))) {
        return QIcon();
    }
    return QIcon(QString::fromLatin1(paths[renderer]));
}

QString applicationIconPath(int templateId) {
    const TypeIcons *entry = typeIcons(templateId);
    // Only the row can be missing here, since application is never null in the table.
    return QString::fromLatin1(entry != nullptr ? entry->application : ":/icons/question.png");
}

QIcon applicationIcon(int templateId) {
    // Separate from the cache in templateIcon, because a type can have a different image in each;
    // a shared cache would return whichever was made first.
    static std::vector<std::pair<long long, QIcon>> cache;
    return cachedIcon(cache, templateId, [](long long key) {
        // The inner icon reads the file and is reduced at once to a pixmap of at most 16 x 16, so
        // the cached icon keeps just that small image. The cast back to int loses nothing, because
        // key came from an int.
        return QIcon(QIcon(applicationIconPath(int(key))).pixmap(16, 16, QIcon::Normal, QIcon::Off));
    });
}

QIcon templateIcon(TEMPLATE_ID templateId) {
    // Made once per type: the job tables ask for it in every cell they paint
    // or measure, and a new icon reads its image file again.
    static std::vector<std::pair<long long, QIcon>> cache;
    return cachedIcon(cache, templateId, [](long long key) {
        const TypeIcons *entry = typeIcons(key);
        // Two cases end at the logo: a type without a row, and a row with a null tmpl. Nuke, for
        // example, has nuke.png as its application icon and the logo as its template icon.
        const char *path = entry != nullptr && entry->tmpl != nullptr
                               ? entry->tmpl
                               : ":/icons/resources/vantorel_logo_128x128.png";
        return QIcon(QString::fromLatin1(path));
    });
}
