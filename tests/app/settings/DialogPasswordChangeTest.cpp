// The password change and reset windows against the sample farm: masked
// fields, the digests 306 carries, the status texts, one reset request for
// two quick Submits, no secret in the clear anywhere a user or a log could
// read it, and windows that close at once with a silent farm.
#include "settings/DialogPasswordChange.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <QComboBox>
#include <QDir>
#include <QJsonObject>

#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <unistd.h>

#include "../SessionFixture.h"
#include "AccountWindowFixture.h"
#include "KivraneContainer.h"
#include "KivraneList.h"
#include "KorvalinContainers.h"
#include "cloudApi.h"
#include "api/cloudApiSession.h"
#include "api/cloudApiUploadManager.h"
#include "session/appSessionLists.h"
#include "shell/appLogin.h"
#include "settings/DialogRenderAccountCreate.h"
#include "submit/appSubmitThread.h"

using kivtest::SampleFarmData;
using kivtest::textOf;

namespace {

// Finds the widgets of the account windows by object name. A name that matches nothing gives null,
// and the tests mostly use the result at once, so a widget renamed in a form must be renamed here
// too.
class PasswordChange : public kivtest::AccountWindowTest {
  protected:
    QLineEdit *edit(QWidget *window, const char *name) {
        return window->findChild<QLineEdit *>(QString::fromLatin1(name));
    }
    QPushButton *button(QWidget *window, const char *name) {
        return window->findChild<QPushButton *>(QString::fromLatin1(name));
    }
    // Replaces the text of all three fields, so one window can serve several cases in a row
    // without leftovers from the case before.
    void type(DialogPasswordChange &window, const QString &current, const QString &password,
              const QString &confirm) {
        edit(&window, "lineEditPasswordExisting")->setText(current);
        edit(&window, "lineEditPassword")->setText(password);
        edit(&window, "lineEditPasswordConfirm")->setText(confirm);
    }
};

} // namespace

TEST_F(PasswordChange, AllFieldsMaskedAndUserShown) {
    DialogPasswordChange window;
    for (const char *name : {"lineEditPasswordExisting", "lineEditPassword", "lineEditPasswordConfirm"})
        EXPECT_EQ(edit(&window, name)->echoMode(), QLineEdit::Password) << name;
    EXPECT_EQ(edit(&window, "lineEditUserId")->text(), SampleFarmData::user);
    EXPECT_FALSE(edit(&window, "lineEditUserId")->isEnabled());
}

TEST_F(PasswordChange, InputErrors) {
    // Each row fails a different check: no current password, a new password of blanks only, which
    // counts as empty, and two new passwords that differ.
    const struct {
        const char *current, *password, *confirm, *message;
    } cases[] = {
        {"", "New-1", "New-1", "Password field is empty !!"},
        {"Old", "  ", "New-1", "Password field is empty !!"},
        {"Old", "New-1", "New-2", "Password mismatch !!"},
    };
    DialogPasswordChange window;
    window.show();
    for (const auto &c : cases) {
        type(window, c.current, c.password, c.confirm);
        // boxTexts_ grows through the whole test, so each case waits for one box more than there
        // were before its click.
        const int before = boxTexts_.size();
        answerBox();
        button(&window, "pushButtonApply")->click();
        ASSERT_TRUE(waitForBox(before + 1));
        EXPECT_EQ(boxTexts_.last(), c.message);
    }
    // All three inputs must be turned down in the window itself, before any request goes to the
    // farm.
    EXPECT_TRUE(requestsOf(KORVALIN_MSG_TYPE_CLOUD_CHANGE_PASSWORD).empty());
}

