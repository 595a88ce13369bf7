// The render account form: the seven input checks in their order, the 242
// record's fields and flags, an edit that keeps the stored password unless a
// new one is typed, the administrator's locked fields, and the form against
// the sample farm (lease list, Apply, a silent farm).
#include "settings/DialogRenderAccountCreate.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>

#include "AccountWindowFixture.h"
#include "QtTestSupport.h"
#include "uiClock.h"
#include "KivraneContainer.h"
#include "KorvalinContainers.h"
#include "shell/appLogin.h"

using kivtest::SampleFarmData;
using kivtest::textOf;

namespace {

// An input that passes every check, which the cases below then change in one respect. The blanks
// around the name, the user id and the password are deliberate: " Pass-1 " has to match "Pass-1",
// and the record must hold the trimmed texts.
RenderAccountInput valid() {
    RenderAccountInput in;
    in.lease = "On demand";
    in.fullName = " New Artist ";
    in.userId = " newartist ";
    in.password = " Pass-1 ";
    in.confirm = "Pass-1";
    in.email = "new@sample.example";
    return in;
}

class RenderAccountsForm : public kivtest::AccountWindowTest {
  protected:
    // Looks up a widget of the open form by type and object name, so open() must have run. The
    // result is null when the two do not match a widget.
    template <class T> T *child(const char *name) { return form_->findChild<T *>(QString::fromLatin1(name)); }
    QLineEdit *edit(const char *name) { return child<QLineEdit>(name); }
    // A null account opens the form for a new account, any other record opens it as an edit of
    // that account. A form opened earlier is replaced.
    void open(KIV_CONTAINER *account) {
        form_ = std::make_unique<DialogRenderAccountCreate>(account);
        form_->show();
    }
    // The record of the latest 242 the farm received.
    KIV_CONTAINER *lastSent() {
        // Gives null when no such request has arrived. Otherwise the caller receives a record of
        // its own and hands it to a Record.
        const auto sent = requestsOf(KORVALIN_MSG_TYPE_CLOUD_ZRP_ADD);
        return sent.empty() ? nullptr : kivtest::farmRequestRecord(sent.back());
    }
    // The studio's account as the manager would hand it over.
    KIV_CONTAINER *account(const char *user, const char *zrp, uint32_t flags) {
        KIV_CONTAINER *record = krvContainerRenderAccount();
        kivContainerSetString(record, KRV_RENDER_ACCOUNT_ZRP, zrp);
        kivContainerSetString(record, KRV_RENDER_ACCOUNT_USER_NAME, user);
        kivContainerSetString(record, KRV_RENDER_ACCOUNT_FULL_NAME, "Full Name");
        kivContainerSetString(record, KRV_RENDER_ACCOUNT_EMAIL, "someone@sample.example");
        kivContainerSetString(record, KRV_RENDER_ACCOUNT_ASSIGNED_LID, "Reserved nodes");
        // The flags decide which boxes the form shows ticked: 0x1 for the administrator and 0x10
        // for managing the jobs of others.
        kivContainerSet(record, 0x10009, flags);
        return record;
    }

    // Held by the fixture so that a test can destroy the form at a chosen moment and time it.
    std::unique_ptr<DialogRenderAccountCreate> form_;
};

} // namespace

