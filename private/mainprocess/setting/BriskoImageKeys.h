// The customer configuration's picture keys: where the camera-name and logo
// overlays sit and which pictures they show, the list of text overlays,
// the encoder's bitrate and quantiser limits, the cloud session's
// static-frame mode and bitrate limit, and the two-lens camera's values.
//
// Handlers answer 0 (BriskoConfig.h). Pictures are fetched per resolution
// by check_updata_dynamic_logo; a logo pass that failed is tried once more
// a second later (seam clock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "private/mainprocess/setting/BriskoConfig.h"
#include "sdk/api/cc_product_records.h"

// The rows of these keys, for the key table.
std::vector<BriskoKeyEntry> BriskoImageKeys();

// 993 and 1018: overlay positions.
int LoadBriskoCameraNameOsdLocCb(const CCustomerConfig::Links& links, const Internal::Json::Value& entity, int row);
int NotifyBriskoCameraNameOsdLocCb(const CCustomerConfig::Links& links, const Internal::Json::Value& value, int row);
int LoadBriskoDynamicLogoLocCb(const CCustomerConfig::Links& links, const Internal::Json::Value& entity, int row);
int NotifyBriskoDynamicLogoLocCb(const CCustomerConfig::Links& links, const Internal::Json::Value& value, int row);
// 998 and 1019: overlay pictures.
int LoadBriskoCameraNameOsdCb(const CCustomerConfig::Links& links, const Internal::Json::Value& entity, int row);
int NotifyBriskoCameraNameOsdCb(const CCustomerConfig::Links& links, const Internal::Json::Value& value, int row);
int LoadBriskoDynamicLogoCb(const CCustomerConfig::Links& links, const Internal::Json::Value& entity, int row);
int NotifyBriskoDynamicLogoCb(const CCustomerConfig::Links& links, const Internal::Json::Value& value, int row);
// 1063: text overlays.
int LoadBriskoOsdNameList(const CCustomerConfig::Links& links, const Internal::Json::Value& entity, int row);
int NotifyBriskoOsdNameList(const CCustomerConfig::Links& links, const Internal::Json::Value& value, int row);
// 997: encoder limits.
int LoadBriskoTransferQualityCb(const CCustomerConfig::Links& links, const Internal::Json::Value& entity, int row);
int NotifyBriskoTransferQualityCb(const CCustomerConfig::Links& links, const Internal::Json::Value& value, int row);
int ApplyBriskoTransferQualityCb(const CCustomerConfig::Links& links, int row);
// 1001: static-frame mode (its Load is the status family's).
int NotifyBriskoStaticFrameCb(const CCustomerConfig::Links& links, const Internal::Json::Value& value, int row);
int ApplyBriskoStaticFrameCb(const CCustomerConfig::Links& links, int row);
// 1000: the session's bitrate limit.
int LoadBriskoBitRateLimitCb(const CCustomerConfig::Links& links, const Internal::Json::Value& entity, int row);
// 1098: the two-lens values.
int LoadBriskoBinoCamValueCb(const CCustomerConfig::Links& links, const Internal::Json::Value& entity, int row);
int NotifyBinoCamValueCb(const CCustomerConfig::Links& links, const Internal::Json::Value& value, int row);

// --- the text overlay list, step by step ---------------------------------------

// The cloud states the inflated size; a list is far below this.
constexpr int kBriskoOsdListMaxSize = 64 * 1024;

// Inflates zlib data whose inflated form fits capacity bytes: true and the
// text, or false on any zlib error (a cut stream, a larger result).
bool UncompressData(const uint8_t* data, size_t length, size_t capacity, std::string* out);
// The list's JSON text from a 1063 value ("value", "encode", "size"): false
// when there is none or it cannot be decoded or inflated.
bool BriskoOsdListText(const Internal::Json::Value& value, std::string* text);
// One record per element of the text's "osd" array (elements without a
// name and both position pairs stay zeroed); empty when the text does not
// parse or holds no such array.
std::vector<cc_osd_name_entry> BriskoOsdListRecords(const std::string& text);

// Waits between logo attempts the configuration began so far (tests move
// the manual clock once the wait has begun).
int BriskoLogoRetryWaits(const CCustomerConfig::State& state);
