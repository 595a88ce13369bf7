#include <QMetaType>
#include <QObject>
#include <QThread>
#include <QVariant>

#include <gtest/gtest.h>

#include "uiMetaTypes.h"

// The handles are known by name, so a queued connection can copy them.
TEST(UiMetaTypes, HandlesAreRegisteredByName) {
    EXPECT_NE(QMetaType::type("KIV_CONTAINER*"), static_cast<int>(QMetaType::UnknownType));
    EXPECT_NE(QMetaType::type("KIV_LIST*"), static_cast<int>(QMetaType::UnknownType));
    auto *handle = reinterpret_cast<KIV_CONTAINER *>(0x1000);
    EXPECT_EQ(QVariant::fromValue(handle).value<KIV_CONTAINER *>(), handle);
}