// The whole change, with the log capturing everything: the farm gets both
// digests, and no password or digest shows in a log line, a box or a field.
TEST_F(PasswordChange, ChangeSendsDigestsAndNoSecretShows) {
    // The bytes C3 A9 are the UTF-8 form of one accented letter, so the digest and the search for
    // secrets are also tried on text outside ASCII.
    const QString current = SampleFarmData::password, fresh = QString::fromUtf8("N\xc3\xa9w-Secret-9");
    const QStringList secrets{current, fresh, passwordDigest(current), passwordDigest(fresh)};
    // Declared outside the block so that it is still capturing while the window is destroyed.
    kivtest::QtMessageCapture log;
    {
        DialogPasswordChange window;
        window.show();
        // A wrong current password first: the farm refuses, the box says why.
        type(window, "Wrong-1", fresh, " " + fresh + " ");
        // The answer is arranged before the click, so that it is ready when the farm's refusal
        // brings up the box.
        answerBox();
        button(&window, "pushButtonApply")->click();
        ASSERT_TRUE(waitForBox(1, 10000));
        // The confirmation has a blank on each side and must still match. The digest compared
        // further down is that of the text without the blanks.
        type(window, current, fresh, " " + fresh + " ");
        button(&window, "pushButtonApply")->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.result() == 1; }, 10000));
        // displayText() is what the user sees, with the mask applied, whereas text() would return
        // the password itself. The loop covers the user id field as well.
        for (QLineEdit *field : window.findChildren<QLineEdit *>())
            for (const QString &secret : secrets)
                EXPECT_FALSE(field->displayText().contains(secret)) << field->objectName().toStdString();
    }
    const auto sent = requestsOf(KORVALIN_MSG_TYPE_CLOUD_CHANGE_PASSWORD);
    // The refused attempt and the accepted one each send a request, so the last of the two is the
    // one to look into.
    ASSERT_EQ(sent.size(), 2u);
    kivtest::Record record(kivtest::farmRequestRecord(sent.back()));
    // The expected value comes from the test's own MD5 helper and not from passwordDigest(), so a
    // mistake in the client's digest cannot hide by appearing on both sides.
    EXPECT_EQ(textOf(record.c, KRV_RENDER_ACCOUNT_CURRENT_PWD_MD5),
              kivtest::md5Hex(SampleFarmData::password));
    EXPECT_EQ(textOf(record.c, KRV_RENDER_ACCOUNT_MD5_PASSWORD), passwordDigest(fresh).toStdString());
    EXPECT_EQ(textOf(record.c, KRV_RENDER_ACCOUNT_USER_NAME), SampleFarmData::user);
    EXPECT_EQ(textOf(record.c, KRV_RENDER_ACCOUNT_ZRP), SampleFarmData::zrp);
    EXPECT_EQ(textOf(record.c, KRV_RENDER_ACCOUNT_CID), SampleFarmData::cid);
    // Besides the request, the result on the farm counts: its stored digest for the user is now
    // that of the new password.
    EXPECT_EQ(farm_.digestOf(SampleFarmData::user), passwordDigest(fresh).toStdString());

    // Fatal messages are left out, since one of them would have ended the process. The comparison
    // ignores case because the hexadecimal digits of a digest may be written either way.
    QStringList seen = boxTexts_;
    for (QtMsgType type : {QtDebugMsg, QtInfoMsg, QtWarningMsg, QtCriticalMsg})
        seen << log.texts(type);
    for (const QString &text : seen)
        for (const QString &secret : secrets)
            EXPECT_FALSE(text.contains(secret, Qt::CaseInsensitive)) << text.toStdString();
}

namespace {

// Sends the standard output of the process into a file while in scope.
class StdoutToFile {
  public:
    explicit StdoutToFile(const std::string &path) : path_(path) {
        // Both buffers are emptied before the switch. Otherwise text printed earlier would be
        // written later and end up in the file.
        std::cout.flush();
        fflush(stdout);
        // Keeps a second descriptor for the old output, which the destructor puts back. If dup()
        // fails, saved_ is negative and the destructor restores nothing.
        saved_ = dup(1);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // When the file cannot be opened, descriptor 1 is left alone and the output goes on to its
        // old place.
        if (fd >= 0) {
            // After dup2() descriptor 1 refers to the file by itself, so the first descriptor can
            // be closed. The copy does not inherit O_CLOEXEC, so standard output stays open for
            // programs the process starts.
            dup2(fd, 1);
            close(fd);
        }
    }
    ~StdoutToFile() {
        // What is still buffered belongs to the file, so it is written out before descriptor 1 is
        // switched back.
        std::cout.flush();
        fflush(stdout);
        if (saved_ >= 0) {
            dup2(saved_, 1);
            close(saved_);
        }
    }
    std::string text() const {
        // Flushing first lets the file be read in the middle of the redirection, which goes on
        // afterwards.
        std::cout.flush();
        fflush(stdout);
        return kivtest::readFile(path_);
    }

