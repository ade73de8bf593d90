// Builders of the relay packets the library sends: each fills a
// RelayMessage and encodes it into the caller's buffer as one packet (or
// several back to back). Every builder takes the output buffer and an
// in/out length (capacity in, packet length out, 0 on failure); encoder
// failures are logged and work-logged (RelayPacket.h); nothing is sent.
// The result convention differs per builder, as its callers test it, and
// is given with each.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "cloudstream/directstorage/RawDataRecords.h"
#include "cloudstream/relay/RelayPacket.h"
#include "cloudstream/config/StreamConfig.h"
#include "cloudstream/include/brook_stream.h"

// Message command (type 15) with one info / with a list of infos and an
// optional extra text. 1, or 0 on failure.
int SerializeProtobuf(uint32_t cmd, const MsgInfo* info, uint8_t* out, int* length);
int SerializeProtobuf(uint32_t cmd, const MsgInfo* infos, int count, const char* extra,
                      uint8_t* out, int* length);
// File description (command 2, info type 6): the eight file properties of
// a record, or without one the file id and the data. 0, or -1.
int SerializeProtobuf(const RawFileInfo* file, const void* data, int dataLength, uint32_t fileId,
                      uint8_t* out, int* length);

// Media package (type 4). size is the data length (0 without data, and no
// data field); audiotalkid and ipcamtime are always sent, extra_info only
// when not empty, flags only when not 0. 0, or -1.
int SetMediaPackageCmd(const void* data, int dataLength, uint8_t* out, int* length, uint32_t type,
                       uint32_t event, uint32_t frameType, uint32_t span, uint32_t starttime,
                       uint32_t seq, const char* audiotalkid, int64_t ipcamtime,
                       const char* extraInfo, uint32_t flags);

// The video configuration package (media type 4, seq 1) and, when the audio
// configuration has a codec, the audio one (type 3, seq 0) right behind it.
// Payloads: video tag, audio tag (as held in memory), then the parameter
// sets / the audio configuration. The video span is the record's extra
// length with 0x100 added when flagBit is set. 1, or 0.
int ConstructAVCfgProtobuf(const StreamAudioConfig* audio, const StreamVideoConfig* video,
                           uint32_t starttime, int64_t ipcamtime, uint32_t event, bool flagBit,
                           uint8_t* out, int* length);

// The usage-image message (command 8, info type 15): "usage" (when named),
// "cameraStatus" (styled {"status": code}, at most 127 characters),
// "ipcamTime", and with a picture "fileType" and "upMode" "1" and the
// picture as data. 0, or -1.
int SetUsageImageMessageCmd(const UsageImageRecord& record, uint8_t* out, int* length);

// Message command with one info whose properties are the map's pairs in
// ascending key order. 1, or 0.
int GetMessageCmdProtobuf(uint32_t cmd, uint32_t infoType,
                          const std::map<std::string, std::string>& properties, uint8_t* out,
                          int* length);

enum { kXmppKindP2P = 2 };
// Kind 2: P2PMsg {type = value, version 1, to = peer, from = source,
// message = text}. Other kinds: IpcamCmd {type 33 request / 34 response,
// message = text, deviceid = peer when not empty, cmdid = value when
// hasValue}. 1 with the packet length, or 0 with length 0.
int SerializeXmppMsg(bool isRequest, const char* text, const char* peerId, uint32_t value,
                     bool hasValue, const char* sourceId, int kind, uint8_t* out, int* length);

// One work-log packet (type 12) per item of a fetched work-log text (items
// separated by ';'), back to back; bad items are logged and skipped.
// 1 with the total length; 0 only without a text or buffer.
int ScanWorkLog(const char* text, uint8_t* out, int* length);

// Command 2 with an info of type 1 when first is set and of type 2 when
// second is (none when both are clear). 0, or -1.
int SerializeStorageInfoCmd(bool first, bool second, uint8_t* out, int* length);
// Storage index, command 2: kind 0 (a file, info type 5: the eight file
// properties and the five upload ones), kind 1 (a timed block, info type
// 7: "ipcamtime" and "size" from the record's first two fields, then the
// five upload ones). 0, or -1 (also for another kind).
int SerializeStorageIndex(const RawUploadResult* upload, const RawFileInfo* file, int kind,
                          uint8_t* out, int* length);
// Relay token query / cancel: command 10, one info of type 1 / 2. 0, or -1.
int SerializeRelayTokenQuery(uint8_t* out, int* length);
int SerializeRelayTokenCancel(uint8_t* out, int* length);
// Command 6, info type 2, "time_zone". 0, or -1.
int SerializeTimeZoneCmd(const char* timeZone, uint8_t* out, int* length);
// Command 6, info type 5: "spiName" = "imFilter", "action", "request". 1, or 0.
int SerializeThirdEventAuth(const char* action, const char* request, uint8_t* out, int* length);
// Command 4, info type 6, "client_id". 0, or -1.
int SerializeRejectPlaybackCmd(const char* viewerId, uint8_t* out, int* length);

// The face schema alone, framed like a relay packet. 1, or 0.
int SerializeCameraFaceProtobuf(const CameraFaceMessage* message, uint8_t* out, int* length);
// A face event: command 8, one info of type 1 whose data is the face
// message and, when the face has a picture, the tagged picture block (u16
// 10100, u32 length, the JPEG; big-endian); its properties name the age,
// gender, times, box, mark, image id and notify choice. 1, or 0.
int SerializeFaceEvent(const StreamFaceRecord& face, int64_t timeMs, int imgId, const char* deviceId,
                       uint8_t* out, int* length);
