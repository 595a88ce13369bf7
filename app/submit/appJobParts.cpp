// The application parts of job records (see the header). Each application's
// plain copies are a table of request key and part field; what depends on
// switches or on other values follows the table in code.
#include "submit/appJobParts.h"

#include <QJsonValue>

#include <initializer_list>

#include "KorvalinContainers.h"
#include "api/cloudApiJobParts.h"
#include "korvalin.h"
#include "submit/appJobRecord.h"
#include "common/vantorelUtils.h"
#include "uiRecordText.h"

namespace {

constexpr uint32_t kGpuRedshift = 1, kGpuIray = 2, kGpuArnold = 10;

// A request key copied as text into a part field.
struct TextCopy {
    const char *key;
    KIV_CONTAINER_OID field;
};

// Writes one part from one request; every field takes text, switches "true".
class PartFill {
  public:
    PartFill(KIV_CONTAINER *part, const QJsonObject &request) : part_(part), request_(request) {}

    const QJsonObject &request() const { return request_; }
    QString value(const char *key) const { return jsonObjectString(request_, QLatin1String(key)); }
    bool on(const char *key) const { return jsonObjectBool(request_, QLatin1String(key)); }
    void set(KIV_CONTAINER_OID field, const QString &text) {
        kivContainerSetString(part_, field, text.toUtf8().constData());
    }
    void copy(std::initializer_list<TextCopy> rows) {
        for (const TextCopy &row : rows)
            set(row.field, value(row.key));
    }
    // The field takes the text when the switch is on.
    void when(const char *key, KIV_CONTAINER_OID field, const char *text) {
        if (on(key)) set(field, QLatin1String(text));
    }
    QString text(KIV_CONTAINER_OID field) const { return recordText(part_, field); }

