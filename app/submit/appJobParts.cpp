// The application parts of job records (see the header). Each application's
// plain copies are a table of request key and part field; what depends on
// switches or on other values follows the table in code.
#include "submit/appJobParts.h"

#include <QJsonValue>

#include <initializer_list>

#include "KorvalinFields.h"
#include "api/cloudApiJobParts.h"
#include "korvalin.h"
#include "submit/appJobRecord.h"
#include "common/appTexts.h"
#include "uiRecordText.h"

namespace {

// Only fillMaya uses these: it picks one by the request's engine name and stores the text
// krvGpuRendererName returns for it, so the values must agree with that function's numbering.
constexpr uint32_t kGpuRedshift = 1, kGpuIray = 2, kGpuArnold = 10;

// A request key copied as text into a part field.
struct TextCopy {
    const char *key;
    // The id must belong to the kind of part being filled, since the copy itself does not check
    // it.
    KIV_CONTAINER_OID field;
};

// Writes one part from one request; every field takes text, switches "true".
class PartFill {
  public:
    // Keeps a pointer and a reference, so the part and the request must both outlive this object;
    // buildApplicationJobPart makes one on the stack for a single fill call.
    PartFill(KIV_CONTAINER *part, const QJsonObject &request) : part_(part), request_(request) {}

    const QJsonObject &request() const { return request_; }
    // Empty when the key is absent or its value is not a JSON string. A width sent as the number
    // 1920 therefore reads as empty, while "1920" is copied.
    QString value(const char *key) const { return jsonObjectString(request_, QLatin1String(key)); }
    // Only a JSON true counts; the text "true" or the number 1 reads as off.
    bool on(const char *key) const { return jsonObjectBool(request_, QLatin1String(key)); }
    void set(KIV_CONTAINER_OID field, const QString &text) {
        kivContainerSetString(part_, field, text.toUtf8().constData());
    }
    // Writes the rows in order, also when the request has no such key, in which case the field
    // gets empty text. One key may feed several fields. A copy placed after a set of the same
    // field overwrites it, so special cases must follow the table.
    void copy(std::initializer_list<TextCopy> rows) {
        for (const TextCopy &row : rows)
            set(row.field, value(row.key));
    }
    // The field takes the text when the switch is on.
    void when(const char *key, KIV_CONTAINER_OID field, const char *text) {
        // Unlike copy, this leaves the field untouched when the switch is off.
        if (on(key)) set(field, QLatin1String(text));
    }
    // Reads back what the part holds now, so it is only useful after the field has been written.
    QString text(KIV_CONTAINER_OID field) const { return recordText(part_, field); }

