// The settings reply of the plug-ins: golden documents before the first login
// and after a login at the sample farm, numbers as signed 32-bit values and
// truncated credits, the reply form chosen by "templateId", status members,
// comma lists as arrays and the supported applications.
#include "plugins/appPluginSettings.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include "../AppTestData.h"
#include "../MainWindowFixture.h"
#include "session/appSessionLists.h"
#include "session/appSessionState.h"

namespace {

// Fixed folders, so that the documents do not depend on where the test runs.
class PluginSettings : public testing::Test {
  protected:
    // The folders are globals that the reply quotes, so they are saved and given fixed values.
    // Session, pools and session list are emptied as well; whatever an earlier test left there
    // would change the golden document.
    void SetUp() override {
        folders_[0] = installFolder, folders_[1] = tempFolder, folders_[2] = settingsFolder;
        installFolder = "/opt/vantorel";
        tempFolder = "/home/artist/.vantorel/tmp";
        settingsFolder = "/home/artist/.vantorel/settings";
        versionChanged = false;
        setSessionState(SessionValues());
        setRenderPoolList(nullptr, 0);
        setSessionList2(nullptr);
    }
    void TearDown() override {
        // Tests that run later in this process need the real folders back.
        installFolder = folders_[0], tempFolder = folders_[1], settingsFolder = folders_[2];
        setSessionState(SessionValues());
    }
    QString folders_[3];
};

// The reply is the request object itself with the settings and then the status added, so the
// request's own members come back to the plug-in. replyDocument reads "templateId" from that same
// object to choose the form of the text.
QByteArray settingsReply(QJsonObject request) {
    sessionSettingsJson(request, TEMPLATE_ID(request.value("templateId").toInt()));
    statusJson(request, KRV_CLOUD_STATUS_OK);
    return replyDocument(request);
}

} // namespace

TEST_F(PluginSettings, BeforeTheFirstLogin) {
    const QJsonObject request{{"request", 4}, {"templateId", 1}};
    const QByteArray reply = settingsReply(request);
    EXPECT_EQ(reply.toStdString(), kivtest::appTestData("pluginSettingsBeforeLogin.json").toStdString());
    // 74 settings, "status" and "statusId", and the request's own "request" and "templateId": 78
    // members, with none written over another.
    EXPECT_EQ(QJsonDocument::fromJson(reply).object().size(), 74 + 2 + 2);
}

