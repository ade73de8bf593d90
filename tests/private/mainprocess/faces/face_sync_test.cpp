// The face synchronisation over its collaborators: an in-memory face.cfg,
// the cloud's list and status reports, picture downloads and a recording
// recogniser (video operation 46). Changes are worked on the test's thread
// unless a row runs the worker.
#include "private/mainprocess/faces/FaceSync.h"

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <cstring>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "sdk/api/cc_face_records.h"
#include "src/cg/board/clock.h"
#include "tests/private/mainprocess/core_test_support.h"

namespace {

using CoreTest::LogOf;
using Strings = std::vector<std::string>;

// Pictures and their MD5s (md5sum of the bytes).
const std::string kPicture = "abc";
const char* const kPictureMd5 = "900150983cd24fb0d6963f7d28e17f72";

struct Person {
    std::string person, feature;
};

std::string CfgText(const std::vector<Person>& faces) {
    std::string text = R"({ "facecfg": [ )";
    for (size_t i = 0; i < faces.size(); ++i) {
        text += (i ? ", " : "") + std::string(R"({ "personid": ")") + faces[i].person + R"(", "featureid": ")" +
                faces[i].feature + R"(", "md5sum": "m" })";
    }
    return text + " ] }";
}

// The cloud's list: each person with one picture at /pic/<feature>.
std::string ServerText(const std::vector<Person>& faces) {
    std::string text = R"({"personInfo":[)";
    for (size_t i = 0; i < faces.size(); ++i) {
        text += (i ? "," : "") + std::string(R"({"personId":")") + faces[i].person + R"(","pics":[{"featureId":")" +
                faces[i].feature + R"(","imageUrl":"https://store.test/pic/)" + faces[i].feature +
                R"(?sig=secret","md5sum":")" + kPictureMd5 + R"("}]})";
    }
    return text + "]}";
}

class FaceSyncTest : public ::testing::Test {
protected:
    // The collaborators, scripted per row.
    std::string file;
    bool fileReadable = true;
    int fetchResult = 0;
    std::string serverData = ServerText({});
    std::map<std::string, std::string> pictures;  // by URL
    int productResult = 0;
    int reportResult = 0;
    Strings product;  // "add P F bytes" / "del F"
    Strings reports;  // "P status"
    int writes = 0;

    CFaceSync::Links Links(bool worker = false) {
        CFaceSync::Links links;
        links.fetchList = [this](std::string* data) {
            *data = serverData;
            return fetchResult;
        };
        links.report = [this](const char* person, int status) {
            reports.push_back(std::string(person) + " " + std::to_string(status));
            return reportResult;
        };
        links.download = [this](const char* url, std::string* body) {
            auto it = pictures.find(url);
            if (it == pictures.end()) return false;
            *body = it->second;
            return true;
        };
        links.readFile = [this](char* buffer, int length) {
            if (!fileReadable) return -1;
            const int n = std::min<int>(length, static_cast<int>(file.size()));
            std::memcpy(buffer, file.data(), static_cast<size_t>(n));
            return n;
        };
        links.writeFile = [this](const char* text, int length) {
            file.assign(text, static_cast<size_t>(length));
            ++writes;
            return length;
        };
        links.product = [this](void* record) {
            const auto* op = static_cast<const cc_face_op*>(record);
            EXPECT_EQ(op->count, 1);
            const cc_face_op_entry& e = op->entries[0];
            if (op->action == 1) {
                const auto* face = static_cast<const FaceRecord*>(e.subject);
                product.push_back("add " + std::string(face->personId) + " " + face->featureId + " " +
                                  std::string(static_cast<const char*>(e.picture), static_cast<size_t>(e.length)));
            } else {
                EXPECT_EQ(e.picture, nullptr);
                EXPECT_EQ(e.length, 0);
                product.push_back("del " + std::string(static_cast<const char*>(e.subject)));
            }
            return productResult;
        };
        links.startWorker = worker;
        return links;
    }

