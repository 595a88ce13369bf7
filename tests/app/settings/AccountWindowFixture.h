// What the account and password window tests share: the sample farm on
// loopback TLS at the manage port, a session of the studio's administrator
// on it, and the texts of the message boxes the windows show.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>

#include <gtest/gtest.h>

#include "FarmTestServer.h"
#include "QtTestSupport.h"
#include "SampleFarm.h"
#include "TestTls.h"
#include "session/appSessionState.h"
#include "cloudApiNet.h"
#include "cloudApiPorts.h"
#include "cloudApiTransfer.h"
#include "korvalin.h"
#include "common/appWindowParts.h"

namespace kivtest {

class AccountWindowTest : public testing::Test {
  protected:
    void SetUp() override {
        initVantorelResources();
        krvCloudSetConnectTimeout(1);
        krvCloudTransferInit();
        krvCloudPortSet(KRV_CLOUD_PORT_MANAGE, server_.port());
        SessionValues values;
        values.farmHost = QStringLiteral("127.0.0.1");
        values.farmPort = server_.port();
        values.cid = SampleFarmData::cid;
        values.zrp = SampleFarmData::zrp;
        values.username = SampleFarmData::user;
        values.isAdminUser = true;
        setSessionState(values);
    }
    void TearDown() override {
        setSessionState(SessionValues());
        krvCloudPortSet(KRV_CLOUD_PORT_MANAGE, 0);
        krvCloudSetConnectTimeout(0);
    }

    // The requests of one message type the farm received so far.
    std::vector<FarmFrame> requestsOf(uint32_t type) const {
        std::vector<FarmFrame> found;
        for (const FarmFrame &frame : server_.requests())
            if (frame.type == type) found.push_back(frame);
        return found;
    }
    // Answers the next message box with its default button, keeping its text.
    void answerBox(QMessageBox::StandardButton button = QMessageBox::Ok) {
        answerModalDialog([this, button](QWidget *dialog) {
            auto *box = qobject_cast<QMessageBox *>(dialog);
            if (!box) return;
            boxTexts_ << box->text();
            box->button(button)->click();
        });
    }
    // Waits until a message box was answered (at most `ms`).
    bool waitForBox(int count, int ms = 5000) {
        return QTest::qWaitFor([&] { return boxTexts_.size() >= count; }, ms);
    }

    TempConfigHome config_;
    TrustTestCa trust_;
    FarmTestServer server_;
    SampleFarm farm_{server_};
    QStringList boxTexts_;
};

} // namespace kivtest