  private:
    std::string path_;
    int saved_ = -1;
};

// The forms a secret may take in bytes: its UTF-8 and UTF-16 text, a digest
// in either letter case.
std::vector<std::string> secretForms(const QStringList &secrets) {
    // Collects three forms for each secret: its UTF-8 text, the same in lower case, and its UTF-16
    // units as raw bytes.
    std::vector<std::string> forms;
    for (const QString &secret : secrets) {
        forms.push_back(secret.toUtf8().toStdString());
        forms.push_back(secret.toLower().toUtf8().toStdString());
        // The length is given in bytes, two for each UTF-16 unit, so the 13 characters of
        // "Create-Pass-7" make 26 bytes. Without it the string would end at the first zero byte,
        // which for ASCII text is the second byte or the first, depending on byte order.
        forms.push_back(
            std::string(reinterpret_cast<const char *>(secret.utf16()), size_t(secret.size()) * 2));
    }
    return forms;
}

} // namespace

// A whole login, password change, account creation and job submission with every output
// captured: standard output and error, the Qt messages, the container
// facility's reports, the boxes, and every file under the per-user folders
// (home, configuration, runtime, temp) afterwards. No password and no digest
// of one is found in any of them in the clear.
TEST_F(PasswordChange, NoSecretInOutputsReportsOrFilesOfTheUser) {
    const QString current = SampleFarmData::password, fresh = QString::fromUtf8("N\xc3\xa9w-Secret-9"),
                  created = QStringLiteral("Create-Pass-7");
    // Six secrets, the three passwords and their digests. All of them are known before anything
    // runs, so the search at the end covers every step.
    const QStringList secrets{
        current, fresh, created, passwordDigest(current), passwordDigest(fresh), passwordDigest(created)};
    kivtest::TempDir outputs;
    std::string printed, errors;
    std::vector<kivtest::Report> reports;
    kivtest::QtMessageCapture log;
    {
        // The three captures end with this block. Their contents are copied to the variables above
        // as the last step inside it, and the search runs after normal output is back.
        StdoutToFile out(outputs.file("stdout"));
        kivtest::StderrToFile err(outputs.file("stderr"));
        kivtest::ContainerReports collected;

        // The login, as the main window's worker makes it.
        KIV_CONTAINER *request =
            makeLoginRequest(QStringLiteral("127.0.0.1"), uint16_t(server_.port()), SampleFarmData::studio,
                             SampleFarmData::user, current, QStringLiteral("en_US"));
        // Without a request the rest of the test has nothing to work with, so it ends here.
        ASSERT_NE(request, nullptr);
        int status = 0, reason = 0;
        KIV_SSL *ssl = nullptr;
        KIV_CONTAINER *reply = krvCloudLogin(request, &status, &reason, &ssl);
        destroyLoginRecord(request);
        EXPECT_EQ(status, KRV_CLOUD_STATUS_OK);
        // The main window keeps the login for the next start.
        EXPECT_TRUE(saveLoginFile(QString::fromStdString(config_.path()) + "/login2.dat", reply,
                                  QStringLiteral("127.0.0.1")));
        // The saved login is made from this reply, so the reply is destroyed only after
        // saveLoginFile() has returned.
        kivContainerDestroy(reply, __FILE__, __LINE__);
        krvCloudLoginConnectionClose(ssl);

        // The password change.
        {
            DialogPasswordChange window;
            window.show();
            type(window, current, fresh, fresh);
            button(&window, "pushButtonApply")->click();
            ASSERT_TRUE(QTest::qWaitFor([&] { return window.result() == 1; }, 10000));
        }
        EXPECT_EQ(farm_.digestOf(SampleFarmData::user), passwordDigest(fresh).toStdString());

        // An account created with its password.
        {
            DialogRenderAccountCreate form(nullptr);
            form.show();
            auto *lease = form.findChild<QComboBox *>(QStringLiteral("comboBoxAssignedLease"));
            // The lease list comes from the farm after the form is shown, and Apply is disabled
            // until it arrives. Clicking earlier would do nothing.
            ASSERT_TRUE(QTest::qWaitFor([&] { return lease->count() > 0; }, 10000));
            edit(&form, "lineEditUserId")->setText(QStringLiteral("secretartist"));
            edit(&form, "lineEditFullname")->setText(QStringLiteral("Secret Artist"));
            edit(&form, "lineEditPassword")->setText(created);
            edit(&form, "lineEditPasswordConfirm")->setText(created);
            edit(&form, "lineEditEmail")->setText(QStringLiteral("secret@sample.example"));
            button(&form, "pushButton")->click();
            ASSERT_TRUE(QTest::qWaitFor([&] { return form.result() == 1; }, 10000));
        }
        EXPECT_EQ(farm_.digestOf("secretartist"), passwordDigest(created).toStdString());

        // A job submitted through the submit worker, as a plug-in's request
        // reaches it; its uploads stay queued (they are dropped at the end).
        {
            krvCloudInit(3, config_.path().c_str()); // as the client's start does, once per process
            // Starts from a copy of the current session, so that only the profiles and the
            // priority mask change and the user's identity for the farm stays.
            SessionValues values = sessionCopy();
            // Pairs the profile and the template that the request below names, "Maya2024" and
            // "Autodesk Maya".
            values.appProfiles = QStringLiteral("Maya2024:Autodesk Maya");
            // Only bit 3 is set, a mask of 8, and the job asks for the queue "PRIORITY 03".
            values.renderQueuePriorityMask = 1u << 3;
            setSessionState(values);
            loadPriorityNames(nullptr, 0);
            kivtest::loadList(KRV_CLOUD_LOGIN_POOLS, {kivtest::pool("cpu", "")});
            // The hold is set before the job is submitted and lifted only once the queue is empty,
            // so no upload starts in between and reads from the temporary folder.
            krvCloudUploadManagerHold(1);
            kivtest::TempDir work;
            kivtest::writeFile(work.file("proj/scenes/a.mb"), "scene");
            QDir().mkpath(QString::fromStdString(work.file("out")));
            const QString project = QString::fromStdString(work.file("proj"));
            // -1 means that no answer has come yet. Any status from 0 up ends the wait, and 1 is
            // the one the test expects.
            int submitted = -1;
            {
                // The worker has its own block, so it is gone before the upload queue is emptied
                // below.
                SubmitThread submit;
                // The worker object serves as the context of the connection. It was made in this
                // thread, so the lambda runs here, inside qWaitFor(), and submitted needs no lock.
                QObject::connect(
                    &submit, &SubmitThread::jobSubmitted, &submit,
                    [&](const QString &, const QString &, uint, int status) { submitted = status; });
                submit.enqueue(QJsonObject{{"request", 7},
                                           {"template", "Autodesk Maya"},
                                           {"imagePrefix", "img"},
                                           {"appProfile", "Maya2024"},
                                           {"sceneName", "shot"},
                                           {"jobId", "SECRETS"},
                                           {"projectFolder", project},
                                           {"sceneFile", project + "/scenes/a.mb"},
                                           {"startFrame", 1},
                                           {"endFrame", 10},
                                           {"outputFolder", QString::fromStdString(work.file("out"))},
                                           {"pool", "cpu"},
                                           {"renderQueue", "PRIORITY 03"}},
                               1);
                EXPECT_TRUE(QTest::qWaitFor([&] { return submitted >= 0; }, 30000));
            }
            // Pops until the queue returns null. The uploads are dropped here, while the temporary
            // project folder they belong to still exists.
            while (void *entry = kivListPop(krvCloudUploadQueue()))
                kivtest::Record dropped(static_cast<KIV_CONTAINER *>(entry));
            krvCloudUploadManagerHold(0);
            // Empties the pool list again, so that the "cpu" pool does not reach tests that run
            // later in the same process.
            kivtest::loadList(KRV_CLOUD_LOGIN_POOLS, {});
            // Standard output and error are going to files at this point, so their text is added
            // to the failure message.
            EXPECT_EQ(submitted, 1) << out.text() << err.text();
            EXPECT_EQ(requestsOf(KORVALIN_MSG_TYPE_CLOUD_ADD_JOB).size(), 1u);
        }

        // Last chance to read the captures: out, err and collected are destroyed at the end of
        // this block.
        printed = out.text();
        errors = err.text();
        reports = collected.take();
    }

    // Each entry pairs a label with the text to search. A failure prints only the label, so the
    // secret is not repeated in the test's own output.
    std::vector<std::pair<std::string, std::string>> places = {{"standard output", printed},
                                                               {"standard error", errors}};
    for (const kivtest::Report &report : reports)
        places.push_back({"report", report.text});
    QStringList seen = boxTexts_;
    for (QtMsgType type : {QtDebugMsg, QtInfoMsg, QtWarningMsg, QtCriticalMsg})
        seen << log.texts(type);
    for (const QString &text : seen)
        places.push_back({"Qt message or box", text.toStdString()});
    int files = 0;
    for (const char *variable : {"HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "TEMP"}) {
        const char *folder = getenv(variable);
        // A variable that is not set, or that names no folder, is passed over. If one folder lies
        // inside another, its files are read twice, which changes nothing but the count.
        if (!folder || !std::filesystem::is_directory(folder)) continue;
        for (const auto &entry : std::filesystem::recursive_directory_iterator(
                 folder, std::filesystem::directory_options::skip_permission_denied)) {
            // rfind() with position 0 tests for a leading path. It leaves out the capture files,
            // whose text is already in the list as standard output and error. Pipes and sockets
            // are left out because they cannot be read like files.
            if (!entry.is_regular_file() || entry.path().string().rfind(outputs.path(), 0) == 0) continue;
            places.push_back({entry.path().string(), kivtest::readFile(entry.path().string())});
            ++files;
        }
    }
    // Guards the search below against passing merely because no file was read.
    EXPECT_GT(files, 0);
    // Every place is searched for 18 byte strings, six secrets in three forms each.
    for (const auto &place : places)
        for (const std::string &form : secretForms(secrets))
            EXPECT_EQ(place.second.find(form), std::string::npos) << place.first;
}

TEST_F(PasswordChange, StatusTexts) {
    const struct {
        KRV_CLOUD_STATUS status;
        const char *text; // null: no box
    } cases[] = {
        {KRV_CLOUD_STATUS_SOFTWARE_MISMATCH,
         "SOFTWARE_MISMATCH (code:10): Cloud interface version mismatch.\n\nYour version: 5.02\nRender farm "
         "service version: 6.1\n\nPlease download correct version from your render farm service provider.\n"},
        {KRV_CLOUD_STATUS_FARM_OFFLINE, "Render farm service is currently offline.\n\nReason: "},
        {KRV_CLOUD_STATUS_TRANSFER_ABORT, nullptr},
    };
    QWidget parent;
    for (const auto &c : cases) {
        const int before = boxTexts_.size();
        // An answer is arranged only where a box is expected, so the aborted transfer leaves none
        // waiting.
        if (c.text) answerBox();
        // The version "6.1" given here is the one that the mismatch text must name as that of the
        // farm's service.
        showPasswordChangeStatus("Change Password", c.status, 0, "6.1", &parent);
        if (!c.text) {
            // An aborted transfer is reported silently, so the count must be unchanged as soon as
            // the call returns.
            EXPECT_EQ(boxTexts_.size(), before);
            continue;
        }
        ASSERT_TRUE(waitForBox(before + 1));
        EXPECT_TRUE(boxTexts_.last().contains(c.text)) << boxTexts_.last().toStdString();
    }
}

// The reset window's line naming the farm shows whole, for a short server
// name and a long one: the window keeps its width and grows down.
TEST_F(PasswordChange, ResetLineShowsWhole) {
    // The second name is too long for the short line, so it tests the growth in height, while the
    // width must be 500 for both.
    for (const char *server : {"127.0.0.1", "render-farm-north-america-east.studio.example"}) {
        DialogPasswordReset window(server);
        window.show();
        EXPECT_EQ(window.width(), 500);
        EXPECT_GE(window.height(), 110);
        auto *line = window.findChild<QLabel *>("label");
        ASSERT_NE(line, nullptr);
        // The label must be at least as high as its text needs at its present width, or the last
        // wrapped line would be cut off. The next check covers a line that does not wrap and
        // therefore has to fit in width.
        EXPECT_GE(line->height(), line->heightForWidth(line->width())) << server;
        EXPECT_TRUE(line->wordWrap() || line->width() >= line->minimumSizeHint().width()) << server;
        EXPECT_EQ(kivtest::cutTexts(&window), QStringList()) << server;
    }
}

TEST_F(PasswordChange, ResetSendsOneRequestAndSaysSo) {
    DialogPasswordReset window("127.0.0.1");
    window.show();
    EXPECT_TRUE(window.findChild<QLabel *>("label")->text().contains("'127.0.0.1'"));
    // Without "@" nothing is sent.
    edit(&window, "lineEditEmailAddr")->setText("artist.sample");
    // Neither a box nor a request may come of this click. The single request counted at the end
    // would otherwise be two.
    button(&window, "pushButton")->click();
    // The address is entered with a blank on each side. The farm must receive it without them, as
    // the last check of the test shows.
    edit(&window, "lineEditEmailAddr")->setText(QStringLiteral(" %1 ").arg(SampleFarmData::email));
    answerBox();
    button(&window, "pushButton")->click();
    // No events are processed between the two clicks, so the first request is still open when the
    // second click comes, and that click must be ignored.
    button(&window, "pushButton")->click();
    ASSERT_TRUE(waitForBox(1, 10000));
    EXPECT_EQ(boxTexts_.last(),
              "User password successfully reset. Password information sent to registered user.");
    EXPECT_EQ(window.result(), 1);
    const auto sent = requestsOf(KORVALIN_MSG_TYPE_CLOUD_RESET_PASSWORD_CUI);
    ASSERT_EQ(sent.size(), 1u);
    kivtest::Record record(kivtest::farmRequestRecord(sent[0]));
    EXPECT_EQ(textOf(record.c, KRV_RENDER_ACCOUNT_EMAIL), SampleFarmData::email);
}

// The farm refuses an address it does not know. Unlike a success, this leaves the window open with
// its button enabled, so the user can correct the address and try again.
TEST_F(PasswordChange, ResetOfAnUnknownAddressStaysOpen) {
    DialogPasswordReset window("127.0.0.1");
    window.show();
    edit(&window, "lineEditEmailAddr")->setText("nobody@sample.example");
    answerBox();
    button(&window, "pushButton")->click();
    ASSERT_TRUE(waitForBox(1, 10000));
    // The expected text is asked for by status code, so the test follows the wording of the
    // client. The store goes into that call and stays alive while the text is compared.
    KivraneCStore store;
    EXPECT_EQ(boxTexts_.last(),
              QString::fromUtf8(krvCloudStatusText(KRV_CLOUD_STATUS_USERNAME_MISSING_OR_INVALID, &store)));
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(button(&window, "pushButton")->isEnabled());
}

TEST_F(PasswordChange, ASilentFarmClosesBothWindowsAtOnce) {
    // The farm takes requests but does not answer from here on, so both windows below stay in
    // their waiting state.
    server_.setMode(kivtest::FarmMode::Silent);
    auto change = std::make_unique<DialogPasswordChange>();
    change->show();
    type(*change, "Old-1", "New-1", "New-1");
    button(change.get(), "pushButtonApply")->click();
    // The button is disabled by the click itself, before any event is processed. A second request
    // cannot be started while the first is open.
    EXPECT_FALSE(button(change.get(), "pushButtonApply")->isEnabled());
    auto reset = std::make_unique<DialogPasswordReset>("127.0.0.1");
    reset->show();
    edit(reset.get(), "lineEditEmailAddr")->setText(SampleFarmData::email);
    button(reset.get(), "pushButton")->click();
    EXPECT_FALSE(button(reset.get(), "pushButton")->isEnabled());
    // Both requests must have reached the farm before the clock starts. Otherwise a window might
    // be closed before it waits for anything, and the time would prove nothing.
    ASSERT_TRUE(server_.waitForRequests(2, 5000));
    QElapsedTimer closing;
    closing.start();
    // Destroys each window while its request is open. The limit of 1000 ms is for both together,
    // so neither may wait for a network timeout.
    change.reset();
    reset.reset();
    EXPECT_LT(closing.elapsed(), 1000);
}
