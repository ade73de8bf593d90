#include "cloudstream/relay/RelayPacket.h"

#include <pb_decode.h>
#include <pb_encode.h>

#include <cstring>

#include "bases/common/sdk_log.h"
#include "cloudstream/devicelog/IWorkLogManager.h"

namespace {

const int kRelayCodecLogLevel = 2;
const int kRelayEncodeReason = 2;

bool RelayBytesEncode(pb_ostream_t* stream, const pb_field_t* field, void* const* arg) {
    const auto* bytes = static_cast<const RelayBytes*>(*arg);
    if (!bytes || !bytes->data) return true;
    return pb_encode_tag_for_field(stream, field) &&
           pb_encode_string(stream, static_cast<const pb_byte_t*>(bytes->data), bytes->length);
}

bool RelayFrameDecode(pb_istream_t* stream, const pb_field_t*, void** arg) {
    auto* frame = static_cast<RelayFrameBuffer*>(*arg);
    size_t n = stream->bytes_left;
    if (n > frame->capacity) PB_RETURN_ERROR(stream, "bulk data larger than the frame buffer");
    if (!pb_read(stream, frame->data, n)) return false;
    frame->length = static_cast<uint32_t>(n);
    return true;
}

void RelayEncodeFailed(const char* function, const char* error, RelayEncodeSite site,
                       int dataLength, int capacity) {
    if (sdk_log_wanted(kRelayCodecLogLevel)) {
        sdk_log_print(kRelayCodecLogLevel, __FILE__, __LINE__, function, "Encoding failed: %s\n",
                      error);
    }
    BrookStream::IWorkLogManager* log = BrookStream::GetWorkLogManager(1);
    if (!log) return;
    const int level = BrookStream::kWorkLogLevelSession;
    switch (site) {
        case RelayEncodeSite::kMediaPackage:
            log->WriteWorkLog(level, "srel", "off", "reason,%d|in,%d|out,%d", kRelayEncodeReason,
                              dataLength, capacity);
            break;
        case RelayEncodeSite::kXmpp:
            log->WriteWorkLog(level, "srel", "off", "reason,%d|fun,xmpp", kRelayEncodeReason);
            break;
        case RelayEncodeSite::kCameraFace:
            log->WriteWorkLog(level, "srel", "off", "reason,%d|fun,fd", kRelayEncodeReason);
            break;
        case RelayEncodeSite::kCommon:
            log->WriteWorkLog(level, "srel", "off", "reason,%d|fun,common", kRelayEncodeReason);
            break;
    }
}

}  // namespace

uint32_t ReadRelayLength(const uint8_t* bytes) {
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
           uint32_t{bytes[3]};
}

void WriteRelayLength(uint8_t* bytes, uint32_t length) {
    bytes[0] = static_cast<uint8_t>(length >> 24);
    bytes[1] = static_cast<uint8_t>(length >> 16);
    bytes[2] = static_cast<uint8_t>(length >> 8);
    bytes[3] = static_cast<uint8_t>(length);
}

void SetRelayBytesField(pb_callback_t& field, RelayBytes& bytes) {
    field.funcs.encode = RelayBytesEncode;
    field.arg = &bytes;
}

bool EncodeRelayPacket(const pb_msgdesc_t* fields, const void* message, uint8_t* out, int* length,
                       RelayEncodeSite site, int dataLength, const char* function) {
    if (!length) return false;
    int capacity = *length;
    *length = 0;
    pb_ostream_t stream =
        out && capacity > kRelayLengthBytes
            ? pb_ostream_from_buffer(out + kRelayLengthBytes,
                                     static_cast<size_t>(capacity) - kRelayLengthBytes)
            : pb_ostream_from_buffer(nullptr, 0);
    if (!out) stream.errmsg = "no output buffer";
    if (!out || !message || !pb_encode(&stream, fields, message)) {
        RelayEncodeFailed(function, !message ? "no message" : PB_GET_ERROR(&stream), site,
                          dataLength, capacity);
        return false;
    }
    WriteRelayLength(out, static_cast<uint32_t>(stream.bytes_written));
    *length = static_cast<int>(stream.bytes_written) + kRelayLengthBytes;
    return true;
}

int SerializeProtobuf(const RelayMessage* message, uint8_t* out, int* length,
                      const char* function) {
    return EncodeRelayPacket(RelayMessage_fields, message, out, length, RelayEncodeSite::kCommon, 0,
                             function)
               ? 1
               : 0;
}

bool DecodeRelayMessage(const uint8_t* body, size_t size, RelayMessage* message,
                        RelayFrameBuffer* frame) {
    if (!message) return false;
    std::memset(message, 0, sizeof(*message));
    if (frame) {
        frame->length = 0;
        message->media_package.data.funcs.decode = RelayFrameDecode;
        message->media_package.data.arg = frame;
        message->ipcam_cmd.data.funcs.decode = RelayFrameDecode;
        message->ipcam_cmd.data.arg = frame;
    }
    pb_istream_t stream = pb_istream_from_buffer(body, body ? size : 0);
    if (!pb_decode(&stream, RelayMessage_fields, message)) {
        SDK_LOG(kRelayCodecLogLevel, "Decoding failed: %s\n", PB_GET_ERROR(&stream));
        // The decoder has released what it allocated.
        std::memset(message, 0, sizeof(*message));
        return false;
    }
    return true;
}

int DecodeRelayPacket(const uint8_t* data, size_t size, RelayMessage* message,
                      RelayFrameBuffer* frame, size_t* consumed) {
    if (!data || size < kRelayLengthBytes) return kRelayPacketShort;
    uint32_t length = ReadRelayLength(data);
    if (length > size - kRelayLengthBytes) return kRelayPacketShort;
    if (!DecodeRelayMessage(data + kRelayLengthBytes, length, message, frame)) {
        return kRelayPacketBad;
    }
    if (consumed) *consumed = kRelayLengthBytes + static_cast<size_t>(length);
    return kRelayPacketOk;
}

void ReleaseRelayMessage(RelayMessage* message) {
    if (!message) return;
    pb_release(RelayMessage_fields, message);
    std::memset(message, 0, sizeof(*message));
}
