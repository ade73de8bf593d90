#include "cloudstream/events/FacePackets.h"

#include <cstring>
#include <new>
#include <string>

#include "bases/common/json/json_util.h"
#include "bases/common/sdk_log.h"
#include "cloudstream/relay/RelayBuilders.h"
#include "cloudstream/relay/StreamHelpers.h"

namespace {

constexpr uint32_t kFaceBuildCommand = 8;
constexpr uint32_t kFaceBuildRecognised = 14;
constexpr uint32_t kFaceBuildUnrecognised = 6;
constexpr int kFaceBuildBackgroundOnly = 1;
constexpr int kFaceBuildFacesOnly = 2;

// Writes big-endian words into a buffer of known room.
class FaceBlobWriter {
   public:
    FaceBlobWriter(uint8_t* at, size_t room) : at_(at), room_(room) {}
    void U32(uint32_t v) {
        const uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                              static_cast<uint8_t>(v)};
        Bytes(b, 4);
    }
    void U16(int32_t v) {
        const uint8_t b[2] = {static_cast<uint8_t>(static_cast<uint32_t>(v) >> 8), static_cast<uint8_t>(v)};
        Bytes(b, 2);
    }
    void Bytes(const void* data, size_t n) {
        if (!ok_ || n > room_ - used_) {
            ok_ = false;
            return;
        }
        if (n) std::memcpy(at_ + used_, data, n);
        used_ += n;
    }
    size_t Used() const { return used_; }
    bool Ok() const { return ok_; }
    void PatchU32(size_t offset, uint32_t v) {
        if (offset + 4 > used_) return;
        FaceBlobWriter w(at_ + offset, 4);
        w.U32(v);
    }

   private:
    uint8_t* at_;
    size_t room_;
    size_t used_ = 0;
    bool ok_ = true;
};

size_t FaceBuildSize(const uint8_t* data, int32_t size) { return data && size > 0 ? static_cast<size_t>(size) : 0; }

}  // namespace

int SerializeFaceRecogEvent(const void* data, int dataLength, const char* extendInfo, uint8_t* out, int* length) {
    if (!length) return 0;
    if (dataLength < 0 || (dataLength > 0 && !data)) {
        *length = 0;
        return 0;
    }
    const char* extend = extendInfo ? extendInfo : "";
    SDK_LOG(2, "face recog, datasize %d,externinfo %s\n", dataLength, extend);
    KeyValue property{const_cast<char*>("extendInfo"), const_cast<char*>(extend)};
    MsgInfo info{};
    info.type = kFaceBuildRecognised;
    info.properties_count = 1;
    info.properties = &property;
    RelayBytes bytes{data, static_cast<size_t>(dataLength)};
    SetRelayBytesField(info.data, bytes);
    info.has_data_size = true;
    info.data_size = static_cast<uint32_t>(dataLength);
    if (SerializeProtobuf(kFaceBuildCommand, &info, out, length) != 1) {
        SDK_LOG(8, "serilize pb failed, data len %d\n", dataLength);
        return 0;
    }
    return 1;
}

