// The device command envelope: which texts are requests or responses, the
// typed readers and writers over them, and the answers built from requests.
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <string>
#include <vector>

#include "bases/common/json_c_util.h"
#include "private/mainprocess/message/objects/MsgObject.h"
#include "private/mainprocess/message/objects/MsgReader.h"
#include "src/cg/board/clock.h"

namespace {

// A parsed tree that frees itself.
struct Tree {
    explicit Tree(const char* text) : root(Json_ParseBounded(text)) {}
    ~Tree() { json_object_put(root); }
    json_object* root;
};

TEST(MsgEnvelope, RequestsAndResponsesAreAcceptedOnlyWhole) {
    struct Row {
        const char* text;
        bool request;
        bool response;
    };
    const Row rows[] = {
        {R"({"msgSession":1,"msgSequence":2,"msgCategory":"camera","msgContent":{"request":1793}})", true, false},
        {R"({"msgSession":1,"msgSequence":2,"msgCategory":"camera","msgContent":{"subRequest":3}})", false, false},
        {R"({"msgSequence":2,"msgCategory":"camera","msgContent":{"request":1}})", false, false},
        {R"({"msgSession":1,"msgCategory":"camera","msgContent":{"request":1}})", false, false},
        {R"({"msgSession":1,"msgSequence":2,"msgContent":{"request":1}})", false, false},
        {R"({"msgSession":1,"msgSequence":2,"msgCategory":"camera","msgContent":[{"request":1}]})", false, false},
        {R"({"msgSession":1,"msgSequence":2,"msgCategory":"camera","msgContent":{"response":0}})", false, true},
        {R"({"msgSession":1,"msgSequence":2,"msgCategory":"camera"})", false, false},
        {R"([1,2,3])", false, false},
        {R"({"msgSession":1,"msgSequence":2,"msgCategory":"camera","msgContent":{"request":1})", false, false},
        {"", false, false},
        {"\xff\xfe{}", false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(CMsgRequest::Parse("src", row.text) != nullptr, row.request);
        EXPECT_EQ(CMsgResponse::Parse("src", row.text) != nullptr, row.response);
    }
    EXPECT_EQ(CMsgRequest::Parse(nullptr, rows[0].text), nullptr);
    EXPECT_EQ(CMsgRequest::Parse("src", nullptr), nullptr);
}

TEST(MsgEnvelope, DeeplyNestedTextIsRefused) {
    std::string deep = R"({"msgSession":1,"msgSequence":2,"msgCategory":"camera","msgContent":{"request":1,"x":)";
    for (int i = 0; i < 200; ++i) deep += "[";
    for (int i = 0; i < 200; ++i) deep += "]";
    deep += "}}";
    EXPECT_EQ(CMsgRequest::Parse("src", deep.c_str()), nullptr);
}

TEST(MsgEnvelope, ResponseCarriesSubRequestOnlyWhenTheRequestHadOne) {
    struct Row {
        const char* content;
        bool has;
        int value;
    };
    const Row rows[] = {
        {R"("request":1793,"subRequest":-1)", false, 0},
        {R"("request":1793)", false, 0},
        {R"("request":1793,"subRequest":0)", true, 0},
        {R"("request":1793,"subRequest":17)", true, 17},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.content);
        const std::string text = std::string(R"({"msgSession":7,"msgSequence":9,"msgCategory":"Camera","msgContent":{)") +
                                 row.content + "}}";
        auto request = CMsgRequest::Parse("peer-1", text.c_str());
        ASSERT_NE(request, nullptr);
        auto response = CMsgResponse::For(*request);
        ASSERT_NE(response, nullptr);
        response->SetResult(0);
        auto back = CMsgResponse::Parse("x", response->Text().c_str());
        ASSERT_NE(back, nullptr) << response->Text();
        EXPECT_EQ(back->Session(), 7);
        EXPECT_EQ(back->Sequence(), 9);
        EXPECT_STREQ(back->Category(), "Camera");
        EXPECT_EQ(back->Request(), 1793);
        EXPECT_STREQ(response->Source(), "peer-1");
        EXPECT_EQ(back->SubRequest(), row.has ? row.value : -1);
        EXPECT_EQ(response->Text().find("responseSubRequest") != std::string::npos, row.has);
    }
}

TEST(MsgEnvelope, ParameterContainersOfTheWrongShapeAreNotRepaired) {
    auto arrayParams = CMsgRequest::Parse(
        "s", R"({"msgSession":1,"msgSequence":1,"msgCategory":"camera","msgContent":{"request":1,"requestParams":[{"a":1}]}})");
    ASSERT_NE(arrayParams, nullptr);
    EXPECT_EQ(arrayParams->SetParam("value", int32_t{1}), -2);
    EXPECT_EQ(arrayParams->SetParam("name", "x"), -2);
    EXPECT_EQ(arrayParams->SetElementField(1, "b", int32_t{2}), 0);
    EXPECT_EQ(arrayParams->SetElementField(0, "c", "text"), 0);

    auto objectParams = CMsgRequest::Parse(
        "s", R"({"msgSession":1,"msgSequence":1,"msgCategory":"camera","msgContent":{"request":1,"requestParams":{"a":1}}})");
    ASSERT_NE(objectParams, nullptr);
    EXPECT_EQ(objectParams->SetElementField(0, "b", int32_t{2}), -2);
    EXPECT_EQ(objectParams->SetParam("b", int64_t{1} << 40), 0);
    int64_t big = 0;
    EXPECT_EQ(objectParams->GetParam("b", &big), 0);
    EXPECT_EQ(big, int64_t{1} << 40);

    auto response = CMsgResponse::For(*objectParams);
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->SetElementField(0, "ssid", "home"), 0);
    EXPECT_EQ(response->SetParam("value", int32_t{1}), -2);
    EXPECT_EQ(response->SetListValue("days", 0, "x"), -2);
}

