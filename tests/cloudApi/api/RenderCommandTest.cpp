// Render command lines: a golden line for each of the 22 types from one filled
// job and part (the expected lines written by hand from the tables), the
// value forms and special fields as a table, and double quotes inside values
// checked by splitting the line as the nodes' argument parser does.
#include "api/cloudApiRenderCommand.h"

#include "KivraneCStore.h"
#include "KivraneContainer.h"
#include "KorvalinContainers.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using kivtest::Record;

namespace {

// A count, not a last id: the loop in filledPart stops before it, so the last field made is
// 0x70000 + 17 = 0x70011. The highest marker a golden line expects is P17, so a row that reads a
// higher field needs this raised first.
const uint32_t kPartFields = 18; // 0x70000 to 0x70011

// A part whose field 0x700nn holds "P" and nn in decimal.
KIV_CONTAINER *filledPart() {
    // The new container belongs to the caller. filledJob destroys it once the part has been stored
    // in the job.
    KIV_CONTAINER *part = kivContainerCreate(kPartFields, __FILE__, __LINE__);
    for (uint32_t i = 0; i < kPartFields; ++i) {
        // Each field is declared in this bare container before it gets a value. The job from
        // krvContainerCloudJob has its fields set below without that step.
        kivContainerDeclare(part, 0x70000 + i);
        // The distinct markers let a golden line show which field feeds which option. The number
        // is decimal while the ids are hexadecimal: P16 in Maya's "--gpuRenderer P16" comes from
        // field 0x70010, and P10 would be 0x7000A.
        kivContainerSetString(part, 0x70000 + i, ("P" + std::to_string(i)).c_str());
    }
    return part;
}

// A job of the type with the settings every golden line shares; the part
// goes into its TemplateOptions (after `change` had its say on the part).
KIV_CONTAINER *filledJob(TEMPLATE_ID type, const std::function<void(KIV_CONTAINER *part)> &change = nullptr) {
    // The returned job belongs to the caller; the tests hand it straight to a Record. Settings
    // made here show up in kShared, so a change to one of them must be made there too.
    KIV_CONTAINER *job = krvContainerCloudJob();
    // The type selects the template. Every other setting is the same for all types, so the golden
    // lines differ just in their template piece and their own rows.
    kivContainerSet(job, 0x10006, type);
    // Job and part use the same id numbers for different things. Here 0x70000 is the queue id and
    // 0x70005 below is the job id, while in the part these ids hold "P0" and "P5".
    kivContainerSetString(job, 0x70000, "QID-0001");
    kivContainerSetString(job, 0x70004, "shot010");
    // This reaches the line wrapped as "$APP(maya2024)", and since it is a job-wide setting it
    // stands in the golden lines of the other types as well.
    kivContainerSetString(job, 0x7002F, "maya2024");
    kivContainerSetString(job, 0x70005, "job-42");
    kivContainerSetString(job, 0x70016, "first pass");
    // Stored without a leading slash. The command adds one between the project folder variable and
    // this path, and a path that already starts with a slash gets no second one.
    kivContainerSetString(job, 0x70014, "scenes/shot.mb");
    kivContainerSetString(job, 0x70030, "1-10");
    // A start frame of 0 still gives "--startFrame 0", unlike the double in 0x800C9, whose 0 drops
    // its option.
    kivContainerSet(job, 0x0001E, 1);
    // Passed as an unsigned 32-bit value but printed as a signed one: uint32_t(-3) comes out as
    // "--endFrame -3".
    kivContainerSet(job, 0x0001F, 10);
    kivContainerSet(job, 0x10020, 1);
    // The folder itself does not appear in the expected lines, which carry $KRV(WIP_OUTPUT_DIR) in
    // its place. The same holds for the video folder 0x70036 with $KRV(WIP_VIDEO_DIR).
    kivContainerSetString(job, 0x70015, "/renders/out");
    kivContainerSetString(job, 0x7002D, "default");
    kivContainerSet(job, 0x10008, 10);
    kivContainerSetString(job, 0x70036, "/renders/video");
    kivContainerSetString(job, 0x70037, "24");
    // Printed with six decimals, so 1.5 becomes "--videoSpeed 1.500000".
    kivContainerSetDouble(job, 0x800C9, 1.5);
    // A set of bits, each with its own flag option. This bit alone gives --videoUseGpu; the value
    // 0x5000000 in a later case leaves it out and sets two others, which give --videoSkipBframe
    // and --videoSetDetails.
    kivContainerSet(job, 0x1009B, 0x2000000); // video on the GPU
    kivContainerSet(job, 0x10003, 0x100);     // random slices
    kivContainerSetString(job, 0x7000A, "artist");
    // The number is turned into a word for --compAction: 0 is remove, 1 leave, 2 after and 3
    // restart. Another value, such as 7, is printed as it is.
    kivContainerSet(job, 0x10063, 1);
    kivContainerSetString(job, 0x70017, "/projects/shot");
    KIV_CONTAINER *part = filledPart();
    // This has to run before the part is stored in the job, because the part is destroyed right
    // after that.
    if (change) change(part);
    // The job must hold the part's content on its own from here on, since the part is gone when
    // lineOf reads the job.
    kivContainerBinarySetCon(job, 0x60028, part);
    kivContainerDestroy(part, __FILE__, __LINE__);
    return job;
}

// The line, or "<none>".
std::string lineOf(KIV_CONTAINER *job) {
    // The store lives as long as this call. The returned std::string is built before it is
    // destroyed, so callers can keep the line without keeping a store.
    KivraneCStore store;
    const char *line = krvCloudRenderCommandCreate(job, &store);
    // A null pointer must not be made into a std::string, so a missing line gets a text that
    // comparisons can use and failures can print.
    return line ? line : "<none>";
}

// The job-wide part of every golden line after the template's piece.
const std::string kShared =
    R"~( --cloudQueueId QID-0001 --sceneName shot010 --appPath "$APP(maya2024)" --jobId job-42)~"
    R"~( --jobDesc "first pass" --sceneFile "$KRV(WIP_PROJECT_DIR)/scenes/shot.mb" --frameList 1-10)~"
    R"~( --startFrame 1 --endFrame 10 --stepFrame 1 --outputDir "$KRV(WIP_OUTPUT_DIR)" --pools default)~"
    R"~( --priority 10 --videoEnable --videoOutputDir $KRV(WIP_VIDEO_DIR) --videoFrameRate 24)~"
    R"~( --videoSpeed 1.500000 --videoUseGpu --randomJobslices --username artist --wolMaxNodes 0)~"
    R"~( --compAction leave --useAllCores --framePerSlice $KRV(FRAMES-PER-SLICE) --maxCpuSlices 0)~"
    R"~( --dynSliceTime 0)~";

// The arguments of a line as the nodes' parser splits it: blanks separate
// outside quotes; 2n backslashes before a quote give n and the quote opens or
// closes, 2n+1 give n and a literal quote; other backslashes are literal.
std::vector<std::string> nodeArguments(const std::string &line) {
    std::vector<std::string> arguments;
    std::string current;
    // inArgument is kept apart from the text in current, so that a quoted empty value counts as an
    // argument while a run of blanks does not. The golden lines do contain doubled blanks, and
    // these must not produce empty arguments.
    bool quoted = false, inArgument = false;
    for (size_t i = 0; i < line.size();) {
        char c = line[i];
        // A blank inside quotes fails this test and is added to the argument like any other
        // character further down.
        if (c == ' ' && !quoted) {
            if (inArgument) arguments.push_back(current);
            current.clear();
            inArgument = false;
            ++i;
            continue;
        }
        inArgument = true;
        if (c == '\\') {
            size_t run = 0;
            // The whole run of backslashes is read first, because what it means depends on the
            // character after it.
            while (i < line.size() && line[i] == '\\')
                ++run, ++i;
            // For a\b\\\"c the first run, of 1, stands before b and is kept. The second run, of 3,
            // stands before a quote: 3 / 2 = 1 backslash is added and the odd one makes the quote
            // literal, which gives a\b\"c.
            if (i < line.size() && line[i] == '"') {
                current.append(run / 2, '\\');
                // After an odd run the quote is taken here as text. After an even run i stays on
                // the quote, and the next turn of the loop lets it open or close the quoted
                // stretch.
                if (run % 2) current += '"', ++i;
            } else {
                current.append(run, '\\');
            }
            // i already stands on the next unread character, so the step at the end of the loop
            // must be skipped or that character would be lost.
            continue;
        }
        if (c == '"')
            quoted = !quoted;
        else
            current += c;
        ++i;
    }
    // The last argument has no blank after it to push it. A quote left open is not reported:
    // everything after it ends up in this one argument, which the comparisons then show as a wrong
    // value.
    if (inArgument) arguments.push_back(current);
    return arguments;
}

// The argument after the first `option`, or "<missing>".
std::string argumentAfter(const std::vector<std::string> &arguments, const std::string &option) {
    // The bound i + 1 keeps the value's index in range, so an option that ends the line counts as
    // missing. It also copes with an empty list, where size() - 1 would wrap around.
    for (size_t i = 0; i + 1 < arguments.size(); ++i)
        if (arguments[i] == option) return arguments[i + 1];
    return "<missing>";
}

} // namespace

