// What the plug-in form tests share: the real main window logged in to the
// sample farm, a plug-in on its port with an open session of the
// application, and request 22 sent over that port to open the form. The
// session lists a status poll would bring are set after the first poll, and
// the process clock then stands still, so that no later poll replaces them
// while the test runs; a test moves it itself (stoppedClock_).
#pragma once

#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "../MainWindowFixture.h"
#include "../SessionFixture.h"
#include "PluginTestClient.h"
#include "QtTestSupport.h"
#include "KivraneContainer.h"
#include "KorvalinContainers.h"
#include "session/appSessionLists.h"
#include "korvalin.h"

namespace kivtest {

class PluginFormTest : public MainWindowTest {
  protected:
    void TearDown() override {
        client_.reset();
        MainWindowTest::TearDown();
    }

    // Logs in, sets the session's lists as a status poll would give them,
    // connects a plug-in and opens its session; false when any step failed.
    bool openSession(const char *application, const std::function<void(SessionValues &)> &session = nullptr) {
        if (!logInWithOneLease()) return false;
        if (!stopClockAfterFirstStatusReply()) return false;
        loadPriorityNames(nullptr, 0); // "PRIORITY 00" to "PRIORITY 24"
        loadList(KRV_CLOUD_LOGIN_POOLS, {pool("cpu", ""), pool("gpu", "")});
        SessionValues values = sessionCopy();
        values.appProfiles = "KeyShot 10:KeyShot,KeyShot 19:KeyShot,KeyShot 9:KeyShot,Houdini 20:Houdini";
        values.renderFarmId = "FARM7";
        if (session) session(values);
        setSessionState(values);
        if (!window_->pluginRequestServer()) return false;
        client_ = std::make_unique<PluginTestClient>(window_->pluginRequestServer()->port());
        if (!client_->connected()) return false;
        sessionId_ = client_->ask({{"request", 1}, {"template", application}}).value("sessionId").toString();
        return !sessionId_.isEmpty();
    }

    // Sends request 22 with the members of `request`; the form it opened
    // (null when none), and the reply's status in `status`.
    template <class Form> Form *openForm(QJsonObject request, int *status = nullptr) {
        const QList<Form *> before = window_->findChildren<Form *>();
        request.insert("request", 22);
        request.insert("sessionId", sessionId_);
        const QJsonObject reply = client_->ask(request);
        if (status) *status = reply.value("statusId").toInt();
        for (Form *form : window_->findChildren<Form *>())
            if (!before.contains(form)) return form;
        return nullptr;
    }

    // As openForm, then waits until the form enables its Submit (the KeyShot
    // form once its scan has ended); null when it does not within 30 s.
    template <class Form> Form *openEnabled(const QJsonObject &request) {
        Form *form = openForm<Form>(request);
        if (!form) return nullptr;
        auto *submit = form->template findChild<QPushButton *>("pushButtonSubmit");
        return submit && QTest::qWaitFor([&] { return submit->isEnabled(); }, 30000) ? form : nullptr;
    }

    // Presses the form's button and waits until the form is gone.
    static bool closedBy(QWidget *form, const char *button) {
        QPointer<QWidget> watched(form);
        form->findChild<QPushButton *>(button)->click();
        return QTest::qWaitFor([&] { return watched.isNull(); }, 30000);
    }

    // The job records the farm received, in order.
    std::vector<std::unique_ptr<kivtest::Record>> farmJobs() const {
        std::vector<std::unique_ptr<kivtest::Record>> jobs;
        for (const kivtest::FarmFrame &frame : server_.requests()) {
            if (frame.type != KORVALIN_MSG_TYPE_CLOUD_ADD_JOB) continue;
            kivtest::Record sent(kivtest::farmRequestRecord(frame));
            if (sent.c)
                jobs.push_back(std::make_unique<kivtest::Record>(
                    kivContainerBinaryGetCon(sent.c, KRV_CLOUD_JOB_REQUEST_JOB)));
        }
        return jobs;
    }
    // Waits for a pending plug-in event with this message, or with a message
    // that starts with it (`prefix`), at most 30 s.
    bool eventArrives(const QString &message, bool prefix = false) {
        const bool arrived = QTest::qWaitFor(
            [&] {
                stoppedClock_->advance(100); // the event thread hands events on once a clock second
                for (const QJsonObject &event : window_->pendingPluginEventList()) {
                    const QString text = event.value("message").toString();
                    if (prefix ? text.startsWith(message) : text == message) return true;
                }
                return false;
            },
            30000);
        if (!arrived)
            for (const QJsonObject &event : window_->pendingPluginEventList())
                ADD_FAILURE() << event.value("message").toString().toStdString();
        return arrived;
    }
    // The job's upload list without its closing NUL.
    static std::string syncList(KIV_CONTAINER *job) {
        uint32_t length = 0;
        const uint8_t *bytes = kivContainerBinaryGet(job, KRV_CLOUD_JOB_SYNC_UPLOAD_LIST, &length);
        return bytes && length ? std::string(reinterpret_cast<const char *>(bytes), length - 1)
                               : std::string();
    }

    std::unique_ptr<PluginTestClient> client_;
    QString sessionId_;
    TempDir work_;
};

// Answers every modal box of the program while in scope: a question with
// Yes or No, an alert with OK; keeps each box's text. A box still open at the
// scope's end (boxes open without waiting for their answer) is answered then.
class MessageBoxAnswers {
  public:
    explicit MessageBoxAnswers(bool yes)
        : recorder_([this, yes](QWidget *dialog) {
              auto *text = dialog->findChild<QLabel *>("labelTitle");
              texts << (text ? text->text() : dialog->objectName());
              auto *yesButton = dialog->findChild<QPushButton *>("pushButton");
              auto *other = dialog->findChild<QPushButton *>("pushButton2");
              if (yes && yesButton && yesButton->isVisible())
                  yesButton->click();
              else if (other && other->isVisible() && (!yesButton || !yesButton->isVisible()))
                  other->click();
              else
                  static_cast<QDialog *>(dialog)->done(0);
          }) {}
    ~MessageBoxAnswers() { EXPECT_TRUE(modalDialogsClosed()); }
    MessageBoxAnswers(const MessageBoxAnswers &) = delete;
    MessageBoxAnswers &operator=(const MessageBoxAnswers &) = delete;
    QStringList texts;

  private:
    ModalDialogRecorder recorder_;
};

} // namespace kivtest
