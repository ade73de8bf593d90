// Writes one file per builder case into the directory given: the packets
// as the builder produced them (several back to back where it writes
// several). test_builder_packets.py decodes them with the simulated cloud's
// codec; the inputs here and its table of expected fields go together.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bases/common/sdk_log.h"
#include "cloudstream/config/ConfigData.h"
#include "cloudstream/relay/RelayBuilders.h"
#include "cloudstream/relay/RelayPacket.h"

namespace {

std::string g_dir;
int g_failures = 0;

void Write(const char* name, const std::function<bool(uint8_t*, int*)>& build) {
    std::vector<uint8_t> out(8192);
    int length = static_cast<int>(out.size());
    if (!build(out.data(), &length) || length <= 0) {
        std::fprintf(stderr, "%s: builder failed\n", name);
        ++g_failures;
        return;
    }
    std::string path = g_dir + "/" + name + ".bin";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f ||
        std::fwrite(out.data(), 1, static_cast<size_t>(length), f) != static_cast<size_t>(length)) {
        std::fprintf(stderr, "%s: cannot write %s\n", name, path.c_str());
        ++g_failures;
    }
    if (f) std::fclose(f);
}

template <size_t N>
void Text(char (&field)[N], const char* text) {
    std::snprintf(field, N, "%s", text);
}

RawFileInfo FileInfo() {
    RawFileInfo f{};
    Text(f.span, "60000");
    Text(f.begintime, "1700000000000");
    Text(f.endtime, "1700000060000");
    Text(f.size, "1048576");
    Text(f.res, "640x360");
    Text(f.filetype, "H264");
    Text(f.path, "/mnt/sd/stream_data/1700000000000.tmp");
    Text(f.gopnum, "30");
    Text(f.staticgopnum, "2");
    return f;
}

RawUploadResult Upload() {
    RawUploadResult u{};
    Text(u.dvrDays, "7");
    Text(u.cost, "1234");
    Text(u.objectKey, "dev/1700000000000.raw");
    Text(u.rawdatapath, "/mnt/sd/stream_data/1700000000000.tmp");
    Text(u.encodeType, "1");
    Text(u.key, "k3y");
    return u;
}

// A face with every value set, its picture and two event blocks; and one
// with nothing set and no picture.
const uint8_t kFaceJpeg[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0xFF, 0xD9};
const uint8_t kFaceBlockA[] = {1, 2, 3};
const uint8_t kFaceBlockB[] = {0xAA};

StreamFaceRecord FullFace() {
    StreamFaceRecord f{};
    f.kind = 7;
    f.seq = 4000;
    f.startTime = 1234;
    f.infoWord1 = 11;
    f.infoWord2 = 12;
    f.value = 0xBEEF;
    f.gender = 1;
    f.pictureOut = 1;
    f.height = 80;
    f.width = 60;
    f.x = 100;
    f.y = 50;
    f.age = 33.7f;
    f.angle = 1.5f;
    f.score = 0.25f;
    f.clarity = 0.5f;
    f.quality = 2.75f;
    f.faceValue = 0.125f;
    f.eventValue1 = 3.0f;
    f.eventValue2 = -0.5f;
    f.faceId = (int64_t{5} << 32) | 99;
    for (int i = 0; i < 5; ++i) f.eventInts[i] = 21 + i;
    f.eventInt6 = 26;
    f.isMark = 1;
    f.notify = 2;
    Text(f.trackId, "track-9");
    Text(f.version, "fl-2.1");
    Text(f.eventText, "door");
    Text(f.logInfo, "seen at the door");
    f.picture = {kFaceJpeg, sizeof kFaceJpeg};
    f.blocks[0] = {kFaceBlockA, sizeof kFaceBlockA};
    f.blocks[1] = {kFaceBlockB, sizeof kFaceBlockB};
    return f;
}