TEST_F(PluginSettings, NumbersAndCredits) {
    SessionValues values;
    // Credits are cut and not rounded: 12.9 gives 12, and the 7.1 available gives 7. Each is cut
    // on its own, so the two add up to 19 and not to the total of 20.
    values.currentRenderCredits = 12.9;
    values.totalRenderCredits = 20;
    values.availableRenderCredits = 20 - 12.9;
    // One more than the largest signed 32-bit value, so it comes out as the smallest, -2147483648.
    // In the same way 0xFFFFFFFF below becomes -1, while 2147483647 just fits.
    values.wolMaxNodes = 2147483648u;
    values.maxFramesPerJob = 0xFFFFFFFF;
    values.archiveDays = 2147483647;
    // Sent as hexadecimal text and not as a number, and under two names: renderQueuePriorityMask
    // and leaseRenderQueueMax.
    values.renderQueuePriorityMask = 0x100000A;
    values.leaseType = 1;
    values.transferProtocol = 8;
    values.rootProjects = QStringList{"/projects/a", "/projects/b"};
    values.showCpuResources = false;
    setSessionState(values);
    QJsonObject reply;
    ASSERT_EQ(sessionSettingsJson(reply, 1), 1);
    const struct {
        const char *key;
        QJsonValue value;
    } cases[] = {
        {"currentRenderCredits", 12},
        {"totalRenderCredits", 20},
        {"availableRenderCredits", 7},
        {"wolMaxNodes", -2147483647 - 1},
        {"maxFramesPerJob", -1},
        {"archiveDays", 2147483647},
        {"renderQueuePriorityMask", "0x100000A"},
        {"leaseRenderQueueMax", "0x100000A"},
        {"leaseType", "RESERVED"},
        {"transferProtocol", "SYNC"},
        {"rootProjects", "/projects/a,/projects/b"},
        {"showCpuResources", false},
        {"numQueuedJobRendering", 0},
        {"cloudVersion", "5.02"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(reply.value(c.key), c.value) << c.key;
}

// Only the number 8 gives the compact form. The text "8" does not count, because toInt() on a JSON
// string gives 0.
TEST_F(PluginSettings, ReplyFormFollowsTheTemplateId) {
    const struct {
        const char *what;
        QJsonObject request;
        bool compact;
    } cases[] = {
        {"the number 8", {{"templateId", 8}}, true},
        {"the text 8", {{"templateId", "8"}}, false},
        {"another number", {{"templateId", 3}}, false},
        {"no templateId", {{"request", 4}}, false},
    };
    for (const auto &c : cases) {
        const QByteArray document = replyDocument(c.request);
        EXPECT_EQ(document, QJsonDocument(c.request).toJson(c.compact ? QJsonDocument::Compact
                                                                      : QJsonDocument::Indented))
            << c.what;
        // The indented form has line breaks and the compact one is a single line, so this tells
        // them apart without relying on the comparison above.
        EXPECT_EQ(document.contains('\n'), !c.compact) << c.what;
    }
}

TEST_F(PluginSettings, StatusMembers) {
    const struct {
        KRV_CLOUD_STATUS status;
        const char *name;
    } cases[] = {{1, "KRV_CLOUD_STATUS_OK"}, {2, "KRV_CLOUD_STATUS_ERROR"}};
    for (const auto &c : cases) {
        // An old "status" is there first, to show that it is replaced.
        QJsonObject reply{{"status", "old"}};
        ASSERT_EQ(statusJson(reply, c.status), 1);
        EXPECT_EQ(reply.value("status").toString(), c.name);
        EXPECT_EQ(reply.value("statusId").toInt(), int(c.status));
    }
}

// Items are trimmed, empty ones dropped, and repeats left out without regard to case: in "A, a ,B"
// the second item is a repeat of "A", and the first spelling stays.
TEST_F(PluginSettings, CommaListsAsArrays) {
    const struct {
        QString text;
        QStringList items;
    } cases[] = {
        {"A, a ,B", {"A", "B"}},
        {"", {}},
        {" , ,x,", {"x"}},
        {"one", {"one"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(jsonArrayFromList(c.text), QJsonArray::fromStringList(c.items)) << c.text.toStdString();
}

TEST_F(PluginSettings, SupportedApplications) {
    QStringList names;
    // The order is part of the result, since the joined text is compared; it does not follow the
    // numbers, as 17 stands before 9 and 8.
    for (int type : {1, 2, 3, 17, 9, 8, 34, 39})
        names << QString::fromUtf8(krvCloudTemplateName(type));
    EXPECT_EQ(applicationNameList(), names.join(','));
}

namespace {

class PluginSettingsLogin : public kivtest::MainWindowTest {
  protected:
    void TearDown() override {
        // The base class closes down first, so nothing of the window is still at work when the
        // folders change back.
        kivtest::MainWindowTest::TearDown();
        installFolder = folders_[0], tempFolder = folders_[1], settingsFolder = folders_[2];
    }
    // Filled when the fixture is constructed, before SetUp() and the login, so these are the
    // values to return to.
    QString folders_[3] = {installFolder, tempFolder, settingsFolder};
};

} // namespace

TEST_F(PluginSettingsLogin, AfterALoginAtTheSampleFarm) {
    ASSERT_TRUE(logInWithOneLease());
    // The session stays; the window's workers, which read the folders below
    // (the login's application profile check writes into the install folder),
    // end with it.
    window_.reset();
    // Changed only now because the login needs folders that exist; these fixed ones are merely
    // quoted in the document.
    installFolder = "/opt/vantorel";
    tempFolder = "/home/artist/.vantorel/tmp";
    settingsFolder = "/home/artist/.vantorel/settings";
    versionChanged = false;
    // An After Effects plug-in's request: a compact reply, its old user name replaced.
    const QJsonObject request{{"request", 4}, {"templateId", 8}, {"username", "someone else"}};
    const QByteArray reply = settingsReply(request);
    // The golden file ends with a line break and compact JSON does not, so one is added. The
    // indented reply in the test before the login brings its own.
    EXPECT_EQ((reply + '\n').toStdString(),
              kivtest::appTestData("pluginSettingsAfterLogin.json").toStdString());
}