TEST(MsgEnvelope, TypedParametersReadTheirOwnTypeOnly) {
    auto request = CMsgRequest::Parse("s", R"({"msgSession":1,"msgSequence":1,"msgCategory":"camera","msgContent":{
        "request":1,"msgVersion":2,"msgChannelNo":1,"bid":"b-9","requestParams":{
        "on":true,"n":5,"big":12345678901,"huge":9223372036854775808,"name":"abcdef","ratio":0.5,"list":[{"id":3,"t":"x"},7,"y"]}}})");
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->Version(), 2);
    EXPECT_EQ(request->Channel(), 1);
    EXPECT_STREQ(request->Bid(), "b-9");
    EXPECT_EQ(request->HasParam("n"), 0);
    EXPECT_EQ(request->HasParam("missing"), -1);
    int32_t value = -7;
    EXPECT_EQ(request->GetParam("on", &value), 0);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(request->GetParam("name", &value), -1);
    EXPECT_EQ(request->GetParam("big", &value), -1) << "a number int cannot hold is refused, not clamped";
    EXPECT_EQ(value, 1);
    int64_t big = 0;
    EXPECT_EQ(request->GetParam("big", &big), 0);
    EXPECT_EQ(big, 12345678901LL);
    EXPECT_EQ(request->GetParam("huge", &big), -1) << "2^63";
    EXPECT_EQ(big, 12345678901LL);
    double ratio = 0;
    EXPECT_EQ(request->GetParam("ratio", &ratio), 0);
    EXPECT_DOUBLE_EQ(ratio, 0.5);
    // Strings are cut to the caller's buffer and terminated.
    char small[4] = {'z', 'z', 'z', 'z'};
    EXPECT_EQ(request->GetParam("name", small, sizeof small), 0);
    EXPECT_STREQ(small, "abc");
    EXPECT_EQ(request->GetParam("n", small, sizeof small), -1);
    EXPECT_EQ(request->ArrayLength("list"), 3);
    EXPECT_EQ(request->ArrayLength("n"), -1);
    EXPECT_EQ(request->GetElementField("list", 0, "id", &value), 0);
    EXPECT_EQ(value, 3);
    EXPECT_EQ(request->GetElementField("list", 3, "id", &value), -1);
    EXPECT_EQ(request->GetElement("list", 1, &value), 0);
    EXPECT_EQ(value, 7);
    char text[8] = {};
    EXPECT_EQ(request->GetElement("list", 2, text, sizeof text), 0);
    EXPECT_STREQ(text, "y");
    request->DeleteParams();
    EXPECT_EQ(request->HasParam("n"), -1);
}