StreamFaceRecord BareFace() {
    StreamFaceRecord f{};
    f.kind = 1;
    f.seq = 10;
    f.startTime = 5;
    f.height = f.width = f.x = f.y = -10000;
    f.age = f.angle = f.score = f.clarity = f.quality = f.faceValue = -10000.0f;
    f.eventValue1 = f.eventValue2 = -10000.0f;
    f.faceId = -10000;
    for (int& v : f.eventInts) v = -10000;
    f.eventInt6 = -10000;
    f.isMark = -10000;
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    g_dir = argv[1];
    ::mkdir(g_dir.c_str(), 0755);
    sdk_log_set_file_output(false);
    ConfigData::Instance()->SetConfig(kCfgDeviceId, "DEV0001");
    ConfigData::Instance()->SetConfig(kCfgModuleId, "MOD9");

    Write("ping", [](uint8_t* o, int* n) {
        RelayMessage m{};
        m.type = RELAY_MSG_PING;
        m.has_ping = true;
        return SerializeProtobuf(&m, o, n) == 1;
    });
    Write("pong", [](uint8_t* o, int* n) {
        RelayMessage m{};
        m.type = RELAY_MSG_PONG;
        m.has_pong = true;
        return SerializeProtobuf(&m, o, n) == 1;
    });
    Write("login_request", [](uint8_t* o, int* n) {
        RelayMessage m{};
        m.type = RELAY_MSG_LOGIN_REQUEST;
        m.has_login_request = true;
        LoginRequest& r = m.login_request;
        r.clientid = const_cast<char*>("");
        r.unused_2 = const_cast<char*>("");
        r.username = const_cast<char*>("camera");
        r.device_id = const_cast<char*>("DEV0001");
        r.raw_file_name = const_cast<char*>("1700000000_DEV0001.raw");
        r.codec_name = const_cast<char*>("ipcamcodec01");
        r.login_kind = 1;
        r.version = const_cast<char*>("6.8");
        r.channel_name = const_cast<char*>("720p");
        r.cloudtoken = const_cast<char*>("token");
        r.has_main_stream = true;
        r.main_stream = true;
        r.has_request_version = true;
        r.request_version = 4;
        r.has_width = r.has_height = true;
        r.width = 640;
        r.height = 360;
        r.product_key = const_cast<char*>("Ga1b2");  // not readable as a nested message
        r.has_support_flag = true;
        r.support_flag = true;
        r.has_encode = true;
        r.encode = 1;
        r.has_capability = true;
        r.capability = 0x1b;
        r.has_sdk_version_new = true;
        r.sdk_version_new = 1ULL << 40;
        return SerializeProtobuf(&m, o, n) == 1;
    });
    static const uint8_t kFrame[] = {0, 0, 0, 1, 0x65, 0x88};
    Write("media_frame", [](uint8_t* o, int* n) {
        return SetMediaPackageCmd(kFrame, sizeof(kFrame), o, n, 2, 1, 1, 33, 1000, 7, "viewer1",
                                  1700000000123LL, "evt", 1) == 0;
    });
    Write("media_nodata", [](uint8_t* o, int* n) {
        return SetMediaPackageCmd(nullptr, 0, o, n, 0, 12, 3, 0, 0, 9, nullptr, 1700000000000LL, "",
                                  0) == 0;
    });
    static const uint8_t kParamSets[] = {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xce};
    Write("avcfg_audio", [](uint8_t* o, int* n) {
        StreamVideoConfig video{};
        std::memcpy(video.paramSets, kParamSets, sizeof(kParamSets));
        video.paramLen = sizeof(kParamSets);
        video.codec = 842413088;  // "264 "
        StreamAudioConfig audio{};
        audio.config[0] = 0x12;
        audio.config[1] = 0x10;
        audio.configLen = 2;
        audio.codec = 1633772320;  // "aac "
        return ConstructAVCfgProtobuf(&audio, &video, 5000, 1700000000000LL, 1, true, o, n) == 1;
    });
    Write("avcfg_video", [](uint8_t* o, int* n) {
        StreamVideoConfig video{};
        std::memcpy(video.paramSets, kParamSets, sizeof(kParamSets));
        std::memset(video.paramSets + sizeof(kParamSets), 0xAB, 16);  // fisheye circle
        video.paramLen = sizeof(kParamSets) + 16;
        video.extraLen = 16;
        video.codec = 1751479907;  // "hevc"
        StreamAudioConfig audio{};
        return ConstructAVCfgProtobuf(&audio, &video, 6000, 1700000000001LL, 0, false, o, n) == 1;
    });
    Write("msgcmd_info", [](uint8_t* o, int* n) {
        static const char kData[] = "ABC";
        RelayBytes bytes{kData, 3};
        KeyValue pair{const_cast<char*>("extendInfo"), const_cast<char*>("x")};
        MsgInfo info{};
        info.type = 14;
        info.properties_count = 1;
        info.properties = &pair;
        SetRelayBytesField(info.data, bytes);
        info.has_data_size = true;
        info.data_size = 3;
        return SerializeProtobuf(8, &info, o, n) == 1;
    });
    Write("msgcmd_list", [](uint8_t* o, int* n) {
        KeyValue pair{const_cast<char*>("channel_no"), const_cast<char*>("1")};
        MsgInfo infos[2] = {};
        infos[0].type = 1;
        infos[1].type = 2;
        infos[1].properties_count = 1;
        infos[1].properties = &pair;
        return SerializeProtobuf(9, infos, 2, "door", o, n) == 1;
    });
    Write("file_desc_record", [](uint8_t* o, int* n) {
        RawFileInfo f = FileInfo();
        return SerializeProtobuf(&f, nullptr, 0, 5, o, n) == 0;
    });
    Write("file_desc_data", [](uint8_t* o, int* n) {
        return SerializeProtobuf(static_cast<const RawFileInfo*>(nullptr), "chunk", 5, 42, o, n) ==
               0;
    });
    Write("msg_properties", [](uint8_t* o, int* n) {
        return GetMessageCmdProtobuf(11, 2, {{"session", "s1"}, {"res", "ok"}, {"a", "1"}}, o, n) ==
               1;
    });
    Write("msg_no_properties",
          [](uint8_t* o, int* n) { return GetMessageCmdProtobuf(12, 1, {}, o, n) == 1; });
    Write("xmpp_p2p", [](uint8_t* o, int* n) {
        return SerializeXmppMsg(true, "{\"type\":1}", "viewer", 4, true, "cam", kXmppKindP2P, o,
                                n) == 1;
    });
    Write("xmpp_request", [](uint8_t* o, int* n) {
        return SerializeXmppMsg(true, "hello", "viewer", 77, true, "cam", 1, o, n) == 1;
    });
    Write("xmpp_response", [](uint8_t* o, int* n) {
        return SerializeXmppMsg(false, "bye", "", 5, false, "cam", 0, o, n) == 1;
    });
    Write("worklog", [](uint8_t* o, int* n) {
        const char* text =
            "DEV00011700000000000001,1700000000000@srel,12|talk,2024-03-01_08:15:42|act,1|src,v1;"
            "bad item without at;"
            "req2,1700000000999@dfsm,8|wakeup,2024-03-01_08:15:43|type,3|reason,4";
        return ScanWorkLog(text, o, n) == 1;
    });
    Write("storage_info",
          [](uint8_t* o, int* n) { return SerializeStorageInfoCmd(true, true, o, n) == 0; });
    Write("storage_info_second",
          [](uint8_t* o, int* n) { return SerializeStorageInfoCmd(false, true, o, n) == 0; });
    Write("storage_info_none",
          [](uint8_t* o, int* n) { return SerializeStorageInfoCmd(false, false, o, n) == 0; });
    Write("storage_index_file", [](uint8_t* o, int* n) {
        RawFileInfo f = FileInfo();
        RawUploadResult u = Upload();
        return SerializeStorageIndex(&u, &f, 0, o, n) == 0;
    });
    Write("storage_index_block", [](uint8_t* o, int* n) {
        RawFileInfo f{};
        Text(f.span, "1700000000500");
        Text(f.begintime, "2048");
        RawUploadResult u = Upload();
        return SerializeStorageIndex(&u, &f, 1, o, n) == 0;
    });
    Write("token_query", [](uint8_t* o, int* n) { return SerializeRelayTokenQuery(o, n) == 0; });
    Write("token_cancel", [](uint8_t* o, int* n) { return SerializeRelayTokenCancel(o, n) == 0; });
    Write("time_zone",
          [](uint8_t* o, int* n) { return SerializeTimeZoneCmd("Europe/Berlin", o, n) == 0; });
    Write("third_auth",
          [](uint8_t* o, int* n) { return SerializeThirdEventAuth("auth", "", o, n) == 1; });
    Write("reject_playback",
          [](uint8_t* o, int* n) { return SerializeRejectPlaybackCmd("viewer9", o, n) == 0; });
    Write("face_event", [](uint8_t* o, int* n) {
        return SerializeFaceEvent(FullFace(), 1700000000777LL, 4001, "DEV0001", o, n) == 1;
    });
    Write("face_event_bare", [](uint8_t* o, int* n) {
        return SerializeFaceEvent(BareFace(), 1700000000000LL, 11, "DEV0001", o, n) == 1;
    });
    return g_failures ? 1 : 0;
}
