// Server and message commands of a session without a relay connection:
// the service notice's storage settings and history upload, relay JSON
// messages, customer messages and event stops, direct-storage information,
// NVR control against a registry of the test's own, query answers, the
// host's queries, and the P2P live and card play handles of the stream
// manager. The events side is the recording doubles.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "cloudstream/directstorage/upload/ObsOssS3Upload.h"
#include "cloudstream/session/RealStream.h"
#include "cloudstream/session/StreamMgr.h"
#include "cloudstream/sdcard/RelayPlayback.h"
#include "cloudstream/sdcard/SDCardP2PBuffer.h"
#include "src/cg/board/clock.h"
#include "tests/cloudstream/session_parts.h"
#include "tests/support/eventually.h"
#include "tests/support/fake_host/fake_host.h"

namespace {

using CloudTest::CaptureLog;
using CloudTest::Has;
using CloudTest::MessageCommand;
using CloudTest::ServerCommand;
using TestSupport::CFakeHost;

class CommandsTest : public ::testing::Test, protected CloudTest::SessionParts {
   protected:
    void SetUp() override {
        UseFakeHost();
    }

    std::unique_ptr<RealStream> Session(void (*flags)(StreamParam&) = nullptr) {
        std::unique_ptr<RealStream> s(new RealStream(config_, cache_, &workLog_, faults_));
        s->Init(0, 0);
        StreamParam p = s->Param();
        p.bufferSize = 65536;
        if (flags) flags(p);
        s->SetStreamParam(p);
        CFakeHost::Instance().ClearCalls();
        return s;
    }

    std::vector<std::string> HostData(const std::string& fn, int code) {
        std::vector<std::string> out;
        for (const auto& c : CFakeHost::Instance().Calls()) {
            if (c.fn == fn && c.code == code) out.push_back(c.data);
        }
        return out;
    }

