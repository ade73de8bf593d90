// The device profile store: the default profile, values by type, missing
// items, change and ability records, support updates and what a damaged
// file, a bad cloud text or a folder that takes no files leave behind.
#include "private/mainprocess/store/xml_config.h"

#include <linux/capability.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/private/mainprocess/profile_test_support.h"

namespace {

using namespace ProfileTest;

int TestCapability(uint8_t id, int* support, char* key, size_t keySize) {
    if (id == 5) return 1;  // volumeMute: no attributes
    if (id == 11) std::snprintf(key, keySize, "2*0~100");
    if (id == 28) *support = 0;
    return 0;
}

struct Opened {
    XmlConfigHandle* h = nullptr;
    int result = -1;
    explicit Opened(XmlCapabilityCallback cb = TestCapability) { result = xml_config_init(kPath, &h, cb); }
    ~Opened() {
        if (h) xml_config_uninit(h);
    }
};

void Reload(XmlConfigHandle* h, const std::string& items) {
    ASSERT_EQ(0, xml_config_reload(h, CloudText(items).c_str()));
}

class XmlConfigTest : public ProfileFixture {};

TEST_F(XmlConfigTest, DefaultProfileIsWrittenThenReadFromTheFile) {
    {
        Opened first;
        ASSERT_EQ(0, first.result);
        ASSERT_NE(nullptr, first.h);
    }
    const std::string text = FileText();
    EXPECT_EQ(0u, text.find("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n<profile>\n"
                            "    <general>\n        <title Support=\"1\">just test</title>\n"));
    // The callback's answers: a key, an unsupported item, one left bare.
    EXPECT_NE(std::string::npos,
              text.find("        <motionSensitivity Support=\"1\" SupportKey=\"2*0~100\">52</motionSensitivity>\n"));
    EXPECT_NE(std::string::npos, text.find("<HDVideo Support=\"0\">On</HDVideo>"));
    EXPECT_NE(std::string::npos, text.find("<volumeMute>On</volumeMute>"));
    EXPECT_NE(std::string::npos, text.find("<macAddress Support=\"1\" />"));
    EXPECT_EQ(std::string::npos, text.find("motionRegions"));

    // Opened again, the file is read as it is.
    Opened again(nullptr);
    ASSERT_EQ(0, again.result);
    SettingItem number = Item(kSettingInt, "imageType");
    ASSERT_EQ(0, xml_config_get_item(again.h, &number));
    EXPECT_EQ(0, number.value.number);
    SettingItem flag = Item(kSettingBool, "peopleDetection");
    ASSERT_EQ(0, xml_config_get_item(again.h, &flag));
    EXPECT_TRUE(flag.value.flag) << "\"0ff\" is not \"Off\"";
    EXPECT_EQ("Asia/Shanghai", TextOf(again.h, "timeZone"));
    EXPECT_EQ("<missing>", TextOf(again.h, "macAddress")) << "an empty element has no value";
    EXPECT_EQ(text, FileText()) << "opening does not rewrite the file";
}

TEST_F(XmlConfigTest, ValuesAreWrittenAndReadByType) {
    Opened p;
    const std::string longText(200, 'a');
    const std::string cutInCharacter = std::string(126, 'b') + "\xc3\xa9";  // 128 bytes
    struct Case {
        const char* what;
        SettingItem item;
        std::string element;  // as the file holds it
    };
    auto with = [](uint8_t type, auto set) {
        SettingItem item = Item(type, "title");
        set(item.value);
        return item;
    };
    std::vector<Case> cases = {
        {"bool", with(kSettingBool, [](auto& v) { v.flag = true; }), "<title Support=\"1\">1</title>"},
        {"int", with(kSettingInt, [](auto& v) { v.number = -7; }), "<title Support=\"1\">-7</title>"},
        {"double", with(kSettingDouble, [](auto& v) { v.real = 1.5; }), "<title Support=\"1\">1.500000</title>"},
        {"text escaped", with(kSettingText, [](auto& v) { v.text = const_cast<char*>("a<b&c"); }),
         "<title Support=\"1\">a&lt;b&amp;c</title>"},
        {"text cut at 127", with(kSettingText, [&](auto& v) { v.text = const_cast<char*>(longText.c_str()); }),
         "<title Support=\"1\">" + std::string(127, 'a') + "</title>"},
        {"no character cut in two",
         with(kSettingText, [&](auto& v) { v.text = const_cast<char*>(cutInCharacter.c_str()); }),
         "<title Support=\"1\">" + std::string(126, 'b') + "</title>"},
        {"empty text", with(kSettingText, [](auto& v) { v.text = const_cast<char*>(""); }),
         "<title Support=\"1\" />"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(0, xml_config_set_item(p.h, &c.item));
        EXPECT_NE(std::string::npos, FileText().find(c.element)) << FileText().substr(0, 200);
    }

    // Reading: numbers by decimal conversion of at most 63 characters,
    // flags false only for "Off" and "0".
    struct Read {
        const char* text;
        bool flag;
        int number;
        double real;
    } reads[] = {
        {"Off", false, 0, 0}, {"0", false, 0, 0}, {"0ff", true, 0, 0}, {"off", true, 0, 0},
        {"On", true, 0, 0}, {"12abc", true, 12, 12}, {"-3.25", true, -3, -3.25},
        {"99999999999", true, INT_MAX, 99999999999.0},
    };
    for (const Read& r : reads) {
        SCOPED_TRACE(r.text);
        SettingItem text = Item(kSettingText, "title");
        text.value.text = const_cast<char*>(r.text);
        ASSERT_EQ(0, xml_config_set_item(p.h, &text));
        SettingItem flag = Item(kSettingBool, "title");
        SettingItem number = Item(kSettingInt, "title");
        SettingItem real = Item(kSettingDouble, "title");
        ASSERT_EQ(0, xml_config_get_item(p.h, &flag));
        ASSERT_EQ(0, xml_config_get_item(p.h, &number));
        ASSERT_EQ(0, xml_config_get_item(p.h, &real));
        EXPECT_EQ(r.flag, flag.value.flag);
        EXPECT_EQ(r.number, number.value.number);
        EXPECT_DOUBLE_EQ(r.real, real.value.real);
        EXPECT_EQ(r.text, TextOf(p.h, "title"));
    }
    // 63 characters are read for a number: the 64th digit does not count.
    SettingItem digits = Item(kSettingText, "title");
    const std::string manyDigits = std::string(62, '0') + "12";
    digits.value.text = const_cast<char*>(manyDigits.c_str());
    ASSERT_EQ(0, xml_config_set_item(p.h, &digits));
    SettingItem number = Item(kSettingInt, "title");
    ASSERT_EQ(0, xml_config_get_item(p.h, &number));
    EXPECT_EQ(1, number.value.number);
}

TEST_F(XmlConfigTest, MissingItemsAndShapesLeaveTheRecordAlone) {
    Opened p;
    struct Case {
        const char* what;
        SettingItem item;
        int get;
        int set;
    } cases[] = {
        {"no such item", Item(kSettingInt, "noSuchItem"), -1, -1},
        {"an empty element", Item(kSettingInt, "macAddress"), -1, 0},
        {"no type", Item(0, "title"), -1, -1},
        {"a structure of an id without a shape", Item(kSettingStruct, "HDVideo", 28), -1, -1},
        {"a structured item the profile lacks", Item(kSettingStruct, "motionRegions", 40), -1, -1},
        {"a privacy list the profile lacks", Item(kSettingStruct, "privacyRegion", 113), -1, 255},
        {"a value list the profile lacks", Item(kSettingStruct, "paymentRegions", 119), -1, 255},
    };
    MotionRegionList none = {0, nullptr};
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.item.value.raw = 0x1234;
        EXPECT_EQ(c.get, xml_config_get_item(p.h, &c.item));
        EXPECT_EQ(0x1234u, c.item.value.raw);
        if (c.item.type == kSettingStruct) c.item.value.data = &none;
        EXPECT_EQ(c.set, xml_config_set_item(p.h, &c.item));
    }

    struct Attribute {
        const char* item;
        const char* name;
        int result;
        const char* text;
    } attributes[] = {
        {"motionSensitivity", "SupportKey", 0, "2*0~100"},
        {"title", "Support", 0, "1"},
        {"title", "support", 255, nullptr},  // names are case-sensitive
        {"noSuchItem", "Support", 255, nullptr},
    };
    for (const Attribute& a : attributes) {
        SCOPED_TRACE(std::string(a.item) + " " + a.name);
        SettingItem item = Item(kSettingInt, a.item);
        ASSERT_EQ(a.result, xml_config_get_attribute(p.h, &item, a.name));
        if (!a.text) continue;
        EXPECT_STREQ(a.text, item.value.text);
        xml_config_free_item(&item);
        EXPECT_EQ(nullptr, item.value.text);
    }
}

std::string Compact(const SettingItem& item) {
    SettingChangeRecord record;
    std::memset(&record, 'z', sizeof record);
    if (xml_config_make_change_record(&item, &record) != 0) return "<none>";
    return std::string(record.path) + " " + record.element;
}

TEST_F(XmlConfigTest, ChangeRecordsHoldTheElementPrintedCompactly) {
    SdCardSetting card = {1, 3};
    AlarmBuzzSetting buzz = {1, 10};
    FaceRecognitionArgs face = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    PrivacyRegionList privacy = {0, nullptr};
    auto make = [](uint8_t type, const char* name, uint8_t id, auto set) {
        SettingItem item = Item(type, name, id);
        set(item.value);
        return item;
    };
    struct Case {
        SettingItem item;
        std::string expected;
    } cases[] = {
        {make(kSettingStruct, "sdCard", 56, [&](auto& v) { v.data = &card; }),
         "profile/general/sdCard <sdCard><status>1</status><recordModel>3</recordModel></sdCard>"},
        {make(kSettingStruct, "alarmBuzz", 77, [&](auto& v) { v.data = &buzz; }),
         "profile/general/alarmBuzz <alarmBuzz><status>On</status><buzzTime>10</buzzTime></alarmBuzz>"},
        {make(kSettingStruct, "faceRecognitionArgs", 135, [&](auto& v) { v.data = &face; }),
         "profile/general/faceRecognitionArgs <faceRecognitionArgs><args on=\"1\" maxNum=\"2\" fdThre=\"3\" "
         "genderThre=\"4\" clarityThre=\"5\" angleThre=\"6\" imgQualityThre=\"7\" minSize=\"8\" "
         "maxSize=\"9\" isResize=\"10\" reSizeLen=\"11\" imgScale=\"12\" isFaceTrack=\"13\" />"
         "</faceRecognitionArgs>"},
        {make(kSettingText, "wifiNetWork", 31, [](auto& v) { v.text = const_cast<char*>("home & garden"); }),
         "profile/general/wifiNetWork <wifiNetWork>home &amp; garden</wifiNetWork>"},
        {make(kSettingInt, "antiFlicker", 38, [](auto& v) { v.number = 60; }),
         "profile/general/antiFlicker <antiFlicker>60</antiFlicker>"},
        {make(kSettingBool, "HDVideo", 28, [](auto& v) { v.flag = true; }),
         "profile/general/HDVideo <HDVideo>1</HDVideo>"},
        {make(kSettingText, "selfDefine", 79, [](auto& v) { v.text = nullptr; }),
         "profile/general/selfDefine <selfDefine />"},
        {make(kSettingStruct, "privacyRegion", 113, [&](auto& v) { v.data = &privacy; }), "<none>"},
        {make(kSettingStruct, "sdCard", 56, [](auto& v) { v.data = nullptr; }), "<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item.name);
        EXPECT_EQ(c.expected, Compact(c.item));
    }

    SettingChangeRecord ability;
    ASSERT_EQ(0, xml_config_make_ability_record("ptzPano", "1", &ability));
    EXPECT_STREQ("profile/abilities/ptzPano", ability.path);
    EXPECT_STREQ("<ptzPano>1</ptzPano>", ability.element);

    // A list leaves out what has no record or does not fit, never cut.
    const std::string fits(127, 'x');
    FaceRecognitionArgs wide;
    for (int32_t* v = &wide.on; v <= &wide.isFaceTrack; ++v) *v = INT_MIN;
    SettingItem items[] = {
        cases[3].item,
        cases[7].item,
        make(kSettingStruct, "faceRecognitionArgs", 135, [&](auto& v) { v.data = &wide; }),
        make(kSettingText, "description", 1, [&](auto& v) { v.text = const_cast<char*>(fits.c_str()); }),
        cases[1].item,
    };
    SettingItem longName = make(kSettingText, "anItemNameTooLongForThePathOfAChangeRecordOfTheServer", 0,
                                [](auto& v) { v.text = const_cast<char*>("1"); });
    EXPECT_EQ("<none>", Compact(longName));
    int made = -1;
    SettingChangeRecord* list = xml_config_make_change_list(items, 5, &made);
    ASSERT_EQ(3, made);
    EXPECT_STREQ("profile/general/wifiNetWork", list[0].path);
    EXPECT_EQ("<description>" + fits + "</description>", std::string(list[1].element));
    EXPECT_STREQ("profile/general/alarmBuzz", list[2].path);
    std::free(list);
    EXPECT_EQ(nullptr, xml_config_make_change_list(&items[1], 1, &made));
    EXPECT_EQ(0, made);
}

// Renames onto config.xml in the folder, one per save.
class SaveCounter {
public:
    SaveCounter() {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        inotify_add_watch(fd_, Host("/etc/conf").c_str(), IN_MOVED_TO);
    }
    ~SaveCounter() { ::close(fd_); }
    int Count() {
        int count = 0;
        alignas(inotify_event) char buf[4096];
        ssize_t n;
        while ((n = ::read(fd_, buf, sizeof buf)) > 0) {
            for (char* p = buf; p < buf + n;) {
                inotify_event* e = reinterpret_cast<inotify_event*>(p);
                if (e->len && std::string(e->name) == "config.xml") ++count;
                p += sizeof(inotify_event) + e->len;
            }
        }
        return count;
    }

private:
    int fd_;
};

TEST_F(XmlConfigTest, SupportUpdateSetsTheAttributesAndSavesOnce) {
    Opened p;
    SettingSupport list[3] = {};
    std::snprintf(list[0].name, sizeof list[0].name, "HDVideo");
    std::snprintf(list[0].support, sizeof list[0].support, "1");
    std::snprintf(list[1].name, sizeof list[1].name, "noSuchItem");
    std::snprintf(list[1].support, sizeof list[1].support, "1");
    std::snprintf(list[2].name, sizeof list[2].name, "nightVision");
    std::snprintf(list[2].support, sizeof list[2].support, "0");
    std::snprintf(list[2].supportKey, sizeof list[2].supportKey, "1*0-1-2");
    SaveCounter saves;
    ASSERT_EQ(0, xml_config_set_support(p.h, list, 3));
    EXPECT_EQ(1, saves.Count());
    const std::string text = FileText();
    // Both spellings stay: the default profile's and the server's.
    EXPECT_NE(std::string::npos, text.find("<HDVideo Support=\"0\" support=\"1\">On</HDVideo>"));
    EXPECT_NE(std::string::npos,
              text.find("<nightVision Support=\"1\" support=\"0\" supportKey=\"1*0-1-2\">Auto</nightVision>"));

    ASSERT_EQ(0, xml_config_set_support(p.h, &list[1], 1));
    EXPECT_EQ(0, saves.Count()) << "nothing found, nothing saved";
}

TEST_F(XmlConfigTest, ATextThatDoesNotParseChangesNothing) {
    Opened p;
    const std::string before = FileText();
    const std::string deep = "<profile><general>" + std::string(100000, '<') + "</general></profile>";
    std::string nested = "<profile><general>";
    for (int i = 0; i < 100; ++i) nested += "<a>";
    const std::string big = CloudText("<title>" + std::string(1100 * 1024, 't') + "</title>");
    const char* cases[] = {"<profile><gen", "", "<other><general/></other>", "just text",
                           deep.c_str(), nested.c_str(), big.c_str()};
    for (const char* text : cases) {
        SCOPED_TRACE(std::string(text).substr(0, 40));
        EXPECT_EQ(-1, xml_config_reload(p.h, text));
        EXPECT_EQ(before, FileText());
        EXPECT_EQ("just test", TextOf(p.h, "title"));
    }
    Reload(p.h, "<title>from the cloud</title>");
    EXPECT_EQ("from the cloud", TextOf(p.h, "title"));
    EXPECT_EQ("<missing>", TextOf(p.h, "status"));
    EXPECT_EQ("<profile>\n    <general>\n        <title>from the cloud</title>\n    </general>\n</profile>\n",
              FileText());
}

TEST_F(XmlConfigTest, AFileThatDoesNotParseIsKeptAsideAndDefaultsWritten) {
    const std::string torn = "<?xml version=\"1.0\" ?>\n<profile>\n    <general>\n        <HDVid";
    TestSupport::WriteBoardFile(kPath, torn);
    {
        Opened p;
        ASSERT_EQ(0, p.result);
        EXPECT_EQ("just test", TextOf(p.h, "title"));
    }
    EXPECT_EQ(torn, TestSupport::ReadBoardFile("/etc/conf/config.xml.bad"));
    EXPECT_NE(std::string::npos, FileText().find("<title Support=\"1\">just test</title>"));

    // What cannot be opened at all is not a profile to replace.
    struct Case {
        const char* what;
        std::string path;
    } refused[] = {
        {"a folder at the path", "/etc/conf/folder.xml"},
        {"a path over 128 characters", "/etc/conf/" + std::string(120, 'p') + ".xml"},
        {"no path", ""},
    };
    std::filesystem::create_directories(Host("/etc/conf/folder.xml"));
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        XmlConfigHandle* h = reinterpret_cast<XmlConfigHandle*>(0x1);
        EXPECT_EQ(-1, xml_config_init(c.path.c_str(), &h, nullptr));
        EXPECT_EQ(nullptr, h);
    }
    EXPECT_TRUE(std::filesystem::is_directory(Host("/etc/conf/folder.xml")));
}

// Root writes into any folder: for the test's span the process gives up
// the capabilities that let it, so the folder's mode holds.
class FileOverridesOff {
public:
    FileOverridesOff() { Set(false); }
    ~FileOverridesOff() { Set(true); }

private:
    static void Set(bool on) {
        __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2] = {};
        if (syscall(SYS_capget, &header, data) != 0) return;
        for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
            const uint32_t bit = 1u << (cap % 32);
            if (on) data[cap / 32].effective |= data[cap / 32].permitted & bit;
            else data[cap / 32].effective &= ~bit;
        }
        syscall(SYS_capset, &header, data);
    }
};

