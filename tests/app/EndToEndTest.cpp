// The main road of the client through the sample farm, end to end: the
// client's main window logged in to the farm (which is also its file server
// and project store, and renders what it accepts), driven by a plug-in on the
// local request port as an application's plug-in drives it. The job travels
// from the form to the farm, its project uploads, the farm renders it, its
// slices move through their states in the job queue and slice windows, and
// its frames arrive in the output folder; a second job of the same project
// uploads nothing new. Each run is a process of its own (the client library's
// threads and job pollers live for the process); every wait is bounded, and
// the clock runs fast only while the farm renders.
#include <QAbstractItemModel>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "CTableViewModel.h"
#include "FarmProjectStore.h"
#include "FileServerFixture.h"
#include "KivraneContainer.h"
#include "KivraneProcess.h"
#include "KorvalinContainers.h"
#include "MainWindowFixture.h"
#include "PacketFileServer.h"
#include "PluginTestClient.h"
#include "QtTestSupport.h"
#include "SampleFarm.h"
#include "SampleRender.h"
#include "TestTls.h"
#include "cloudApi.h"
#include "cloudApiUtil.h"
#include "forms/jobFormGeneric.h"
#include "korvalin.h"
#include "shell/appTransfer.h"
#include "views/DialogJobQueue.h"
#include "views/DialogJobSliceQueue.h"

namespace {

using kivtest::SampleRender;

// Every text a table model shows in the row whose first cell is `first`; empty when there is no such row.
QStringList rowTexts(QAbstractItemModel *model, const QString &first) {
    QStringList texts;
    for (int row = 0; model && row < model->rowCount(); ++row) {
        if (model->index(row, 0).data().toString() != first) continue;
        for (int column = 0; column < model->columnCount(); ++column)
            texts << model->index(row, column).data().toString();
    }
    return texts;
}

// The states a row of the job queue or slice window shows, in the order the
// farm moves them on. A window refreshes every few seconds of the clock, and
// on a loaded machine its list may come a whole render late, so a row may
// skip states or lag behind; it never shows one off its path or out of order.
const QStringList kJobPath{"Queued", "Rendering", "Completed"};
const QStringList kFramePath{"Queued",           "Rendering",       "Ready for download",
                             "Download pending", "Downloading ...", "Download complete"};
const QStringList kFailedPath{"Queued", "Rendering", "Error"};
const QStringList kHeldPath{"On Hold",          "Rendering",       "Ready for download",
                            "Download pending", "Downloading ...", "Download complete"};

// Adds the state among `cells` (the first cell that is one of `states`) to
// `passed` when it is not the last one there.
void notePassed(const QStringList &cells, const QStringList &states, QStringList &passed) {
    for (const QString &cell : cells) {
        if (!states.contains(cell)) continue;
        if (passed.isEmpty() || passed.back() != cell) passed << cell;
        return;
    }
}

// True when `passed` went along `path` in order, without a state off it.
bool inOrder(const QStringList &passed, const QStringList &path) {
    int at = -1;
    for (const QString &state : passed) {
        const int next = path.indexOf(state);
        if (next <= at) return false;
        at = next;
    }
    return true;
}

// The job states the client sent the farm for the queue id (255), in order.
std::vector<uint32_t> statesSent(const kivtest::FarmTestServer &server, const std::string &qid) {
    std::vector<uint32_t> states;
    for (const kivtest::FarmFrame &frame : server.requests()) {
        if (frame.type != KORVALIN_MSG_TYPE_CLOUD_CHANGE_JOB_STATE) continue;
        kivtest::Record sent(kivtest::farmRequestRecord(frame));
        if (kivtest::textOf(sent.c, KRV_CLOUD_REQUEST_TEXT) == qid)
            states.push_back(KIV_CONTAINER_GET_UINT(sent.c, KRV_CLOUD_REQUEST_OPTION));
    }
    return states;
}

// True once the client told the farm that the job entered the render queue (9).
// Stops the farm's server as it goes: made after the farm's parts that its
// answers call, so that no answer runs while they are destroyed.
struct ServerStopsFirst {
    kivtest::FarmTestServer &server;
    ~ServerStopsFirst() { server.stop(); }
};

// The farm's id of an accepted job other than `qid`, or nothing yet.
std::string otherAcceptedJob(const kivtest::SampleRender &render, const std::string &qid) {
    for (const auto &accepted : render.accepted())
        if (accepted.first != qid) return accepted.first;
    return {};
}

bool queuedForRender(const kivtest::FarmTestServer &server, const std::string &qid) {
    const std::vector<uint32_t> states = statesSent(server, qid);
    return !states.empty() && states.back() == 9;
}

// The project bytes the file server received, by the upload's source.
std::map<std::string, std::string> uploads(const kivtest::FileServer &files,
                                           const kivtest::PacketFileServer &packets) {
    std::map<std::string, std::string> sent;
    for (const kivtest::UdmRegistered &transfer : files.registered())
        if (!transfer.download) sent[transfer.source] += packets.uploaded(transfer.udmId);
    return sent;
}

// How many uploads the file server registered after the first `from` registrations.
size_t uploadsSince(const kivtest::FileServer &files, size_t from) {
    size_t count = 0;
    const std::vector<kivtest::UdmRegistered> registered = files.registered();
    for (size_t i = from; i < registered.size(); ++i)
        count += !registered[i].download;
    return count;
}

// The farm's requests by type, "type:count ...".
std::string requestTypes(const kivtest::FarmTestServer &server) {
    std::map<uint32_t, int> counts;
    for (const kivtest::FarmFrame &frame : server.requests())
        ++counts[frame.type];
    std::string text;
    for (const auto &count : counts)
        text += std::to_string(count.first) + ":" + std::to_string(count.second) + " ";
    return text;
}

// The frames (1 to 4) of the job whose bytes, exactly as the farm made them,
// lie in a file of the output folder (the client may prefix the file's name).
std::set<uint32_t> framesArrived(const std::string &output, const std::string &jobId) {
    std::set<uint32_t> frames;
    std::error_code failed;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(output, failed)) {
        if (!entry.is_regular_file()) continue;
        const std::string bytes = kivtest::readFile(entry.path().string());
        for (uint32_t frame = 1; frame <= 4; ++frame) {
            const std::vector<uint8_t> made = SampleRender::frameBytes(jobId, frame);
            if (bytes == std::string(made.begin(), made.end()) &&
                entry.path().filename().string().find(SampleRender::frameName(frame)) != std::string::npos)
                frames.insert(frame);
        }
    }
    return frames;
}