  private:
    KIV_CONTAINER *part_;
    const QJsonObject &request_;
};

// The bit goes on the job, not on the part: buildCloudJobFromRequest tests it once the part is
// built, then zeroes the delivery method and clears the local output folder.
void markTileJob(KIV_CONTAINER *job) {
    kivContainerFlagSet2(job, KRV_CLOUD_JOB_FLAGS, KRV_JOB_FLAG_TILE);
}

void fillMaya(PartFill &part, KIV_CONTAINER *job) {
    part.copy({{"renderEngine", KRV_MAYA_JOB_RENDER_ENGINE},
               {"imagePrefix", KRV_MAYA_JOB_IMAGE_PREFIX},
               {"imagePrefix", KRV_MAYA_JOB_IMAGE_PREFIX_ORIG},
               {"imageFormat", KRV_MAYA_JOB_IMAGE_FORMAT},
               {"filenameFormat", KRV_MAYA_JOB_FILENAME_FORMAT},
               {"sceneName", KRV_MAYA_JOB_SCENE_NAME},
               {"imageWidth", KRV_MAYA_JOB_IMAGE_WIDTH},
               {"imageHeight", KRV_MAYA_JOB_IMAGE_HEIGHT},
               {"cameraName", KRV_MAYA_JOB_CAMERA_NAME}});
    // The chosen layer names in key order, joined by commas: with "beauty" at 1, "shadow" at 0 and
    // "zdepth" at 1 the field holds "beauty,zdepth". With none chosen it holds empty text.
    part.set(KRV_MAYA_JOB_RENDER_LAYERS, selectedRenderLayers(part.request()).join(QLatin1Char(',')));
    part.copy({{"workingDir", KRV_MAYA_JOB_WORKING_DIR},
               {"tileRenderer", KRV_MAYA_JOB_TILE_RENDERER},
               {"tileRows", KRV_MAYA_JOB_TILE_ROWS},
               {"tileCols", KRV_MAYA_JOB_TILE_COLS}});
    // A prefix with "<...>" names is expanded on the nodes; the option "im" is dropped there.
    if (!placeholderNames(part.text(KRV_MAYA_JOB_IMAGE_PREFIX)).isEmpty())
        kivContainerSetString(job, KRV_CLOUD_JOB_REMOVE_OPTION_LIST, "im");
    if (part.on("tileSubmit")) {
        part.set(KRV_MAYA_JOB_TILE_REQUEST, QStringLiteral("true"));
        markTileJob(job);
    }
    part.when("tileAuto", KRV_MAYA_JOB_TILE_AUTO, "pool");
    part.when("useGpu", KRV_MAYA_JOB_USE_GPU, "true");
    // The comparison is exact, case included. Any other engine name leaves the GPU renderer and
    // per-slice fields as the part maker set them.
    const QString engine = part.value("renderEngine");
    if (engine == QLatin1String("Redshift")) {
        part.set(KRV_MAYA_JOB_GPU_RENDERER, QLatin1String(krvGpuRendererName(kGpuRedshift)));
        // Only Redshift takes the per-slice count from the request; the two branches below store
        // empty text, even if the request carries a count.
        part.set(KRV_MAYA_JOB_GPU_PER_SLICE, part.value("gpuPerSlice"));
    } else if (engine == QLatin1String("IRay")) {
        part.set(KRV_MAYA_JOB_GPU_RENDERER, QLatin1String(krvGpuRendererName(kGpuIray)));
        part.set(KRV_MAYA_JOB_GPU_PER_SLICE, QString());
    } else if (engine == QLatin1String("Arnold")) {
        part.set(KRV_MAYA_JOB_GPU_RENDERER, QLatin1String(krvGpuRendererName(kGpuArnold)));
        part.set(KRV_MAYA_JOB_GPU_PER_SLICE, QString());
    }
    // A tile job renders its tiles with the scene's own engine.
    if (part.on("tileSubmit")) part.set(KRV_MAYA_JOB_TILE_RENDERER, engine);
}

void fillBlender(PartFill &part, KIV_CONTAINER *job) {
    // The engine is stored twice on purpose of the GPU case below: that case replaces the render
    // engine field, while the CPU renderer field keeps the name the request gave.
    part.copy({{"imagePrefix", KRV_BLENDER_JOB_IMAGE_PREFIX},
               {"imageFormat", KRV_BLENDER_JOB_IMAGE_FORMAT},
               {"renderEngine", KRV_BLENDER_JOB_RENDER_ENGINE},
               {"renderEngine", KRV_BLENDER_JOB_CPU_RENDERER}});
    part.when("bakeJob", KRV_BLENDER_JOB_IS_BAKE_JOB, "true");
    if (part.on("useGpu")) {
        const QString gpu = part.value("gpuRenderer");
        part.set(KRV_BLENDER_JOB_USE_GPU, QStringLiteral("true"));
        // Translates two names and passes any other text on unchanged, the empty one included:
        // "eevee" becomes "BLENDER_EEVEE" and "ProRender" becomes "RPR". The GPU renderer field
        // set next keeps the request's own spelling.
        part.set(KRV_BLENDER_JOB_RENDER_ENGINE, gpu == QLatin1String("eevee")
                                                    ? QStringLiteral("BLENDER_EEVEE")
                                                : gpu == QLatin1String("ProRender") ? QStringLiteral("RPR")
                                                                                    : gpu);
        part.set(KRV_BLENDER_JOB_GPU_RENDERER, gpu);
    }
    part.set(KRV_BLENDER_JOB_TILE_RENDERER, QStringLiteral("blender"));
    // Rows and columns are stored whether or not this is a tile job; the image size and the submit
    // switch are stored only for one.
    part.copy({{"tileRows", KRV_BLENDER_JOB_TILE_ROWS}, {"tileCols", KRV_BLENDER_JOB_TILE_COLS}});
    if (part.on("tileSubmit")) {
        markTileJob(job);
        part.copy(
            {{"imageWidth", KRV_BLENDER_JOB_IMAGE_WIDTH}, {"imageHeight", KRV_BLENDER_JOB_IMAGE_HEIGHT}});
        part.set(KRV_BLENDER_JOB_TILE_SUBMIT, QStringLiteral("true"));
    }
    part.when("tileAuto", KRV_BLENDER_JOB_TILE_AUTO, "pool");
}

void fill3dsMax(PartFill &part, KIV_CONTAINER *job) {
    part.copy({{"workingPath", KRV_3DSMAX_JOB_WORKING_PATH},
               {"imagePrefix", KRV_3DSMAX_JOB_IMAGE_PREFIX},
               {"imageFormat", KRV_3DSMAX_JOB_IMAGE_FORMAT},
               {"imageSize", KRV_3DSMAX_JOB_IMAGE_SIZE},
               {"camera", KRV_3DSMAX_JOB_CAMERA},
               {"verboseLevel", KRV_3DSMAX_JOB_VERBOSE_LEVEL},
               {"imageWidth", KRV_3DSMAX_JOB_IMAGE_WIDTH},
               {"imageHeight", KRV_3DSMAX_JOB_IMAGE_HEIGHT}});
    part.set(KRV_3DSMAX_JOB_TILE_RENDERER, QStringLiteral("3dsmax"));
    // "tileCols" is left out of this copy because that column field carries the automatic tiling
    // set further down. The GPU renderer is copied even when "useGpu" is off.
    part.copy({{"tileRows", KRV_3DSMAX_JOB_TILE_ROWS}, {"gpuRenderer", KRV_3DSMAX_JOB_GPU_RENDERER}});
    part.when("gamaCorrection", KRV_3DSMAX_JOB_GAMA_CORRECTION, "true");
    part.when("continueOnError", KRV_3DSMAX_JOB_CONTINUE_ON_ERROR, "true");
    if (part.on("tileSubmit")) {
        part.set(KRV_3DSMAX_JOB_TILE_SUBMIT, QStringLiteral("true"));
        markTileJob(job);
    }
    // The nodes read KRV_3DSMAX_JOB_TILE_COLS as the automatic tiling and KRV_3DSMAX_JOB_TILE_AUTO as the
    // pre-render script, whatever the part's own field names say.
    part.when("tileAuto", KRV_3DSMAX_JOB_TILE_COLS, "pool");
    // This goes to the field that the nodes read as the pre-render script, so the "tileAuto"
    // switch must not be written here.
    part.when("maxwell", KRV_3DSMAX_JOB_TILE_AUTO, "maxwell");
    if (part.on("useGpu")) {
        part.set(KRV_3DSMAX_JOB_USE_GPU, QStringLiteral("true"));
        part.set(KRV_3DSMAX_JOB_GPU_PER_SLICE, part.value("gpuPerSlice"));
    }
}

// The job goes unused, but the parameter stays so that the function fits the fill pointer in
// AppPart.
void fillVerification(PartFill &part, KIV_CONTAINER *) {
    part.copy({{"processingTime", KRV_KRV_JOB_PROCESSING_TIME},
               {"maxProcessingTime", KRV_KRV_JOB_MAX_PROCESSING_TIME},
               {"sampleSize", KRV_KRV_JOB_SAMPLE_SIZE},
               {"randomExitCode", KRV_KRV_JOB_RANDOM_EXIT_CODE}});
}

void fillC4d(PartFill &part, KIV_CONTAINER *job) {
    part.copy({{"imagePrefix", KRV_C4D_JOB_IMAGE_PREFIX},
               {"take", KRV_C4D_JOB_TAKE},
               {"imageWidth", KRV_C4D_JOB_IMAGE_WIDTH},
               {"imageHeight", KRV_C4D_JOB_IMAGE_HEIGHT},
               {"imageFormat", KRV_C4D_JOB_IMAGE_FORMAT}});
    // This field takes the output folder rather than "true", and stays unset when the switch is
    // off.
    if (part.on("multipass")) part.set(KRV_C4D_JOB_MULTI_PASS, part.value("outputFolder"));
    part.copy({{"cpuRenderer", KRV_C4D_JOB_CPU_RENDERER}});
    if (part.on("useGpu")) {
        part.set(KRV_C4D_JOB_USE_GPU, QStringLiteral("true"));
        part.copy({{"gpuRenderer", KRV_C4D_JOB_GPU_RENDERER}, {"gpuPerSlice", KRV_C4D_JOB_GPU_PER_SLICE}});
    }
    part.copy({{"tileRows", KRV_C4D_JOB_TILE_ROWS}, {"tileCols", KRV_C4D_JOB_TILE_COLS}});
    if (part.on("tileSubmit")) {
        part.set(KRV_C4D_JOB_TILE_SUBMIT, QStringLiteral("true"));
        markTileJob(job);
    }
    part.when("tileAuto", KRV_C4D_JOB_TILE_AUTO, "pool");
    // The list and its flag on the job are set together or not at all; the single "take" above is
    // copied in either case.
    const QString takes = part.value("takeList");
    if (!takes.isEmpty()) {
        part.set(KRV_C4D_JOB_TAKE_LIST, takes);
        kivContainerFlagSet2(job, KRV_CLOUD_JOB_FLAGS2, KRV_JOB_FLAG2_TAKE_LIST);
    }
}

void fillLightwave(PartFill &part, KIV_CONTAINER *) {
    part.copy({{"imagePrefix", KRV_LIGHTWAVE_JOB_IMAGE_PREFIX},
               {"imageFormat", KRV_LIGHTWAVE_JOB_IMAGE_FORMAT},
               {"imageSize", KRV_LIGHTWAVE_JOB_IMAGE_SIZE},
               {"camera", KRV_LIGHTWAVE_JOB_CAMERA}});
    part.when("useGpu", KRV_LIGHTWAVE_JOB_USE_GPU, "true");
}

void fillHoudini(PartFill &part, KIV_CONTAINER *) {
    part.copy({{"compositingNode", KRV_HOUDINI_JOB_COMPOSITING_NODE},
               {"renderingNode", KRV_HOUDINI_JOB_RENDERING_NODE},
               {"takeName", KRV_HOUDINI_JOB_TAKE_NAME},
               {"outputSpec", KRV_HOUDINI_JOB_OUTPUT_SPEC},
               {"imageWidth", KRV_HOUDINI_JOB_IMAGE_WIDTH},
               {"imageHeight", KRV_HOUDINI_JOB_IMAGE_HEIGHT}});
}

// The part maker, the folders a sync upload skips, and the filling, per type.
struct AppPart {
    TEMPLATE_ID type;
    // Gives a new part that buildApplicationJobPart must free, or null, in which case no part is
    // stored.
    KIV_CONTAINER *(*create)();
    const char *syncIgnoreDirs; // null: the job's list stays as it is
    // Gets the job as well, for the settings that live there: the tile bit, the take list bit and
    // Maya's removed options.
    void (*fill)(PartFill &, KIV_CONTAINER *job);
};

// The lookup takes the first row whose type matches, so each type needs a single row. A new
// application needs its fill function and a row here.
const AppPart kParts[] = {
    {KRV_TEMPLATE_MAYA, krvCloudMayaJobCreate, "images,data,clips,movies", fillMaya},
    {KRV_TEMPLATE_BLENDER, krvCloudBlenderJobCreate, nullptr, fillBlender},
    {KRV_TEMPLATE_3DSMAX, krvCloud3DSMAXJobCreate,
     "images,Archives,AutoBackup,Downloads,Export,Fluid Simulations,Import,Previews.RenderOutput,VideoPost",
     fill3dsMax},
    {KRV_TEMPLATE_VERIFICATION, krvCloudKorvaVerJobCreate, nullptr, fillVerification},
    {KRV_TEMPLATE_CINEMA4D, krvCloudC4DJobCreate, nullptr, fillC4d},
    {KRV_TEMPLATE_LIGHTWAVE, krvCloudLightwaveJobCreate, nullptr, fillLightwave},
    {KRV_TEMPLATE_HOUDINI, krvCloudHoudiniJobCreate, nullptr, fillHoudini},
};

} // namespace