    bool WorkLogHas(const std::string& action, const std::string& text) {
        for (const auto& l : workLog_.Lines()) {
            if (l.module == "srel" && l.action == action && l.text == text) return true;
        }
        return false;
    }
};

RelayMessage Notice(std::string* content, uint32_t status = 1) {
    RelayMessage m = ServerCommand(true, 7, content ? &(*content)[0] : nullptr);
    m.server_cmd.has_status = true;
    m.server_cmd.status = status;
    return m;
}

TEST_F(CommandsTest, ServiceNoticeSetsTheStorageListAndStartsOneHistoryUpload) {
    auto s = Session([](StreamParam& p) { p.flags.bTimelineFill = 1; });
    // Slot 0 (motion) takes the list's duration; without a list entry it
    // gets 0 with special storage and -1 without. Content that does not
    // parse keeps the last list and applies the status with 0 days.
    struct Row {
        const char* content;
        bool special;
        int motionDur;
    } rows[] = {
        {R"({"recordDur":"[{\"type\":10000,\"dur\":20,\"interval\":5}]"})", true, 20},
        {R"({"recordDur":"[]"})", false, -1},
        {R"({"recordDur":"{\"type\":1}"})", false, -1},
        {R"({"recordDur":"[{\"type\":10001,\"dur\":7}]"})", true, 7},
        {R"({"recordDur":"[{\"type\":20000,\"dur\":7}]"})", true, 0},
        {"not json", false, -1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.content);
        std::string content = r.content;
        CaptureLog([&] { EXPECT_EQ(0, s->HandleServerCmd(nullptr, Notice(&content))); });
        EXPECT_EQ(r.special, s->SpecialAlarmStorage());
        EXPECT_EQ(r.motionDur, s->RecordDuration(0));
    }
    EXPECT_FALSE(s->HasHistoryUpload());

    // One uploader, started once, looking back at most 30 days.
    std::string days = R"({"dvrDays":45,"recordDur":"[{\"type\":10000,\"dur\":20,\"interval\":5}]"})";
    const int64_t before = Board::Clock::WallMs();
    std::string log = CaptureLog([&] { s->HandleServerCmd(nullptr, Notice(&days)); });
    log += CaptureLog([&] { s->HandleServerCmd(nullptr, Notice(&days)); });
    ASSERT_TRUE(s->HasHistoryUpload());
    const HistroyMediaUpload* upload = s->HistoryUpload();
    EXPECT_EQ(0, upload->Channel());
    EXPECT_GE(upload->UploadStartTime(), before - 30 * HistroyMediaUpload::kDayMs);
    EXPECT_LE(upload->UploadStartTime(), Board::Clock::WallMs() - 30 * HistroyMediaUpload::kDayMs);
    EXPECT_EQ(log.find("__start\n"), log.rfind("__start\n"));
    EXPECT_NE(std::string::npos, log.find("__start\n"));
    EXPECT_EQ(20, s->RecordDuration(0));
    EXPECT_EQ(5, s->RecordInterval(0));

    // Without the timeline-fill switch no history upload is made.
    auto plain = Session();
    CaptureLog([&] { plain->HandleServerCmd(nullptr, Notice(&days)); });
    EXPECT_FALSE(plain->HasHistoryUpload());
}

TEST_F(CommandsTest, RelayMessagesCustomerMessagesAndEventStops) {
    auto s = Session();
    struct Row {
        const char* name;
        uint32_t type;
        const char* deviceid;
        const char* content;
        const char* extra;
        const char* fn;
        int code;
        const char* data;  // null: no call of fn/code
    } rows[] = {
        {"esd command to the host", 10, "esd_server_cmd", R"({"op":"x"})", nullptr, "pfSetConfigCB", 12, R"({"op":"x"})"},
        {"relay message without a device id", 10, nullptr, R"({"type":200})", nullptr, "pfSetConfigCB", 12, nullptr},
        {"customer message", 50, nullptr, "hello", nullptr, "pfMessageCB", 0, "hello"},
        {"motion stop", 110, nullptr, nullptr, R"({"event":"10001"})", "pfSetConfigCB", 90, "0"},
        {"motion start code", 110, nullptr, nullptr, R"({"event":"10000"})", "pfSetConfigCB", 90, "0"},
        {"unknown code", 110, nullptr, nullptr, R"({"event":"99999"})", "pfSetConfigCB", 90, nullptr},
        {"not a number", 110, nullptr, nullptr, R"({"event":"1x"})", "pfSetConfigCB", 90, nullptr},
        {"no JSON", 110, nullptr, nullptr, "event", "pfSetConfigCB", 90, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        CFakeHost::Instance().ClearCalls();
        std::string content = r.content ? r.content : "";
        std::string device = r.deviceid ? r.deviceid : "";
        std::string extra = r.extra ? r.extra : "";
        RelayMessage m = ServerCommand(true, r.type, r.content ? &content[0] : nullptr);
        if (r.deviceid) m.server_cmd.deviceid = &device[0];
        if (r.extra) m.server_cmd.extra_info = &extra[0];
        CaptureLog([&] { EXPECT_EQ(0, s->HandleServerCmd(nullptr, m)); });
        auto data = HostData(r.fn, r.code);
        if (r.data) {
            ASSERT_EQ(1u, data.size());
            EXPECT_EQ(r.data, data[0]);
        } else {
            EXPECT_TRUE(data.empty());
        }
    }
    auto messages = CFakeHost::Instance().Calls();
    CFakeHost::Instance().ClearCalls();
    std::string text = "hi";
    CaptureLog([&] { s->HandleServerCmd(nullptr, ServerCommand(true, 50, &text[0])); });
    auto calls = CFakeHost::Instance().Calls();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ("brisko_message", calls[0].args["sender"]);
}

TEST_F(CommandsTest, DirectStorageInformationChoosesAndFeedsTheUploader) {
    int direct = 1;
    config_.SetConfig(kCfgFwDirect, &direct);
    char cert[] = "/etc/ssl/cloud-ca.pem";
    config_.SetConfig(kCfgCertPath, cert);
    auto s = Session();
    // A kept uploader keeps the mark set on it; a new one starts empty.
    auto mark = [&](const char* text) { RawDataUploadSetParam(s->DirectUploader(), 3, "uid", text, 1, ""); };
    auto params = [&] {
        return static_cast<CObsOssS3Upload*>(s->DirectUploader()->upload)->Params();
    };
    struct Row {
        const char* provider;
        int type;
        bool fresh;       // a new uploader was made
        const char* tag;  // the provider tag it holds
    } rows[] = {
        {"ModeS3OSS", 2, true, "OSS"},  {"ModeS3OSS", 2, false, "OSS"}, {"ModeS3OBS", 1, true, "OBS"},
        {"modes3obs", 1, false, "OBS"}, {"ModeS3AWS", 4, true, "s3"},   {"ModeS3COS", 5, true, "COS"},
        {"ModeS3BOS", 6, true, "BOS"},  {"ModeS3XYZ", 6, false, "BOS"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.provider);
        const std::string value = std::string(R"({"storageProviderType":")") + r.provider + "\"}";
        MessageCommand m(2, {{1, {{"provider", value}}}});
        CaptureLog([&] { EXPECT_EQ(0, s->HandleMessageCmd(m.Get())); });
        EXPECT_EQ(r.type, s->DirectUploaderType());
        ASSERT_NE(nullptr, s->DirectUploader());
        const DirectStorageParam p = params();
        EXPECT_EQ(r.fresh, p.uid.empty());
        EXPECT_EQ(r.tag, p.tag);
        EXPECT_EQ("/etc/ssl/cloud-ca.pem", p.caFile);
        CaptureLog([&] { mark("kept"); });
    }

    // Two entries naming one provider make it once; types 2 and 3 pass on.
    auto fresh = Session();
    // The bucket of the first entry stays: the second made no new uploader.
    MessageCommand twice(2, {{1, {{"a", R"({"storageProviderType":"ModeS3AWS","bucketName":"b1"})"}}},
                             {1, {{"b", R"({"storageProviderType":"ModeS3AWS"})"}}},
                             {2, {{"credentials", R"({"validData":true,"region":"r1"})"}}},
                             {3, {{"did", "d1"}}}});
    CaptureLog([&] {
        fresh->HandleMessageCmd(twice.Get());
    });
    ASSERT_NE(nullptr, fresh->DirectUploader());
    const DirectStorageParam p = static_cast<CObsOssS3Upload*>(fresh->DirectUploader()->upload)->Params();
    EXPECT_EQ("b1", p.bucket);
    EXPECT_EQ("r1", p.region);
    EXPECT_EQ("d1", p.did);
    EXPECT_EQ("s3", p.tag);
}

TEST_F(CommandsTest, StorageSecretsNeverReachTheLog) {
    int direct = 1;
    config_.SetConfig(kCfgFwDirect, &direct);
    auto s = Session();
    MessageCommand m(2, {{1,
                          {{"config", R"({"storageProviderType":"ModeS3OSS","accessKeySecret":"S3CR3T-A"})"},
                           {"securityToken", "S3CR3T-B"},
                           {"x-oss-signature", "S3CR3T-C"},
                           {"endpoint", "oss.example"}}},
                         {2, {{"Authorization", "S3CR3T-D"}}},
                         {2, {{"auth", R"({"validData":true,"ak":"S3CR3T-E","sk":"S3CR3T-F","token":"S3CR3T-G"})"}}}});
    const std::string log = CaptureLog([&] {
        s->HandleMessageCmd(m.Get());
        s->ParseMessageCmd(m.Get());
    });
    for (const char* secret : {"S3CR3T-A", "S3CR3T-B", "S3CR3T-C", "S3CR3T-D", "S3CR3T-E", "S3CR3T-F", "S3CR3T-G"}) {
        EXPECT_FALSE(Has(log, secret)) << secret;
    }
    EXPECT_TRUE(Has(log, "key: endpoint, value: oss.example")) << log;
    EXPECT_TRUE(Has(log, "ModeS3OSS")) << log;
    // The uploader still gets the credentials whole.
    ASSERT_NE(nullptr, s->DirectUploader());
    const DirectStorageParam p = static_cast<CObsOssS3Upload*>(s->DirectUploader()->upload)->Params();
    EXPECT_EQ("S3CR3T-E", p.ak);
    EXPECT_EQ("S3CR3T-F", p.sk);
    EXPECT_EQ("S3CR3T-G", p.token);
}

TEST_F(CommandsTest, AnIndexEntryIsResentEvery20sUntilConfirmedAndDroppedAfterSixTries) {
    CloudTest::SendingSession s(config_, cache_, &workLog_, faults_);
    s.Init(0, 0);
    CRawDataSave& saver = s.RawDataSaver();
    uint8_t buffer[2048];
    auto round = [&] { return s.CheckSendIndexInfo(buffer, sizeof buffer); };
    auto add = [&](const std::string& entry, int64_t begin) {
        ASSERT_TRUE(saver.WriteIndexInfo(reinterpret_cast<const uint8_t*>(entry.data()),
                                         static_cast<int>(entry.size()), begin));
    };
    auto head = [&] {
        uint8_t copy[64];
        const int n = saver.CopyHeadIndexInfo(copy, sizeof copy);
        return std::string(reinterpret_cast<const char*>(copy), n > 0 ? n : 0);
    };
    // Nothing pending: nothing sent.
    EXPECT_EQ(0, round());
    EXPECT_TRUE(s.Sent().empty());

    add("entry-1", 1);
    add("entry-2", 1700000000123LL);
    std::string log = CaptureLog([&] {
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(0, round());
            Board::Clock::Advance(20000 * 1000);
            EXPECT_EQ(0, round());  // 20000 ms later: still waiting
            Board::Clock::Advance(1000);
        }
    });
    EXPECT_EQ(std::vector<std::string>(6, "entry-1"), s.Sent());
    EXPECT_TRUE(Has(log, "try 6")) << log;
    EXPECT_EQ(0, saver.TakeIndexDropCount());
    // The seventh round gives up on it; the next one sends the second entry.
    EXPECT_EQ(0, round());
    EXPECT_EQ(1, saver.TakeIndexDropCount());
    EXPECT_EQ("entry-2", head());
    EXPECT_EQ(6u, s.Sent().size());
    CaptureLog([&] { EXPECT_EQ(0, round()); });
    ASSERT_EQ(7u, s.Sent().size());
    EXPECT_EQ("entry-2", s.Sent().back());

    // The server's confirmation resets the tries: the next entry goes out
    // at once, and gets its own six tries.
    add("entry-3", 3);
    MessageCommand confirm(2, {{5, {{"begintime", "1700000000123"}}}});
    CaptureLog([&] { s.HandleMessageCmd(confirm.Get()); });
    EXPECT_EQ("entry-3", head());
    log = CaptureLog([&] { EXPECT_EQ(0, round()); });
    ASSERT_EQ(8u, s.Sent().size());
    EXPECT_EQ("entry-3", s.Sent().back());
    EXPECT_TRUE(Has(log, "try 1")) << log;

    // A failed send fails the round and does not count as a try.
    Board::Clock::Advance(20001 * 1000);
    s.FailSends(true);
    log = CaptureLog([&] { EXPECT_EQ(-1, round()); });
    EXPECT_TRUE(Has(log, "cannot send index info!")) << log;
    s.FailSends(false);
    log = CaptureLog([&] { EXPECT_EQ(0, round()); });
    EXPECT_TRUE(Has(log, "try 2")) << log;
}

TEST_F(CommandsTest, BatchPicturesWaitForTheirEventAndPanoramasCarryTheirHeader) {
    auto s = Session();
    // Motion: an event with a start code.
    ASSERT_EQ(0, s->SetEvent(0, 0, Board::Clock::WallMs()));
    EXPECT_EQ(nullptr, s->EventBatches());
    const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const BatchPicture shot{bytes, 8, 0, 4, 2, nullptr};
    const BatchPictureInfo batch{&shot, 1, &shot};
    struct Row {
        const char* name;
        int type;
        const BatchPictureInfo* info;
        int result;
    } rows[] = {
        {"no record", 0, nullptr, -1},
        {"negative type", -1, &batch, BROOK_ERR_BAD_ARG},
        {"above 1000", 1001, &batch, -5994},
        {"a type without slot", 50, &batch, -5955},
        {"an event not started", 4, &batch, -5955},
        {"a started event", 0, &batch, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        CaptureLog([&] { EXPECT_EQ(r.result, s->PushEventBatchPicInfo(r.type, r.info)); });
    }
    // Only the started event's batch waits.
    EventBatchPicture* queue = s->EventBatches();
    ASSERT_NE(nullptr, queue);
    EXPECT_EQ(0, queue->PeekFront());
    uint8_t* popped = nullptr;
    int length = 0;
    CaptureLog([&] { EXPECT_EQ(0, queue->PopFrontBatchPictureWithProtoBufFormat(&popped, &length)); });
    EXPECT_GT(length, 8 + 2 * (12 + 8));
    EventBatchPicture::ReleaseData(popped);
    EXPECT_EQ(-1, queue->PeekFront());

    // The panorama: ipcam command 3 to the client, the 103 header
    // (big-endian) before the picture.
    const std::string picture = "\xff\xd8 panorama \xff\xd9";
    std::vector<uint8_t> packet;
    ASSERT_TRUE(RealStream::BuildPanoPacket(picture.data(), static_cast<int>(picture.size()), 0x01020304, 5,
                                            "viewer-7", &packet));
    std::vector<uint8_t> bulk(4096);
    RelayFrameBuffer frame{bulk.data(), static_cast<uint32_t>(bulk.size()), 0};
    RelayMessage m{};
    size_t used = 0;
    ASSERT_EQ(kRelayPacketOk, DecodeRelayPacket(packet.data(), packet.size(), &m, &frame, &used));
    EXPECT_EQ(packet.size(), used);
    ASSERT_EQ(RELAY_MSG_IPCAM_CMD, m.type);
    EXPECT_EQ(3u, m.ipcam_cmd.type);
    ASSERT_NE(nullptr, m.ipcam_cmd.deviceid);
    EXPECT_STREQ("viewer-7", m.ipcam_cmd.deviceid);
    EXPECT_EQ(16 + picture.size(), m.ipcam_cmd.data_size);
    const std::string header("\x00\x00\x00\x67\x01\x02\x03\x04\x00\x00\x00\x05\x00\x00\x00", 15);
    const std::string data(reinterpret_cast<const char*>(frame.data), frame.length);
    EXPECT_EQ(header + static_cast<char>(picture.size()) + picture, data);
    ReleaseRelayMessage(&m);
    // Without a picture nothing is built; without a running write thread
    // the send fails.
    EXPECT_EQ(BROOK_ERR_BAD_ARG, s->SetPanoPicture(nullptr, 10, 0, 0, nullptr));
    std::string log;
    log = CaptureLog([&] {
        EXPECT_EQ(-5978, s->SetPanoPicture(picture.data(), static_cast<int>(picture.size()), 1, 2,
                                           R"({"deviceid":"viewer-7"})"));
    });
    EXPECT_TRUE(Has(log, "client id viewer-7")) << log;
}

TEST_F(CommandsTest, AnEventThumbnailPacketCarriesThePictureOrWhyThereIsNone) {
    const std::string jpeg = "\xff\xd8 event 11 \xff\xd9";
    CFakeHost::Instance().SetEventThumb(11, jpeg);
    struct Row {
        const char* name;
        bool callbacks;
        int64_t id;
        int32_t result;
        bool picture;
        bool freed;
    } rows[] = {
        {"a picture", true, 11, 0, true, true},
        {"the card has none", true, 13, -5953, false, true},
        {"event id 0", true, 0, -5953, false, false},
        {"no host callbacks", false, 11, -5953, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        StreamCallbackParam callbacks =
            CFakeHost::Instance().Callbacks(r.callbacks ? std::vector<std::string>{}
                                                        : std::vector<std::string>{"pfEventThumbCB", "pfThumbFreeCB"});
        config_.SetConfig(kCfgCallbacks, &callbacks);
        auto s = Session();
        std::vector<uint8_t> packet;
        CaptureLog([&] { ASSERT_TRUE(s->GetEventThumb("viewer-9", r.id, &packet)); });
        ASSERT_GE(packet.size(), 20u);
        auto big = [&](size_t at, int bytes) {
            uint64_t v = 0;
            for (int i = 0; i < bytes; ++i) v = v << 8 | packet[at + static_cast<size_t>(i)];
            return v;
        };
        EXPECT_EQ(104u, big(0, 4));
        EXPECT_EQ(static_cast<uint32_t>(r.result), big(4, 4));
        EXPECT_EQ(static_cast<uint64_t>(r.id), big(8, 8));
        const std::string picture(packet.begin() + 20, packet.end());
        EXPECT_EQ(r.picture ? jpeg : "", picture);
        EXPECT_EQ(picture.size(), big(16, 4));
        int freed = 0;
        for (const auto& c : CFakeHost::Instance().Calls()) freed += c.fn == "pfThumbFreeCB";
        EXPECT_EQ(r.freed ? 1 : 0, freed);
    }
    // Offline a request ends the client's wait; without a request: -1.
    auto s = Session();
    const uint64_t ids[] = {11};
    EventThumbRequest request{1, R"({"deviceid":"viewer-9"})", ids, 1};
    CaptureLog([&] {
        EXPECT_EQ(0, s->ReqEventThumb(&request));
        EXPECT_EQ(-1, s->ReqEventThumb(nullptr));
    });
}

TEST_F(CommandsTest, ThePictureEventResponseIsKept) {
    auto s = Session();
    EXPECT_FALSE(s->PictureResponse(nullptr, nullptr, nullptr));
    std::string id = "pic-42";
    RelayMessage m = ServerCommand(true, 43, &id[0]);
    m.server_cmd.has_tipsid = true;
    m.server_cmd.tipsid = 7;
    m.server_cmd.has_cmdid = true;
    m.server_cmd.cmdid = 12;
    const std::string log = CaptureLog([&] { EXPECT_EQ(0, s->HandleServerCmd(nullptr, m)); });
    int error = 0, cmdId = 0;
    std::string picture;
    EXPECT_TRUE(s->PictureResponse(&error, &picture, &cmdId));
    EXPECT_EQ(7, error);
    EXPECT_EQ("pic-42", picture);
    EXPECT_EQ(12, cmdId);
    EXPECT_TRUE(Has(log, "picture event response received,error_code(7),picture_id(pic-42),cmd_id(12)")) << log;
}

TEST_F(CommandsTest, IndexConfirmationAndUploadModeSwitches) {
    auto s = Session();
    // Only the first begintime confirms: the head keyed 5 stays.
    CRawDataSave& saver = s->RawDataSaver();
    const uint8_t entry[] = {1, 2, 3};
    ASSERT_TRUE(saver.WriteIndexInfo(entry, sizeof entry, 1700000000123LL));
    ASSERT_TRUE(saver.WriteIndexInfo(entry, sizeof entry, 5));
    MessageCommand confirm(2, {{5, {{"other", "1"}, {"begintime", "1700000000123"}, {"begintime", "5"}}}});
    const std::string confirmed = CaptureLog([&] { s->HandleMessageCmd(confirm.Get()); });
    EXPECT_TRUE(Has(confirmed, "free index info of 1700000000123")) << confirmed;
    EXPECT_FALSE(Has(confirmed, "free index info of 5")) << confirmed;

    MessageCommand direct(2, {{11, {}}});
    std::string log = CaptureLog([&] { s->HandleMessageCmd(direct.Get()); });
    EXPECT_EQ(2, s->UploadMode());
    EXPECT_TRUE(Has(log, "relay switch upload mode to direct")) << log;
    bool logged = false;
    for (const auto& l : workLog_.Lines()) {
        logged |= l.action == "notify" && l.text.rfind("mode,11|onlyrecord,", 0) == 0;
    }
    EXPECT_TRUE(logged);
    MessageCommand relay(2, {{10, {}}});
    log = CaptureLog([&] { s->HandleMessageCmd(relay.Get()); });
    EXPECT_EQ(1, s->UploadMode());
    EXPECT_TRUE(Has(log, "var upload mode is relay now")) << log;
    EXPECT_TRUE(WorkLogHas("notify", "mode,10"));
}

// A playback connection that logs in and takes every write.
class QuietLink : public IPlaybackLink {
   public:
    bool Open(int, const std::string&) override { return true; }
    int Poll(RelayMessage*) override { return 0; }
    bool TokenValid() override { return true; }
    bool Send(const uint8_t*, int) override { return true; }
    void HandleRelayMessage(const char*, int) override {}
    void RequestStop() override {}
    void Close() override {}
};

// NVR control against a registry of the test's own; without a relay
// connection a refusal cannot be written.
TEST_F(CommandsTest, NvrControlReachesTheRegistryAndRefusals) {
    // The playbacks' threads wait on the seam: it moves while they live.
    std::atomic<bool> done{false};
    std::thread ticker([&] {
        while (!done) {
            Board::Clock::Advance(50000);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    struct TickerStop {
        std::atomic<bool>& done;
        std::thread& ticker;
        ~TickerStop() {
            done = true;
            ticker.join();
        }
    } stopTicker{done, ticker};
    SDCardP2PBufferList readers(config_);
    RelayPlaybackMgr registry(readers, config_, [] { return std::unique_ptr<IPlaybackLink>(new QuietLink); });
    auto off = Session();
    off->SetPlaybackRegistry(&registry);
    auto create = [](const char* client) {
        return MessageCommand::Entry{4, {{"channel_no", "0"}, {"client_id", client}}};
    };
    MessageCommand first(4, {create("v1")});
    std::string log = CaptureLog([&] { EXPECT_EQ(0, off->HandleMessageCmd(first.Get())); });
    EXPECT_TRUE(Has(log, "ignore relay playback cmd.")) << log;
    EXPECT_EQ(0u, registry.Count(0));

    auto s = Session([](StreamParam& p) { p.flags.bClientId = 1; });
    s->SetPlaybackRegistry(&registry);
    MessageCommand noTime(4, {{1, {{"channel_no", "0"}, {"client_id", "v0"}, {"start_time", "0"}}}});
    CaptureLog([&] { EXPECT_EQ(0, s->HandleMessageCmd(noTime.Get())); });
    EXPECT_EQ(0u, registry.Count(0));

    MessageCommand two(4, {create("v1"), create("v2"), {2, {{"client_id", "v1"}}}, {3, {{"client_id", "v9"}}}});
    CaptureLog([&] { EXPECT_EQ(0, s->HandleMessageCmd(two.Get())); });
    EXPECT_EQ(2u, registry.Count(0));
    EXPECT_NE(nullptr, registry.GetPlayback(0, "v2"));

    // A refused viewer without an id is only logged; one with an id needs
    // the refusal written, and without a connection that ends the command.
    MessageCommand nameless(4, {create("")});
    log = CaptureLog([&] { EXPECT_EQ(0, s->HandleMessageCmd(nameless.Get())); });
    EXPECT_TRUE(Has(log, "null client_id")) << log;
    MessageCommand third(4, {create("v3"), create("v4")});
    log = CaptureLog([&] { EXPECT_EQ(-1, s->HandleMessageCmd(third.Get())); });
    EXPECT_TRUE(Has(log, "will send reject playback command for v3")) << log;
    EXPECT_FALSE(Has(log, "v4")) << log;
    EXPECT_EQ(2u, registry.Count(0));

    // Start of a known viewer reports 1 to the host; stop 0.
    CFakeHost::Instance().ClearCalls();
    MessageCommand start(4, {{1, {{"channel_no", "0"}, {"client_id", "v1"}, {"start_time", "1700000000000"}}},
                             {3, {{"channel_no", "0"}, {"client_id", "v1"}}}});
    CaptureLog([&] { EXPECT_EQ(0, s->HandleMessageCmd(start.Get())); });
    EXPECT_EQ((std::vector<std::string>{"1", "0"}), HostData("pfSetConfigCB", 85));
    // Destroying an unknown viewer, on a channel with playbacks and on one
    // without, is logged; a known one's thread ends.
    for (const char* channel : {"0", "5"}) {
        SCOPED_TRACE(channel);
        MessageCommand destroy(4, {{5, {{"channel_no", channel}, {"client_id", "v7"}}}});
        log = CaptureLog([&] { EXPECT_EQ(0, s->HandleMessageCmd(destroy.Get())); });
        EXPECT_TRUE(Has(log, "cannot get sdcard pb!")) << log;
    }
    RelayPlayback* v2 = registry.GetPlayback(0, "v2");
    MessageCommand destroyV2(4, {{5, {{"channel_no", "0"}, {"client_id", "v2"}}}});
    CaptureLog([&] { EXPECT_EQ(0, s->HandleMessageCmd(destroyV2.Get())); });
    ASSERT_TRUE(TestSupport::Eventually([&] { return v2->Finished(); }));
}

TEST_F(CommandsTest, QueryAnswersAndCommandResults) {
    auto s = Session();
    MessageCommand dst(6, {{2, {{"DSTStart", "M3.5.0"}, {"DSTEnd", "M10.5.0"}, {"dstOffset", "60"}}},
                           {1, {{"put_event", "https://up.example/e?X-Sig=abc"}, {"other", "x"}}}});
    const std::string log = CaptureLog([&] { EXPECT_EQ(0, s->HandleMessageCmd(dst.Get())); });
    EXPECT_EQ((std::vector<std::string>{"M3.5.0", "M10.5.0"}), HostData("pfSetConfigCB", 50));
    EXPECT_TRUE(s->UrlInfo());
    EXPECT_EQ("https://up.example/e?X-Sig=abc", s->PutEventUrl());
    EXPECT_FALSE(Has(log, "X-Sig")) << log;

    struct Row {
        const char* name;
        uint32_t cmd;
        const char* extra;
        const char* result;
        int code;
        const char* data;
    } rows[] = {
        {"result 0", 9, "0", R"({"code":3})", 67, nullptr},
        {"no extra", 9, nullptr, R"({"code":3})", 67, nullptr},
        {"result with code", 9, "12", R"({"code":3})", 67, "12,3"},
        {"result without code", 9, "12", R"({"x":3})", 67, nullptr},
        {"wired binding", 100, nullptr, R"({"code":3})", 65, "1"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        CFakeHost::Instance().ClearCalls();
        MessageCommand m(r.cmd, {{1, {{"service_type", "2"}, {"result", r.result}}}}, r.extra);
        CaptureLog([&] { EXPECT_EQ(0, s->HandleMessageCmd(m.Get())); });
        auto data = HostData("pfSetConfigCB", r.code);
        if (r.data) {
            ASSERT_EQ(1u, data.size());
            EXPECT_EQ(r.data, data[0]);
        } else {
            EXPECT_TRUE(data.empty());
        }
    }
    int env = -1;
    CaptureLog([&] { EXPECT_EQ(0, s->QueryInfo(2, nullptr, &env)); });
    EXPECT_EQ(2, env);
}

TEST_F(CommandsTest, HostQueriesAndTheDaylightSavingRound) {
    auto s = Session();
    char peer[128];
    std::memset(peer, 'x', sizeof peer);
    CaptureLog([&] { EXPECT_EQ(0, s->QueryInfo(3, nullptr, peer)); });
    EXPECT_EQ('x', peer[0]);
    config_.StartAudioTalk("app-7");
    CaptureLog([&] { EXPECT_EQ(0, s->QueryInfo(3, nullptr, peer)); });
    EXPECT_STREQ("app-7", peer);
    std::string log = CaptureLog([&] { EXPECT_EQ(0, s->QueryInfo(9, nullptr, nullptr)); });
    EXPECT_TRUE(Has(log, "invalid cmd type:9")) << log;

    uint8_t buffer[512];
    EXPECT_EQ(1, s->CheckDstInfoCmd(buffer, sizeof buffer));
    s->QueryInfo(1, "Europe/Berlin", nullptr);
    EXPECT_TRUE(s->DstQueryPending());
    EXPECT_EQ(1, s->CheckDstInfoCmd(nullptr, 0));
    EXPECT_TRUE(s->DstQueryPending());
    // Without a connection the write fails and the query is dropped.
    log = CaptureLog([&] { EXPECT_EQ(0, s->CheckDstInfoCmd(buffer, sizeof buffer)); });
    EXPECT_TRUE(Has(log, "will send dst info req message command for Europe/Berlin")) << log;
    EXPECT_FALSE(s->DstQueryPending());
    EXPECT_EQ(1, s->CheckDstInfoCmd(buffer, sizeof buffer));
}

TEST_F(CommandsTest, PlayHandlesOfTheStreamManager) {
    SDCardP2PBufferList readers(config_);
    StreamMgr mgr(config_, cache_, [this] { return new RealStream(config_, cache_, &workLog_, faults_); });
    mgr.SetPlaybackList(&readers);
    config_.DestroyStreamConfigList();
    // Before Init the camera has no channel: no handle of either kind.
    EXPECT_EQ(nullptr, mgr.GetPlayHandle(0, 0, 0, 0));
    EXPECT_EQ(nullptr, mgr.GetPlayHandle(0, 1700000000000LL, 0, 0));
    EXPECT_EQ(0u, readers.Created());
    EXPECT_EQ(-1, mgr.GetP2PData(nullptr, 0, nullptr, 0, &mgr, 0, 0, nullptr));

    ASSERT_EQ(BROOK_OK, mgr.Init(1, 1));
    void* reader = mgr.GetPlayHandle(0, 1700000000000LL, 0, 0);
    ASSERT_NE(nullptr, reader);
    EXPECT_EQ(1u, readers.Count());
    RealStream* session = mgr.GetStream(0);
    StreamParam p = session->Param();
    p.flags.bP2pLivePreview = 1;
    p.bufferSize = 65536;
    session->SetStreamParam(p);
    session->Start();
    void* live = mgr.GetPlayHandle(0, 0, 0, 0);
    ASSERT_NE(nullptr, live);
    P2pPlayHandleStat stat{};
    EXPECT_EQ(1, mgr.GetP2PStreamStat(live, 0, &stat));
    // A live handle goes back to the live buffer; the card reader stays.
    EXPECT_EQ(1, mgr.ReleasePlayHandle(live, 0));
    EXPECT_EQ(1u, readers.Count());
    EXPECT_EQ(0, mgr.GetP2PStreamStat(live, 0, &stat));
    // A handle the session does not know is a card reader: destroyed.
    EXPECT_EQ(1, mgr.ReleasePlayHandle(reader, 0));
    EXPECT_EQ(0u, readers.Count());
    EXPECT_EQ(1, mgr.ReleasePlayHandle(reader, 0));
    EXPECT_EQ(1, mgr.ReleasePlayHandle(reader, 3));
    session->StopCommon(true);
}

}  // namespace