// The plug-in's job of four frames for request 22 (and, as the form hands it back, request 7).
QJsonObject pluginJob(const QString &session, const QString &jobId, const QString &project,
                      const QString &output) {
    return QJsonObject{{"sessionId", session},     {"template", "Autodesk Maya"},
                       {"imagePrefix", "frame"},   {"appProfile", "Maya2024"},
                       {"sceneName", "shot"},      {"jobId", jobId},
                       {"projectFolder", project}, {"sceneFile", "scenes/shot.mb"},
                       {"startFrame", 1},          {"endFrame", 4},
                       {"outputFolder", output},   {"pool", "default"},
                       {"renderQueue", "High"}};
}

// The first event the session's form handed back (callback 2 or 3) as the
// plug-in polls request 3 for it, at most 30 s; empty when none came.
QJsonObject formHandedBack(kivtest::PluginTestClient &plugin, const QString &session) {
    QJsonObject handed;
    (void)QTest::qWaitFor( // the caller looks at what came
        [&] {
            const QJsonArray events =
                plugin.ask({{"request", 3}, {"sessionId", session}}).value("events").toArray();
            for (const QJsonValue &event : events)
                if (event.toObject().value("callbackType").toInt() != 1) handed = event.toObject();
            return !handed.isEmpty();
        },
        30000);
    return handed;
}