QStringList selectedRenderLayers(const QJsonObject &request) {
    // toObject gives an empty object for a missing or mistyped level, so the chain needs no checks
    // and the loop below simply does not run.
    const QJsonObject layers = request.value(QStringLiteral("scannerJson"))
                                   .toObject()
                                   .value(QStringLiteral("web_ui_render_layer"))
                                   .toObject()
                                   .value(QStringLiteral("render_layers"))
                                   .toObject();
    QStringList chosen;
    // A layer counts only if jsonObjectInt gives non-zero: 1 is chosen, while 0, 1.5, "1" and true
    // all read as 0 and are passed over.
    for (auto layer = layers.begin(); layer != layers.end(); ++layer)
        if (jsonObjectInt(layer.value().toObject(), QStringLiteral("current_value")) != 0)
            chosen << layer.key();
    return chosen;
}

void buildApplicationJobPart(TEMPLATE_ID templateId, const QJsonObject &request, KIV_CONTAINER *job) {
    if (!job) return;
    for (const AppPart &app : kParts) {
        if (app.type != templateId) continue;
        if (app.syncIgnoreDirs)
            kivContainerSetString(job, KRV_CLOUD_JOB_SYNC_IGNORE_DIR_LIST, app.syncIgnoreDirs);
        // The ignored folders are already on the job here, so they stay set even if no part can be
        // made.
        KIV_CONTAINER *made = app.create();
        if (!made) return;
        PartFill part(made, request);
        app.fill(part, job);
        // Must come after the fill, because the job takes its own copy of the part as it stands
        // now. That copy is also why the part is freed right after.
        kivContainerBinarySetCon(job, KRV_CLOUD_JOB_TEMPLATE_OPTIONS, made);
        kivContainerFree(made, __FILE__, __LINE__);
        return;
    }
}
