// The cloud web interface's request bodies, reply parsers and log texts,
// without a relay.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "bases/common/json/json_util.h"
#include "bases/common/secret_words.h"
#include "cloudstream/connection/JsonAccess.h"
#include "cloudstream/connection/ProxyServerManager.h"
#include "tests/cloudstream/cloudstream_test_util.h"

namespace {

using CloudTest::CaptureLog;
using CloudTest::Has;

TEST(WebInterface, UrlEncodingKeepsOnlyUnreservedBytes) {
    struct Row {
        const char* in;
        const char* out;
    } rows[] = {
        {"a b/c+~", "a%20b%2Fc%2B~"},
        {"AZaz09.-_~", "AZaz09.-_~"},
        {"{\"k\":1}", "%7B%22k%22%3A1%7D"},
        {"\xc3\xa9", "%C3%A9"},
        {"", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.in);
        Internal::Json::Value object(Internal::Json::objectValue);
        UrlEncodeJsonMember(object, "jsonObject", r.in);
        EXPECT_EQ(r.out, object["jsonObject"].asString());
    }
}

TEST(WebInterface, BodiesCarryTheirMembers) {
    Internal::Json::Value body;
    CaptureLog([&] { GenerateDeviceListNewBody("ak", "sec", nullptr, "dev", &body); });
    EXPECT_EQ("GDL", body["action"].asString());
    EXPECT_FALSE(body["data"].isMember("useremail"));
    EXPECT_EQ("1.0", body["data"]["apiVersion"].asString());
    EXPECT_EQ(32u, body["data"]["signature"].asString().size());
    CaptureLog([&] { GenerateDeviceListNewBody("ak", "sec", "a@b", "dev", &body); });
    EXPECT_EQ("a@b", body["data"]["useremail"].asString());

    struct Row {
        int channel;
        bool hasChannel;
    } rows[] = {{-1, false}, {0, true}, {3, true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.channel);
        CaptureLog([&] { GenerateGetNewCurrentSettingBody("dev", r.channel, &body); });
        EXPECT_EQ("GDS", body["action"].asString());
        EXPECT_EQ(r.hasChannel, body["data"].isMember("channel_no"));
        if (r.hasChannel) {
            EXPECT_EQ(std::to_string(r.channel), body["data"]["channel_no"].asString());
        }
        CaptureLog([&] { GenerateSaveNewSettingByPathsBody("dev", r.channel, nullptr, &body); });
        EXPECT_EQ("SDS", body["action"].asString());
        EXPECT_EQ("", body["data"]["settings"].asString());
        EXPECT_EQ(r.hasChannel, body["data"].isMember("channel_no"));
    }

    // The add token travels at the top level and never reaches the log.
    std::string log = CaptureLog([&] { GenerateGetWiredInfoBodyV2("dev", "sn1", "ADDTOKEN-1", &body); });
    EXPECT_EQ("ADDTOKEN-1", body["addToken"].asString());
    EXPECT_EQ("sn1", body["data"]["sn"].asString());
    EXPECT_TRUE(Has(log, "cable:")) << log;
    EXPECT_FALSE(Has(log, "ADDTOKEN-1")) << log;
    CaptureLog([&] { GenerateGetWiredInfoBodyV3("dev", "imei1", &body); });
    EXPECT_EQ("GWCIV3", body["action"].asString());
    EXPECT_EQ("imei1", body["data"]["imei"].asString());
}

TEST(WebInterface, DeviceListReplies) {
    struct Row {
        const char* name;
        const char* reply;
        int result;
        int count;
        const char* firstId;
        int firstType;
    } rows[] = {
        {"two devices", R"({"data":{"failflag":"0","data":[{"deviceId":"d1","msgProtoType":"2"},{"deviceId":"d2"}]}})",
         0, 2, "d1", 2},
        {"empty list", R"({"data":{"failflag":"0","data":[]}})", 0, 0, nullptr, 0},
        {"server failure", R"({"data":{"failflag":"3","failmsg":"no"}})", 3, -7, nullptr, 0},
        {"no failflag", R"({"data":{}})", -5976, -7, nullptr, 0},
        {"no data", R"({"failflag":"0"})", -5976, -7, nullptr, 0},
        {"not JSON", "<html>", -5976, -7, nullptr, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        int count = -7;
        DeviceListEntry* list = nullptr;
        CaptureLog([&] { EXPECT_EQ(r.result, GetDeviceListNewResponse(r.reply, &count, &list)); });
        EXPECT_EQ(r.count, count);
        if (r.firstId) {
            ASSERT_NE(nullptr, list);
            EXPECT_STREQ(r.firstId, list[0].deviceId);
            EXPECT_EQ(r.firstType, list[0].msgProtoType);
            EXPECT_EQ(-1, list[1].msgProtoType);
        } else {
            EXPECT_EQ(nullptr, list);
        }
        std::free(list);
    }
}

TEST(WebInterface, SettingAndGeneralReplies) {
    struct Row {
        const char* name;
        const char* reply;
        int setting;  // GetGetCurrentNewSettingResponse
        int general;  // GetGeneralResponse
    } rows[] = {
        {"code 200", R"({"code":"200","msg":"ok","data":{"failflag":"0","failmsg":""}})", 0, 0},
        {"code 0", R"({"code":0,"msg":"?"})", -1, -5976},
        {"code 404", R"({"code":404,"msg":"gone"})", 404, -5976},
        {"server failure", R"({"data":{"failflag":"7","failmsg":"bad"}})", -5976, 7},
        {"failflag without the failmsg word", R"({"data":{"failflag":"0"}})", -5976, -5976},
        {"not JSON", "nope", -5976, -5976},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        char* text = nullptr;
        CaptureLog([&] {
            EXPECT_EQ(r.setting, GetGetCurrentNewSettingResponse(r.reply, &text));
            EXPECT_EQ(r.general, GetGeneralResponse(r.reply));
        });
        if (r.setting == 0) {
            ASSERT_NE(nullptr, text);
            EXPECT_STREQ(r.reply, text);  // the whole reply
        } else {
            EXPECT_EQ(nullptr, text);
        }
        std::free(text);
    }
}

TEST(WebInterface, WiredBindingReplies) {
    const char* v2ok =
        R"({"data":{"failflag":"0","serverType":"2","bindWiredCameraInfo":{"username":"u1","token":"TOKEN-V2","appShortPK":"pk","locale":"en"}}})";
    const char* v3ok =
        R"({"data":{"code":200,"data":{"bindWiredCameraInfo":{"username":"u3","shortToken":"TOKEN-V3","shortCode":"sc","locale":"de"}}}})";
    struct Row {
        const char* name;
        bool v3;
        const char* reply;
        int result;
        const char* user;
        const char* token;
        int serverType;
    } rows[] = {
        {"v2 bound", false, v2ok, 0, "u1", "TOKEN-V2", 2},
        {"v2 5025 gives only the server type", false,
         R"({"data":{"failflag":5025,"serverType":"4","bindWiredCameraInfo":{"username":"x"}}})", 5025, "", "", 4},
        {"v2 failure", false, R"({"data":{"failflag":"9","failmsg":"no"}})", 9, "", "", 0},
        {"v2 no data", false, R"({"x":1})", -5976, "", "", 0},
        {"v3 bound", true, v3ok, 0, "u3", "TOKEN-V3", 0},
        {"v3 code as text", true, R"({"data":{"code":"200"}})", -5976, "", "", 0},
        {"v3 failure", true, R"({"data":{"code":500,"failmsg":"x"}})", 500, "", "", 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        WiredBindInfo info;
        std::memset(&info, 0x5a, sizeof info);
        std::string log = CaptureLog([&] {
            EXPECT_EQ(r.result, r.v3 ? GetWiredInfoResponseV3(r.reply, &info) : GetWiredInfoResponseV2(r.reply, &info));
        });
        EXPECT_STREQ(r.user, info.userName);
        EXPECT_STREQ(r.token, info.token);
        EXPECT_EQ(r.serverType, info.serverType);
        // The user is logged, the token never.
        if (r.user[0]) {
            EXPECT_TRUE(Has(log, std::string("user:") + r.user)) << log;
        }
        EXPECT_FALSE(Has(log, "TOKEN-V")) << log;
    }
}

TEST(WebInterface, LoggedJsonHidesSecretMembers) {
    Internal::Json::Value reply;
    ASSERT_TRUE(JsonParseText(
        R"({"data":{"token":"T0K","newSecret":"S3C","profile":"PR0","list":[{"signature":"SIG1"}],"region":"eu"},"addToken":"ADD"})",
        &reply));
    for (bool styled : {false, true}) {
        const std::string text = LoggableJson(reply, styled);
        for (const char* secret : {"T0K", "S3C", "PR0", "SIG1", "ADD"}) EXPECT_FALSE(Has(text, secret)) << text;
        EXPECT_TRUE(Has(text, "eu")) << text;
        EXPECT_TRUE(Has(text, "***")) << text;
    }
}

}  // namespace
