// The dynamic settings: documents written by Python's json module, parsed
// into the records the receivers get.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "device/dynsetting/DevDynSetting.h"
#include "tests/device/device_box_support.h"
#include "tests/device/python_peer.h"
#include "tests/support/test_board.h"

namespace {

using TestSupport::BoardFile;
using TestSupport::ReadBoardFile;
using TestSupport::WriteBoardFile;

std::vector<DevDynSettingParams>& Received() {
    static std::vector<DevDynSettingParams> received;
    return received;
}
int RecordIsp(DevDynSettingParams* params) {
    Received().push_back(*params);
    return 1;
}

// A document made by Python: "v1" lists the names, each member a text.
std::string DynDocument(const std::string& list, const std::string& membersPy) {
    return BoxTest::PythonPeer("import json,sys; d={'v1': '" + list + "'}; d.update(" + membersPy +
                               "); sys.stdout.write(json.dumps(d))");
}

class DynSettingTest : public ::testing::Test {
   protected:
    void SetUp() override {
        DeinitDevDynSetting();
        ::unlink(BoardFile("/etc/conf/dynsetting.cfg").c_str());
        Received().clear();
    }
    void TearDown() override {
        DeinitDevDynSetting();
        ::unlink(BoardFile("/etc/conf/dynsetting.cfg").c_str());
    }
};

struct DynCase {
    const char* list;
    const char* members;  // Python dict literal
    int result;
    std::vector<int32_t> values;
};

TEST_F(DynSettingTest, RecordsFromStoredDocuments) {
    const DynCase cases[] = {
        {"isp1", "{'isp1': '5|10|15'}", 1, {5, 10, 15}},
        {"isp1", "{'isp1': '42'}", 1, {42}},
        {"isp1,em1", "{'isp1': '-3|0|7|'}", 1, {-3, 0, 7, 0}},
        {"isp10", "{'isp1': '8|9'}", 1, {8, 9}},  // listed inside another name
        {"isp1", "{'isp1': '1|2|3|4|5|6|7|8|9|10'}", 1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"isp1", "{'isp1': '1|2|3|4|5|6|7|8|9|10|11'}", 0, {}},
        {"em1", "{'isp1': '5'}", 0, {}},   // not listed
        {"isp1", "{'em1': '5'}", 0, {}},   // listed, no member
        {"isp1", "{'isp1': ''}", 0, {}},
        {"isp1", "{'isp1': '1' * 150}", 0, {}},
        {"", "{'isp1': '5'}", 0, {}},
    };
    for (const DynCase& c : cases) {
        SCOPED_TRACE(std::string(c.list) + " " + c.members);
        DeinitDevDynSetting();
        WriteBoardFile("/etc/conf/dynsetting.cfg", DynDocument(c.list, c.members));
        ASSERT_EQ(1, InitDevDynSetting());
        DevDynSettingParams params{};
        EXPECT_EQ(c.result, GetDevDynSettingParams("isp1", &params));
        EXPECT_EQ(c.result == 1, params.valid);
        ASSERT_EQ(static_cast<int>(c.values.size()), params.count);
        for (size_t i = 0; i < c.values.size(); ++i) EXPECT_EQ(c.values[i], params.values[i]);
    }
}

TEST_F(DynSettingTest, BadInputIsRefusedCleanly) {
    // No file, a file that is no JSON, "v1" of another type, bad names.
    EXPECT_EQ(0, InitDevDynSetting());
    DevDynSettingParams params{};
    EXPECT_EQ(0, GetDevDynSettingParams("isp1", &params));
    for (const char* text : {"{\"v1\":", "[1,2]", "{\"v1\":7,\"isp1\":\"1\"}", "\x01\xff"}) {
        SCOPED_TRACE(text);
        DeinitDevDynSetting();
        WriteBoardFile("/etc/conf/dynsetting.cfg", text);
        EXPECT_EQ(1, InitDevDynSetting());
        EXPECT_EQ(0, GetDevDynSettingParams("isp1", &params));
        EXPECT_FALSE(params.valid);
    }
    EXPECT_EQ(0, RegisterDevDynSettingCallback("abcdefghi", &RecordIsp));
    EXPECT_EQ(0, RegisterDevDynSettingCallback("", &RecordIsp));
    EXPECT_EQ(0, RegisterDevDynSettingCallback("isp1", nullptr));
    EXPECT_EQ(1, RegisterDevDynSettingCallback("abcdefgh", &RecordIsp));
    EXPECT_EQ(0, GetDevDynSettingParams("abcdefghi", &params));
    EXPECT_EQ(0, GetDevDynSettingParams("isp1", nullptr));
    EXPECT_EQ(0, SetDevDynSetting(nullptr));
}

TEST_F(DynSettingTest, NewDocumentsReachReceiversOnce) {
    ASSERT_EQ(1, RegisterDevDynSettingCallback("isp1", &RecordIsp));
    ASSERT_EQ(1, RegisterDevDynSettingCallback("isp1", &RecordIsp));  // twice: called twice
    const std::string doc = DynDocument("isp1", "{'isp1': '2|4'}");
    EXPECT_EQ(1, SetDevDynSetting(doc.c_str()));
    ASSERT_EQ(2u, Received().size());
    EXPECT_TRUE(Received()[1].valid);
    EXPECT_EQ(2, Received()[1].count);
    EXPECT_EQ(4, Received()[1].values[1]);
    EXPECT_EQ(doc, ReadBoardFile("/etc/conf/dynsetting.cfg"));

    Received().clear();
    EXPECT_EQ(0, SetDevDynSetting(doc.c_str()));
    EXPECT_TRUE(Received().empty());

    // A document without the name: the receiver hears it is gone.
    EXPECT_EQ(1, SetDevDynSetting(DynDocument("em1", "{'em1': '1'}").c_str()));
    ASSERT_EQ(2u, Received().size());
    EXPECT_FALSE(Received()[0].valid);
    EXPECT_EQ(0, Received()[0].count);

    Received().clear();
    EXPECT_EQ(1, ClearDevDynSetting());
    ASSERT_EQ(2u, Received().size());
    EXPECT_FALSE(Received()[0].valid);
    EXPECT_NE(0, ::access(BoardFile("/etc/conf/dynsetting.cfg").c_str(), F_OK));
    DevDynSettingParams params{};
    EXPECT_EQ(0, GetDevDynSettingParams("isp1", &params));
    // The same document again after a clear is new.
    EXPECT_EQ(1, SetDevDynSetting(doc.c_str()));
}

}  // namespace