TEST_F(XmlConfigTest, ASaveThatFailsIsReportedAndKeptForTheNextOne) {
    Opened p;
    SettingItem flicker = Item(kSettingInt, "antiFlicker");
    flicker.value.number = 60;
    SettingSupport support = {};
    std::snprintf(support.name, sizeof support.name, "HDVideo");
    std::snprintf(support.support, sizeof support.support, "1");
    const std::string before = FileText();
    {
        FileOverridesOff noOverride;
        ASSERT_EQ(0, ::chmod(Host("/etc/conf").c_str(), 0555));
        EXPECT_EQ(-1, xml_config_set_item(p.h, &flicker));
        EXPECT_EQ(-1, xml_config_set_support(p.h, &support, 1));
        EXPECT_EQ(-1, xml_config_reload(p.h, (CloudText("<antiFlicker>50</antiFlicker>"
                                                        "<HDVideo>Off</HDVideo>")).c_str()));
        // The new cloud profile is in force, though not on the disk yet.
        EXPECT_EQ("Off", TextOf(p.h, "HDVideo"));
        EXPECT_EQ(-1, xml_config_set_item(p.h, &flicker));
        EXPECT_EQ(before, FileText());
        ::chmod(Host("/etc/conf").c_str(), 0755);
    }
    SettingItem hd = Item(kSettingText, "HDVideo");
    hd.value.text = const_cast<char*>("On");
    ASSERT_EQ(0, xml_config_set_item(p.h, &hd));
    EXPECT_EQ("<profile>\n    <general>\n        <antiFlicker>60</antiFlicker>\n"
              "        <HDVideo>On</HDVideo>\n    </general>\n</profile>\n",
              FileText());

    // With no file and a folder that takes none, the default profile is
    // in force all the same.
    ClearFolder();
    FileOverridesOff noOverride;
    ASSERT_EQ(0, ::chmod(Host("/etc/conf").c_str(), 0555));
    Opened fresh;
    EXPECT_EQ(-1, fresh.result);
    ASSERT_NE(nullptr, fresh.h);
    EXPECT_EQ("just test", TextOf(fresh.h, "title"));
    EXPECT_FALSE(Exists());
    ::chmod(Host("/etc/conf").c_str(), 0755);
}

}  // namespace