TEST(RenderAccountsFormRules, ChecksInTheirOrder) {
    // Several rows have more than one mistake, and the message shows which check comes first. An
    // empty form complains about the lease, and a blank in the user id is reported before the
    // empty passwords. An edit may leave out the password only when both fields are empty: a
    // confirmation "x" alone is an empty password, not a mismatch.
    const struct {
        const char *name;
        std::function<void(RenderAccountInput &)> change;
        const char *message; // empty: accepted
    } cases[] = {
        {"valid", [](RenderAccountInput &) {}, ""},
        {"everything empty", [](RenderAccountInput &in) { in = RenderAccountInput(); },
         "Please contact render administrator to provide a valid accout lease !!"},
        {"everything but the lease empty",
         [](RenderAccountInput &in) { in = RenderAccountInput(), in.lease = "L"; },
         "Full name field is empty !!"},
        {"no user id", [](RenderAccountInput &in) { in.userId = "  "; }, "User id field is empty !!"},
        {"blank in the user id, passwords empty",
         [](RenderAccountInput &in) { in.userId = "new artist", in.password = in.confirm = ""; },
         "No spaces allowed in user id name !!"},
        {"password of blanks", [](RenderAccountInput &in) { in.password = "   "; },
         "Password field is empty !!"},
        {"no confirmation", [](RenderAccountInput &in) { in.confirm = ""; }, "Password field is empty !!"},
        {"mismatch", [](RenderAccountInput &in) { in.confirm = "Pass-2"; }, "Password mismatch !!"},
        {"e-mail without @", [](RenderAccountInput &in) { in.email = "new.sample"; },
         "Invalid email format!!"},
        {"no e-mail", [](RenderAccountInput &in) { in.email = ""; }, ""},
        {"edit keeping the password",
         [](RenderAccountInput &in) { in.edit = true, in.password = in.confirm = ""; }, ""},
        {"edit with a new password, unconfirmed",
         [](RenderAccountInput &in) { in.edit = true, in.confirm = ""; }, "Password field is empty !!"},
        {"edit with a mismatch",
         [](RenderAccountInput &in) { in.edit = true, in.password = "", in.confirm = "x"; },
         "Password field is empty !!"},
    };
    for (const auto &c : cases) {
        // Each case starts from a new valid input, so a change made for one row does not carry
        // over to the next.
        RenderAccountInput in = valid();
        c.change(in);
        EXPECT_EQ(renderAccountInputError(in), QString::fromLatin1(c.message)) << c.name;
    }
}

TEST(RenderAccountsFormRules, RecordFieldsAndFlags) {
    // The table below keeps pointers into this string, so it must stay alive and unchanged until
    // the loop is done.
    const std::string digest = passwordDigest("Pass-1").toStdString();
    // Each option sets one bit: 0x1 administrator, 0x4 disabled, 0x8 registration mail, 0x10
    // managing other jobs. The mail bit and the mail password go together and need both an address
    // with "@" and a typed password. Without either one the tick is ignored and the flags stay 0.
    const struct {
        const char *name;
        std::function<void(RenderAccountInput &)> change;
        uint32_t flags;
        const char *digest;       // 0x70006
        const char *mailPassword; // 0x70012
    } cases[] = {
        {"plain", [](RenderAccountInput &) {}, 0, digest.c_str(), ""},
        {"administrator", [](RenderAccountInput &in) { in.administrator = true; }, 0x1, digest.c_str(), ""},
        {"disabled", [](RenderAccountInput &in) { in.disabled = true; }, 0x4, digest.c_str(), ""},
        {"manages others", [](RenderAccountInput &in) { in.manageOtherJobs = true; }, 0x10, digest.c_str(),
         ""},
        {"registration mail", [](RenderAccountInput &in) { in.sendEmail = true; }, 0x8, digest.c_str(),
         "Pass-1"},
        {"mail ticked, no @", [](RenderAccountInput &in) { in.sendEmail = true, in.email = "nomail"; }, 0,
         digest.c_str(), ""},
        {"edit without a password",
         [](RenderAccountInput &in) { in.edit = true, in.sendEmail = true, in.password = in.confirm = ""; },
         0, "", ""},
    };
    SessionValues values;
    // The record takes this value from the session and not from the form's input, so it must be
    // set before the first record is made.
    values.cid = SampleFarmData::cid;
    setSessionState(values);
    for (const auto &c : cases) {
        RenderAccountInput in = valid();
        c.change(in);
        kivtest::Record record(makeRenderAccountRecord(in, "ZRP-7"));
        SCOPED_TRACE(c.name);
        EXPECT_EQ(textOf(record.c, KRV_RENDER_ACCOUNT_ZRP), "ZRP-7");
        EXPECT_EQ(textOf(record.c, KRV_RENDER_ACCOUNT_CID), SampleFarmData::cid);
        EXPECT_EQ(textOf(record.c, KRV_RENDER_ACCOUNT_FULL_NAME), "New Artist");
        EXPECT_EQ(textOf(record.c, KRV_RENDER_ACCOUNT_USER_NAME), "newartist");
        // The address is passed on even when it has no "@". In that case only the registration
        // mail is dropped.
        EXPECT_EQ(textOf(record.c, KRV_RENDER_ACCOUNT_EMAIL), in.email.trimmed().toStdString());
        EXPECT_EQ(textOf(record.c, KRV_RENDER_ACCOUNT_MD5_PASSWORD), c.digest);
        EXPECT_EQ(textOf(record.c, 0x70012), c.mailPassword);
        EXPECT_EQ(KIV_CONTAINER_GET_UINT(record.c, 0x10009), c.flags);
        EXPECT_EQ(textOf(record.c, KRV_RENDER_ACCOUNT_ASSIGNED_LID), "On demand");
    }
    // The session is shared by the whole process, so it is put back to its defaults for the tests
    // that follow.
    setSessionState(SessionValues());
}