TEST(MsgEnvelope, DeviceStartedMessageTakesItsSessionFromTheClock) {
    Board::Clock::ManualScope clock(1000000000LL, 1700000123LL * 1000000LL);
    auto message = CMsgRequest::New();
    ASSERT_NE(message, nullptr);
    message->SetRequest(0x8701);
    message->SetSubRequest(200);
    EXPECT_EQ(message->SetParam("value", int32_t{3}), 0);
    auto back = CMsgRequest::Parse("x", message->Text().c_str());
    ASSERT_NE(back, nullptr) << message->Text();
    EXPECT_EQ(back->Session(), 1700000);
    EXPECT_EQ(back->Sequence(), 1);
    EXPECT_STREQ(back->Category(), "camera");
    EXPECT_EQ(back->Request(), 0x8701);
    EXPECT_EQ(back->SubRequest(), 200);
    EXPECT_STREQ(message->Source(), "");
    // Spaced output.
    EXPECT_NE(message->Text().find("\"msgSequence\": 1"), std::string::npos);
}

TEST(MsgReaders, LookupGoesDownTheEnvelope) {
    struct Row {
        const char* text;
        int expected;  // -1: not found
    };
    const Row rows[] = {
        {R"({"value":1})", 1},
        {R"({"msgContent":{"value":2}})", 2},
        {R"({"msgContent":{"requestParams":{"value":3}}})", 3},
        {R"({"msgContent":{"requestParams":{"valueList":{"value":4}}}})", 4},
        {R"({"msgContent":{"requestParams":{"value":true}}})", 1},
        {R"({"msgContent":{"requestParams":{"value":"5"}}})", -1},
        {R"({"msgContent":{"requestParams":{"value":0.5}}})", -1},
        {R"({"msgContent":{"requestParams":{"valueList":[{"value":4}]}}})", -1},
        {R"({"msgContent":{"other":{"value":4}}})", -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        Tree tree(row.text);
        int32_t value = -100;
        const int ret = MsgReadValue(tree.root, &value);
        EXPECT_EQ(ret, row.expected < 0 ? -1 : 0);
        if (row.expected >= 0) { EXPECT_EQ(value, row.expected); }
    }
    Tree tree(R"({"msgContent":{"requestParams":{"value":"long text","valueList":[1]}}})");
    char text[5] = {};
    EXPECT_EQ(MsgReadValueString(tree.root, text, sizeof text), 0);
    EXPECT_STREQ(text, "long");
    json_object* node = nullptr;
    EXPECT_EQ(MsgLookupNode(tree.root, "valueList", &node), 0);
    EXPECT_EQ(MsgLookupNode(tree.root, "value", &node), -1);
}

TEST(MsgReaders, ListsStopAtTheCapacityAndAtTheFirstIncompleteElement) {
    Tree areas(R"({"msgContent":{"requestParams":{"valueList":[
        {"x":1,"y":2,"width":30,"hight":40},{"x":5,"y":6,"width":70,"hight":80},{"x":9,"y":9,"width":9,"hight":9}]}}})");
    MsgArea area[2] = {};
    ASSERT_EQ(MsgReadAreas(areas.root, area, 2), 2);
    EXPECT_EQ(area[0].height, 40);
    EXPECT_EQ(area[1].x, 5);
    EXPECT_EQ(area[1].height, 80);

    Tree regions(R"({"msgContent":{"requestParams":{"valueList":[
        {"id":1,"left":0,"top":0,"right":10,"bottom":10,"sensitivity":3,"enable":true},
        {"id":2,"left":0,"top":0,"right":10,"bottom":10,"sensitivity":3},
        {"id":3,"left":0,"top":0,"right":10,"bottom":10,"sensitivity":3,"enable":1}]}}})");
    MsgMotionRegion region[4] = {};
    ASSERT_EQ(MsgReadMotionRegions(regions.root, region, 4), 1);
    EXPECT_EQ(region[0].enable, 1);

    Tree rates(R"({"valueList":[{"id":0,"bitrate":512},{"id":1,"bitrate":256}]})");
    MsgBitrate rate[4] = {};
    ASSERT_EQ(MsgReadBitrates(rates.root, rate, 4), 2);
    EXPECT_EQ(rate[1].bitrate, 256);
    Tree none(R"({"value":1})");
    EXPECT_EQ(MsgReadBitrates(none.root, rate, 4), -1);

    Tree schedules(R"({"msgContent":{"requestParams":{"valueList":[
        {"startTime":60,"endTime":120,"repeat":127,"status":1,"valueId":4},
        {"activeStartTime":1,"activeEndTime":2,"repeatType":1,"status":0}]}}})");
    MsgSchedule schedule[2] = {};
    EXPECT_EQ(MsgReadSchedules(schedules.root, kMsgScheduleWindow, schedule, 2), 1);
    EXPECT_EQ(MsgReadSchedules(schedules.root, kMsgScheduleValued, schedule, 2), 1);
    EXPECT_EQ(schedule[0].valueId, 4);
    EXPECT_EQ(MsgReadSchedules(schedules.root, kMsgScheduleActive, schedule, 2), 0);

    Tree position(R"({"msgContent":{"requestParams":{"pan":10,"tilt":-5,"zoom":1,"tim":3,"value":2}}})");
    MsgPosition at{};
    EXPECT_EQ(MsgReadPosition(position.root, &at), 0);
    EXPECT_EQ(at.tilt, -5);
    EXPECT_EQ(at.tim, 3);
    Tree half(R"({"pan":1})");
    EXPECT_EQ(MsgReadPanTilt(half.root, &at), -1);
}

