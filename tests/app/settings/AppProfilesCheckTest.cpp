#include "settings/appProfilesCheck.h"

#include <QMessageBox>
#include <QTest>

#include "../MainWindowFixture.h"
#include "korvalin.h"

using kivtest::FarmFrame;

namespace {

using AppProfilesCheck = kivtest::MainWindowTest;

const char kQuestion[] =
    "\nThe following Sample Farm application installation paths need to be set or updated:  "
    "\n\n   Maya_2024\n   Blender_4.1\n\nWould you like to open the plugin manager now to "
    "update your settings?\n\n";

} // namespace

// The farm's plug-in list is asked for on a worker: the GUI thread is free
// while the farm holds its answer.
TEST_F(AppProfilesCheck, AsksTheFarmBesideTheGuiThread) {
    kivtest::FarmHold hold(server_, KORVALIN_MSG_TYPE_CLOUD_VANTOREL_PLUGIN_INFO);
    ASSERT_TRUE(logInWithOneLease());
    window_->checkAppProfilesAsync();
    ASSERT_TRUE(kivtest::eventually([&] {
        for (const FarmFrame &frame : server_.requests())
            if (frame.type == KORVALIN_MSG_TYPE_CLOUD_VANTOREL_PLUGIN_INFO) return true;
        return false;
    }));
    hold.release();
    // Without a session there is nothing to ask.
    QStringList attention{"Kept"};
    window_->logoutSession();
    EXPECT_EQ(checkApplicationProfiles(&attention), 1);
    EXPECT_EQ(checkApplicationProfiles(nullptr), 0);
}

// The installation-path question comes at most once per login; Yes opens
// the plug-in manager.
TEST_F(AppProfilesCheck, QuestionOncePerLogin) {
    ASSERT_TRUE(logInWithOneLease());
    int managers = 0;
    kivtest::ModalDialogRecorder answers([&](QWidget *dialog) {
        if (auto *box = qobject_cast<QMessageBox *>(dialog))
            box->button(QMessageBox::Yes)->click();
        else {
            managers += dialog->objectName() == "DialogPluginManager";
            static_cast<QDialog *>(dialog)->done(0);
        }
    });
    window_->UpdateAppProfilesSlot({});
    window_->UpdateAppProfilesSlot({"Maya_2024", "Blender_4.1"});
    window_->UpdateAppProfilesSlot({"Maya_2024"});
    EXPECT_EQ(answers.texts(), QStringList{kQuestion});
    EXPECT_EQ(managers, 1);

    window_->logoutSession();
    typeSampleLogin();
    ASSERT_TRUE(connectAndWait());
    window_->UpdateAppProfilesSlot({"Maya_2024", "Blender_4.1"});
    EXPECT_EQ(answers.texts(), (QStringList{kQuestion, kQuestion}));
}