TEST_F(RenderAccountsForm, NewAccountGoesToTheFarm) {
    open(nullptr);
    EXPECT_EQ(form_->windowTitle(), "Render Account");
    auto *lease = child<QComboBox>("comboBoxAssignedLease");
    // Both leases of the sample farm must be in the list before Apply is used, since the button
    // waits for them.
    ASSERT_TRUE(QTest::qWaitFor([&] { return lease->count() == 2; }, 10000));
    EXPECT_EQ(lease->itemText(0), "On demand");
    EXPECT_EQ(edit("lineEditPassword")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(edit("lineEditPasswordConfirm")->echoMode(), QLineEdit::Password);
    edit("lineEditUserId")->setText("newartist");
    edit("lineEditFullname")->setText("New Artist");
    edit("lineEditPassword")->setText("Pass-1");
    edit("lineEditPasswordConfirm")->setText("Pass-1");
    edit("lineEditEmail")->setText("new@sample.example");
    // The mail box is not enabled by typing. The form looks at its fields on a timer, so the test
    // gives it time to notice the address and the password.
    ASSERT_TRUE(QTest::qWaitFor([&] { return child<QCheckBox>("checkBoxSendEmail")->isEnabled(); }, 2000));
    child<QCheckBox>("checkBoxSendEmail")->setChecked(true);
    child<QPushButton>("pushButton")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form_->result() == 1; }, 10000));
    kivtest::Record sent(lastSent());
    EXPECT_EQ(textOf(sent.c, KRV_RENDER_ACCOUNT_MD5_PASSWORD), kivtest::md5Hex("Pass-1"));
    // Only the mail was ticked, so 0x8 is the whole value, and the password for the mail is sent
    // in its own field beside the digest.
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(sent.c, 0x10009), 0x8u);
    EXPECT_EQ(textOf(sent.c, 0x70012), "Pass-1");
    EXPECT_EQ(farm_.digestOf("newartist"), kivtest::md5Hex("Pass-1"));
}

