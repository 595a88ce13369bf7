// The password change and reset windows against the sample farm: masked
// fields, the digests 306 carries, the status texts, one reset request for
// two quick Submits, no secret in the clear anywhere a user or a log could
// read it, and windows that close at once with a silent farm.
#include "settings/DialogPasswordChange.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "AccountWindowFixture.h"
#include "KivraneContainer.h"
#include "KorvalinContainers.h"
#include "appLogin.h"

using kivtest::SampleFarmData;
using kivtest::textOf;

namespace {

class PasswordChange : public kivtest::AccountWindowTest {
  protected:
    QLineEdit *edit(QWidget *window, const char *name) {
        return window->findChild<QLineEdit *>(QString::fromLatin1(name));
    }
    QPushButton *button(QWidget *window, const char *name) {
        return window->findChild<QPushButton *>(QString::fromLatin1(name));
    }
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
        const int before = boxTexts_.size();
        answerBox();
        button(&window, "pushButtonApply")->click();
        ASSERT_TRUE(waitForBox(before + 1));
        EXPECT_EQ(boxTexts_.last(), c.message);
    }
    EXPECT_TRUE(requestsOf(KORVALIN_MSG_TYPE_CLOUD_CHANGE_PASSWORD).empty());
}

// The whole change, with the log capturing everything: the farm gets both
// digests, and no password or digest shows in a log line, a box or a field.
TEST_F(PasswordChange, ChangeSendsDigestsAndNoSecretShows) {
    const QString current = SampleFarmData::password, fresh = QString::fromUtf8("N\xc3\xa9w-Secret-9");
    const QStringList secrets{current, fresh, passwordDigest(current), passwordDigest(fresh)};
    kivtest::QtMessageCapture log;
    {
        DialogPasswordChange window;
        window.show();
        // A wrong current password first: the farm refuses, the box says why.
        type(window, "Wrong-1", fresh, " " + fresh + " ");
        answerBox();
        button(&window, "pushButtonApply")->click();
        ASSERT_TRUE(waitForBox(1, 10000));
        type(window, current, fresh, " " + fresh + " ");
        button(&window, "pushButtonApply")->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.result() == 1; }, 10000));
        for (QLineEdit *field : window.findChildren<QLineEdit *>())
            for (const QString &secret : secrets)
                EXPECT_FALSE(field->displayText().contains(secret)) << field->objectName().toStdString();
    }
    const auto sent = requestsOf(KORVALIN_MSG_TYPE_CLOUD_CHANGE_PASSWORD);
    ASSERT_EQ(sent.size(), 2u);
    kivtest::Record record(kivtest::farmRequestRecord(sent.back()));
    EXPECT_EQ(textOf(record.c, KRV_RENDER_ACCOUNT_CURRENT_PWD_MD5),
              kivtest::md5Hex(SampleFarmData::password));
    EXPECT_EQ(textOf(record.c, KRV_RENDER_ACCOUNT_MD5_PASSWORD), passwordDigest(fresh).toStdString());
    EXPECT_EQ(textOf(record.c, KRV_RENDER_ACCOUNT_USER_NAME), SampleFarmData::user);
    EXPECT_EQ(textOf(record.c, KRV_RENDER_ACCOUNT_ZRP), SampleFarmData::zrp);
    EXPECT_EQ(textOf(record.c, KRV_RENDER_ACCOUNT_CID), SampleFarmData::cid);
    EXPECT_EQ(farm_.digestOf(SampleFarmData::user), passwordDigest(fresh).toStdString());

    QStringList seen = boxTexts_;
    for (QtMsgType type : {QtDebugMsg, QtInfoMsg, QtWarningMsg, QtCriticalMsg})
        seen << log.texts(type);
    for (const QString &text : seen)
        for (const QString &secret : secrets)
            EXPECT_FALSE(text.contains(secret, Qt::CaseInsensitive)) << text.toStdString();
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
        if (c.text) answerBox();
        showPasswordChangeStatus("Change Password", c.status, 0, "6.1", &parent);
        if (!c.text) {
            EXPECT_EQ(boxTexts_.size(), before);
            continue;
        }
        ASSERT_EQ(boxTexts_.size(), before + 1);
        EXPECT_TRUE(boxTexts_.last().contains(c.text)) << boxTexts_.last().toStdString();
    }
}

// The reset window's line naming the farm shows whole, for a short server
// name and a long one: the window keeps its width and grows down.
TEST_F(PasswordChange, ResetLineShowsWhole) {
    for (const char *server : {"127.0.0.1", "render-farm-north-america-east.studio.example"}) {
        DialogPasswordReset window(server);
        window.show();
        EXPECT_EQ(window.width(), 500);
        EXPECT_GE(window.height(), 110);
        auto *line = window.findChild<QLabel *>("label");
        ASSERT_NE(line, nullptr);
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
    button(&window, "pushButton")->click();
    edit(&window, "lineEditEmailAddr")->setText(QStringLiteral(" %1 ").arg(SampleFarmData::email));
    answerBox();
    button(&window, "pushButton")->click();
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

TEST_F(PasswordChange, ResetOfAnUnknownAddressStaysOpen) {
    DialogPasswordReset window("127.0.0.1");
    window.show();
    edit(&window, "lineEditEmailAddr")->setText("nobody@sample.example");
    answerBox();
    button(&window, "pushButton")->click();
    ASSERT_TRUE(waitForBox(1, 10000));
    KivraneCStore store;
    EXPECT_EQ(boxTexts_.last(),
              QString::fromUtf8(krvCloudStatusText(KRV_CLOUD_STATUS_USERNAME_MISSING_OR_INVALID, &store)));
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(button(&window, "pushButton")->isEnabled());
}

TEST_F(PasswordChange, ASilentFarmClosesBothWindowsAtOnce) {
    server_.setMode(kivtest::FarmMode::Silent);
    auto change = std::make_unique<DialogPasswordChange>();
    change->show();
    type(*change, "Old-1", "New-1", "New-1");
    button(change.get(), "pushButtonApply")->click();
    EXPECT_FALSE(button(change.get(), "pushButtonApply")->isEnabled());
    auto reset = std::make_unique<DialogPasswordReset>("127.0.0.1");
    reset->show();
    edit(reset.get(), "lineEditEmailAddr")->setText(SampleFarmData::email);
    button(reset.get(), "pushButton")->click();
    EXPECT_FALSE(button(reset.get(), "pushButton")->isEnabled());
    ASSERT_TRUE(server_.waitForRequests(2, 5000));
    QElapsedTimer closing;
    closing.start();
    change.reset();
    reset.reset();
    EXPECT_LT(closing.elapsed(), 1000);
}