TEST(MsgReaders, HeaderNeedsAllFourFields) {
    Tree whole(R"({"msgCategory":"camera","msgSession":3,"msgSequence":4,"msgTimeStamp":5})");
    MsgHeader header{};
    EXPECT_EQ(MsgReadHeader(whole.root, &header), 0);
    EXPECT_EQ(header.timeStamp, 5);
    Tree noStamp(R"({"msgCategory":"Camera","msgSession":3,"msgSequence":4})");
    EXPECT_EQ(MsgReadHeader(noStamp.root, &header), -1);
    // What is there is still read: the filter decides on the category.
    EXPECT_STREQ(header.category, "Camera");
    EXPECT_EQ(header.sequence, 4);
    EXPECT_EQ(MsgReadHeader(nullptr, &header), -1);

    header = MsgHeader{8, 9, 10, "camera"};
    json_object* written = MsgWriteHeader(header);
    MsgHeader back{};
    EXPECT_EQ(MsgReadHeader(written, &back), 0);
    EXPECT_EQ(back.session, 8);
    EXPECT_EQ(back.timeStamp, 10);
    json_object_put(written);
}

TEST(MsgWriters, WifiListAndResponseValue) {
    auto request = CMsgRequest::Parse(
        "s", R"({"msgSession":1,"msgSequence":1,"msgCategory":"camera","msgContent":{"request":1792,"subRequest":16}})");
    ASSERT_NE(request, nullptr);
    auto response = CMsgResponse::For(*request);
    CoreWifiInfo list[2] = {};
    std::snprintf(list[0].ssid, sizeof list[0].ssid, "home \"net\"");
    std::snprintf(list[0].bssid, sizeof list[0].bssid, "00:11:22:33:44:55");
    list[0].signal = 80;
    list[0].security = 2;
    list[0].connected = 1;
    std::snprintf(list[1].ssid, sizeof list[1].ssid, "cafe");
    ASSERT_EQ(MsgWriteWifiList(response.get(), list, 2), 0);
    Tree back(response->Text().c_str());
    ASSERT_NE(back.root, nullptr);
    json_object* params = nullptr;
    ASSERT_EQ(MsgLookupNode(back.root, "responseParams", &params), 0);
    ASSERT_EQ(json_object_array_length(params), 2u);
    int32_t connected = 0;
    char ssid[32] = {};
    EXPECT_EQ(MsgElementInt(params, 0, "bConnected", &connected), 0);
    EXPECT_EQ(connected, 1);
    EXPECT_EQ(MsgElementString(params, 0, "ssid", ssid, sizeof ssid), 0);
    EXPECT_STREQ(ssid, "home \"net\"");
    EXPECT_EQ(MsgElementInt(params, 1, "encryption", &connected), 0);
    EXPECT_EQ(connected, 0);

    Tree bare(R"({"msgSession":1,"msgSequence":1,"msgCategory":"camera"})");
    ASSERT_EQ(MsgSetResponseValue(bare.root, 6), 0);
    auto parsed = CMsgResponse::Parse("s", json_object_to_json_string(bare.root));
    ASSERT_NE(parsed, nullptr) << json_object_to_json_string(bare.root);
    int32_t value = 0;
    EXPECT_EQ(parsed->Result(), 0);
    EXPECT_EQ(parsed->GetParam("value", &value), 0);
    EXPECT_EQ(value, 6);
}

}  // namespace
