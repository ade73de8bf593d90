// What the device profile's tests share: a profile file of their own on
// the test board, written and read back as text.
#pragma once

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "bases/common/sdk_log.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/store/xml_config.h"
#include "tests/support/core_log_scope.h"
#include "tests/support/test_board.h"

namespace ProfileTest {

constexpr const char* kPath = "/etc/conf/config.xml";

inline std::string Host(const std::string& devicePath = kPath) { return TestSupport::BoardFile(devicePath); }
inline std::string FileText() { return TestSupport::ReadBoardFile(kPath); }
inline bool Exists(const std::string& devicePath = kPath) {
    return std::filesystem::exists(Host(devicePath));
}

// A clean configuration folder with no profile in it.
inline void ClearFolder() {
    std::filesystem::remove_all(Host("/etc/conf"));
    std::filesystem::create_directories(Host("/etc/conf"));
}

// A profile as the cloud sends it: the given items below general.
inline std::string CloudText(const std::string& items) {
    return "<profile><general>" + items + "</general></profile>";
}

inline SettingItem Item(uint8_t type, const char* name, uint8_t id = 0) {
    return SettingItemOf(type, id, name);
}

// The item's text as the store reads it, "<missing>" when it gives -1.
inline std::string TextOf(XmlConfigHandle* h, const char* name) {
    SettingItem item = Item(kSettingText, name);
    if (xml_config_get_item(h, &item) != 0) return "<missing>";
    std::string text = item.value.text;
    xml_config_free_item(&item);
    return text;
}

// A clean profile folder and a quiet log, for cases whose Core makes the
// device record the modules read.
class ProfileCoreFixture : public ::testing::Test {
protected:
    // The quiet level below goes with the test.
    TestSupport::CCoreLogScope m_logScope;

    void SetUp() override {
        sdk_log_set_level(9);
        ClearFolder();
    }
};

// The same with a device record of the case's own.
class ProfileFixture : public ProfileCoreFixture {
protected:
    CDeviceInfo m_info;
};

}  // namespace ProfileTest