class EndToEndChild : public kivtest::MainWindowTest {
  protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        // The client library as the client's start sets it up: its threads
        // (the upload manager among them), the packing tool in the
        // installation folder, and a temporary folder.
        krvCloudInit(3, home_.file("settings").c_str());
        std::filesystem::create_directories(home_.file("install"));
        std::filesystem::copy_file(kivtest::programFolder() + "/zrp", home_.file("install/zrp"));
        krvCloudTempPathSet(home_.file("tmp").c_str());
        farm_.setProjectSync(true);
        farm_.setDownloadClient("", ""); // the frames go to the computer that submitted the job
        farm_.setStatusProfiles("Maya2024:Autodesk Maya");
        render_.setSliceTime(10000);
        kivtest::writeFile(work_.file("proj/scenes/shot.mb"), "scene bytes\n");
        kivtest::writeFile(work_.file("proj/textures/wood.png"), std::string(3000, 'w'));
        project_ = QString::fromStdString(work_.file("proj"));
        output_ = QString::fromStdString(work_.file("out"));
        std::filesystem::create_directories(work_.file("out"));
    }
    void TearDown() override {
        plugin_.reset();
        sliceQueueRegistry.clear();
        MainWindowTest::TearDown();
        server_.stop(); // no answer of the farm's runs while the parts it calls are destroyed
    }

    QJsonObject ask(const QJsonObject &request) { return plugin_->ask(request); }
    QJsonObject jobRequest(const QString &jobId) const {
        return pluginJob(session_, jobId, project_, output_);
    }
    // Logs in and opens a plug-in session of Maya on the request port.
    bool logInWithPlugin() {
        if (!logInWithOneLease() || !window_->pluginRequestServer()) return false;
        plugin_ = std::make_unique<kivtest::PluginTestClient>(window_->pluginRequestServer()->port());
        if (!plugin_->connected()) return false;
        session_ = ask({{"request", 1}, {"template", "Autodesk Maya"}}).value("sessionId").toString();
        return !session_.isEmpty();
    }
    kivtest::FileServer files_{server_};
    kivtest::PacketFileServer packets_{server_};
    kivtest::FarmProjectStore projects_{server_};
    SampleRender render_{farm_, files_, packets_};
    std::unique_ptr<kivtest::PluginTestClient> plugin_;
    kivtest::TempDir work_;
    QString project_, output_, session_;
};