    void ServePictures(const std::vector<Person>& faces) {
        for (const auto& f : faces) pictures["https://store.test/pic/" + f.feature + "?sig=secret"] = kPicture;
    }

    static Strings Queue(CFaceSync& sync) {
        Strings out;
        for (const FaceRecord& r : sync.Pending())
            out.push_back(std::string(r.action == 1 ? "add " : "del ") + r.personId + " " + r.featureId);
        return out;
    }

    // The (person, feature) pairs of face.cfg, read back with json-c.
    Strings FileFaces() {
        Strings out;
        json_object* root = json_tokener_parse(file.c_str());
        json_object* array = nullptr;
        if (root && json_object_object_get_ex(root, "facecfg", &array)) {
            for (size_t i = 0; i < json_object_array_length(array); ++i) {
                json_object* e = json_object_array_get_idx(array, i);
                json_object *p = nullptr, *f = nullptr, *m = nullptr;
                json_object_object_get_ex(e, "personid", &p);
                json_object_object_get_ex(e, "featureid", &f);
                json_object_object_get_ex(e, "md5sum", &m);
                out.push_back(std::string(json_object_get_string(p)) + " " + json_object_get_string(f) + " " +
                              json_object_get_string(m));
            }
        }
        json_object_put(root);
        return out;
    }
};

