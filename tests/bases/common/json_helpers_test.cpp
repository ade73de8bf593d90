#include <gtest/gtest.h>
#include <json-c/json.h>
#include <json/json.h>

#include <climits>
#include <cstdlib>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <string>

#include "bases/common/json_c_util.h"
#include "bases/common/json/json_util.h"
#include "bases/common/sdk_log.h"
#include "tests/bases/common/util_oracle.h"

namespace {

// Python reads the text and compares it with the expected value (a Python
// literal); prints "ok" when equal.
std::string PythonReads(const std::string& text, const std::string& expected) {
    std::string path = UtilOracle::WriteScratch("value.json", text);
    auto run = UtilOracle::Python(
        "import json, sys\n"
        "got = json.load(open(sys.argv[1], encoding='utf-8'))\n"
        "want = " + expected + "\n"
        "print('ok' if got == want and type(got) == type(want) else 'differs: %r' % (got,))\n",
        {path});
    return run.out;
}

TEST(JsonCAdders, EachValueReadsBackInPython) {
    json_object* root = json_object_new_object();
    int32_t i32min = INT32_MIN, i32 = 42;
    int64_t i64max = INT64_MAX, i64min = INT64_MIN;
    int yes = 7, no = 0;
    EXPECT_EQ(0, Json_AddString(root, "text", "quote\" back\\ nl\n tab\t ctl\x01 \xc3\xa9"));
    EXPECT_EQ(0, Json_AddInt(root, "i32", &i32));
    EXPECT_EQ(0, Json_AddInt(root, "i32min", &i32min));
    EXPECT_EQ(0, Json_AddInt64(root, "i64max", &i64max));
    EXPECT_EQ(0, Json_AddInt64(root, "i64min", &i64min));
    EXPECT_EQ(0, Json_AddBool(root, "yes", &yes));
    EXPECT_EQ(0, Json_AddBool(root, "no", &no));
    EXPECT_EQ(0, Json_AddNewObject(root, "obj"));
    EXPECT_EQ(0, Json_AddNewArray(root, "list"));
    json_object* list = json_object_object_get(root, "list");
    EXPECT_EQ(0, Json_ArrayAddNewObject(list));
    EXPECT_EQ(0, Json_ArrayAddNewObject(list));
    EXPECT_EQ(0, Json_AddInt(json_object_array_get_idx(list, 1), "n", &i32));
    EXPECT_EQ(0, Json_AddString(root, "text", "replaced")) << "a key added again replaces";

    // The spaced form the camera core sends.
    std::string text = json_object_to_json_string_ext(root, JSON_C_TO_STRING_SPACED);
    EXPECT_EQ("ok\n", PythonReads(text,
                                  "{'text': 'replaced', 'i32': 42, 'i32min': -2147483648,"
                                  " 'i64max': 9223372036854775807, 'i64min': -9223372036854775808,"
                                  " 'yes': True, 'no': False, 'obj': {}, 'list': [{}, {'n': 42}]}"))
        << text;

    json_object* escapes = json_object_new_object();
    Json_AddString(escapes, "s", "quote\" back\\ nl\n tab\t ctl\x01 \xc3\xa9");
    EXPECT_EQ("ok\n", PythonReads(json_object_to_json_string(escapes),
                                  "{'s': 'quote\" back\\\\ nl\\n tab\\t ctl\\x01 \\u00e9'}"));

    // json-c frees its text with the object: releasing it here must not.
    Json_FreeText(root);
    EXPECT_STREQ(text.c_str(), json_object_to_json_string_ext(root, JSON_C_TO_STRING_SPACED));
    json_object_put(escapes);
    json_object_put(root);
}

TEST(JsonCAdders, MissingArgumentsAndWrongTargetsGiveMinusOne) {
    json_object* root = json_object_new_object();
    json_object* array = json_object_new_array();
    int32_t v = 1;
    int64_t w = 1;
    int b = 1;
    EXPECT_EQ(-1, Json_AddString(root, "k", nullptr));
    EXPECT_EQ(-1, Json_AddInt(root, "k", nullptr));
    EXPECT_EQ(-1, Json_AddInt64(root, "k", nullptr));
    EXPECT_EQ(-1, Json_AddBool(root, "k", nullptr));
    EXPECT_EQ(-1, Json_AddNewArray(root, nullptr));
    EXPECT_EQ(-1, Json_AddNewObject(nullptr, "k"));
    EXPECT_EQ(-1, Json_AddInt(array, "k", &v)) << "an array has no keys";
    EXPECT_EQ(-1, Json_AddInt64(nullptr, "k", &w));
    EXPECT_EQ(-1, Json_AddBool(nullptr, "k", &b));
    EXPECT_EQ(-1, Json_ArrayAddNewObject(root)) << "not an array";
    EXPECT_EQ(-1, Json_ArrayAddNewObject(nullptr));
    EXPECT_EQ(0, json_object_object_length(root));
    json_object_put(array);
    json_object_put(root);
}

TEST(JsonCGetters, IntegersBeyond64BitsAreNoBoundsDeepInside) {
    // json-c alone parses 10^20 as UINT64_MAX (the table of the jsoncpp
    // reader's test has the others, at the top of a tree).
    int32_t out = 0;
    EXPECT_EQ(-1, Json_GetInt32(nullptr, &out));
    json_object* root = Json_ParseBounded(R"({"a": [1, {"b": [99999999999999999999]}], "c": 2})");
    ASSERT_NE(nullptr, root);
    json_object* b = json_object_array_get_idx(
        json_object_object_get(json_object_array_get_idx(json_object_object_get(root, "a"), 1), "b"), 0);
    uint64_t u64 = 0;
    EXPECT_EQ(-1, Json_GetUint64(b, &u64));
    EXPECT_EQ(0, Json_GetInt32(json_object_object_get(root, "c"), &out));
    EXPECT_EQ(2, out);
    json_object_put(root);
}

Json::Value Parse(const std::string& text) {
    Json::Value v;
    std::string err;
    EXPECT_TRUE(JsonParseText(text, &v, &err)) << err;
    return v;
}

// n containers inside each other around one number: "[[1]]", {"a":{"a":1}}.
std::string Nested(int n, bool objects) {
    std::string text;
    for (int i = 0; i < n; ++i) text += objects ? "{\"a\":" : "[";
    text += "1";
    text += std::string(static_cast<size_t>(n), objects ? '}' : ']');
    return text;
}

// A string value that makes the whole text exactly size bytes.
std::string TextOfSize(size_t size) {
    return "\"" + std::string(size - 2, 'x') + "\"";
}

TEST(JsonEntry, NestingAndSizeLimitsRefuseWithoutThrowing) {
    static_assert(noexcept(JsonParseText(std::string(), nullptr)), "the entry never throws");
    std::string mixed;
    for (int i = 0; i < 32; ++i) mixed += "[{\"k\":";
    mixed += "0";
    for (int i = 0; i < 32; ++i) mixed += "}]";
    const struct {
        const char* what;
        std::string text;
        bool parses;
    } cases[] = {
        {"64 arrays", Nested(kJsonMaxDepth, false), true},
        {"65 arrays", Nested(kJsonMaxDepth + 1, false), false},
        {"64 objects", Nested(kJsonMaxDepth, true), true},
        {"65 objects", Nested(kJsonMaxDepth + 1, true), false},
        {"arrays and objects, 64 in all", mixed, true},
        {"arrays and objects, 65 in all", "[" + mixed + "]", false},
        {"100000 open brackets", std::string(100000, '['), false},
        {"text at the size cap", TextOfSize(kJsonMaxTextBytes), true},
        {"one byte over the cap", TextOfSize(kJsonMaxTextBytes + 1), false},
        {"comments", "/* device */ {\"a\": 1} // end\n", true},
        {"empty", "", false},
        {"not JSON", "{\"a\": }", false},
        // The writer escapes texts as UTF-8: other bytes would not read back.
        {"UTF-8 texts and names", "{\"caf\xc3\xa9\": [\"\xe2\x82\xac\xf0\x9f\x93\xb7\"]}", true},
        {"escaped zero and non-ASCII", "{\"a\\u0000\": \"\\u00ff\"}", true},
        {"stray byte in a text", "{\"a\": [\"x\x89\"]}", false},
        {"stray bytes in a name", "{\"Pas\x89\x89word\": 1}", false},
        {"overlong form", "[\"\xc0\xaf\"]", false},
        {"surrogate", "[\"\xed\xa0\x80\"]", false},
        {"cut sequence", "[\"\xe2\x82\"]", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Json::Value out("kept");
        std::string error;
        EXPECT_EQ(c.parses, JsonParseText(c.text, &out, &error)) << error;
        if (c.parses) {
            EXPECT_NE(Json::Value("kept"), out);
        } else {
            EXPECT_EQ(Json::Value("kept"), out) << "a refused text leaves the value";
            EXPECT_FALSE(error.empty());
        }
    }
    EXPECT_FALSE(JsonParseText(nullptr, 3, nullptr));
}

TEST(JsonEntry, FilesGoThroughTheSameLimits) {
    const std::string dir = UtilOracle::ScratchDir();
    const struct {
        const char* what;
        const char* name;
        std::string content;  // empty name: no file is written
        JsonFileRead result;
    } cases[] = {
        {"valid", "valid.json", R"({"a": [1, 2]})", JsonFileRead::kOk},
        {"nested too deeply", "deep.json", Nested(kJsonMaxDepth + 1, false), JsonFileRead::kBad},
        {"too long", "long.json", TextOfSize(kJsonMaxTextBytes + 100), JsonFileRead::kBad},
        {"cut short", "cut.json", R"({"a": [1, 2)", JsonFileRead::kBad},
        {"missing", "missing.json", "", JsonFileRead::kNoFile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir + "/" + c.name;
        if (!c.content.empty()) std::ofstream(path, std::ios::binary) << c.content;
        Json::Value out("kept");
        EXPECT_EQ(c.result, JsonParseFile(path, &out));
        EXPECT_EQ(c.result == JsonFileRead::kOk, out != Json::Value("kept"));
    }
    Json::Value out;
    EXPECT_EQ(JsonFileRead::kBad, JsonParseFile(dir, &out)) << "a folder is no JSON file";
}

// A thread may still parse while the process exits: the reader's settings
// and the missing member's null stay after the statics made later are gone.
// An exit handler registered before the first parse runs after them.
void ParseAtExit() {
    Json::Value v;
    if (!JsonParseText("{\"a\": 1}", 8, &v, nullptr) || !JsonMember(v, "b").isNull()) std::_Exit(3);
}

TEST(JsonEntry, ParsingStillWorksWhileTheProcessExits) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atexit(ParseAtExit);
            Json::Value v;
            JsonParseText("[]", 2, &v, nullptr);
            JsonMember(v, "x");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(JsonReaders, MemberOnlyOfObjects) {
    const Json::Value v = Parse(R"({"a": 1, "n": null, "o": {"b": "x"}})");
    const struct {
        const char* what;
        Json::Value object;
        const char* name;
        bool found;
    } cases[] = {
        {"present", v, "a", true},
        {"present, null", v, "n", true},
        {"missing", v, "z", false},
        {"no name", v, nullptr, false},
        {"array", Parse("[1]"), "a", false},
        {"string", Json::Value("a"), "a", false},
        {"null", Json::Value(), "a", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Json::Value* found = JsonFind(c.object, c.name);
        EXPECT_EQ(c.found, found != nullptr);
        EXPECT_EQ(found ? *found : Json::Value(), JsonMember(c.object, c.name));
    }
    EXPECT_EQ("x", JsonMember(JsonMember(v, "o"), "b").asString());
}

TEST(JsonReaders, GetJsonIntAndInt64ByMemberKind) {
    Json::Value v = Parse(R"({"int": 5, "neg": -12, "real": 3.9, "nreal": -3.9,
        "str": "42abc", "blank": "  -7", "word": "abc", "bool": true, "null": null,
        "big": 1e20, "small": -1e20, "huge": 1e300, "tiny": -1e300, "u64": 18446744073709551615,
        "i64": -9223372036854775808, "s64": "9223372036854775807", "s64x": "99999999999999999999",
        "obj": {"a": 1}})");
    struct Case {
        const char* name;
        int asInt;
        int64_t asInt64;
    } cases[] = {
        {"int", 5, 5},
        {"neg", -12, -12},
        {"real", 3, 3},
        {"nreal", -3, -3},
        {"str", 42, 42},
        {"blank", -7, -7},
        {"word", 0, 0},
        {"bool", -99, -1},
        {"null", -99, -1},
        {"obj", -99, -1},
        {"missing", -99, -1},
        {"big", INT_MAX, INT64_MAX},
        {"small", INT_MIN, INT64_MIN},
        {"huge", INT_MAX, INT64_MAX},
        {"tiny", INT_MIN, INT64_MIN},
        {"u64", INT_MAX, INT64_MAX},
        {"i64", INT_MIN, INT64_MIN},
        {"s64", INT_MAX, INT64_MAX},
        {"s64x", INT_MAX, INT64_MAX},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.asInt, GetJsonInt(v, c.name, -99)) << c.name;
        EXPECT_EQ(c.asInt64, GetJsonInt64(v, c.name)) << c.name;
    }
    // Values that are not objects have no members (and never throw).
    Json::Value array = Parse("[1, 2]");
    EXPECT_EQ(-99, GetJsonInt(array, "int", -99));
    EXPECT_EQ(-1, GetJsonInt64(Json::Value("text"), "int"));
    EXPECT_EQ(-99, GetJsonInt(v, nullptr, -99));
}

// What each target type reads of one JSON text; nullopt: refused.
struct JsonNumberRow {
    const char* text;
    std::optional<int> asInt;
    std::optional<unsigned> asUnsigned;
    std::optional<int64_t> asInt64;
    std::optional<uint64_t> asUint64;
    std::optional<double> asDouble;
};

// Reads the value into a target that holds a marker first: a refusal must
// leave it.
template <typename T, typename... Rule>
std::optional<T> ReadOrNothing(const Json::Value& v, Rule... rule) {
    T out = static_cast<T>(77);
    if (JsonReadNumber(v, &out, rule...)) return out;
    EXPECT_EQ(static_cast<T>(77), out) << "a refusal leaves the target";
    return std::nullopt;
}

TEST(JsonReaders, NumbersReadOnlyInTheTargetsRange) {
    const std::nullopt_t no = std::nullopt;
    const JsonNumberRow rows[] = {
        {"0", 0, 0u, 0, 0u, 0.0},
        {"-0", 0, 0u, 0, 0u, 0.0},
        {"-0.0", 0, 0u, 0, 0u, -0.0},
        {"5.0", 5, 5u, 5, 5u, 5.0},
        {"-1", -1, no, -1, no, -1.0},
        {"1.5", no, no, no, no, 1.5},
        {"2147483647", INT_MAX, 2147483647u, INT_MAX, 2147483647u, 2147483647.0},
        {"2147483648", no, 2147483648u, 2147483648LL, 2147483648u, 2147483648.0},
        {"-2147483648", INT_MIN, no, INT_MIN, no, -2147483648.0},
        {"-2147483649", no, no, -2147483649LL, no, -2147483649.0},
        {"4294967295", no, UINT_MAX, 4294967295LL, 4294967295u, 4294967295.0},
        {"4294967296", no, no, 4294967296LL, 4294967296u, 4294967296.0},
        {"1e10", no, no, 10000000000LL, 10000000000u, 1e10},
        {"9223372036854775807", no, no, INT64_MAX, 9223372036854775807u, 9223372036854775807.0},
        {"9223372036854775808", no, no, no, 9223372036854775808u, 9223372036854775808.0},
        {"-9223372036854775808", no, no, INT64_MIN, no, -9223372036854775808.0},
        // Beyond the integers jsoncpp parses: a real, rounded to -2^63.
        {"-9223372036854775809", no, no, no, no, -9223372036854775808.0},
        {"18446744073709551615", no, no, no, UINT64_MAX, 18446744073709551615.0},
        {"18446744073709551616", no, no, no, no, 18446744073709551616.0},
        {"1e300", no, no, no, no, 1e300},
        {"-1e300", no, no, no, no, -1e300},
        {"\"5\"", no, no, no, no, no},
        {"true", no, no, no, no, no},
        {"null", no, no, no, no, no},
        {"[1]", no, no, no, no, no},
        {"{\"a\": 1}", no, no, no, no, no},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        const Json::Value v = Parse(row.text);
        EXPECT_EQ(row.asInt, ReadOrNothing<int>(v));
        EXPECT_EQ(row.asUnsigned, ReadOrNothing<unsigned>(v));
        EXPECT_EQ(row.asInt64, ReadOrNothing<int64_t>(v));
        EXPECT_EQ(row.asUint64, ReadOrNothing<uint64_t>(v));
        EXPECT_EQ(row.asDouble, ReadOrNothing<double>(v));
        // The json-c readers agree, but take no real where a whole number
        // is wanted (json-c's own getters would clamp 4294967296 to INT32_MAX).
        const bool real = std::strpbrk(row.text, ".eE") != nullptr;
        json_object* root = Json_ParseBounded(("{\"v\": " + std::string(row.text) + "}").c_str());
        ASSERT_NE(nullptr, root);
        json_object* node = json_object_object_get(root, "v");
        int32_t i32 = 77;
        int64_t i64 = 77;
        uint64_t u64 = 77;
        double d = 77;
        EXPECT_EQ(real ? std::nullopt : row.asInt,
                  Json_GetInt32(node, &i32) == 0 ? std::optional<int>(i32) : std::nullopt);
        EXPECT_EQ(real ? std::nullopt : row.asInt64,
                  Json_GetInt64(node, &i64) == 0 ? std::optional<int64_t>(i64) : std::nullopt);
        EXPECT_EQ(real ? std::nullopt : row.asUint64,
                  Json_GetUint64(node, &u64) == 0 ? std::optional<uint64_t>(u64) : std::nullopt);
        EXPECT_EQ(row.asDouble, Json_GetDouble(node, &d) == 0 ? std::optional<double>(d) : std::nullopt);
        json_object_put(root);
    }
    // Narrow targets have their own range; values built in the program too.
    EXPECT_EQ(std::optional<uint8_t>(255), ReadOrNothing<uint8_t>(Parse("255")));
    EXPECT_EQ(std::nullopt, ReadOrNothing<uint8_t>(Parse("256")));
    EXPECT_EQ(std::nullopt, ReadOrNothing<int16_t>(Parse("-32769")));
    EXPECT_EQ(std::nullopt, ReadOrNothing<double>(Json::Value(std::numeric_limits<double>::infinity())));
    EXPECT_EQ(std::nullopt, ReadOrNothing<int64_t>(Json::Value(std::nan(""))));
    // A missing member reads as null.
    EXPECT_EQ(std::nullopt, ReadOrNothing<int>(JsonMember(Parse("{}"), "a")));
}

TEST(JsonReaders, RealsReadByTheCallersRule) {
    const struct {
        const char* text;
        JsonReals rule;
        std::optional<int> asInt;
        std::optional<unsigned> asUnsigned;
    } rows[] = {
        {"5", JsonReals::kRefuse, 5, 5u},
        {"5.0", JsonReals::kRefuse, std::nullopt, std::nullopt},
        {"1.9", JsonReals::kWhole, std::nullopt, std::nullopt},
        {"1.9", JsonReals::kTruncate, 1, 1u},
        {"-1.9", JsonReals::kTruncate, -1, std::nullopt},
        {"-0.5", JsonReals::kTruncate, 0, 0u},
        {"2147483647.9", JsonReals::kTruncate, INT_MAX, 2147483647u},
        {"2147483648.5", JsonReals::kTruncate, std::nullopt, 2147483648u},
        {"1e10", JsonReals::kTruncate, std::nullopt, std::nullopt},
        {"1e300", JsonReals::kTruncate, std::nullopt, std::nullopt},
        {"-1e300", JsonReals::kTruncate, std::nullopt, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        const Json::Value v = Parse(row.text);
        EXPECT_EQ(row.asInt, ReadOrNothing<int>(v, row.rule));
        EXPECT_EQ(row.asUnsigned, ReadOrNothing<unsigned>(v, row.rule));
    }
}

TEST(JsonReaders, GetJsonStringOnlyForStrings) {
    Json::Value v = Parse(R"({"s": "h\u00e9llo", "n": 5, "e": ""})");
    EXPECT_EQ("h\xc3\xa9llo", GetJsonString(v, "s"));
    EXPECT_EQ("", GetJsonString(v, "n"));
    EXPECT_EQ("", GetJsonString(v, "e"));
    EXPECT_EQ("", GetJsonString(v, "missing"));
    EXPECT_EQ("", GetJsonString(Parse("[\"s\"]"), "s"));
    // The camera core's copy is the same library.
    Internal::Json::Value same = v;
    EXPECT_EQ("h\xc3\xa9llo", GetJsonString(same, "s"));
}

TEST(JsonToStringWriter, CompactWithoutTrailingNewline) {
    Json::Value v = Parse(R"({"b": [true, null, 1.5, -2], "a": "x\"y\n\u00e9", "c": {"d": {}}})");
    std::string text;
    JsonToString(text, v);
    EXPECT_EQ(R"({"a":"x\"y\n\u00e9","b":[true,null,1.5,-2],"c":{"d":{}}})", text);
    EXPECT_EQ("ok\n", PythonReads(text, "{'a': 'x\"y\\n\\u00e9', 'b': [True, None, 1.5, -2],"
                                        " 'c': {'d': {}}}"));
    EXPECT_EQ("7", JsonToString(Json::Value(7)));
    EXPECT_EQ("null", JsonToString(Json::Value()));
}

TEST(JsonChecker, NeedsTheFourDeviceMembers) {
    sdk_log_set_file_output(false);
    const std::string full =
        "/* device information */\n{\n  \"devicename\": \"cam\", // shown name\n"
        "  \"username\": \"u\", \"unifiedid\": \"id\", \"locale\": \"en\"\n}\n";
    std::string out;
    out = UtilOracle::CaptureOut([&] { EXPECT_EQ(full.c_str(), json_checker(full.c_str())); });
    EXPECT_NE(std::string::npos, out.find("json_checker success!")) << out;

    const char* refused[] = {
        R"({"devicename": "cam", "username": "u", "unifiedid": "id"})",  // no locale
        R"({"devicename": "cam", "username": "u", "unifiedid": "id", "locale": )",
        R"([{"devicename": 1, "username": 1, "unifiedid": 1, "locale": 1}])",
        "",
        "not json",
    };
    for (const char* text : refused) {
        out = UtilOracle::CaptureOut([&] { EXPECT_EQ(nullptr, json_checker(text)) << text; });
        EXPECT_NE(std::string::npos, out.find("json_checker error!")) << text;
    }
    std::string deep(200000, '[');
    EXPECT_EQ(nullptr, json_checker(deep.c_str())) << "deep nesting is refused, not a crash";
    out = UtilOracle::CaptureOut([&] { EXPECT_EQ(nullptr, json_checker(nullptr)); });
    EXPECT_NE(std::string::npos, out.find("json_str is null!")) << out;
}

}  // namespace