TEST_F(EndToEndChild, APluginsJobUploadsRendersAndItsFramesComeHome) {
    if (!kivtest::inTestChild()) GTEST_SKIP() << "runs in a child process";
    // Login, and a plug-in of Maya on the request port.
    ASSERT_TRUE(logInWithPlugin());
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->jobQueueWindow() != nullptr; }, 30000));

    // No box stops the road: the logout's question is answered Yes, any
    // other box is closed and named at the end.
    QStringList shown;
    bool loggingOut = false, logoutAsked = false;
    kivtest::ModalDialogRecorder boxes([&](QWidget *dialog) {
        if (loggingOut && !logoutAsked) {
            logoutAsked = true;
            dialog->findChild<QPushButton *>("pushButton")->click(); // Yes
            return;
        }
        auto *title = dialog->findChild<QLabel *>("labelTitle");
        auto *message = dialog->findChild<QLabel *>("labelMessage");
        shown << (title ? title->text() : dialog->objectName()) + "|" +
                     (message ? message->text() : QString());
        static_cast<QDialog *>(dialog)->done(0);
    });

    // The transfer window lists the project's upload and the frames' downloads as they run.
    window_->menuAction("Transfers")->trigger();
    DialogTransfer *transfers = nullptr;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *found = qobject_cast<DialogTransfer *>(widget)) transfers = found;
    ASSERT_NE(transfers, nullptr);
    // It refreshes at every look (its timer would every few seconds), so an
    // entry that is listed only for a moment is seen too.
    std::set<QString> transferTexts; // every text its entries showed
    auto watchTransfers = [&] {
        transfers->UpdateView();
        for (QLabel *label : transfers->findChildren<QLabel *>())
            transferTexts.insert(label->text());
    };

    // Request 22 opens the job form on the plug-in's job; its Submit hands the
    // job back as the session's event (callback 2), which the plug-in sends as request 7.
    QJsonObject form = jobRequest("shot-E2E");
    form.insert("request", 22);
    ASSERT_EQ(ask(form).value("statusId").toInt(), 1);
    DialogJobForm *dialog = nullptr;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return (dialog = window_->findChild<DialogJobForm *>()) != nullptr; }, 30000));
    dialog->findChild<QPushButton *>("pushButtonSubmit")->click();
    QJsonObject job = formHandedBack(*plugin_, session_);
    ASSERT_EQ(job.value("callbackType").toInt(), 2) << shown.join('\n').toStdString();
    job.insert("request", 7);
    ASSERT_EQ(ask(job).value("statusId").toInt(), 1);

    // The farm accepts the job; its project travels as a new sync profile
    // filled with the whole folder, and the job enters the render queue (9).
    std::string qid, jobId;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto accepted = render_.accepted();
            if (accepted.empty()) return false;
            qid = accepted.begin()->first, jobId = accepted.begin()->second;
            return true;
        },
        60000));
    EXPECT_EQ(jobId.rfind("shot-E2E", 0), 0u) << jobId; // the client may make the id unique
    {
        kivtest::FastClock fast(10); // the engine's rounds and the upload's waits
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                watchTransfers();
                return queuedForRender(server_, qid);
            },
            60000))
            << "states sent: " << statesSent(server_, qid).size();
    }
    EXPECT_EQ(projects_.created(), std::vector<std::string>{"SYNC-1"});
    const std::map<std::string, std::string> firstUpload = uploads(files_, packets_);
    ASSERT_EQ(firstUpload.size(), 1u);
    EXPECT_EQ(firstUpload.begin()->first, project_.toStdString());
    EXPECT_FALSE(firstUpload.begin()->second.empty());
    EXPECT_EQ(projects_.profile("SYNC-1").files.size(), 2u); // both project files are at the farm

    // The farm renders on the clock. The queue window shows the job's state
    // and its slice window (opened as a double-click does) each slice's as
    // they pass: a frame queued, rendering, downloaded; the second failing;
    // the last held until the others are done. The frames arrive in the
    // output folder byte for byte, and the transfer window lists their downloads.
    DialogJobQueue *queue = window_->jobQueueWindow();
    queue->show();
    QTableView *table = queue->tableView();
    const QString shownId = QString::fromStdString(jobId);
    QStringList jobPassed;
    const std::vector<std::pair<QString, QStringList>> slicePaths{
        {"1", kFramePath}, {"2", kFailedPath}, {"3", kFramePath}, {"4", kHeldPath}};
    const QStringList sliceStates = kFramePath + QStringList{"On Hold", "Error"};
    std::map<QString, QStringList> slicePassed; // by the slice's frame
    // A frame's download may be listed for a moment only: at least one is seen.
    auto downloadListed = [&] {
        for (const char *frame : {"1", "3", "4"})
            if (transferTexts.count(QStringLiteral("%1 (slice:%2)").arg(shownId, frame))) return true;
        return false;
    };
    QPointer<DialogJobSliceQueue> slices;
    {
        kivtest::FastClock fast(5);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                watchTransfers();
                notePassed(rowTexts(table->model(), shownId), kJobPath, jobPassed);
                if (slices.isNull()) {
                    for (int row = 0; row < table->model()->rowCount(); ++row) {
                        const QModelIndex index = table->model()->index(row, 0);
                        if (index.data().toString() != shownId) continue;
                        table->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect |
                                                                   QItemSelectionModel::Rows);
                        emit table->doubleClicked(index);
                    }
                    const QString key = QString::fromStdString(qid);
                    if (sliceQueueRegistry.contains(key)) slices = sliceQueueRegistry.value(key).window;
                } else {
                    for (const auto &path : slicePaths)
                        notePassed(rowTexts(slices->model(), path.first), sliceStates,
                                   slicePassed[path.first]);
                }
                return framesArrived(output_.toStdString(), jobId) == std::set<uint32_t>{1, 3, 4} &&
                       !jobPassed.isEmpty() && jobPassed.back() == kJobPath.back() && downloadListed();
            },
            60000))
            << "frames " << framesArrived(output_.toStdString(), jobId).size() << ", requests "
            << requestTypes(server_) << ", job " << jobPassed.join('|').toStdString() << ", slices "
            << slicePassed["1"].join('|').toStdString() << " / " << slicePassed["2"].join('|').toStdString()
            << " / " << slicePassed["3"].join('|').toStdString() << " / "
            << slicePassed["4"].join('|').toStdString() << ", transfers "
            << QStringList(transferTexts.begin(), transferTexts.end()).join('|').toStdString();
    }
    EXPECT_TRUE(inOrder(jobPassed, kJobPath)) << jobPassed.join('|').toStdString();
    ASSERT_FALSE(slices.isNull());
    for (const auto &path : slicePaths) {
        const QStringList &passed = slicePassed[path.first];
        EXPECT_FALSE(passed.isEmpty()) << path.first.toStdString();
        EXPECT_TRUE(inOrder(passed, path.second))
            << path.first.toStdString() << ": " << passed.join('|').toStdString();
    }
    EXPECT_EQ(slices->model()->rowCount(), 4);
    EXPECT_TRUE(transferTexts.count(QStringLiteral("SYNC-1"))); // the project's upload

    // A second job of the same project: the profile is updated with what
    // changed, which is nothing, so no project byte travels again.
    const size_t uploadsBefore = files_.registered().size();
    QJsonObject again = job;
    again.insert("jobId", "shot-E2E-2");
    ASSERT_EQ(ask(again).value("statusId").toInt(), 1);
    std::string secondQid;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !(secondQid = otherAcceptedJob(render_, qid)).empty(); }, 60000));
    {
        kivtest::FastClock fast(10);
        ASSERT_TRUE(QTest::qWaitFor([&] { return queuedForRender(server_, secondQid); }, 60000));
    }
    EXPECT_EQ(projects_.created(), std::vector<std::string>{"SYNC-1"});
    EXPECT_EQ(uploadsSince(files_, uploadsBefore), 0u);

    // Logout, its question answered Yes: the farm hears it (353), the way back in is offered.
    const size_t before = server_.requestCount();
    loggingOut = true;
    window_->menuAction("Logout")->trigger();
    ASSERT_TRUE(kivtest::modalDialogsClosed());
    EXPECT_TRUE(logoutAsked);
    EXPECT_EQ(shown, QStringList());
    EXPECT_EQ(farmConnection, nullptr);
    EXPECT_TRUE(menuShown("Login"));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const std::vector<kivtest::FarmFrame> log = server_.requests();
            for (size_t i = before; i < log.size(); ++i)
                if (log[i].type == KORVALIN_MSG_TYPE_CLOUD_DISCONNECT) return true;
            return false;
        },
        10000));
}