TEST_F(FaceSyncTest, SyncQueuesOnlyTheDifferencesTheCloudConfirmed) {
    struct Case {
        const char* name;
        std::vector<Person> local;
        int fetch;
        std::string server;
        Strings queued;
    };
    const std::vector<Case> cases = {
        {"one gone, one new", {{"pa", "A"}, {"pb", "B"}}, 0, ServerText({{"pb", "B"}, {"pc", "C"}}),
         {"del pa A", "add pc C"}},
        {"feature ids compared whole", {{"pa", "A1"}}, 0, ServerText({{"pa", "A"}}), {"del pa A1", "add pa A"}},
        // No answer is no list: every local face stays.
        {"list request fails", {{"pa", "A"}}, -1, ServerText({}), {}},
        {"cloud refuses", {{"pa", "A"}}, 401, ServerText({}), {}},
        {"answer without personInfo", {{"pa", "A"}}, 0, R"({"other":1})", {}},
        {"personInfo not a list", {{"pa", "A"}}, 0, R"({"personInfo":{}})", {}},
        {"answer not JSON", {{"pa", "A"}}, 0, "{", {}},
        // The cloud answered with no faces: they are all gone.
        {"empty list answered", {{"pa", "A"}, {"pb", "B"}}, 0, ServerText({}), {"del pa A", "del pb B"}},
        {"incomplete pictures skipped", {}, 0,
         R"({"personInfo":[{"personId":"p1"},{"pics":[]},{"personId":"p3","pics":[{"featureId":"F"}]},)"
         R"({"personId":"p4","pics":[{"featureId":"G","imageUrl":"u","md5sum":"m"}]}]})",
         {"add p4 G"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        file = CfgText(c.local);
        const std::string before = file;
        fetchResult = c.fetch;
        serverData = c.server;
        CFaceSync sync(Links());
        EXPECT_EQ(sync.Sync(), 0);
        EXPECT_EQ(Queue(sync), c.queued);
        EXPECT_EQ(file, before);
    }
}

TEST_F(FaceSyncTest, FifteenFacesRegisterAndASecondSyncHasNothingToDo) {
    std::vector<Person> faces;
    for (int i = 1; i <= 15; ++i) faces.push_back({"p" + std::to_string(i), "F" + std::to_string(i)});
    serverData = ServerText(faces);
    ServePictures(faces);
    CFaceSync sync(Links());
    ASSERT_EQ(sync.Sync(), 0);
    EXPECT_EQ(sync.Pending().size(), 15u);
    // A sync before the worker took them queues nothing twice.
    ASSERT_EQ(sync.Sync(), 0);
    EXPECT_EQ(sync.Pending().size(), 15u);
    EXPECT_EQ(sync.RunPending(), 15);
    EXPECT_EQ(product.size(), 15u);
    EXPECT_EQ(FileFaces().size(), 15u);
    EXPECT_EQ(FileFaces().back(), std::string("p15 F15 ") + kPictureMd5);
    // Faces 11 to 20 of a list are as registered as the first ten.
    ASSERT_EQ(sync.Sync(), 0);
    EXPECT_TRUE(sync.Pending().empty());
    FaceRecord list[kFaceListMax];
    int count = 0;
    EXPECT_EQ(sync.LocalList(list, &count), 1);
    EXPECT_EQ(count, 15);
}

TEST_F(FaceSyncTest, RegistrationWritesTheFaceOnlyAfterAConfirmedReport) {
    struct Case {
        const char* name;
        bool served;
        std::string picture;
        int productResult;
        int reportResult;
        Strings product;
        Strings reports;
        bool written;
    };
    const std::string add = "add pc C " + kPicture;
    const std::vector<Case> cases = {
        {"download fails", false, kPicture, 0, 0, {}, {}, false},
        {"MD5 differs", true, "abd", 0, 0, {}, {"pc 1"}, false},
        {"recogniser refuses", true, kPicture, -3, 0, {add}, {"pc 1"}, false},
        {"report fails", true, kPicture, 0, 500, {add}, {"pc 2"}, false},
        {"registered", true, kPicture, 0, 0, {add}, {"pc 2"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        file = CfgText({{"pa", "A"}});
        const std::string before = file;
        pictures.clear();
        if (c.served) pictures["https://store.test/pic/C?sig=secret"] = c.picture;
        productResult = c.productResult;
        reportResult = c.reportResult;
        product.clear();
        reports.clear();
        serverData = ServerText({{"pa", "A"}, {"pc", "C"}});
        CFaceSync sync(Links());
        ASSERT_EQ(sync.Sync(), 0);
        const std::string log = LogOf([&] { EXPECT_EQ(sync.RunPending(), 1); });
        EXPECT_EQ(product, c.product);
        EXPECT_EQ(reports, c.reports);
        if (c.written) {
            EXPECT_EQ(FileFaces(), (Strings{"pa A m", std::string("pc C ") + kPictureMd5}));
            // json-c's spaced style
            EXPECT_NE(file.find(R"({ "facecfg": [ )"), std::string::npos) << file;
        } else {
            EXPECT_EQ(file, before);
        }
        // The picture's signed query is never logged.
        EXPECT_EQ(log.find("secret"), std::string::npos) << log;
    }
}

TEST_F(FaceSyncTest, RegistrationStartsAFileAndRefusesACorruptOne) {
    pictures["https://store.test/pic/C?sig=secret"] = kPicture;
    serverData = ServerText({{"pc", "C"}});
    file.clear();
    {
        CFaceSync sync(Links());
        sync.Sync();
        sync.RunPending();
    }
    EXPECT_EQ(FileFaces(), (Strings{std::string("pc C ") + kPictureMd5}));

    file = "{ not json";
    product.clear();
    CFaceSync sync(Links());
    sync.Sync();
    const std::string log = LogOf([&] { sync.RunPending(); });
    EXPECT_NE(log.find("local cfg json parse error"), std::string::npos) << log;
    EXPECT_TRUE(product.empty());
    EXPECT_EQ(file, "{ not json");
}

TEST_F(FaceSyncTest, RemovalTakesTheMatchingFaceAndKeepsTheOthers) {
    struct Case {
        const char* name;
        std::string file;
        std::string message;
        Strings product;
        Strings left;  // face.cfg afterwards, empty: untouched
        std::string logged;
    };
    const std::string three = CfgText({{"pa", "A"}, {"pb", "B"}, {"pa", "B"}});
    const std::vector<Case> cases = {
        {"person and feature match", three, R"({"action":"del","personInfo":[{"personId":"pa","featureId":"B"}]})",
         {"del B"}, {"pa A m", "pb B m"}, ""},
        {"feature of another person", three, R"({"action":"del","personInfo":[{"personId":"pc","featureId":"A"}]})",
         {}, {"pa A m", "pb B m", "pa B m"}, ""},
        {"empty file", "", R"({"action":"del","personInfo":[{"personId":"pa","featureId":"A"}]})", {}, {},
         "read facecfg len=0"},
        {"corrupt file", "[1,", R"({"action":"del","personInfo":[{"personId":"pa","featureId":"A"}]})", {}, {},
         "parse facecfg error"},
        {"no face list", R"({"other":[]})", R"({"action":"del","personInfo":[{"personId":"pa","featureId":"A"}]})",
         {}, {}, "parse facecfg array error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        file = c.file;
        product.clear();
        writes = 0;
        CFaceSync sync(Links());
        fetchResult = -1;  // the sync only makes the queue
        sync.Sync();
        EXPECT_EQ(sync.Message(c.message.c_str()), 1);
        const std::string log = LogOf([&] { EXPECT_EQ(sync.RunPending(), 1); });
        EXPECT_EQ(product, c.product);
        if (c.left.empty()) {
            EXPECT_EQ(file, c.file);
            EXPECT_EQ(writes, 0);
            EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        } else {
            EXPECT_EQ(FileFaces(), c.left);
        }
    }
}

TEST_F(FaceSyncTest, ServerMessagesQueueTheirCompleteEntries) {
    struct Case {
        const char* name;
        std::string text;
        int result;
        Strings queued;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {"add", R"({"action":"add","personInfo":[{"personId":"p","featureId":"F","imageUrl":"u","md5sum":"m"}]})", 1,
         {"add p F"}, "p,F will be add,url[u],md5sum[m]"},
        {"del", R"({"action":"del","personInfo":[{"personId":"p","featureId":"F"}]})", 1, {"del p F"},
         "p,F will be remove"},
        {"update", R"({"action":"update","personInfo":[{"personId":"p","featureId":"F"}]})", 1, {},
         "action[update] error"},
        {"entry without ids", R"({"action":"del","personInfo":[{"personId":"p"},{"personId":"q","featureId":"G"}]})",
         1, {"del q G"}, "json array obj error,no person feature id"},
        {"add without URL", R"({"action":"add","personInfo":[{"personId":"p","featureId":"F","md5sum":"m"}]})", 1,
         {}, "json array obj error,no url"},
        {"no personInfo", R"({"action":"add"})", 0, {}, "json obj error"},
        {"personInfo not a list", R"({"action":"add","personInfo":"x"})", 0, {}, "personInfo is not array"},
        {"not JSON", R"({"action":)", 0, {}, "json root error"},
        {"not an object", "[]", 0, {}, "json root error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fetchResult = -1;
        CFaceSync sync(Links());
        sync.Sync();
        int result = -1;
        const std::string log = LogOf([&] { result = sync.Message(c.text.c_str()); });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(Queue(sync), c.queued);
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
    // Before the first synchronisation there is no queue to take changes.
    CFaceSync fresh(Links());
    EXPECT_EQ(fresh.Message(R"({"action":"del","personInfo":[{"personId":"p","featureId":"F"}]})"), 1);
    EXPECT_TRUE(fresh.Pending().empty());
    EXPECT_EQ(fresh.Message(nullptr), 0);
}

TEST_F(FaceSyncTest, LongTextsAreCutWithinTheirFields) {
    const std::string longId(300, 'i');
    const std::string longUrl(900, 'u');
    fetchResult = -1;
    CFaceSync sync(Links());
    sync.Sync();
    const std::string text = R"({"action":"add","personInfo":[{"personId":")" + longId + R"(","featureId":")" + longId +
                             R"(","imageUrl":")" + longUrl + R"(","md5sum":")" + longId + R"("}]})";
    EXPECT_EQ(sync.Message(text.c_str()), 1);
    const auto queued = sync.Pending();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(std::string(queued[0].personId), longId.substr(0, 63));
    EXPECT_EQ(std::string(queued[0].featureId), longId.substr(0, 63));
    EXPECT_EQ(std::string(queued[0].url), longUrl.substr(0, 511));
    EXPECT_EQ(std::string(queued[0].md5), longId.substr(0, 63));
}

TEST_F(FaceSyncTest, EventTextNamesTheKnownPerson) {
    Board::Clock::ManualScope clock(1000000000LL, 1700000000123456LL);
    file = CfgText({{"pa", "A"}, {"pb", "B"}});
    CFaceSync sync(Links());
    struct Case {
        const char* feature;
        std::string type, person;
    };
    const std::vector<Case> cases = {{"B", "oldPerson", "pb"}, {"Z", "newPerson", ""}, {"", "newPerson", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.feature);
        char out[1024] = {};
        ASSERT_EQ(sync.EventText(c.feature, out, sizeof out, 87), 1);
        json_object* root = json_tokener_parse(out);
        ASSERT_NE(root, nullptr) << out;
        json_object* v = nullptr;
        ASSERT_TRUE(json_object_object_get_ex(root, "recognitionType", &v));
        EXPECT_EQ(json_object_get_string(v), c.type);
        ASSERT_TRUE(json_object_object_get_ex(root, "personId", &v));
        EXPECT_EQ(json_object_get_string(v), c.person);
        ASSERT_TRUE(json_object_object_get_ex(root, "featureId", &v));
        EXPECT_EQ(json_object_get_string(v), std::string(c.feature));
        ASSERT_TRUE(json_object_object_get_ex(root, "score", &v));
        EXPECT_EQ(json_object_get_int(v), 87);
        ASSERT_TRUE(json_object_object_get_ex(root, "detectTime", &v));
        EXPECT_EQ(json_object_get_int64(v), 1700000000123LL);
        EXPECT_NE(std::string(out).find(R"("recognitionType": ")"), std::string::npos) << out;  // spaced
        json_object_put(root);
    }
    // A small buffer holds a cut, terminated text; an unreadable file knows nobody.
    char small[10];
    EXPECT_EQ(sync.EventText("B", small, sizeof small, 1), 1);
    EXPECT_EQ(std::strlen(small), 9u);
    fileReadable = false;
    char out[1024] = {};
    EXPECT_EQ(sync.EventText("B", out, sizeof out, 1), 1);
    EXPECT_NE(std::string(out).find("newPerson"), std::string::npos);
}

TEST_F(FaceSyncTest, StopEndsTheWorkerAndDropsWhatIsQueued) {
    std::vector<Person> faces = {{"p1", "F1"}, {"p2", "F2"}, {"p3", "F3"}};
    serverData = ServerText(faces);
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released(release.get_future());
    int downloads = 0;
    CFaceSync::Links links = Links(true);
    links.download = [&](const char*, std::string* body) {
        if (++downloads == 1) {
            entered.set_value();
            released.wait();
        }
        *body = kPicture;
        return true;
    };
    CFaceSync sync(links);
    ASSERT_EQ(sync.Sync(), 0);
    entered.get_future().wait();  // the worker holds the first face
    std::thread stopper([&] { sync.Stop(); });
    // The stop drops the rest before it waits for the worker.
    while (!sync.Pending().empty()) std::this_thread::yield();
    release.set_value();
    stopper.join();
    EXPECT_EQ(downloads, 1);
    EXPECT_TRUE(sync.Pending().empty());
    // A later synchronisation starts a worker again.
    fetchResult = -1;
    EXPECT_EQ(sync.Sync(), 0);
    sync.Stop();
}

}  // namespace