// Compares whole lines for equality, so the order of the rows, the doubled blanks and the quotes
// all count. One field may feed several options: Maya's 0x70010 gives "--gpuRenderer P16" and, in
// lower case, "--useRenderer p16", and its 0x70001 gives both the image prefix and the tile image
// prefix.
TEST(RenderCommand, GoldenLineForEachType) {
    struct Case {
        TEMPLATE_ID type;
        const char *templatePiece;
        const char *ownRows;
    };
    // clang-format off
    const Case cases[] = {
        {1, R"~(--template "Autodesk Maya")~",
         R"~( --projectFolder "$KRV(WIP_PROJECT_DIR)" --useRenderer P0 --imagePrefix "P1$(REG_MASK)"  --tileImagePrefix P1)~"
         R"~( --imageFormat P2 --imageWidth P3 --imageHeight P4 --cameraName P5 --renderLayers P6 --renderPasses P7)~"
         R"~( --workDir "$KRV(WIP_PROJECT_DIR)" --imageFilenameFormat P9 --tileRequest  --tileImageFmtIdx 1  --tileMode grid)~"
         R"~(  --tileRegions all --tileRemove  --pixelBound "$(REG_LEFT) $(REG_RIGHT) $(REG_BOTTOM) $(REG_TOP)")~"
         R"~( --tileRenderer P11 --tileRows P12 --tileCols P13 --tileAuto P14 --useGpu --gpuRenderer P16)~"
         R"~( --useRenderer p16 --gpuPerSlice P17)~"},
        {2, "--template Blender",
         R"~( --imagePrefix "P0$(REG_MASK)"   --tileImagePrefix P0 --imageFormat P1 --renderEngine P2 --singleSlice --useGpu)~"
         R"~( --gpuPerSlice P14 --imageWidth P5 --imageHeight P6 --tileRequest --tileImageFmtIdx 1  --tileMode grid)~"
         R"~(  --tileRegions all --tileRemove --tileRenderer P8 --tileRows P9 --tileCols P10 --tileAuto P11)~"
         R"~( --gpuRenderer P12 --cpuRenderer P13)~"},
        {3, R"~(--template "3D Studio Max")~",
         R"~( --imagePrefix P0 --tileImagePrefix P0 --imageFormat P1 --imageSize P2 --cameraToUse P3 --gammaCorrection 1)~"
         R"~( --continueOnError --workPath "$KRV(WIP_PROJECT_DIR)P6" --verboseLevel P7 --imageWidth P8 --imageHeight P9)~"
         R"~( --tileRequest --tileCols 1  --tileImageFmtIdx 1  --tileMode grid  --tileRegions all --tileRemove)~"
         R"~( --tileRenderer P11 --tileRows P12 --tileAuto P13 --preRenderScript P14 --useGpu --gpuRenderer P16)~"
         R"~( --gpuPerSlice P17)~"},
        {8, R"~(--template "Adobe After Effects")~",
         R"~( --videoFilename P0 --videoExport --compName P1 --renderIndex P2 --osxUserAccount P3 --renderTemplate P4)~"
         R"~( --outputTemplate P5 --contMissing --memUsage "60 100")~"},
        {9, R"~(--template "Korvalin Verification")~",
         R"~( --procTime P0 --procMax P1 --sampleSize P2 --randomExitCode P3 --imagePrefix P5)~"},
        {14, "--template Terragen",
         R"~( --renderProfile P0 --outFilename P1 --outFormat P2 --outNumDigits P3 --imageWidth P4 --imageHeight P5)~"
         R"~( --outExFrames P6)~"},
        {16, R"~(--template "Maxwell Render")~",
         R"~( --cameraName P0 --time P1 --sampling P4 --imageFilename P2 --mxiPath "$KRV(WIP_OUTPUT_DIR)" --resolution P6)~"
         R"~( --proxyPath "$KRV(WIP_OUTPUT_DIR)" --proxyResolution P8 --cooperativeRender)~"},
        {17, R"~(--template "Cinema 4D")~",
         R"~( --imagePrefix P0  --tileImagePrefix P0 --outputFormat P1 --multiPass $KRV(WIP_MULTIPASS_DIR))~"
         R"~( --ignoreOptions P15 --useGpu --gpuRenderer redshift --gpuPerSlice 0 --gpuRenderer P4 --cpuRenderer P6)~"
         R"~( --take "P5" --gpuPerSlice P7 --imageWidth P8 --imageHeight P9 --tileRequest --tileImageFmtIdx 1)~"
         R"~(  --tileMode grid  --tileRegions all --tileRemove --tileRenderer cinema4d --tileRows P11 --tileCols P12)~"
         R"~( --tileAuto P13)~"},
        {18, R"~(--template "V-Ray Standalone")~",
         R"~( --imagePrefix P0 --configFile P1 --includePath P2 --renderEngine P3 --rtNoiseThresh P4)~"
         R"~( --rtTimeoutThresh P5 --verbose P7 --displayRGB P8 --displayLUT P9 --displayAspect P10 --imageWidth P11)~"
         R"~( --imageHeight P12 --region P13 --regionNone --showProgress P15 --imageFormat P16)~"},
        {20, "--template Vue", R"~( --imageWidth P0 --imageHeight P1)~"},
        {21, R"~(--template "Autodesk Softimage")~",
         R"~( --passToRender P0 --imageSize P1 --licProcessing --useGpu --gpuRenderer P4 --gpuPerSlice P5)~"},
        {22, R"~(--template "Luxology Modo")~",
         R"~( --imagePrefix "P0$(REG_MASK)"   --tileImagePrefix P0 --imageFormat P1 --imageSize P2 --camera P3)~"
         R"~( --renderPass P4 --renderSelected P5 --imageWidth P6 --imageHeight P7 --tileRequest --tileImageFmtIdx 1)~"
         R"~(  --tileMode grid  --tileRegions all --tileRemove --tileRenderer P9 --tileRows P10 --tileCols P11)~"
         R"~( --tileAuto P12 --turnTableType P13 --turnTableFrames P14 --turnTableFPS P15)~"},
        {23, "--template Nuke", R"~( --writeNodes P0)~"},
        {28, "--template LightWave",
         R"~( --imagePrefix P0 --imageFormat P1 --imageSize P2 --camera P3 --configFolder P4)~"
         R"~( --contentFolder "$KRV(WIP_PROJECT_DIR)" --useGpu)~"},
        {30, "--template Arnold",
         R"~( --kickDir "$KRV(WIP_PROJECT_DIR)" --pluginDir P0 --logVerbosity P1 --imageFormat P2 --sceneFile P3)~"
         R"~( --imageFilename P4)~"},
        {31, "--template Synchro",
         R"~( --imagePrefix P0 --imageFormat P1 --animationName  P2  --useGpu  --gpuPerSlice 0 --framePerSlice 5)~"},
        {32, "--template Redshift",
         R"~( --sceneFile "$KRV(WIP_PROJECT_DIR)" --imageFormat P1 --imageWidth P2 --imageHeight P3 --framePerSlice 1)~"},
        {33, "--template Houdini",
         R"~( --imagePrefix P6 --imageFormat P7 --imageWidth P4 --imageHeight P5 --driver P8 --useGpu)~"
         R"~( --gpuRenderer P10 --gpuPerSlice P11)~"},
        {34, "--template KeyShot",
         R"~( --renderMode P0 --pixelBlur P1 --rayBounces P2 --globalIllum P3 --maxSampleRenderng P4)~"
         R"~( --maxTimeRenderingMins P5 --imageWidth P8 --imageHeight P9 --imagePrefix P6 --imageFormat P7)~"
         R"~( --useGpu --gpuPerSlice 0 --antiAliasing P11 --dofQuality P12 --shadowQuality P13 --causticsQuality P14)~"
         R"~( --sharpShadows --sharperTextureFiltering --globalIlluminationCache)~"},
        {35, "--template Daz3D", R"~( --imageWidth P2 --imageHeight P3 --imagePrefix P0 --imageFormat P1 --camera P4)~"},
        {36, "--template Octane", R"~( --renderTarget P0 --imageFormat P1 --useGpu --gpuRenderer octane  --gpuPerSlice P3)~"},
        {39, "--template UnrealEngine",
         R"~( --useGpu --gpuPerSlice 1 --level P0 --levelSequence P1 --numberOfDigits P2 --frameRate P3)~"
         R"~( --imageWidth P6 --imageHeight P7 --imagePrefix P4 --imageFormat P5)~"},
    };
    // clang-format on
    for (const Case &c : cases) {
        // Adds the type to each failure message, as all cases share the one comparison below.
        SCOPED_TRACE(c.type);
        Record job(filledJob(c.type));
        // The order is fixed: the command, the template piece, the job-wide settings, then the
        // rows of the type itself.
        EXPECT_EQ(lineOf(job.c), std::string("krv --submit ") + c.templatePiece + kShared + c.ownRows);
    }
}

