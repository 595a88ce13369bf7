// The fixtures and image helpers the tests of the shared window helpers use:
// the program's resources registered, the session state reset after each test.
#pragma once

#include <QIcon>
#include <QImage>

#include <gtest/gtest.h>

#include "common/appWindowParts.h"
#include "session/appSessionState.h"

inline QImage imageOf(const QIcon &icon, int size) {
    return icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
}

inline QImage resourceImage(const char *path, int size) {
    return imageOf(QIcon(QString::fromLatin1(path)), size);
}

class DialogFunctions : public testing::Test {
  protected:
    void SetUp() override { initVantorelResources(); }
};

class WindowFunctions : public testing::Test {
  protected:
    void SetUp() override { initVantorelResources(); }
    void TearDown() override { setSessionState(SessionValues()); }
};
