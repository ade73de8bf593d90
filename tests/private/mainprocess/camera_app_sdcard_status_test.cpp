// The event entry's SD-card status: where the recorder's root comes from,
// which devices refuse it and what an unmakeable folder does.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "private/mainprocess/CameraApp.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/sdcard/sdcard_manager.h"
#include "private/mainprocess/sdcard/sdcard_recorder.h"
#include "private/mainprocess/sdcard/sdcard_remove.h"
#include "sdk/api/cc_api.h"
#include "tests/private/mainprocess/core_test_support.h"
#include "tests/support/test_board.h"

namespace {

int Status(int status, const char* path) {
    cc_sdcard_status record{};
    record.status = status;
    record.record_kind = 1;
    std::snprintf(record.mount_point, sizeof record.mount_point, "%s", path);
    return CameraAppGetOps()->APPSetEvent(0, CC_EVENT_SDCARD_STATUS, 0, &record, nullptr);
}

std::string CardPath() {
    char buffer[300];
    const char* p = info_get_sdcard_path(buffer, sizeof buffer);
    return p ? p : "";
}

class SDCardStatusEventTest : public ::testing::Test {
protected:
    // The Core whose bridge the application table reaches: the library's
    // face and a face over the recorder below, as the Core hands them over
    // its own; made first for its device record the modules read.
    CoreTest::CCaseBridge m_bridge{CloudSessionRealFace(), SDCardRecorderFaceOf(&m_recorder)};
    // The recorder the card status reaches (the Core's in the product).
    CSDCardRecorder m_recorder;

    void SetUp() override {
        SDCardRemoveTree("/mnt/sdcard");
        ::mkdir(TestSupport::BoardFile("/mnt/sdcard").c_str(), 0775);
        info_set_device_id("aa:bb:cc:00:11:22");
        info_set_device_type("IPC");
        info_set_sdcard_path(nullptr);
        m_recorder.Manager().SetSDCardRecordPath("");
    }
};

TEST_F(SDCardStatusEventTest, MountedCardGivesTheRecorderTheDeviceFolder) {
    const std::string device = info_get_device_id();
    EXPECT_EQ(0, CameraAppGetOps()->APPSetEvent(0, CC_EVENT_SDCARD_STATUS, 0, nullptr, nullptr));
    EXPECT_EQ(0, Status(3, "/mnt/sdcard"));
    struct stat st {};
    EXPECT_EQ(0, ::stat(TestSupport::BoardFile("/mnt/sdcard/" + device).c_str(), &st));
    EXPECT_EQ("/mnt/sdcard/" + device, m_recorder.Manager().GetRecordPath());
    EXPECT_EQ("/mnt/sdcard", CardPath());

    // An empty path keeps what was set.
    EXPECT_EQ(0, Status(3, ""));
    EXPECT_EQ("/mnt/sdcard/" + device, m_recorder.Manager().GetRecordPath());

    struct Row {
        int status;
    } rows[] = {{1}, {2}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.status);
        EXPECT_EQ(0, Status(3, "/mnt/sdcard"));
        EXPECT_EQ(0, Status(row.status, "/mnt/sdcard"));
        EXPECT_EQ("", m_recorder.Manager().GetRecordPath());
        EXPECT_EQ("", CardPath());
    }
}

TEST_F(SDCardStatusEventTest, RefusedOnLowPowerDevicesAndWithoutAFolder) {
    for (const char* type : {"Doorbell", "LowPowerCam"}) {
        SCOPED_TRACE(type);
        info_set_device_type(type);
        EXPECT_EQ(-1, Status(3, "/mnt/sdcard"));
        EXPECT_EQ("", m_recorder.Manager().GetRecordPath());
    }
    info_set_device_type("IPC");
    TestSupport::WriteBoardFile("/mnt/plain", "");
    EXPECT_EQ(-1, Status(3, "/mnt/plain"));
    EXPECT_EQ("", CardPath());
}

}  // namespace