// Each case changes the filled job or its part in one respect and checks pieces of the line rather
// than the whole, so a case names just the options it is about.
TEST(RenderCommand, ValueFormsAndSpecialFields) {
    struct Case {
        const char *name;
        TEMPLATE_ID type;
        // Runs on the finished job, after the part has been stored, so it suits job fields.
        // Changes to the part belong in the next member, which runs before that.
        std::function<void(KIV_CONTAINER *job)> job;
        std::function<void(KIV_CONTAINER *part)> part;
        std::vector<std::string> present; // pieces the line holds, a blank on each side
        std::vector<std::string> absent;  // texts it does not hold
    };
    // The returned function runs long after this call has ended, so it captures by copy. Of value
    // it copies the pointer alone, which is enough for string literals because they last for the
    // whole program.
    auto text = [](KIV_CONTAINER_OID oid, const char *value) {
        return [=](KIV_CONTAINER *record) { kivContainerSetString(record, oid, value); };
    };
    auto number = [](KIV_CONTAINER_OID oid, uint32_t value) {
        return [=](KIV_CONTAINER *record) { kivContainerSet(record, oid, value); };
    };
    // For cases that change just one side. The job change is called without a check, and an empty
    // std::function would throw there.
    auto none = [](KIV_CONTAINER *) {};
    // clang-format off
    const Case cases[] = {
        {"scene file with a blank: a slash in front, no quotes of its own", 1,
         text(0x70014, "scenes/shot 1.mb"), none,
         {R"~(--sceneFile "$KRV(WIP_PROJECT_DIR)/scenes/shot 1.mb")~"}, {}},
        {"an absolute scene file keeps its one slash", 1, text(0x70014, "/scenes/a.mb"), none,
         {R"~(--sceneFile "$KRV(WIP_PROJECT_DIR)/scenes/a.mb")~"}, {}},
        {"an empty scene file is the project folder", 1, text(0x70014, ""), none,
         {R"~(--sceneFile "$KRV(WIP_PROJECT_DIR)/")~"}, {}},
        {"start frame 0 and a negative end frame", 1,
         [](KIV_CONTAINER *j) { kivContainerSet(j, 0x0001E, 0); kivContainerSet(j, 0x0001F, uint32_t(-3)); }, none,
         {"--startFrame 0", "--endFrame -3"}, {}},
        {"removal method 0", 1, number(0x10063, 0), none, {"--compAction remove"}, {}},
        {"removal method 2", 1, number(0x10063, 2), none, {"--compAction after"}, {}},
        {"removal method 3", 1, number(0x10063, 3), none, {"--compAction restart"}, {}},
        {"another removal method stays a number", 1, number(0x10063, 7), none, {"--compAction 7"}, {}},
        {"a double of 0 gives no piece", 1, [](KIV_CONTAINER *j) { kivContainerSetDouble(j, 0x800C9, 0); }, none,
         {}, {"--videoSpeed"}},
        {"an empty text gives no piece", 1, text(0x70030, ""), none, {}, {"--frameList"}},
        {"flag rows follow their bits", 1, number(0x1009B, 0x5000000), none,
         {"--videoSkipBframe", "--videoSetDetails"}, {"--videoUseGpu"}},
        {"extra arguments with a backslash and a quote", 1, text(0x70031, R"~(a\b"c)~"), none,
         {R"~(--extraArgs a\\b\"c)~"}, {}},
        {"extra arguments with a blank keep their closing escaped quote", 1, text(0x70031, R"~(-set a\b="c d")~"), none,
         {R"~(--extraArgs "-set a\\b=\"c d\"")~"}, {}},
        {"a Cinema 4D take with a blank in one pair of quotes", 17, none, text(0x70005, "Take 1"),
         {R"~(--take "Take 1")~"}, {R"~(""Take)~"}},
        {"LightWave <default> gives no piece", 28, none, text(0x70001, "<default>"), {}, {"--imageFormat"}},
        {"<DEFAULT> in any letter case", 28, none, text(0x70001, "<DEFAULT>"), {}, {"--imageFormat"}},
        {"Maya GPU renderer Redshift", 1, none, text(0x70010, "Redshift"),
         {"--gpuRenderer Redshift --useRenderer redshift"}, {}},
        {"Maya GPU renderer with a blank, quoted in both places", 1, none, text(0x70010, "Redshift RT"),
         {R"~(--gpuRenderer "Redshift RT" --useRenderer "redshift rt")~"}, {}},
        {"Blender without tiles loses the mask", 2, none, text(0x70007, ""),
         {R"~(--imagePrefix "P0"   --tileImagePrefix P0)~"}, {"$(REG_MASK)", "--tileRequest"}},
        {"Blender with tiles keeps it for the nodes", 2, none, none,
         {R"~(--imagePrefix "P0$(REG_MASK)"   --tileImagePrefix P0)~", "--tileRequest"}, {}},
        {"a wrapped value in a template that quotes it, with the mask removed", 1,
         none, [](KIV_CONTAINER *p) { kivContainerSetString(p, 0x70001, "my shot"); kivContainerSetString(p, 0x7000A, ""); },
         {R"~(--imagePrefix "my shot"  --tileImagePrefix "my shot")~"}, {"$(REG_MASK)"}},
        {"a part field missing from the record", 1, none,
         [](KIV_CONTAINER *p) { kivContainerClear(p, 0x70005); }, {}, {"--cameraName"}},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Record job(filledJob(c.type, c.part));
        c.job(job.c);
        // The blank added at the end lets a piece that closes the line match the search below,
        // which wants a blank on both sides.
        const std::string line = lineOf(job.c) + " ";
        // The blanks around the piece make it match whole words: "--compAction 7" would not be
        // found in "--compAction 70".
        for (const std::string &piece : c.present)
            EXPECT_NE(line.find(" " + piece + " "), std::string::npos) << piece << "\n" << line;
        // Searched without blanks around it, so that it is also found inside a longer word, as
        // with the doubled quote in ""Take.
        for (const std::string &text : c.absent)
            EXPECT_EQ(line.find(text), std::string::npos) << text << "\n" << line;
    }
}

// rfind with position 0 can match at the very start alone, so this is a test of how the line
// begins. The blank that ends the expected text makes sure the queue id is complete.
TEST(RenderCommand, ALineBeginsWithTheQuotedDisplayName) {
    Record job(filledJob(1));
    EXPECT_EQ(lineOf(job.c).rfind(R"~(krv --submit --template "Autodesk Maya" --cloudQueueId QID-0001 )~", 0),
              0u);
}

TEST(RenderCommand, NoLineWithoutTableOrPart) {
    // These types have no entry among the golden lines. The jobs are otherwise filled, part
    // included, so the type is what leaves them without a line.
    for (TEMPLATE_ID type : {0u, 4u, 37u, 40u, 99u}) {
        Record job(filledJob(type));
        EXPECT_EQ(lineOf(job.c), "<none>") << type;
    }
    Record bare(krvContainerCloudJob());
    // Type 1 does give a line when the job is filled, so the type is not the cause here.
    kivContainerSet(bare.c, 0x10006, 1);
    EXPECT_EQ(lineOf(bare.c), "<none>"); // a Maya job without part
    KivraneCStore store;
    // A null job and a null store each give a null result instead of a crash. The calls go past
    // lineOf because it passes a store of its own.
    EXPECT_EQ(krvCloudRenderCommandCreate(nullptr, &store), nullptr);
    Record job(filledJob(1));
    EXPECT_EQ(krvCloudRenderCommandCreate(job.c, nullptr), nullptr);
    EXPECT_EQ(krvCloudMayaRenderCommand(nullptr, &store), nullptr);
}

// Checks each value twice: as the escaped text on the line, and as what nodeArguments makes of it.
// The second check shows that the escaping can be undone, whichever way the value was quoted.
TEST(RenderCommand, DoubleQuotesInsideValuesReachTheNodesWhole) {
    struct Case {
        const char *name;
        TEMPLATE_ID type;
        // The id alone tells where the value goes, because the part's fields end at 0x70011 and
        // 0x70014 lies beyond them.
        KIV_CONTAINER_OID field; // of the part; 0x70014 of the job
        const char *value;
        const char *option;
        const char *piece; // as it stands on the line
    };
    // clang-format off
    const Case cases[] = {
        {"a scene file with a quote", 1, 0x70014, R"~(a"b.mb)~", "--sceneFile",
         R"~(--sceneFile "$KRV(WIP_PROJECT_DIR)/a\"b.mb")~"},
        {"a value that tries to add an option", 1, 0x70005, R"~(x" --evil "y)~", "--cameraName",
         R"~(--cameraName "x\" --evil \"y")~"},
        {"backslashes just before a quote are doubled, others stay", 1, 0x70005, R"~(a\b\"c)~", "--cameraName",
         R"~(--cameraName a\b\\\"c)~"},
        {"a quote at the end inside a quoting template", 17, 0x70005, R"~(Take")~", "--take",
         R"~(--take "Take\"")~"},
        {"a wrapped value ending in a quote inside a quoting template", 17, 0x70005, R"~(my "best")~", "--take",
         R"~(--take "my \"best\"")~"},
        {"a value without quotes stays as it is", 1, 0x70005, R"~(cam\\x)~", "--cameraName",
         R"~(--cameraName cam\\x)~"},
        // Backslashes that end a wrapped value would escape its closing quote.
        {"a wrapped value ending in a backslash", 1, 0x70005, R"~(C:\a b\)~", "--cameraName",
         R"~(--cameraName "C:\a b\\")~"},
        {"a wrapped value ending in two backslashes", 1, 0x70005, R"~(C:\a b\\)~", "--cameraName",
         R"~(--cameraName "C:\a b\\\\")~"},
        {"a value ending in a backslash inside a quoting template", 17, 0x70005, R"~(Take\)~", "--take",
         R"~(--take "Take\\")~"},
        {"a wrapped value ending in a backslash inside a quoting template", 17, 0x70005, R"~(my take\)~",
         "--take", R"~(--take "my take\\")~"},
        {"a value ending in a backslash, not wrapped, stays as it is", 1, 0x70005, R"~(C:\cams\)~",
         "--cameraName", R"~(--cameraName C:\cams\)~"},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Record job(filledJob(c.type, [&](KIV_CONTAINER *part) {
            // Runs inside filledJob, before the part is stored. A scene file is left to the line
            // after the job is built, since that field belongs to the job.
            if (c.field != 0x70014) kivContainerSetString(part, c.field, c.value);
        }));
        if (c.field == 0x70014) kivContainerSetString(job.c, c.field, c.value);
        const std::string line = lineOf(job.c);
        EXPECT_NE((line + " ").find(std::string(" ") + c.piece + " "), std::string::npos) << line;
        // The scene file gets the project folder put in front, and nodeArguments leaves the $KRV
        // variable as text, so the expected argument contains it unexpanded.
        std::string expected = c.field == 0x70014 ? std::string("$KRV(WIP_PROJECT_DIR)/") + c.value : c.value;
        const std::vector<std::string> arguments = nodeArguments(line);
        EXPECT_EQ(argumentAfter(arguments, c.option), expected) << line;
        // With its quotes left bare, the value x" --evil "y inside a wrapping pair would split
        // into x, --evil and y, and this would find y. Escaped, it stays one argument. The other
        // cases pass here as they do not contain that word.
        EXPECT_EQ(argumentAfter(arguments, "--evil"), "<missing>");
    }
}