TEST_F(RenderAccountsForm, EditKeepsThePasswordUnlessOneIsTyped) {
    kivtest::Record lit(account("lit", SampleFarmData::litZrp, 0x10));
    open(lit.c);
    EXPECT_EQ(form_->windowTitle(), "Render Account Edit");
    EXPECT_FALSE(edit("lineEditUserId")->isEnabled());
    // The password fields stay empty although the account has a password. Empty fields are how an
    // edit says that it is to be kept.
    EXPECT_TRUE(edit("lineEditPassword")->text().isEmpty());
    EXPECT_TRUE(edit("lineEditPasswordConfirm")->text().isEmpty());
    EXPECT_TRUE(child<QCheckBox>("checkBoxManageOtherJobs")->isChecked());
    auto *lease = child<QComboBox>("comboBoxAssignedLease");
    ASSERT_TRUE(QTest::qWaitFor([&] { return lease->count() == 2; }, 10000));
    // The form selects the lease named in the account's record, not the first entry of the list,
    // which is "On demand".
    EXPECT_EQ(lease->currentText(), "Reserved nodes");
    // A valid e-mail alone does not offer the registration mail: there is no
    // password to send. The form's next look at its fields keeps it off.
    kivtest::GuiThreadSignalCount looks(form_->findChild<ClockTimer *>(), &ClockTimer::timeout);
    // Waits for one run of the form's timer. Checking at once would prove little, because the box
    // might only be waiting for that run to be enabled.
    ASSERT_TRUE(looks.wait(10000));
    EXPECT_FALSE(child<QCheckBox>("checkBoxSendEmail")->isEnabled());
    child<QPushButton>("pushButton")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form_->result() == 1; }, 10000));
    kivtest::Record sent(lastSent());
    EXPECT_EQ(textOf(sent.c, KRV_RENDER_ACCOUNT_ZRP), SampleFarmData::litZrp);
    // The digest field must be unset, not merely empty. The farm then leaves the stored digest as
    // it was, which the last check confirms.
    EXPECT_FALSE(kivContainerIsSet(sent.c, KRV_RENDER_ACCOUNT_MD5_PASSWORD));
    EXPECT_EQ(textOf(sent.c, KRV_RENDER_ACCOUNT_ASSIGNED_LID), "Reserved nodes");
    EXPECT_EQ(farm_.digestOf("lit"), kivtest::md5Hex("Lit-Secret-2"));
}

TEST_F(RenderAccountsForm, AdministratorLocksStatusAndAdministratorBox) {
    // The record carries both the name "administrator" and the flag 0x1. Status and the
    // administrator box are locked for it, while the name and the password can still be changed.
    kivtest::Record admin(account("administrator", SampleFarmData::adminZrp, 0x1));
    open(admin.c);
    EXPECT_FALSE(child<QComboBox>("comboBoxStatus")->isEnabled());
    EXPECT_FALSE(child<QCheckBox>("checkBoxIsAdmin")->isEnabled());
    EXPECT_TRUE(child<QCheckBox>("checkBoxIsAdmin")->isChecked());
    // The user id is locked here as in the other edit test. It is not a special rule for this
    // account.
    EXPECT_FALSE(edit("lineEditUserId")->isEnabled());
    EXPECT_TRUE(edit("lineEditFullname")->isEnabled());
    EXPECT_TRUE(edit("lineEditPassword")->isEnabled());
}

TEST_F(RenderAccountsForm, InputErrorShowsItsBoxAndSendsNothing) {
    open(nullptr);
    auto *lease = child<QComboBox>("comboBoxAssignedLease");
    // Once the list is there a lease is selected, so the lease check passes and the empty full
    // name is the first mistake found. Without this wait Apply would still be disabled.
    ASSERT_TRUE(QTest::qWaitFor([&] { return lease->count() == 2; }, 10000));
    answerBox();
    child<QPushButton>("pushButton")->click();
    ASSERT_TRUE(waitForBox(1));
    // The whole list is compared, so the test also shows that the check stops at the first mistake
    // and does not bring up a box for each empty field.
    EXPECT_EQ(boxTexts_, QStringList{"Full name field is empty !!"});
    EXPECT_TRUE(requestsOf(KORVALIN_MSG_TYPE_CLOUD_ZRP_ADD).empty());
    EXPECT_TRUE(form_->isVisible());
}

TEST_F(RenderAccountsForm, ASilentFarmClosesTheFormAtOnce) {
    // Set before the form opens, because opening it is what asks for the lease list.
    server_.setMode(kivtest::FarmMode::Silent);
    open(nullptr);
    // Apply waits for the lease list, which never comes.
    EXPECT_FALSE(child<QPushButton>("pushButton")->isEnabled());
    QElapsedTimer closing;
    closing.start();
    // Destroys the form while its request for the leases is unanswered. It must give up that
    // request at once and not wait for the network to time out.
    form_.reset();
    EXPECT_LT(closing.elapsed(), 1000);
}
