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

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "CTableViewModel.h"
#include "FarmProjectStore.h"
#include "FileServerFixture.h"
#include "KivraneContainer.h"
#include "KorvalinContainers.h"
#include "MainWindowFixture.h"
#include "PacketFileServer.h"
#include "PluginTestClient.h"
#include "QtTestSupport.h"
#include "SampleRender.h"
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
    }

    QJsonObject ask(const QJsonObject &request) { return plugin_->ask(request); }
    // The plug-in's job for request 22 (and, as the form hands it back, request 7).
    QJsonObject jobRequest(const QString &jobId) const {
        return QJsonObject{{"sessionId", session_},     {"template", "Autodesk Maya"},
                           {"imagePrefix", "frame"},    {"appProfile", "Maya2024"},
                           {"sceneName", "shot"},       {"jobId", jobId},
                           {"projectFolder", project_}, {"sceneFile", "scenes/shot.mb"},
                           {"startFrame", 1},           {"endFrame", 4},
                           {"outputFolder", output_},   {"pool", "default"},
                           {"renderQueue", "High"}};
    }
    // Request 3 until the session's first event arrives (at most 30 s); empty when none came.
    QJsonObject firstEvent() {
        QJsonArray events;
        (void)QTest::qWaitFor( // the caller looks at what came
            [&] {
                events = ask({{"request", 3}, {"sessionId", session_}}).value("events").toArray();
                return !events.isEmpty();
            },
            30000);
        return events.isEmpty() ? QJsonObject() : events.at(0).toObject();
    }
    // Logs in and opens a plug-in session of Maya on the request port.
    bool logInWithPlugin() {
        if (!logInWithOneLease() || !window_->pluginRequestServer()) return false;
        plugin_ = std::make_unique<kivtest::PluginTestClient>(window_->pluginRequestServer()->port());
        if (!plugin_->connected()) return false;
        session_ = ask({{"request", 1}, {"template", "Autodesk Maya"}}).value("sessionId").toString();
        return !session_.isEmpty();
    }
    // The job states the client sent for the queue id (255), in order.
    std::vector<uint32_t> statesSent(const std::string &qid) const {
        std::vector<uint32_t> states;
        for (const kivtest::FarmFrame &frame : server_.requests()) {
            if (frame.type != KORVALIN_MSG_TYPE_CLOUD_CHANGE_JOB_STATE) continue;
            kivtest::Record sent(kivtest::farmRequestRecord(frame));
            if (kivtest::textOf(sent.c, KRV_CLOUD_REQUEST_TEXT) == qid)
                states.push_back(KIV_CONTAINER_GET_UINT(sent.c, KRV_CLOUD_REQUEST_OPTION));
        }
        return states;
    }
    // The project bytes the file server received, by the upload's source.
    std::map<std::string, std::string> uploads() const {
        std::map<std::string, std::string> sent;
        for (const kivtest::UdmRegistered &transfer : files_.registered())
            if (!transfer.download) sent[transfer.source] += packets_.uploaded(transfer.udmId);
        return sent;
    }
    // The farm's requests by type, "type:count ...".
    std::string requestTypes() const {
        std::map<uint32_t, int> counts;
        for (const kivtest::FarmFrame &frame : server_.requests())
            ++counts[frame.type];
        std::string text;
        for (const auto &count : counts)
            text += std::to_string(count.first) + ":" + std::to_string(count.second) + " ";
        return text;
    }
    // The frames of the job whose bytes, exactly as the farm made them, lie
    // in a file of the output folder (the client may prefix the file's name).
    std::set<uint32_t> framesArrived(const std::string &jobId) const {
        std::set<uint32_t> frames;
        std::error_code failed;
        for (const auto &entry :
             std::filesystem::recursive_directory_iterator(output_.toStdString(), failed)) {
            if (!entry.is_regular_file()) continue;
            const std::string bytes = kivtest::readFile(entry.path().string());
            for (uint32_t frame = 1; frame <= 4; ++frame) {
                const std::vector<uint8_t> made = SampleRender::frameBytes(jobId, frame);
                if (bytes == std::string(made.begin(), made.end()) &&
                    entry.path().filename().string().find(SampleRender::frameName(frame)) !=
                        std::string::npos)
                    frames.insert(frame);
            }
        }
        return frames;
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
    QJsonObject job = firstEvent();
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
                const std::vector<uint32_t> states = statesSent(qid);
                return !states.empty() && states.back() == 9;
            },
            60000))
            << "states sent: " << statesSent(qid).size();
    }
    EXPECT_EQ(projects_.created(), std::vector<std::string>{"SYNC-1"});
    const std::map<std::string, std::string> firstUpload = uploads();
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
                return framesArrived(jobId) == std::set<uint32_t>{1, 3, 4} && !jobPassed.isEmpty() &&
                       jobPassed.back() == kJobPath.back() && downloadListed();
            },
            60000))
            << "frames " << framesArrived(jobId).size() << ", requests " << requestTypes() << ", job "
            << jobPassed.join('|').toStdString() << ", slices " << slicePassed["1"].join('|').toStdString()
            << " / " << slicePassed["2"].join('|').toStdString() << " / "
            << slicePassed["3"].join('|').toStdString() << " / " << slicePassed["4"].join('|').toStdString()
            << ", transfers "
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
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const auto &accepted : render_.accepted())
                if (accepted.first != qid) secondQid = accepted.first;
            return !secondQid.empty();
        },
        60000));
    {
        kivtest::FastClock fast(10);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const std::vector<uint32_t> states = statesSent(secondQid);
                return !states.empty() && states.back() == 9;
            },
            60000));
    }
    EXPECT_EQ(projects_.created(), std::vector<std::string>{"SYNC-1"});
    size_t uploadsAfter = 0;
    for (size_t i = uploadsBefore; i < files_.registered().size(); ++i)
        uploadsAfter += !files_.registered()[i].download;
    EXPECT_EQ(uploadsAfter, 0u);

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

} // namespace