int SerializeThirdFaceEvent(const ThirdFaceInfo* info, int64_t faceTimeMs, const char* mode, int uploadMode,
                            uint8_t* blob, int blobCapacity, uint8_t* out, int* length) {
    if (!length) return 0;
    const int capacity = *length;
    *length = 0;
    if (!info || !blob || blobCapacity <= 0 || !out || capacity <= 0) return 0;
    try {
        Internal::Json::Value d(Internal::Json::objectValue);
        FaceBlobWriter w(blob, static_cast<size_t>(blobCapacity));
        w.U32(1);
        w.U32(0);  // the length, once known
        if (info->background && uploadMode != kFaceBuildFacesOnly) {
            const ThirdFacePicture& bg = *info->background;
            const size_t size = FaceBuildSize(bg.data, bg.size);
            w.U32(1);
            w.U32(static_cast<uint32_t>(size));
            d["bg_offset"] = static_cast<Internal::Json::UInt>(w.Used());
            w.Bytes(bg.data, size);
            w.U32(6);
            w.U16(1);
            w.U16(bg.width);
            w.U16(bg.height);
            d["bg_size"] = static_cast<Internal::Json::UInt>(size);
            d["bg_type"] = 1;
            d["bg_width"] = bg.width;
            d["bg_height"] = bg.height;
        }
        if (info->faces && info->faceCount > 0 && uploadMode != kFaceBuildBackgroundOnly) {
            Internal::Json::Value& list = d["face_list"] = Internal::Json::Value(Internal::Json::arrayValue);
            for (int i = 0; i < info->faceCount; ++i) {
                const ThirdFace& face = info->faces[i];
                const size_t size = FaceBuildSize(face.data, face.size);
                Internal::Json::Value entry(Internal::Json::objectValue);
                w.U32(2);
                w.U32(static_cast<uint32_t>(size));
                entry["face_offset"] = static_cast<Internal::Json::UInt>(w.Used());
                w.Bytes(face.data, size);
                w.U32(14);
                w.U16(1);
                for (int k = 0; k < 4; ++k) w.U16(face.pos[k]);
                w.U16(face.width);
                w.U16(face.height);
                entry["face_size"] = static_cast<Internal::Json::UInt>(size);
                entry["face_type"] = 1;
                entry["face_left"] = face.pos[0];
                entry["face_top"] = face.pos[1];
                entry["face_right"] = face.pos[2];
                entry["face_bottom"] = face.pos[3];
                entry["face_width"] = face.width;
                entry["face_height"] = face.height;
                Internal::Json::Value attribute;
                if (face.attribute && JsonParseText(face.attribute, std::strlen(face.attribute), &attribute)) {
                    if (const Internal::Json::Value* faceInfo = JsonFind(attribute, "faceInfo")) {
                        entry["face_info"] = *faceInfo;
                    }
                }
                list.append(entry);
            }
        }
        if (!w.Ok()) {
            SDK_LOG(8, "serilize pb failed, data len %d\n", blobCapacity);
            return 0;
        }
        w.PatchU32(4, static_cast<uint32_t>(w.Used() - 8));
        d["all_size"] = static_cast<Internal::Json::UInt>(w.Used());
        d["face_time"] = static_cast<Internal::Json::Int64>(faceTimeMs);
        const std::string description = StyledJsonText(d);
        const bool recognised = info->perFacePackets != 0;
        const std::string modeText = mode ? mode : "";
        SDK_LOG(2, "third face, frMode=%s, upmode=%d, ipcamTime=%lld, recognize:%d,info: %s\n", modeText.c_str(),
                uploadMode, static_cast<long long>(faceTimeMs), recognised ? 1 : 0, description.c_str());

        const std::string time = std::to_string(faceTimeMs);
        const std::string upMode = std::to_string(uploadMode);
        KeyValue properties[4] = {
            {const_cast<char*>("faceidinfo"), const_cast<char*>(description.c_str())},
            {const_cast<char*>("ipcamTime"), const_cast<char*>(time.c_str())},
            {const_cast<char*>("upMode"), const_cast<char*>(upMode.c_str())},
            {const_cast<char*>("frMode"), const_cast<char*>(modeText.c_str())},
        };
        MsgInfo msg{};
        msg.type = recognised ? kFaceBuildRecognised : kFaceBuildUnrecognised;
        msg.properties_count = modeText.empty() ? 3 : 4;
        msg.properties = properties;
        RelayBytes bytes{blob, w.Used()};
        SetRelayBytesField(msg.data, bytes);
        msg.has_data_size = true;
        msg.data_size = static_cast<uint32_t>(w.Used());
        int written = capacity;
        if (SerializeProtobuf(kFaceBuildCommand, &msg, out, &written) != 1) {
            SDK_LOG(8, "serilize pb failed, data len %d\n", static_cast<int>(w.Used()));
            return 0;
        }
        *length = written;
        return 1;
    } catch (const std::bad_alloc&) {
        SDK_LOG(8, "out of memory\n");
        return 0;
    }
}
