// Picture, overlay and encoder keys of the customer configuration. Values
// are read only through typed member checks: a member of another type
// counts as missing, never as a jsoncpp exception.
#include "private/mainprocess/setting/BriskoImageKeys.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "bases/common/crypto_wrappers.h"
#include "bases/common/log_escape.h"
#include "bases/common/sdk_log.h"
#include "bases/httpc/include/HttpcApi.h"
#include "private/mainprocess/cloud/CloudSessionFace.h"
#include "private/mainprocess/store/ConfigFile.h"
#include "private/mainprocess/faces/DynamicLogo.h"
#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/clock.h"

namespace {

using Internal::Json::Value;

constexpr BriskoSetter kBriskoImageVideo = device_video_call;
constexpr BriskoSetter kBriskoImageDevice = device_callback_call;

constexpr int kBriskoImageParamNameTime = 43;  // the firmware's; never written here
constexpr int kBriskoImageParamLogoTime = 66;
constexpr int kBriskoImageParamBitrate = 40;
constexpr int kBriskoImageParamMaxQp = 41;
constexpr int kBriskoImageParamMinQp = 42;
constexpr int kBriskoImageParamStaticFrame = 44;

constexpr int kBriskoImageVideoNamePicture = 19;
constexpr int kBriskoImageVideoQuality = 29;
constexpr int kBriskoImageVideoNameList = 57;
constexpr int kBriskoImageLensOp = 104;
constexpr int kBriskoImageLensFeature = 580;
constexpr int kBriskoImageNameListFeature = 603;

constexpr int kBriskoImageRunRateLimit = 9;
constexpr int kBriskoImageRunStaticFrame = 10;

constexpr int64_t kBriskoLogoRetryUs = 1000000;
constexpr int kBriskoLogoAttempts = 2;

// The resolutions a picture value may carry, in the order they are fetched.
struct BriskoResolution {
    const char* name;
    int flag;
};
constexpr BriskoResolution kBriskoResolutions[] = {
    {"360P", 1}, {"720P", 2}, {"1080P", 4}, {"300W", 8}, {"400W", 16}, {"500W", 32},
};

struct BriskoImageType {
    const char* name;
    int code;
};
constexpr BriskoImageType kBriskoImageTypes[] = {
    {"zl", kDynamicLogoImageZl},
    {"bmp", kDynamicLogoImageBmp},
    {"jpg", kDynamicLogoImageJpg},
};

// No camera-name pictures fetched yet in this run.
constexpr int64_t kBriskoNoNameTime = INT64_MIN;

BriskoKeyEntry BriskoImageRow(BriskoConfigKeyId key, int word, int bit, int feature, int param, BriskoSetter setter,
                              int op, int defaultId = kBriskoNoDefaultId) {
    return BriskoKeyEntry{key, 1, word, 1u << bit, feature, defaultId, param, setter, op,
                          nullptr, -1, nullptr, nullptr, nullptr};
}

const BriskoKeyEntry* BriskoImageEntry(int row) {
    const std::vector<BriskoKeyEntry>& table = BriskoKeyTable();
    if (row < 0 || static_cast<size_t>(row) >= table.size()) return nullptr;
    return &table[static_cast<size_t>(row)];
}

// An integer written as one (never a real), within int's range.
bool BriskoInt(const Value& v, int32_t* out) { return JsonReadNumber(v, out, JsonReals::kRefuse); }

// A 64-bit integer member, or 0.
int64_t BriskoInt64Member(const Value& object, const char* name) {
    int64_t value = 0;
    return JsonReadNumber(JsonMember(object, name), &value, JsonReals::kRefuse) ? value : 0;
}

// A number member (integer or real, never a string or bool), or 0.
double BriskoNumberMember(const Value& object, const char* name) {
    double value = 0;
    return JsonReadNumber(JsonMember(object, name), &value) ? value : 0;
}

// [x, y] of two integers: true and both set; otherwise -1, -1.
bool BriskoPair(const Value& object, const char* name, int32_t* x, int32_t* y) {
    *x = -1;
    *y = -1;
    const Value* pair = JsonFind(object, name);
    if (!pair || !pair->isArray() || pair->size() != 2) return false;
    int32_t first = 0, second = 0;
    if (!BriskoInt((*pair)[0u], &first) || !BriskoInt((*pair)[1u], &second)) return false;
    *x = first;
    *y = second;
    return true;
}

int BriskoImageTypeOf(const Value& value) {
    const std::string text = GetJsonString(value, "imagetype");
    for (const BriskoImageType& type : kBriskoImageTypes) {
        if (text == type.name) return type.code;
    }
    return kDynamicLogoImageZl;
}

std::string BriskoImageSafeUrl(const std::string& url) {
    char safe[512] = "";
    httpc_url_for_log(url.c_str(), safe, sizeof safe);
    return safe;
}

int BriskoImageParamInt(int index) {
    int value = -1;
    if (ConfigFileGetOps()->GetParamEx(index, &value, sizeof value) != 0) return -1;
    return value;
}

void BriskoImageStoreInt(int index, int value) { ConfigFileGetOps()->SetParam(index, &value, sizeof value); }

void BriskoImageStaticFrame(const CCustomerConfig::Links& links, int status) {
    uint8_t on = status != 0 ? 1 : 0;
    CloudSessionOr(links.cloud).set_running_config(kBriskoImageRunStaticFrame, &on, 0);
}

// --- positions ------------------------------------------------------------------

void BriskoPositionAnchor(const Value& value, cc_osd_location* loc) {
    BriskoPair(value, "imageanchor", &loc->anchor_x, &loc->anchor_y);
    SDK_LOG(3, "s_imageanchor_x:%d  s_imageanchor_y:%d\n", loc->anchor_x, loc->anchor_y);
}

int BriskoPositionLoad(const Value& entity, int row) {
    const BriskoKeyEntry* entry = BriskoImageEntry(row);
    if (!entry || !BriskoRowEnabled(row)) return 0;
    SDK_LOG(3, "begin\n");
    const Value& value = BriskoEntityValue(entity, entry->keyId);
    cc_osd_location loc{};
    BriskoPositionAnchor(value, &loc);
    BriskoPair(value, "location", &loc.location_x, &loc.location_y);
    SDK_LOG(3, "s_location_x:%d  s_location_y:%d\n", loc.location_x, loc.location_y);
    const bool any = loc.anchor_x != -1 || loc.anchor_y != -1 || loc.location_x != -1 || loc.location_y != -1;
    if (any && entry->setter) entry->setter(entry->operation, &loc);
    return 0;
}

int BriskoPositionNotify(const Value& value, int row) {
    const BriskoKeyEntry* entry = BriskoImageEntry(row);
    if (!entry || !BriskoRowEnabled(row)) return 0;
    SDK_LOG(3, "begin\n");
    cc_osd_location loc{};
    BriskoPositionAnchor(value, &loc);
    if (!BriskoPair(value, "location", &loc.location_x, &loc.location_y)) return 0;
    SDK_LOG(3, "s_location_x:%d  s_location_y:%d\n", loc.location_x, loc.location_y);
    if (entry->setter) entry->setter(entry->operation, &loc);
    return 0;
}

// --- pictures -------------------------------------------------------------------

bool BriskoResolutionSupported(const BriskoResolution& res) { return info_check_osd_ability(res.flag) == 1; }

// Every supported resolution's camera-name picture is in the folder.
bool CheckHasLocalLogoFile() {
    const char* folder = info_get_resource_path();
    struct stat st {};
    if (!folder || !folder[0] || stat(Board::Path(folder).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        SDK_LOG(3, "invalid logo path:%s\n", folder ? folder : "");
        return false;
    }
    for (const BriskoResolution& res : kBriskoResolutions) {
        if (!BriskoResolutionSupported(res)) continue;
        const std::string path = DynamicLogoPath(kDynamicLogoKindName, res.name);
        struct stat file {};
        if (path.empty() || stat(Board::Path(path).c_str(), &file) != 0) return false;
    }
    return true;
}

// One pass over the resolutions the value names: true when no fetch failed.
bool BriskoPicturePass(const Value& value, int kind, int imageType, bool withMd5) {
    bool whole = true;
    for (const BriskoResolution& res : kBriskoResolutions) {
        const Value* member = JsonFind(value, res.name);
        if (!member || !BriskoResolutionSupported(res)) continue;
        const std::string url = GetJsonString(*member, "url");
        const std::string md5 = withMd5 ? GetJsonString(*member, "md5") : std::string();
        const std::string safe = BriskoImageSafeUrl(url);
        SDK_LOG(3, "%s url:%s\n", res.name, safe.c_str());
        if (check_updata_dynamic_logo(url.c_str(), withMd5 ? md5.c_str() : nullptr, kind, imageType, res.flag,
                                      res.name) < 0) {
            SDK_LOG(8, "update dynamic logo failed. url:%s\n", safe.c_str());
            whole = false;
        }
    }
    return whole;
}

// A second of seam time between logo attempts, counted in the links'
// configuration.
void BriskoLogoRetryWait(const CCustomerConfig::Links& links) {
    static std::mutex mutex;
    static std::condition_variable never;
    std::unique_lock<std::mutex> lock(mutex);
    const int64_t deadline = Board::Clock::MonotonicUs() + kBriskoLogoRetryUs;
    if (links.state) links.state->logoRetryWaits.fetch_add(1);
    Board::Clock::WaitUntil(never, lock, deadline, [] { return false; });
}

// --- text overlays --------------------------------------------------------------

// Base64 text decoded whole: true and the bytes.
bool BriskoBase64(const std::string& text, std::string* out) {
    if (text.size() > static_cast<size_t>(INT_MAX / 2)) return false;
    std::string bytes(text.size() * 2 + 4, '\0');
    int length = static_cast<int>(bytes.size());
    if (Crypto::Base64_Decode(text.data(), static_cast<int>(text.size()), reinterpret_cast<uint8_t*>(&bytes[0]),
                              &length) != 0 ||
        length < 0) {
        return false;
    }
    bytes.resize(static_cast<size_t>(length));
    *out = std::move(bytes);
    return true;
}

void BriskoOsdNameList(const std::vector<cc_osd_name_entry>& records) {
    SDK_LOG(3, "parse osd list ok, count:%d\n", static_cast<int>(records.size()));
    cc_osd_name_list list{records.empty() ? nullptr : records.data(), static_cast<int32_t>(records.size())};
    device_video_call(kBriskoImageVideoNameList, &list);
}

}  // namespace

// --- the rows -------------------------------------------------------------------

std::vector<BriskoKeyEntry> BriskoImageKeys() {
    constexpr int kNo = kBriskoNoParam;
    BriskoKeyEntry nameLoc = BriskoImageRow(993, 0, 14, 550, kNo, kBriskoImageVideo, 32);
    nameLoc.load = LoadBriskoCameraNameOsdLocCb;
    nameLoc.notify = NotifyBriskoCameraNameOsdLocCb;
    BriskoKeyEntry namePicture = BriskoImageRow(998, 0, 14, 550, kBriskoImageParamNameTime, kBriskoImageVideo, 19);
    namePicture.load = LoadBriskoCameraNameOsdCb;
    namePicture.notify = NotifyBriskoCameraNameOsdCb;
    BriskoKeyEntry logoLoc = BriskoImageRow(1018, 1, 0, 569, kNo, kBriskoImageVideo, 37);
    logoLoc.load = LoadBriskoDynamicLogoLocCb;
    logoLoc.notify = NotifyBriskoDynamicLogoLocCb;
    BriskoKeyEntry logo = BriskoImageRow(1019, 1, 1, 569, kBriskoImageParamLogoTime, kBriskoImageVideo, 36);
    logo.load = LoadBriskoDynamicLogoCb;
    logo.notify = NotifyBriskoDynamicLogoCb;
    BriskoKeyEntry nameList = BriskoImageRow(1063, 2, 8, kBriskoImageNameListFeature, kNo, kBriskoImageVideo, 57);
    nameList.load = LoadBriskoOsdNameList;
    nameList.notify = NotifyBriskoOsdNameList;
    BriskoKeyEntry quality = BriskoImageRow(997, 0, 1, 557, kBriskoImageParamBitrate, kBriskoImageVideo, 29);
    quality.load = LoadBriskoTransferQualityCb;
    quality.notify = NotifyBriskoTransferQualityCb;
    quality.apply = ApplyBriskoTransferQualityCb;
    BriskoKeyEntry staticFrame =
        BriskoImageRow(1001, 0, 8, 559, kBriskoImageParamStaticFrame, nullptr, kBriskoNoOperation, 48);
    staticFrame.load = LoadBriskoCommonStatusCb;
    staticFrame.notify = NotifyBriskoStaticFrameCb;
    staticFrame.apply = ApplyBriskoStaticFrameCb;
    staticFrame.defaultValueCb = BriskoStatusDefaultValueCb;
    BriskoKeyEntry rateLimit{1000, 0, 0, 0, kBriskoFeatureNone, kBriskoNoDefaultId, kNo, nullptr,
                             kBriskoNoOperation, nullptr, -1, LoadBriskoBitRateLimitCb, nullptr, nullptr};
    BriskoKeyEntry lens = BriskoImageRow(1098, 1, 14, kBriskoImageLensFeature, kNo, kBriskoImageDevice,
                                         kBriskoImageLensOp);
    lens.load = LoadBriskoBinoCamValueCb;
    lens.notify = NotifyBinoCamValueCb;
    return {nameLoc, namePicture, logoLoc, logo, nameList, quality, staticFrame, rateLimit, lens};
}

// --- positions ------------------------------------------------------------------

int LoadBriskoCameraNameOsdLocCb(const CCustomerConfig::Links&, const Value& entity, int row) {
    return BriskoPositionLoad(entity, row);
}
int NotifyBriskoCameraNameOsdLocCb(const CCustomerConfig::Links&, const Value& value, int row) {
    return BriskoPositionNotify(value, row);
}
int LoadBriskoDynamicLogoLocCb(const CCustomerConfig::Links&, const Value& entity, int row) {
    return BriskoPositionLoad(entity, row);
}
int NotifyBriskoDynamicLogoLocCb(const CCustomerConfig::Links&, const Value& value, int row) {
    return BriskoPositionNotify(value, row);
}

// --- camera-name picture ----------------------------------------------------------

int LoadBriskoCameraNameOsdCb(const CCustomerConfig::Links& links, const Value& entity, int row) {
    const BriskoKeyEntry* entry = BriskoImageEntry(row);
    if (!entry) return 0;
    return NotifyBriskoCameraNameOsdCb(links, BriskoEntityValue(entity, entry->keyId), row);
}

// The pictures are compared with the time of the last whole fetch of this
// run, not with the stored firmware update time, so a login does not fetch
// them again.
int NotifyBriskoCameraNameOsdCb(const CCustomerConfig::Links& links, const Value& value, int row) {
    if (!BriskoImageEntry(row) || !BriskoRowEnabled(row)) return 0;
    const std::string typeText = GetJsonString(value, "imagetype");
    const int imageType = BriskoImageTypeOf(value);
    SDK_LOG(3, "imagetypestr :%s  imagetype:%d\n", LogEscaped(typeText).c_str(), imageType);
    const int64_t updateTime = BriskoInt64Member(value, "updatetime");
    CCustomerConfig::State* state = links.state;
    const int64_t kept = state ? state->namePictureTime.load() : kBriskoNoNameTime;
    SDK_LOG(3, "updatetime:%lld, localupdatetime:%lld\n", static_cast<long long>(updateTime),
            static_cast<long long>(kept == kBriskoNoNameTime ? 0 : kept));
    if (kept == updateTime && CheckHasLocalLogoFile()) {
        cc_osd_bitmap all{};
        device_video_call(kBriskoImageVideoNamePicture, &all);
        return 0;
    }
    if (BriskoPicturePass(value, kDynamicLogoKindName, imageType, false) && state)
        state->namePictureTime.store(updateTime);
    return 0;
}

// --- logo picture -----------------------------------------------------------------

int LoadBriskoDynamicLogoCb(const CCustomerConfig::Links& links, const Value& entity, int row) {
    const BriskoKeyEntry* entry = BriskoImageEntry(row);
    if (!entry) return 0;
    return NotifyBriskoDynamicLogoCb(links, BriskoEntityValue(entity, entry->keyId), row);
}

int NotifyBriskoDynamicLogoCb(const CCustomerConfig::Links& links, const Value& value, int row) {
    if (!BriskoImageEntry(row) || !BriskoRowEnabled(row)) return 0;
    const int imageType = BriskoImageTypeOf(value);
    SDK_LOG(3, "imagetypestr :%s  imagetype:%d\n", LogEscaped(GetJsonString(value, "imagetype")).c_str(),
            imageType);
    const int64_t updateTime = BriskoInt64Member(value, "updatetime");
    int64_t local = 0;
    if (ConfigFileGetOps()->GetParamEx(kBriskoImageParamLogoTime, &local, sizeof local) != 0) local = 0;
    SDK_LOG(3, "updatetime:%lld localupdatetime:%lld, resolution flag:0x%x\n", static_cast<long long>(updateTime),
            static_cast<long long>(local), static_cast<unsigned>(info_get_osd_ability()));
    for (int attempt = 0; attempt < kBriskoLogoAttempts; ++attempt) {
        if (attempt > 0) BriskoLogoRetryWait(links);
        if (BriskoPicturePass(value, kDynamicLogoKindLogo, imageType, true)) break;
    }
    // Stored whatever the fetches gave: the next login compares MD5s anyway.
    if (updateTime != local) ConfigFileGetOps()->SetParam(kBriskoImageParamLogoTime, &updateTime, sizeof updateTime);
    return 0;
}

int BriskoLogoRetryWaits(const CCustomerConfig::State& state) { return state.logoRetryWaits.load(); }

// --- text overlay list ----------------------------------------------------------

bool UncompressData(const uint8_t* data, size_t length, size_t capacity, std::string* out) {
    if (!data || !out || capacity == 0 || length > ULONG_MAX) return false;
    std::string text(capacity, '\0');
    uLongf produced = static_cast<uLongf>(capacity);
    if (uncompress(reinterpret_cast<Bytef*>(&text[0]), &produced, data, static_cast<uLong>(length)) != Z_OK)
        return false;
    text.resize(static_cast<size_t>(produced));
    *out = std::move(text);
    return true;
}

bool BriskoOsdListText(const Value& value, std::string* text) {
    text->clear();
    const Value* member = JsonFind(value, "value");
    if (!member || !member->isString()) return false;
    int encode = 0;
    if (JsonFind(value, "encode") && !BriskoIntMember(value, "encode", &encode)) return false;
    if (encode < 1) {
        *text = member->asString();
        return true;
    }
    int size = 0;
    if (encode != 1 || !BriskoIntMember(value, "size", &size) || size <= 0) return false;
    if (size > kBriskoOsdListMaxSize) {
        SDK_LOG(8, "osd list size %d too large\n", size);
        return false;
    }
    const std::string in = member->asString();
    SDK_LOG(3, "instring length:%d\n", static_cast<int>(in.size()));
    std::string packed;
    if (!BriskoBase64(in, &packed)) {
        SDK_LOG(8, "base64 decode error\n");
        return false;
    }
    // The stated size with the room the cloud's own reader allows.
    if (!UncompressData(reinterpret_cast<const uint8_t*>(packed.data()), packed.size(),
                        static_cast<size_t>(size) + 100, text)) {
        SDK_LOG(8, "uncompress data error\n");
        text->clear();
        return false;
    }
    SDK_LOG(3, "out string length:%d\n", static_cast<int>(text->size()));
    return true;
}

std::vector<cc_osd_name_entry> BriskoOsdListRecords(const std::string& text) {
    std::vector<cc_osd_name_entry> records;
    Value root;
    if (!JsonParseText(text, &root)) return records;
    const Value* osd = JsonFind(root, "osd");
    if (!osd || !osd->isArray()) return records;
    records.assign(osd->size(), cc_osd_name_entry{});
    for (Internal::Json::ArrayIndex k = 0; k < osd->size(); ++k) {
        const Value& element = (*osd)[k];
        const Value* pos = JsonFind(element, "pos");
        const Value* name = JsonFind(element, "name");
        if (!pos || !name || !JsonFind(*pos, "imageanchor") || !JsonFind(*pos, "location")) continue;
        cc_osd_name_entry& record = records[k];
        std::string decoded;
        if (name->isString() && BriskoBase64(name->asString(), &decoded)) {
            const size_t n = std::min(decoded.size(), sizeof record.name - 1);
            std::memcpy(record.name, decoded.data(), n);
            record.name[n] = '\0';
        }
        SDK_LOG(3, "after base64 decode, osd name:%s\n", LogEscaped(record.name).c_str());
        int32_t* v = record.values;
        if (!BriskoIntMember(element, "fontsize", &v[0])) v[0] = -1;
        BriskoPair(*pos, "imageanchor", &v[1], &v[2]);
        BriskoPair(*pos, "location", &v[3], &v[4]);
        const Value* color = JsonFind(element, "color");
        if (color && color->isArray()) {
            for (Internal::Json::ArrayIndex c = 0; c < 3 && c < color->size(); ++c) {
                BriskoInt((*color)[c], &v[5 + c]);
            }
        }
        if (!BriskoIntMember(element, "status", &v[8])) v[8] = -1;
        if (!BriskoIntMember(element, "id", &v[9])) v[9] = -1;
    }
    return records;
}

int LoadBriskoOsdNameList(const CCustomerConfig::Links& links, const Value& entity, int row) {
    const BriskoKeyEntry* entry = BriskoImageEntry(row);
    if (!entry || !info_check_device_feature(kBriskoImageNameListFeature)) return 0;
    SDK_LOG(3, "begin, arrIdx=%d\n", row);
    const Value& value = BriskoEntityValue(entity, entry->keyId);
    if (value.isNull()) return 0;
    return NotifyBriskoOsdNameList(links, value, row);
}

int NotifyBriskoOsdNameList(const CCustomerConfig::Links&, const Value& value, int row) {
    if (!BriskoImageEntry(row) || !info_check_device_feature(kBriskoImageNameListFeature)) return 0;
    std::string text;
    std::vector<cc_osd_name_entry> records;
    if (BriskoOsdListText(value, &text)) records = BriskoOsdListRecords(text);
    // An empty or undecodable list clears the overlays.
    BriskoOsdNameList(records);
    return 0;
}

// --- encoder limits ---------------------------------------------------------------

namespace {

bool BriskoQualityRead(const Value& value, cc_picture_quality* q) {
    if (!BriskoIntMember(value, "bitrate", &q->bitrate) || !BriskoIntMember(value, "maxqp", &q->max_qp) ||
        !BriskoIntMember(value, "minqp", &q->min_qp)) {
        return false;
    }
    SDK_LOG(3, "bitrate is %d\n", q->bitrate);
    SDK_LOG(3, "maxqp is %d\n", q->max_qp);
    SDK_LOG(3, "minqp is %d\n", q->min_qp);
    BriskoImageStoreInt(kBriskoImageParamBitrate, q->bitrate);
    BriskoImageStoreInt(kBriskoImageParamMaxQp, q->max_qp);
    BriskoImageStoreInt(kBriskoImageParamMinQp, q->min_qp);
    return true;
}

void BriskoQualitySend(cc_picture_quality* q) {
    if (q->bitrate == -1 || q->max_qp == -1 || q->min_qp == -1) return;
    device_video_call(kBriskoImageVideoQuality, q);
}

}  // namespace

int LoadBriskoTransferQualityCb(const CCustomerConfig::Links&, const Value& entity, int row) {
    const BriskoKeyEntry* entry = BriskoImageEntry(row);
    if (!entry || !BriskoRowEnabled(row)) return 0;
    cc_picture_quality q{};
    BriskoQualityRead(BriskoEntityValue(entity, entry->keyId), &q);
    return 0;
}

int NotifyBriskoTransferQualityCb(const CCustomerConfig::Links&, const Value& value, int row) {
    if (!BriskoImageEntry(row) || !BriskoRowEnabled(row)) return 0;
    cc_picture_quality q{};
    if (BriskoQualityRead(value, &q)) BriskoQualitySend(&q);
    return 0;
}

int ApplyBriskoTransferQualityCb(const CCustomerConfig::Links&, int row) {
    if (!BriskoImageEntry(row) || !BriskoRowEnabled(row)) return 0;
    cc_picture_quality q{BriskoImageParamInt(kBriskoImageParamBitrate), BriskoImageParamInt(kBriskoImageParamMaxQp),
                         BriskoImageParamInt(kBriskoImageParamMinQp)};
    SDK_LOG(3, "bitrate: %d  maxqp: %d  minqp: %d\n", q.bitrate, q.max_qp, q.min_qp);
    BriskoQualitySend(&q);
    return 0;
}

// --- session settings ---------------------------------------------------------------

int NotifyBriskoStaticFrameCb(const CCustomerConfig::Links& links, const Value& value, int row) {
    if (!BriskoImageEntry(row) || !BriskoRowEnabled(row)) return 0;
    int status = 0;
    if (!BriskoIntMember(value, "status", &status)) return 0;
    SDK_LOG(3, "status is %d\n", status);
    BriskoImageStoreInt(kBriskoImageParamStaticFrame, status);
    BriskoImageStaticFrame(links, status);
    return 0;
}

int ApplyBriskoStaticFrameCb(const CCustomerConfig::Links& links, int row) {
    if (!BriskoImageEntry(row) || !BriskoRowEnabled(row)) return 0;
    const int status = BriskoImageParamInt(kBriskoImageParamStaticFrame);
    SDK_LOG(3, "status: %d\n", status);
    if (status != -1) BriskoImageStaticFrame(links, status);
    return 0;
}

int LoadBriskoBitRateLimitCb(const CCustomerConfig::Links& links, const Value& entity, int row) {
    const BriskoKeyEntry* entry = BriskoImageEntry(row);
    if (!entry) return 0;
    const Value& value = BriskoEntityValue(entity, entry->keyId);
    if (value.isNull()) return 0;
    cc_rate_limit limit{};
    if (!BriskoIntMember(value, "static", &limit.static_bps)) limit.static_bps = 0;
    if (!BriskoIntMember(value, "dynamic", &limit.dynamic_bps)) limit.dynamic_bps = 0;
    if (!BriskoIntMember(value, "duration", &limit.duration)) limit.duration = 0;
    SDK_LOG(3, "rate limit param: dyn:%d, static:%d, dur:%d\n", limit.dynamic_bps, limit.static_bps, limit.duration);
    CloudSessionOr(links.cloud).set_running_config(kBriskoImageRunRateLimit, &limit, -1);
    return 0;
}

// --- two lenses -----------------------------------------------------------------

int NotifyBinoCamValueCb(const CCustomerConfig::Links&, const Value& value, int row) {
    const BriskoKeyEntry* entry = BriskoImageEntry(row);
    if (!entry) return 0;
    cc_lens_values lens{BriskoNumberMember(value, "short"), BriskoNumberMember(value, "long")};
    if (lens.short_value > 0 && lens.long_value > 0 && entry->setter) entry->setter(entry->operation, &lens);
    return 0;
}

int LoadBriskoBinoCamValueCb(const CCustomerConfig::Links& links, const Value& entity, int row) {
    const BriskoKeyEntry* entry = BriskoImageEntry(row);
    if (!entry) return 0;
    const Value* member = JsonFind(entity, std::to_string(entry->keyId).c_str());
    const Value* value = member ? JsonFind(*member, "value") : nullptr;
    if (value) return NotifyBinoCamValueCb(links, *value, row);
    if (BriskoFullPull(links) && info_check_device_feature(kBriskoImageLensFeature) && entry->setter) {
        cc_lens_values lens{1.0, 5.0};
        entry->setter(entry->operation, &lens);
    }
    return 0;
}
