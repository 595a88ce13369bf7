// The entry of the GUI test programs: one QApplication for the whole run, on
// the offscreen platform unless the caller chose another, with the record and
// list handles registered as metatypes, as the application does at start.
#include <QApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include "uiMetaTypes.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    testing::InitGoogleTest(&argc, argv);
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
    return RUN_ALL_TESTS();
}