// The road in a process of its own, ended with its output if it outlasts its
// bound (which stays under the test run's time-out, so that the output shows).
TEST(EndToEnd, APluginsJobUploadsRendersAndItsFramesComeHome) {
    constexpr uint64_t kChildLimitMs = 240000;
    std::string out;
    EXPECT_TRUE(kivtest::runTestInChild("EndToEndChild.APluginsJobUploadsRendersAndItsFramesComeHome", {},
                                        &out, kChildLimitMs))
        << out;
}

// ---- The real program ----------------------------------------------------------
//
// The same road driven through the `vantorel` program as a person and a
// plug-in drive it: on an X display of its own, its login typed and its form's
// Submit clicked with xdotool, the plug-in on the client's fixed request port,
// the farm on its fixed port. The child runs in a network namespace of its own
// (netns-run), so those ports meet nothing outside it.

constexpr uint16_t kPluginPort = 17378; // the client's plug-in request port
constexpr uint16_t kFarmPort = 17393;   // the farm's port the client logs in to

// True when a program of that name is on PATH.
bool onPath(const std::string &name) {
    const char *path = getenv("PATH");
    std::istringstream folders(path ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');)
        if (!folder.empty() && access((folder + "/" + name).c_str(), X_OK) == 0) return true;
    return false;
}

// Ends a program this test started and reaps it: asked to end first, killed
// when it has not within 10 s.
void endProgram(pid_t &pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    if (!kivtest::eventually([&] { return waitpid(pid, nullptr, WNOHANG) == pid; }, 10000)) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    pid = 0;
}

// A program started in the background, ended with the scope.
struct Started {
    pid_t pid = 0;
    ~Started() { endProgram(pid); }
    // Whether it is still running, or how it ended (reaped then), for a failure's message.
    std::string state() {
        int status = 0;
        const pid_t got = pid > 0 ? waitpid(pid, &status, WNOHANG) : -1;
        if (got == 0) return "still running";
        if (got != pid) return "not started or already reaped";
        pid = 0;
        if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
        return "exited with " + std::to_string(WEXITSTATUS(status));
    }
};

// An X display of its own (Xvfb), reachable through its socket only, ended with the object.
class VirtualDisplay {
  public:
    VirtualDisplay() {
        int out = -1;
        server_.pid = kivtest::startProgram(
            {"Xvfb", "-displayfd", "1", "-screen", "0", "1280x900x24", "-nolisten", "tcp"}, {}, &out);
        if (out < 0) return;
        fcntl(out, F_SETFL, O_NONBLOCK);
        std::string number;
        (void)kivtest::eventually( // the number's line is looked at below
            [&] {
                char buffer[32];
                const ssize_t got = read(out, buffer, sizeof buffer);
                if (got > 0) number.append(buffer, size_t(got));
                return got == 0 || number.find('\n') != std::string::npos;
            },
            30000);
        close(out);
        if (number.find('\n') != std::string::npos) name_ = ":" + number.substr(0, number.find('\n'));
    }
    // ":N", empty when the display did not start.
    const std::string &name() const { return name_; }

  private:
    Started server_;
    std::string name_;
};

// xdotool on the display: windows found by name, clicks and keys.
class XTool {
  public:
    explicit XTool(std::string display) : display_(std::move(display)) {}
    // Runs xdotool with the arguments (at most 20 s); true when it succeeded.
    bool run(const std::vector<std::string> &arguments, std::string *out = nullptr) const {
        std::vector<std::string> command{"xdotool"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        std::string printed;
        bool ended = false;
        const int code =
            kivProcessRunArgsWithin(command, 20000, nullptr, &printed, &ended, true, {"DISPLAY=" + display_});
        if (out) *out = printed;
        return code == 0 && !ended;
    }
    // The visible windows whose name matches, oldest first.
    std::vector<std::string> windows(const std::string &name) const {
        std::string out;
        run({"search", "--onlyvisible", "--name", name}, &out);
        std::vector<std::string> found;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);)
            if (!line.empty()) found.push_back(line);
        return found;
    }
    // The newest visible window whose name matches, waiting for it up to 30 s; empty when none came.
    std::string window(const std::string &name) const {
        std::string found;
        (void)kivtest::eventually( // the caller looks at what came
            [&] {
                const std::vector<std::string> all = windows(name);
                if (!all.empty()) found = all.back();
                return !found.empty();
            },
            30000);
        return found;
    }
    // The first visible window that `step` opens (one of any name), waiting up to 30 s; empty when none did.
    std::string opened(const std::function<void()> &step) const {
        const std::vector<std::string> before = windows("^");
        step();
        std::string found;
        (void)kivtest::eventually( // the caller looks at what came
            [&] {
                for (const std::string &window : windows("^"))
                    if (std::find(before.begin(), before.end(), window) == before.end()) found = window;
                return !found.empty();
            },
            30000);
        return found;
    }
    // The window's height in pixels (0 when unknown).
    int height(const std::string &window) const {
        std::string out;
        run({"getwindowgeometry", "--shell", window}, &out);
        const size_t at = out.find("HEIGHT=");
        return at == std::string::npos ? 0 : atoi(out.c_str() + at + 7);
    }
    bool click(const std::string &window, int x, int y) const {
        return run({"mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "1"});
    }
    // Replaces the text of the field at that place with `text`, typed.
    bool typeInto(const std::string &window, int x, int y, const std::string &text) const {
        return click(window, x, y) && run({"key", "ctrl+a"}) && run({"type", "--delay", "20", text});
    }
    // A key pressed in the window, focused first.
    bool key(const std::string &window, const std::string &key) const {
        return run({"windowfocus", "--sync", window, "key", key});
    }

  private:
    std::string display_;
};

// True once the farm has heard that request type.
bool farmHeard(const kivtest::FarmTestServer &server, uint32_t type) {
    for (const kivtest::FarmFrame &frame : server.requests())
        if (frame.type == type) return true;
    return false;
}

TEST(EndToEndProgramChild, TheRealClientTakesAPluginsJobHome) {
    if (!kivtest::inTestChild()) GTEST_SKIP() << "runs in a child process in a network of its own";
    kivtest::TempDir work;
    // The farm on its fixed port, which is also the file server and project
    // store and renders what it accepts: a slice every 2 s.
    kivtest::FileServer files{kFarmPort};
    kivtest::FarmTestServer &server = files.farm();
    kivtest::PacketFileServer packets(server);
    kivtest::SampleFarm farm(server);
    kivtest::FarmProjectStore projects(server);
    SampleRender render(farm, files, packets);
    const ServerStopsFirst stopsFirst{server};
    kivtest::SampleLoginAnswer answer;
    answer.leases = 1; // no lease to choose
    farm.setLoginAnswer(answer);
    farm.setProjectSync(true);
    farm.setDownloadClient("", ""); // the frames go to the computer that submitted the job
    farm.setStatusProfiles("Maya2024:Autodesk Maya");
    render.setSliceTime(2000);
    kivtest::writeFile(work.file("proj/scenes/shot.mb"), "scene bytes\n");
    kivtest::writeFile(work.file("proj/textures/wood.png"), std::string(3000, 'w'));
    std::filesystem::create_directories(work.file("out"));
    const QString project = QString::fromStdString(work.file("proj"));
    const std::string output = work.file("out");

    VirtualDisplay display;
    ASSERT_FALSE(display.name().empty()) << "Xvfb gave no display";
    const XTool x(display.name());

    // The client in a home, settings store and runtime folder of its own,
    // trusting the farm's CA. No secret service is reachable: storing the
    // password after the login fails quietly, and the login goes on.
    for (const char *folder : {"home", "config", "run"})
        std::filesystem::create_directories(work.file(folder));
    std::filesystem::permissions(work.file("run"), std::filesystem::perms::owner_all);
    const std::vector<std::string> environment{"HOME=" + work.file("home"),
                                               "XDG_CONFIG_HOME=" + work.file("config"),
                                               "XDG_RUNTIME_DIR=" + work.file("run"),
                                               "USERPROFILE=",
                                               "DISPLAY=" + display.name(),
                                               "QT_QPA_PLATFORM=xcb",
                                               "VANTOREL_CA_FILE=" + kivtest::testPki().ca.caFile(),
                                               "KORVALIN_BRAND_URL_DISABLE=1", // the server row shown
                                               "DBUS_SESSION_BUS_ADDRESS=unix:path=" + work.file("no-bus"),
                                               "ASAN_OPTIONS=detect_leaks=0"};
    std::string installed;
    ASSERT_EQ(kivtest::runProgram({kivtest::programFolder() + "/vantorel-install", work.file("install")},
                                  &installed, true, environment),
              0)
        << installed;
    Started client{kivtest::startProgram({work.file("install/vantorel")}, environment)};
    ASSERT_GT(client.pid, 0);

    // The login typed into the login window: without a tray the action bar
    // sits above the login panel, whose rows start 250 pixels above the
    // window's bottom. The first login starts a bandwidth test, closed by Escape.
    const std::string main = x.window("Tessmark");
    ASSERT_FALSE(main.empty()) << "no login window; the client: " << client.state();
    const int top = x.height(main) - 250;
    using Data = kivtest::SampleFarmData;
    const std::vector<std::tuple<int, int, std::string>> fields{
        {400, 68, "127.0.0.1"}, {400, 101, Data::studio}, {400, 134, Data::user}, {430, 167, Data::password}};
    for (const auto &field : fields)
        ASSERT_TRUE(x.typeInto(main, std::get<0>(field), std::get<1>(field) + top, std::get<2>(field)));
    ASSERT_TRUE(x.click(main, 450, 202 + top)); // Connect
    const std::string bandwidth = x.window("Bandwidth Test");
    ASSERT_FALSE(bandwidth.empty()) << "requests " << requestTypes(server);
    ASSERT_TRUE(x.key(bandwidth, "Escape"));
    ASSERT_TRUE(kivtest::eventually([&] { return x.windows("Bandwidth Test").empty(); }, 10000));

    // A plug-in of Maya on the request port.
    std::unique_ptr<kivtest::PluginTestClient> plugin;
    QString session;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            plugin = std::make_unique<kivtest::PluginTestClient>(kPluginPort);
            if (plugin->connected())
                session = plugin->ask({{"request", 1}, {"template", "Autodesk Maya"}})
                              .value("sessionId")
                              .toString();
            return !session.isEmpty();
        },
        30000));

    // Request 22 opens the form. It has no default button (Return would press
    // the focused title-bar button, which cancels), so its Submit, the first
    // button of its bottom row, is clicked. The job comes back to the plug-in
    // (callback 2), which sends it as request 7.
    QJsonObject form = pluginJob(session, "shot-E2E", project, QString::fromStdString(output));
    form.insert("request", 22);
    ASSERT_EQ(plugin->ask(form).value("statusId").toInt(), 1);
    const std::string formWindow = x.window("Job Submittion");
    ASSERT_FALSE(formWindow.empty()) << "no form window";
    ASSERT_TRUE(x.click(formWindow, 40, x.height(formWindow) - 24));
    QJsonObject job = formHandedBack(*plugin, session);
    ASSERT_EQ(job.value("callbackType").toInt(), 2);
    job.insert("request", 7);
    ASSERT_EQ(plugin->ask(job).value("statusId").toInt(), 1);

    // The farm accepts the job, its project arrives whole as a new sync
    // profile, and the job enters the render queue.
    std::string qid, jobId;
    ASSERT_TRUE(kivtest::eventually(
        [&] {
            const auto accepted = render.accepted();
            if (accepted.empty()) return false;
            qid = accepted.begin()->first, jobId = accepted.begin()->second;
            return true;
        },
        60000))
        << "requests " << requestTypes(server);
    EXPECT_EQ(jobId.rfind("shot-E2E", 0), 0u) << jobId;
    ASSERT_TRUE(kivtest::eventually([&] { return queuedForRender(server, qid); }, 120000))
        << "states sent: " << statesSent(server, qid).size();
    EXPECT_EQ(projects.created(), std::vector<std::string>{"SYNC-1"});
    const std::map<std::string, std::string> firstUpload = uploads(files, packets);
    ASSERT_EQ(firstUpload.size(), 1u);
    EXPECT_EQ(firstUpload.begin()->first, project.toStdString());
    EXPECT_FALSE(firstUpload.begin()->second.empty());
    EXPECT_EQ(projects.profile("SYNC-1").files.size(), 2u);

    // The farm renders (the second slice fails); the other frames arrive in
    // the output folder byte for byte as the farm made them.
    EXPECT_TRUE(kivtest::eventually(
        [&] {
            return framesArrived(output, jobId) == std::set<uint32_t>{1, 3, 4};
        },
        180000))
        << "frames " << framesArrived(output, jobId).size() << ", requests " << requestTypes(server);

    // A second job of the same project uploads nothing new.
    const size_t registeredBefore = files.registered().size();
    QJsonObject again = job;
    again.insert("jobId", "shot-E2E-2");
    ASSERT_EQ(plugin->ask(again).value("statusId").toInt(), 1);
    std::string secondQid;
    ASSERT_TRUE(
        kivtest::eventually([&] { return !(secondQid = otherAcceptedJob(render, qid)).empty(); }, 60000));
    ASSERT_TRUE(kivtest::eventually([&] { return queuedForRender(server, secondQid); }, 120000));
    EXPECT_EQ(projects.created(), std::vector<std::string>{"SYNC-1"});
    EXPECT_EQ(uploadsSince(files, registeredBefore), 0u);

    // Logout from the action bar, its question answered with Return: the farm
    // hears it. Then Quit, the second button of the logged-out bar, answered
    // the same way: the client ends of itself.
    plugin.reset();
    const std::string logout = x.opened([&] { x.click(main, 235, 36); });
    ASSERT_FALSE(logout.empty()) << "no logout question";
    ASSERT_TRUE(x.key(logout, "Return"));
    EXPECT_TRUE(
        kivtest::eventually([&] { return farmHeard(server, KORVALIN_MSG_TYPE_CLOUD_DISCONNECT); }, 30000));
    const std::string quit = x.opened([&] { x.click(main, 75, 14); });
    ASSERT_FALSE(quit.empty()) << "no quit question";
    ASSERT_TRUE(x.key(quit, "Return"));
    int status = -1;
    ASSERT_TRUE(
        kivtest::eventually([&] { return waitpid(client.pid, &status, WNOHANG) == client.pid; }, 30000));
    client.pid = 0;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The real program's road in a network namespace of its own (netns-run),
// bounded like the in-process one. Skipped with the reason when Xvfb or
// xdotool is missing or the system makes no network namespace.
TEST(EndToEnd, TheRealProgramTakesAPluginsJobHome) {
    for (const char *tool : {"Xvfb", "xdotool"})
        if (!onPath(tool)) GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh --tests)";
    const std::string netns = kivtest::programFolder() + "/netns-run";
    std::string why;
    if (kivtest::runProgram({netns, "true"}, &why, true) == 77) GTEST_SKIP() << why;
    constexpr uint64_t kChildLimitMs = 240000;
    std::string out;
    EXPECT_TRUE(kivtest::runTestInChild("EndToEndProgramChild.TheRealClientTakesAPluginsJobHome", {}, &out,
                                        kChildLimitMs, {netns}))
        << out;
}

} // namespace
