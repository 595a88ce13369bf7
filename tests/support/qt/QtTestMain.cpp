// The entry of the GUI test programs: one QApplication for the whole run, on
// the offscreen platform unless the caller chose another, with the record and
// list handles registered as metatypes, as the application does at start.
// As in every test program, the per-user folders lie in the run's temporary
// root, made before Qt reads them.
#include <QApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include "KivraneEncrypt.h"
#include "TestSupport.h"
#include "cloudApiPorts.h"
#include "uiMetaTypes.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

int main(int argc, char **argv) {
    // First of all, as in the client: OpenSSL's state then lasts to the
    // process's end, under library threads still running while it exits.
    kivEncryptInit();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    testing::InitGoogleTest(&argc, argv);
    if (!kivtest::makeTestRunRoot()) {
        return 2;
    }
    // The local servers a started client opens listen on free ports of
    // this run, never on the client's fixed ones (0 would bring those back),
    // so test programs side by side, and a client in use, never meet them.
    krvCloudPortSet(KRV_CLOUD_PORT_TRAY, uint16_t(kivtest::closedLoopbackPort()));
    krvCloudPortSet(KRV_CLOUD_PORT_TRAY_JSON, uint16_t(kivtest::closedLoopbackPort()));
    krvCloudPortSet(KRV_CLOUD_PORT_NODE_DISCOVERY, uint16_t(kivtest::closedLoopbackPort()));
    int rc = 0;
    {
        QApplication application(argc, argv);
#if defined(__SANITIZE_ADDRESS__)
        // Qt's offscreen platform never frees its screen; what hangs off it is
        // not ours to report.
        for (QScreen *screen : QGuiApplication::screens()) {
            __lsan_ignore_object(screen);
            __lsan_ignore_object(screen->handle());
        }
#endif
        uiRegisterMetaTypes();
        rc = RUN_ALL_TESTS();
    }
    kivtest::removeTestRunRoot();
    return rc;
}
