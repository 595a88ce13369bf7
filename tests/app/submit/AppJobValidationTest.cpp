// The checks of a plug-in's job request as one table of cases over a real
// project folder: required options in list order, folders and the scene path
// below the project, frame and task limits, tiles, output inside the project
// (by whole path elements), and the session's profiles, pools and queues.
// The containment rule itself has a table of its own.
#include "submit/appJobValidation.h"

#include <QDir>
#include <QJsonArray>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "KorvalinContainers.h"
#include "QtTestSupport.h"
#include "../SessionFixture.h"
#include "TestSupport.h"
#include "api/cloudApiOptionTable.h"
#include "KivraneOptions.h"

namespace {

// gtest builds a new fixture object for every test, so each one starts with its own folder tree
// and session values. SetUp arranges folders, pools, profiles and the queue mask so that
// goodRequest() passes as it stands. A test then changes a few keys and can put the resulting
// status down to that change. Changing a name here means changing it in goodRequest() too.
class JobValidation : public testing::Test {
  protected:
    void SetUp() override {
        // SetUp runs before each test, so this registration is repeated whenever several tests
        // share one process.
        kivOptionsInit(nullptr, nullptr, krvCloudOptionTableRegister);
        // Kept without a closing slash on purpose: the same folder written as "proj/" makes
        // validation shorten sceneFile to "/scenes/a.mb", while this form leaves the full path.
        project_ = QString::fromStdString(dir_.file("proj"));
        // "proj2" begins with the text "proj", so a plain prefix comparison would take its scene
        // for one inside the project. The file really exists there, so a refusal cannot come from
        // a missing file.
        for (const char *file : {"proj/scenes/a.mb", "proj2/scenes/a.mb"})
            kivtest::writeFile(dir_.file(file), "scene");
        // Output folders must exist, or the request ends with OUTPUT_PATH_NOT_FOUND before the
        // rule under test shows. "out" lies outside the project, "proj2/out" in the sibling with
        // the similar name, and "proj/renders" inside, which is accepted for Maya but refused for
        // Blender, both as outputFolder and as videoOutputDir.
        for (const char *folder : {"out", "proj/renders", "proj2/out"})
            QDir().mkpath(QString::fromStdString(dir_.file(folder)));
        loadPriorityNames(nullptr, 0); // "PRIORITY 00" to "PRIORITY 24"
        // "cpu" names no application and is accepted for types 1 and 2; "gpu" is tied to "2" and
        // so is refused for a type 1 request.
        kivtest::loadList(KRV_CLOUD_LOGIN_POOLS, {kivtest::pool("cpu", ""), kivtest::pool("gpu", "2")});
        session_.change([](SessionValues &s) {
            s.renderFarmId = "VTF";
            // Each entry pairs a profile name with its application. The request carries only the
            // name, and the application half decides which type may use it: "Blender4" passes for
            // type 2 and is refused for type 1.
            s.appProfiles = "Maya2024:Autodesk Maya,Blender4:Blender,Max:3D Studio Max";
            // Only bit 3 is set, so "PRIORITY 03" is allowed and its neighbour "PRIORITY 04" is
            // not, although both are in the loaded name list.
            s.renderQueuePriorityMask = 1u << 3;
        });
    }
    // The pool list is not a member of the fixture and would outlive it, so it is emptied here to
    // keep "cpu" and "gpu" out of later tests.
    void TearDown() override { setRenderPoolList(nullptr, 0); }

    // A request every checked application accepts as it stands.
    QJsonObject goodRequest() const {
        // Holds the keys of several applications at once, such as "driver" for Houdini, so that
        // removing one key leaves exactly that one missing. Frames 1 to 10 stay far below the task
        // limit, and the output folder is outside the project so that the Blender rule is met as
        // well.
        return QJsonObject{{"template", "app"},
                           {"appProfile", "Maya2024"},
                           {"sceneName", "shot"},
                           {"jobId", "J1"},
                           {"projectFolder", project_},
                           {"sceneFile", project_ + "/scenes/a.mb"},
                           {"startFrame", 1},
                           {"endFrame", 10},
                           {"outputFolder", QString::fromStdString(dir_.file("out"))},
                           {"pool", "cpu"},
                           {"renderQueue", "PRIORITY 03"},
                           {"imagePrefix", "img"},
                           {"imageFormat", "png"},
                           {"driver", "/out/mantra1"},
                           {"deliveryMethod", "job"},
                           {"processingTime", "10"},
                           {"maxProcessingTime", "20"}};
    }
    QString path(const char *name) const { return QString::fromStdString(dir_.file(name)); }