  private:
    KIV_CONTAINER *part_;
    const QJsonObject &request_;
};

void markTileJob(KIV_CONTAINER *job) {
    kivContainerFlagSet2(job, KRV_CLOUD_JOB_FLAGS, KRV_JOB_FLAG_TILE);
}

void fillMaya(PartFill &part, KIV_CONTAINER *job) {
    part.copy({{"renderEngine", 0x70000},
               {"imagePrefix", 0x70001},
               {"imagePrefix", 0x70013}, // imagePrefixOrig
               {"imageFormat", 0x70002},
               {"filenameFormat", 0x70009},
               {"sceneName", 0x70012},
               {"imageWidth", 0x70003},
               {"imageHeight", 0x70004},
               {"cameraName", 0x70005}});
    part.set(0x70006, selectedRenderLayers(part.request()).join(QLatin1Char(',')));
    part.copy(
        {{"workingDir", 0x70008}, {"tileRenderer", 0x7000B}, {"tileRows", 0x7000C}, {"tileCols", 0x7000D}});
    // A prefix with "<...>" names is expanded on the nodes; the option "im" is dropped there.
    if (!placeholderNames(part.text(0x70001)).isEmpty())
        kivContainerSetString(job, KRV_CLOUD_JOB_REMOVE_OPTION_LIST, "im");
    if (part.on("tileSubmit")) {
        part.set(0x7000A, QStringLiteral("true"));
        markTileJob(job);
    }
    part.when("tileAuto", 0x7000E, "pool");
    part.when("useGpu", 0x7000F, "true");
    const QString engine = part.value("renderEngine");
    if (engine == QLatin1String("Redshift")) {
        part.set(0x70010, QLatin1String(krvGpuRendererName(kGpuRedshift)));
        part.set(0x70011, part.value("gpuPerSlice"));
    } else if (engine == QLatin1String("IRay")) {
        part.set(0x70010, QLatin1String(krvGpuRendererName(kGpuIray)));
        part.set(0x70011, QString());
    } else if (engine == QLatin1String("Arnold")) {
        part.set(0x70010, QLatin1String(krvGpuRendererName(kGpuArnold)));
        part.set(0x70011, QString());
    }
    // A tile job renders its tiles with the scene's own engine.
    if (part.on("tileSubmit")) part.set(0x7000B, engine);
}

void fillBlender(PartFill &part, KIV_CONTAINER *job) {
    part.copy({{"imagePrefix", 0x70000},
               {"imageFormat", 0x70001},
               {"renderEngine", 0x70002},
               {"renderEngine", 0x7000D}}); // CPURenderer
    part.when("bakeJob", 0x70003, "true");
    if (part.on("useGpu")) {
        const QString gpu = part.value("gpuRenderer");
        part.set(0x70004, QStringLiteral("true"));
        part.set(0x70002, gpu == QLatin1String("eevee")       ? QStringLiteral("BLENDER_EEVEE")
                          : gpu == QLatin1String("ProRender") ? QStringLiteral("RPR")
                                                              : gpu);
        part.set(0x7000C, gpu); // GPURenderer
    }
    part.set(0x70008, QStringLiteral("blender")); // tileRenderer
    part.copy({{"tileRows", 0x70009}, {"tileCols", 0x7000A}});
    if (part.on("tileSubmit")) {
        markTileJob(job);
        part.copy({{"imageWidth", 0x70005}, {"imageHeight", 0x70006}});
        part.set(0x70007, QStringLiteral("true"));
    }
    part.when("tileAuto", 0x7000B, "pool");
}

void fill3dsMax(PartFill &part, KIV_CONTAINER *job) {
    part.copy({{"workingPath", 0x70006},
               {"imagePrefix", 0x70000},
               {"imageFormat", 0x70001},
               {"imageSize", 0x70002},
               {"camera", 0x70003},
               {"verboseLevel", 0x70007},
               {"imageWidth", 0x70008},
               {"imageHeight", 0x70009}});
    part.set(0x7000B, QStringLiteral("3dsmax")); // tileRenderer
    part.copy({{"tileRows", 0x7000C}, {"gpuRenderer", 0x70010}});
    part.when("gamaCorrection", 0x70004, "true");
    part.when("continueOnError", 0x70005, "true");
    if (part.on("tileSubmit")) {
        part.set(0x7000A, QStringLiteral("true"));
        markTileJob(job);
    }
    // The nodes read 0x7000D as the automatic tiling and 0x7000E as the
    // pre-render script, whatever the part's own field names say.
    part.when("tileAuto", 0x7000D, "pool");
    part.when("maxwell", 0x7000E, "maxwell");
    if (part.on("useGpu")) {
        part.set(0x7000F, QStringLiteral("true"));
        part.set(0x70011, part.value("gpuPerSlice"));
    }
}

void fillVerification(PartFill &part, KIV_CONTAINER *) {
    part.copy({{"processingTime", 0x70000},
               {"maxProcessingTime", 0x70001},
               {"sampleSize", 0x70002},
               {"randomExitCode", 0x70003}});
}

void fillC4d(PartFill &part, KIV_CONTAINER *job) {
    part.copy({{"imagePrefix", 0x70000},
               {"take", 0x70005},
               {"imageWidth", 0x70008},
               {"imageHeight", 0x70009},
               {"imageFormat", 0x70001}});
    if (part.on("multipass")) part.set(0x70002, part.value("outputFolder"));
    part.copy({{"cpuRenderer", 0x70006}});
    if (part.on("useGpu")) {
        part.set(0x70003, QStringLiteral("true"));
        part.copy({{"gpuRenderer", 0x70004}, {"gpuPerSlice", 0x70007}});
    }
    part.copy({{"tileRows", 0x7000B}, {"tileCols", 0x7000C}});
    if (part.on("tileSubmit")) {
        part.set(0x7000A, QStringLiteral("true"));
        markTileJob(job);
    }
    part.when("tileAuto", 0x7000D, "pool");
    const QString takes = part.value("takeList");
    if (!takes.isEmpty()) {
        part.set(0x7000E, takes);
        kivContainerFlagSet2(job, KRV_CLOUD_JOB_FLAGS2, KRV_JOB_FLAG2_TAKE_LIST);
    }
}

void fillLightwave(PartFill &part, KIV_CONTAINER *) {
    part.copy(
        {{"imagePrefix", 0x70000}, {"imageFormat", 0x70001}, {"imageSize", 0x70002}, {"camera", 0x70003}});
    part.when("useGpu", 0x70005, "true");
}

void fillHoudini(PartFill &part, KIV_CONTAINER *) {
    part.copy({{"compositingNode", 0x70000},
               {"renderingNode", 0x70001},
               {"takeName", 0x70002},
               {"outputSpec", 0x70003},
               {"imageWidth", 0x70004},
               {"imageHeight", 0x70005}});
}

// The part maker, the folders a sync upload skips, and the filling, per type.
struct AppPart {
    TEMPLATE_ID type;
    KIV_CONTAINER *(*create)();
    const char *syncIgnoreDirs; // null: the job's list stays as it is
    void (*fill)(PartFill &, KIV_CONTAINER *job);
};

const AppPart kParts[] = {
    {1, krvCloudMayaJobCreate, "images,data,clips,movies", fillMaya},
    {2, krvCloudBlenderJobCreate, nullptr, fillBlender},
    {3, krvCloud3DSMAXJobCreate,
     "images,Archives,AutoBackup,Downloads,Export,Fluid Simulations,Import,Previews.RenderOutput,VideoPost",
     fill3dsMax},
    {9, krvCloudKorvaVerJobCreate, nullptr, fillVerification},
    {17, krvCloudC4DJobCreate, nullptr, fillC4d},
    {28, krvCloudLightwaveJobCreate, nullptr, fillLightwave},
    {33, krvCloudHoudiniJobCreate, nullptr, fillHoudini},
};

} // namespace

QStringList selectedRenderLayers(const QJsonObject &request) {
    const QJsonObject layers = request.value(QStringLiteral("scannerJson"))
                                   .toObject()
                                   .value(QStringLiteral("web_ui_render_layer"))
                                   .toObject()
                                   .value(QStringLiteral("render_layers"))
                                   .toObject();
    QStringList chosen;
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
        KIV_CONTAINER *made = app.create();
        if (!made) return;
        PartFill part(made, request);
        app.fill(part, job);
        kivContainerBinarySetCon(job, KRV_CLOUD_JOB_TEMPLATE_OPTIONS, made);
        kivContainerFree(made, __FILE__, __LINE__);
        return;
    }
}
