// Relay packets: a 4-byte big-endian length (the bytes that follow, itself
// not counted), then one RelayMessage in protocol-buffer encoding; the face
// schema (CameraFaceMessage) is framed the same way. The schema is
// cloudstream/proto/relay.proto, compiled with nanopb (cloudstream/proto/
// relay.options holds which fields are pointers and which callbacks).
//
// Encoding writes straight into the caller's buffer; bulk bytes are
// streamed through encode callbacks from the caller's memory. A failure is
// logged ("Encoding failed: %s") and work-logged, and the caller gets no
// length: no partial packet is ever reported as written.
//
// Decoding works on a plain buffer (a whole packet or a message body): the
// message is zeroed, strings and pointer-held fields are allocated by the
// decoder (ReleaseRelayMessage after use), and MediaPackage.data and
// IpcamCmd.data go into the caller's frame buffer when one is given (else
// they are skipped, like the other callback fields).
#pragma once

#include <pb.h>

#include <cstddef>
#include <cstdint>

#include "cloudstream/proto/relay.pb.h"

enum { kRelayLengthBytes = 4 };

uint32_t ReadRelayLength(const uint8_t* bytes);
void WriteRelayLength(uint8_t* bytes, uint32_t length);

// Bytes an encode callback streams from the caller's memory; they must
// outlive the encoding.
struct RelayBytes {
    const void* data;
    size_t length;
};
// Points a callback-held bytes field at bytes; null data leaves the field
// out of the message.
void SetRelayBytesField(pb_callback_t& field, RelayBytes& bytes);

// The work-log text an encoding failure writes.
enum class RelayEncodeSite {
    kCommon,        // "reason,2|fun,common"
    kMediaPackage,  // "reason,2|in,<data length>|out,<capacity>"
    kXmpp,          // "reason,2|fun,xmpp"
    kCameraFace,    // "reason,2|fun,fd"
};

// Encodes a message of the given descriptor (RelayMessage_fields,
// CameraFaceMessage_fields) into out as one packet. *length: the
// buffer's capacity in, the packet length out (0 on failure). The failure
// line is logged under the calling function's name.
bool EncodeRelayPacket(const pb_msgdesc_t* fields, const void* message, uint8_t* out, int* length,
                       RelayEncodeSite site = RelayEncodeSite::kCommon, int dataLength = 0,
                       const char* function = __builtin_FUNCTION());

// A filled RelayMessage as one packet: 1, or 0 on failure.
int SerializeProtobuf(const RelayMessage* message, uint8_t* out, int* length,
                      const char* function = __builtin_FUNCTION());

// The reader's buffer for bulk fields: capacity in bytes (the maximum frame
// length); length is set to the bytes of the last bulk field decoded.
struct RelayFrameBuffer {
    uint8_t* data;
    uint32_t capacity;
    uint32_t length;
};

// Decodes one message body (no length word) into message, which is zeroed
// first. False after logging "Decoding failed: %s" (truncated data, wrong
// wire type, a missing required field, bulk data larger than the frame
// buffer); the message then holds nothing to release.
bool DecodeRelayMessage(const uint8_t* body, size_t size, RelayMessage* message,
                        RelayFrameBuffer* frame);

enum RelayPacketResult {
    kRelayPacketBad = -1,   // undecodable
    kRelayPacketShort = 0,  // the packet is not whole yet
    kRelayPacketOk = 1,
};
// Decodes the packet at the start of data; *consumed: its length with the
// length word (set for kRelayPacketOk only).
int DecodeRelayPacket(const uint8_t* data, size_t size, RelayMessage* message,
                      RelayFrameBuffer* frame, size_t* consumed);

// Frees what the decoder allocated; the message is zeroed.
void ReleaseRelayMessage(RelayMessage* message);