    // Members are destroyed in reverse order, so the session scope ends while the temporary folder
    // still exists.
    kivtest::TempDir dir_;
    kivtest::SessionScope session_;
    QString project_;
};

struct Inside {
    const char *folder;
    const char *path;
    bool inside;
    // Compared only when inside is true; an empty text there means that the path is the folder
    // itself.
    const char *rest;
};

// Both sides are compared after cleaning: "/a/b/.." becomes "/a", so "/a/c" lies in it with the
// rest "c", while "/proj/../proj2" becomes "/proj2" and falls outside "/proj". Letter case counts,
// and an empty folder or path gives false. None of these paths is created by the test, so the
// answer must not depend on what is on the disk.
TEST_F(JobValidation, PathsLieInAFolderByWholeElements) {
    const Inside cases[] = {
        {"/proj", "/proj/out", true, "out"},
        {"/proj", "/proj2/out", false, ""},
        {"/proj", "/proj", true, ""},
        {"/proj/", "/proj/out/", true, "out"},
        {"/proj", "/proj//a/./b", true, "a/b"},
        {"/proj", "/proj/../proj2", false, ""},
        {"/a/b/..", "/a/c", true, "c"},
        {"/", "/a", true, "a"},
        {"/Proj", "/proj/a", false, ""},
        {"/proj/out", "/proj", false, ""},
        {"", "/a", false, ""},
        {"/a", "", false, ""},
    };
    for (const Inside &c : cases) {
        SCOPED_TRACE(std::string(c.folder) + " | " + c.path);
        // A marker no row expects as a rest. It shows that a refusal leaves the output argument
        // alone, and that an accepted path with nothing below the folder really writes an empty
        // text.
        QString rest = QStringLiteral("untouched");
        EXPECT_EQ(pathBelowFolder(c.folder, c.path, &rest), c.inside);
        EXPECT_EQ(rest, c.inside ? QString(c.rest) : QStringLiteral("untouched"));
    }
}

struct Case {
    const char *what;
    TEMPLATE_ID type;
    // Here and in check, root is the temporary folder, not the project, so the cases write root +
    // "/proj". It comes as an argument because the lambdas capture nothing.
    std::function<void(QJsonObject &, const QString &root)> edit;
    KRV_CLOUD_STATUS status;
    // Sees the request after validation, which may have corrected values in place or, when options
    // are missing, replaced the content by the list of their names.
    std::function<void(const QJsonObject &, const QString &root)> check;
};

// insert() replaces a key that is already there, so an edit overrides goodRequest(). The JSON type
// of the value is kept and matters: "true" as a text makes no tile job, and a tile width of 1920
// as a number is refused.
void set(QJsonObject &request, const char *key, const QJsonValue &value) {
    request.insert(QLatin1String(key), value);
}

// A tile job of one 1920 x 1080 frame in rows x columns tiles.
void tiles(QJsonObject &request, const char *rows, const char *cols) {
    set(request, "tileSubmit", true);
    set(request, "endFrame", 1);
    set(request, "imageWidth", "1920");
    set(request, "imageHeight", "1080");
    set(request, "tileRows", rows);
    set(request, "tileCols", cols);
}

// The limits are tested on both sides. Frames 1 to 5000 make 5000 tasks and are refused, 4999
// pass, and two frames per slice bring 5000 frames down to 2500 tasks. For tiles, 40 x 25 = 1000
// is refused and 33 x 30 = 990 passes. 65536 x 65536 is 2^32, which would be 0 in 32 bits and slip
// under the limit, so the product has to be formed in a wider type or checked otherwise.
TEST_F(JobValidation, Cases) {
    const QString root = QString::fromStdString(dir_.path());
    // Rows without an edit or a check still need a callable, since the loop calls both
    // unconditionally and an empty std::function would throw.
    auto noEdit = [](QJsonObject &, const QString &) {};
    auto noCheck = [](const QJsonObject &, const QString &) {};
    const Case cases[] = {
        // A scene inside the project keeps its full path; only a project
        // written with its closing slash leaves the path below it.
        {"a good Maya request", 1, noEdit, KRV_CLOUD_STATUS_OK,
         [](const QJsonObject &r, const QString &root) {
             EXPECT_EQ(r["sceneFile"].toString(), root + "/proj/scenes/a.mb");
             EXPECT_EQ(r["jobId"].toString(), "J1");
         }},
        // Required options.
        {"Maya without jobId", 1, [](QJsonObject &r, const QString &) { r.remove("jobId"); },
         KRV_CLOUD_STATUS_MISSING_JSON_OPTION,
         [](const QJsonObject &r, const QString &) {
             // The whole object is compared, so this also proves that none of the request's own
             // keys remain beside the list.
             EXPECT_EQ(r, (QJsonObject{{"missingOptions", QJsonArray{"jobId"}}}));
         }},
        {"two missing keys in list order", 2,
         [](QJsonObject &r, const QString &) {
             // Removed in the opposite order to the one expected. "template" before "appProfile"
             // is not alphabetical either, so the order can only come from the option list.
             r.remove("appProfile");
             r.remove("template");
         },
         KRV_CLOUD_STATUS_MISSING_JSON_OPTION,
         [](const QJsonObject &r, const QString &) {
             EXPECT_EQ(r, (QJsonObject{{"missingOptions", QJsonArray{"template", "appProfile"}}}));
         }},
        {"Houdini needs its driver", 33, [](QJsonObject &r, const QString &) { r.remove("driver"); },
         KRV_CLOUD_STATUS_MISSING_JSON_OPTION,
         [](const QJsonObject &r, const QString &) {
             EXPECT_EQ(r["missingOptions"].toArray(), QJsonArray{"driver"});
         }},
        {"an empty jobId gets the farm id and a number", 1,
         [](QJsonObject &r, const QString &) {
             set(r, "jobId", "");
             set(r, "sceneName", "");
         },
         KRV_CLOUD_STATUS_OK,
         [](const QJsonObject &r, const QString &) {
             // The number is not fixed, so only its form is checked: the session's farm id, an
             // underscore and one to four digits.
             EXPECT_TRUE(QRegularExpression("^VTF_[0-9]{1,4}$").match(r["jobId"].toString()).hasMatch())
                 << r["jobId"].toString().toStdString();
             // A key that is present but empty does not count as missing here; it is filled in
             // instead.
             EXPECT_EQ(r["sceneName"].toString(), "default");
         }},
        // Folders and the scene.
        {"no project folder", 1,
         [](QJsonObject &r, const QString &root) { set(r, "projectFolder", root + "/none"); },
         KRV_CLOUD_STATUS_USER_PROJECT_NOT_FOUND, noCheck},
        {"no scene file", 1, [](QJsonObject &r, const QString &) { set(r, "sceneFile", ""); },
         KRV_CLOUD_STATUS_SCENE_PATH_NOT_FOUND, noCheck},
        {"a missing scene", 1,
         [](QJsonObject &r, const QString &root) { set(r, "sceneFile", root + "/proj/b.mb"); },
         KRV_CLOUD_STATUS_SCENE_PATH_NOT_FOUND, noCheck},
        {"no output folder", 1,
         [](QJsonObject &r, const QString &root) { set(r, "outputFolder", root + "/none"); },
         KRV_CLOUD_STATUS_OUTPUT_PATH_NOT_FOUND, noCheck},
        {"project with a closing slash", 1,
         [](QJsonObject &r, const QString &root) { set(r, "projectFolder", root + "/proj/"); },
         KRV_CLOUD_STATUS_OK,
         [](const QJsonObject &r, const QString &) { EXPECT_EQ(r["sceneFile"].toString(), "/scenes/a.mb"); }},
        {"a scene given below the project", 1,
         [](QJsonObject &r, const QString &) { set(r, "sceneFile", "scenes/a.mb"); }, KRV_CLOUD_STATUS_OK,
         [](const QJsonObject &r, const QString &) { EXPECT_EQ(r["sceneFile"].toString(), "/scenes/a.mb"); }},
        {"a scene given below the project with its slash", 1,
         [](QJsonObject &r, const QString &) { set(r, "sceneFile", "/scenes/a.mb"); }, KRV_CLOUD_STATUS_OK,
         [](const QJsonObject &r, const QString &) { EXPECT_EQ(r["sceneFile"].toString(), "/scenes/a.mb"); }},
        {"the project's text inside the scene path: the full path stays", 1,
         [](QJsonObject &r, const QString &root) {
             // With a root of "/tmp/t" this gives "/tmp/t/proj/copy/tmp/t/proj/a.mb". Cutting out
             // the project's text wherever it occurs would damage such a path.
             const QString scene = root + "/proj/copy" + root + "/proj/a.mb";
             // The file has to exist, or the case would end with SCENE_PATH_NOT_FOUND.
             kivtest::writeFile(scene.toStdString(), "scene");
             set(r, "sceneFile", scene);
         },
         KRV_CLOUD_STATUS_OK,
         [](const QJsonObject &r, const QString &root) {
             EXPECT_EQ(r["sceneFile"].toString(), root + "/proj/copy" + root + "/proj/a.mb");
         }},
        {"a scene that climbs out of the project", 1,
         [](QJsonObject &r, const QString &root) {
             set(r, "sceneFile", root + "/proj/../proj2/scenes/a.mb");
         },
         KRV_CLOUD_STATUS_SCENE_PATH_NOT_FOUND, noCheck},
        {"a scene below the project that climbs out to an existing file", 1,
         [](QJsonObject &r, const QString &) { set(r, "sceneFile", "../proj2/scenes/a.mb"); },
         KRV_CLOUD_STATUS_SCENE_PATH_NOT_FOUND, noCheck},
        {"a scene in a sibling folder named like the project", 1,
         [](QJsonObject &r, const QString &root) { set(r, "sceneFile", root + "/proj2/scenes/a.mb"); },
         KRV_CLOUD_STATUS_SCENE_PATH_NOT_FOUND, noCheck},
        // Frames.
        {"5000 tasks", 1, [](QJsonObject &r, const QString &) { set(r, "endFrame", 5000); },
         KRV_CLOUD_STATUS_MAX_SLICES_LIMIT_REACHED, noCheck},
        {"4999 tasks", 1, [](QJsonObject &r, const QString &) { set(r, "endFrame", 4999); },
         KRV_CLOUD_STATUS_OK, noCheck},
        {"0 frames per slice count as 1", 1,
         [](QJsonObject &r, const QString &) {
             set(r, "endFrame", 5000);
             set(r, "framePerSlice", 0);
         },
         KRV_CLOUD_STATUS_MAX_SLICES_LIMIT_REACHED, noCheck},
        {"two frames per slice halve the tasks", 1,
         [](QJsonObject &r, const QString &) {
             set(r, "endFrame", 5000);
             set(r, "framePerSlice", 2);
         },
         KRV_CLOUD_STATUS_OK, noCheck},
        {"step 0 is written back as 1", 1, [](QJsonObject &r, const QString &) { set(r, "stepFrame", 0); },
         KRV_CLOUD_STATUS_OK,
         [](const QJsonObject &r, const QString &) { EXPECT_EQ(r["stepFrame"], QJsonValue(1)); }},
        {"start after end", 1,
         [](QJsonObject &r, const QString &) {
             set(r, "startFrame", 10);
             set(r, "endFrame", 5);
         },
         KRV_CLOUD_STATUS_INVALID_FRAME_RANGE, noCheck},
        // Output inside the project.
        {"Blender output in a sibling named like the project", 2,
         [](QJsonObject &r, const QString &root) {
             set(r, "appProfile", "Blender4");
             set(r, "outputFolder", root + "/proj2/out");
         },
         KRV_CLOUD_STATUS_OK, noCheck},
        {"Blender output inside the project", 2,
         [](QJsonObject &r, const QString &root) {
             set(r, "appProfile", "Blender4");
             set(r, "outputFolder", root + "/proj/renders/");
         },
         KRV_CLOUD_STATUS_OUTPUT_FOLDER_INSIDE_PROJECT, noCheck},
        {"Blender video output inside the project", 2,
         [](QJsonObject &r, const QString &root) {
             set(r, "appProfile", "Blender4");
             set(r, "videoOutputDir", root + "/proj/renders");
         },
         KRV_CLOUD_STATUS_OUTPUT_FOLDER_INSIDE_PROJECT, noCheck},
        {"Maya output inside the project", 1,
         [](QJsonObject &r, const QString &root) { set(r, "outputFolder", root + "/proj/renders"); },
         KRV_CLOUD_STATUS_OK, noCheck},
        // Tiles.
        {"a tile job of two frames", 1,
         [](QJsonObject &r, const QString &) {
             set(r, "tileSubmit", true);
             set(r, "endFrame", 2);
         },
         KRV_CLOUD_STATUS_MAX_TILE_RENDER_FRAMES, noCheck},
        {"a tile width sent as a number", 1,
         [](QJsonObject &r, const QString &) {
             set(r, "tileSubmit", true);
             set(r, "endFrame", 1);
             set(r, "imageWidth", 1920);
             set(r, "imageHeight", "1080");
         },
         KRV_CLOUD_STATUS_INVALID_IMAGE_RESOLUTION, noCheck},
        {"1000 tiles", 1, [](QJsonObject &r, const QString &) { tiles(r, "40", "25"); },
         KRV_CLOUD_STATUS_MAX_RENDERER_TILES, noCheck},
        {"990 tiles", 1, [](QJsonObject &r, const QString &) { tiles(r, "33", "30"); }, KRV_CLOUD_STATUS_OK,
         noCheck},
        {"a tile count whose 32-bit product wraps to 0", 1,
         [](QJsonObject &r, const QString &) { tiles(r, "65536", "65536"); },
         KRV_CLOUD_STATUS_MAX_RENDERER_TILES, noCheck},
        {"tileSubmit as a text is no tile job", 1,
         [](QJsonObject &r, const QString &) { set(r, "tileSubmit", "true"); }, KRV_CLOUD_STATUS_OK, noCheck},
        // The session's lists.
        {"a profile in other letter case takes the list's spelling", 1,
         [](QJsonObject &r, const QString &) { set(r, "appProfile", "MAYA2024"); }, KRV_CLOUD_STATUS_OK,
         [](const QJsonObject &r, const QString &) { EXPECT_EQ(r["appProfile"].toString(), "Maya2024"); }},
        {"a profile of another application", 1,
         [](QJsonObject &r, const QString &) { set(r, "appProfile", "Blender4"); },
         KRV_CLOUD_STATUS_INVALID_APPLICATION_PROFILE, noCheck},
        {"a pool serving another application", 1,
         [](QJsonObject &r, const QString &) { set(r, "pool", "gpu"); }, KRV_CLOUD_STATUS_INVALID_RENDER_POOL,
         noCheck},
        {"a queue outside the mask", 1,
         [](QJsonObject &r, const QString &) { set(r, "renderQueue", "PRIORITY 04"); },
         KRV_CLOUD_STATUS_INVALID_RENDER_QUEUE, noCheck},
        {"a queue in other letter case takes the list's spelling", 1,
         [](QJsonObject &r, const QString &) { set(r, "renderQueue", "priority 03"); }, KRV_CLOUD_STATUS_OK,
         [](const QJsonObject &r, const QString &) {
             EXPECT_EQ(r["renderQueue"].toString(), "PRIORITY 03");
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh request for each row, because validation writes into the object it is given.
        QJsonObject request = goodRequest();
        c.edit(request, root);
        EXPECT_EQ(validateJobRequest(request, c.type), c.status);
        // Runs even if the status was wrong, so one broken case may report two failures; the trace
        // names the case in both.
        c.check(request, root);
    }
}

// The session's limit is exclusive, like the task limit: with 100 set, 99 frames pass and 100 are
// refused.
TEST_F(JobValidation, FrameLimitOfTheSession) {
    session_.change([](SessionValues &s) { s.maxFramesPerJob = 100; });
    const struct {
        int end;
        KRV_CLOUD_STATUS status;
    } cases[] = {{99, KRV_CLOUD_STATUS_OK}, {100, KRV_CLOUD_STATUS_MAX_FRAMES_ALLOWED}};
    for (const auto &c : cases) {
        QJsonObject request = goodRequest();
        // startFrame stays 1, so the end frame equals the number of frames.
        request["endFrame"] = c.end;
        EXPECT_EQ(validateJobRequest(request, 1), c.status) << c.end;
    }
}

// The request lacks nearly every key, has an empty jobId and names a scene that does not exist.
// Type 1 would refuse it, so status OK and an unchanged object show that these types skip both the
// checks and the filling in of defaults.
TEST_F(JobValidation, ApplicationsWithoutAnOptionListPassUnchanged) {
    for (TEMPLATE_ID type : {0u, 8u, 34u, 39u}) {
        QJsonObject request{{"sceneFile", "x"}, {"jobId", ""}};
        const QJsonObject before = request;
        EXPECT_EQ(validateJobRequest(request, type), KRV_CLOUD_STATUS_OK) << type;
        EXPECT_EQ(request, before) << type;
    }
    QJsonObject request;
    // Without a list to check against, even an empty request passes for type 1, the type that is
    // refused above for lacking a single jobId.
    EXPECT_EQ(validateJobRequestOptions(1, request, nullptr), KRV_CLOUD_STATUS_OK);
}

} // namespace
