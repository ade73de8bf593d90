#include "tests/support/product_table_double/product_table_double.h"

#include "tests/support/product_table_double/detection_records.h"

#include "private/mainprocess/StreamProcess.h"
#include "private/mainprocess/device/DeviceCallback.h"
#include "sdk/api/cc_face_records.h"
#include "sdk/api/cc_product_records.h"
#include "sdk/api/cc_product_settings.h"
#include "src/cg/board/clock.h"

#include <cstdlib>
#include <cstdio>
#include <cstring>

namespace TestSupport {

namespace {

std::string JoinInts(std::initializer_list<int32_t> values) {
    std::string text;
    for (int32_t v : values) text += (text.empty() ? "" : ",") + std::to_string(v);
    return text;
}

// The records of the video operations that carry settings: entries as
// "a,b,c;..." with the count as the value; the quality switch and the
// face-recognition values as "a,b,...".
bool SettingRecordText(int op, void* arg, int64_t* value, std::string* text) {
    auto each = [&](int32_t count, auto&& entry) {
        *value = count;
        text->clear();
        for (int32_t k = 0; k < count; ++k) *text += (k ? ";" : "") + entry(k);
        return true;
    };
    switch (op) {
        case 4: {
            const auto* l = static_cast<const cc_motion_rect_list*>(arg);
            return each(l->count, [&](int32_t k) {
                const cc_motion_rect& r = l->rects[k];
                return JoinInts({r.left, r.top, r.right, r.bottom});
            });
        }
        case 18: {
            const auto* l = static_cast<const cc_privacy_region_list*>(arg);
            return each(l->count, [&](int32_t k) {
                const cc_privacy_region& r = l->regions[k];
                return JoinInts({r.id, r.left, r.top, r.width, r.height, r.a, r.r, r.g, r.b});
            });
        }
        case 25:
        case 27:
        case 39: {
            const auto* l = static_cast<const cc_value_region_list*>(arg);
            return each(l->count, [&](int32_t k) {
                const cc_value_region& r = l->regions[k];
                return JoinInts({r.id, r.x, r.y, r.width, r.height});
            });
        }
        case 6: {
            const auto* q = static_cast<const cc_quality_switch*>(arg);
            *value = q->stream;
            *text = JoinInts({q->stream, q->hd});
            return true;
        }
        case 40: {
            const auto* a = static_cast<const cc_face_recognition_args*>(arg);
            *value = a->on;
            *text = JoinInts({a->on, a->maxNum, a->fdThre, a->genderThre, a->clarityThre, a->angleThre,
                              a->imgQualityThre, a->minSize, a->maxSize, a->isResize, a->reSizeLen, a->imgScale,
                              a->isFaceTrack});
            return true;
        }
        case 19:
        case 36: {
            // An overlay picture: the resolution, the path (empty for the
            // all-received record) and the image type.
            const auto* b = static_cast<const cc_osd_bitmap*>(arg);
            *value = b->resolution;
            *text = std::to_string(b->resolution) + "," + (b->path ? b->path : "") + "," +
                    std::to_string(b->image_type);
            return true;
        }
        case 29: {
            const auto* q = static_cast<const cc_picture_quality*>(arg);
            *value = q->bitrate;
            *text = JoinInts({q->bitrate, q->max_qp, q->min_qp});
            return true;
        }
        case 32:
        case 37: {
            const auto* l = static_cast<const cc_osd_location*>(arg);
            *value = l->anchor_x;
            *text = JoinInts({l->anchor_x, l->anchor_y, l->location_x, l->location_y});
            return true;
        }
        case 57: {
            // Labels as "name,fontsize,ax,ay,lx,ly,r,g,b,status,id;..."; a
            // null list records "null" with its count.
            const auto* l = static_cast<const cc_osd_name_list*>(arg);
            if (!l->entries) {
                *value = l->count;
                *text = "null";
                return true;
            }
            return each(l->count, [&](int32_t k) {
                const cc_osd_name_entry& e = l->entries[k];
                std::string entry(e.name, strnlen(e.name, sizeof e.name));
                for (int32_t v : e.values) entry += "," + std::to_string(v);
                return entry;
            });
        }
        default:
            return false;
    }
}

}  // namespace


// Answers the partition query from the scripted records (the double's lock held).
int ProductPartitionsFill(void* list, int* count);

namespace {

ProductTableDouble* g_productDouble = nullptr;

int ProductRecord(int slot, int op, void* arg, void* user = nullptr) {
    return g_productDouble ? g_productDouble->Record(slot, op, arg, user) : 0;
}

int ProductDevice(int op, void* arg, void* user) { return ProductRecord(kSlotDevice, op, arg, user); }
int ProductVideo(int op, void* arg) { return ProductRecord(kSlotVideo, op, arg); }
int ProductAudio(int op, void* arg) { return ProductRecord(kSlotAudio, op, arg); }
int ProductNetwork(int op, void* arg) { return ProductRecord(kSlotNetwork, op, arg); }
int ProductServerStatus(int status) {
    return ProductRecord(kSlotServerStatus, status, nullptr);
}
int ProductFeatureDefault(int type, char* text, int size) {
    struct {
        char* text;
        int size;
    } out{text, size};
    return ProductRecord(kSlotFeatureDefault, type, &out);
}
int ProductFeatureCapacity(int type, char* text, int size) {
    struct {
        char* text;
        int size;
    } out{text, size};
    return ProductRecord(kSlotFeatureCapacity, type, &out);
}
int ProductUpgrade(int op, void* arg) { return ProductRecord(kSlotUpgrade, op, arg); }
int ProductPartitions(void* list, int* count) {
    if (g_productDouble) ProductPartitionsFill(list, count);
    return ProductRecord(kSlotPartitions, 0, count);
}
int ProductFormat() { return ProductRecord(kSlotFormat, 0, nullptr); }
int ProductPtz(int op, void* arg) { return ProductRecord(kSlotPtz, op, arg); }
int ProductException(int type) { return ProductRecord(kSlotException, type, nullptr); }

int32_t ProductWord(const void* arg) {
    int32_t v = 0;
    if (arg) std::memcpy(&v, arg, sizeof v);
    return v;
}

std::string ProductEntryText(const cc_product_wifi_entry& e) {
    return "ssid=" + std::string(e.info.ssid) + "|password=" + std::string(e.info.password) +
           "|security=" + std::to_string(e.info.security) +
           "|mode=" + std::to_string(e.connect_mode);
}

}  // namespace

int ProductPartitionsFill(void* list, int* count) {
    ProductTableDouble* d = g_productDouble;
    std::lock_guard<std::mutex> lock(d->m_mutex);
    if (!d->m_partitionsSet || !count) return 0;
    const int have = static_cast<int>(d->m_partitions.size());
    if (!list) {
        *count = have;
        return 0;
    }
    const int n = *count < have ? *count : have;
    auto* bytes = static_cast<uint8_t*>(list);
    for (int i = 0; i < n; ++i) {
        uint8_t* record = bytes + 64 * i;
        std::memset(record, 0, 64);
        std::snprintf(reinterpret_cast<char*>(record), 32, "/dev/mmcblk%d", i);
        std::snprintf(reinterpret_cast<char*>(record) + 32, 16, "fat32");
        std::memcpy(record + 48, &d->m_partitions[static_cast<size_t>(i)].first, 8);
        std::memcpy(record + 56, &d->m_partitions[static_cast<size_t>(i)].second, 8);
    }
    *count = n;
    return 0;
}

void ProductTableDouble::SetPartitions(const std::vector<std::pair<uint64_t, uint64_t>>& partitions) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_partitionsSet = true;
    m_partitions = partitions;
}

ProductTableDouble::ProductTableDouble() {
    table.cc_product_device_cb = ProductDevice;
    table.cc_product_video_cb = ProductVideo;
    table.cc_product_audio_cb = ProductAudio;
    table.cc_product_network_cb = ProductNetwork;
    table.cc_product_server_status_cb = ProductServerStatus;
    table.cc_product_get_feature_default_value_cb = ProductFeatureDefault;
    table.cc_product_get_feature_capacity_cb = ProductFeatureCapacity;
    table.cc_product_upgrade_cb = ProductUpgrade;
    table.cc_product_storage_partition_info_cb = ProductPartitions;
    table.cc_product_storage_format_cb = ProductFormat;
    table.cc_product_ptz_cb = ProductPtz;
    table.cc_running_exception_cb1 = ProductException;
    table.user = user();
    g_productDouble = this;
}

ProductTableDouble::~ProductTableDouble() {
    // The core gets its empty table back rather than callbacks that answer
    // for a product that is gone: the next test finds the table a fresh
    // process has.
    cc_product_callbacks held{};
    cc_get_device(&held);
    if (held.user == user()) {
        const cc_product_callbacks none{};
        cc_set_device(&none);
    }
    if (g_productDouble == this) g_productDouble = nullptr;
}

std::vector<ProductCall> ProductTableDouble::Calls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

std::vector<std::pair<int, int64_t>> ProductTableDouble::Ops(int slot) {
    std::vector<std::pair<int, int64_t>> ops;
    for (const ProductCall& c : Calls()) {
        if (c.slot == slot) ops.emplace_back(c.op, c.value);
    }
    return ops;
}

void ProductTableDouble::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.clear();
}

void ProductTableDouble::SetResult(int slot, int op, int result) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_results[{slot, op}] = result;
}

void ProductTableDouble::SetWifiList(const std::vector<cc_product_wifi_entry>& entries) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_wifiList = entries;
}

void ProductTableDouble::SetQrTexts(const std::vector<std::string>& texts) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_qrTexts.assign(texts.begin(), texts.end());
}

void ProductTableDouble::SetWriteBack(int slot, int op, int32_t value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_writeBacks[{slot, op}] = value;
}

int ProductTableDouble::Result(int slot, int op) {
    auto it = m_results.find({slot, op});
    if (it != m_results.end()) return it->second;
    // Device operation 64: a product without a clock of its own answers -1.
    if (slot == kSlotDevice && op == 64) return m_deviceTimeMs < 0 ? -1 : 0;
    return 0;
}

std::string ProductTableDouble::Decode(int slot, int op, void* arg, int64_t* value) {
    *value = 0;
    if (slot == kSlotDevice && op == 43) {
        *value = static_cast<int64_t>(reinterpret_cast<intptr_t>(arg));
        return "";
    }
    if (!arg) return "";
    if (slot == kSlotDevice && op == 3) return static_cast<const char*>(arg);  // a JSON text
    if (slot == kSlotAudio && op == 2) {
        const auto* audio = static_cast<const cc_audio_data*>(arg);
        *value = audio->type;
        if (!audio->data || audio->length <= 0) return "";
        return std::string(static_cast<const char*>(audio->data), static_cast<size_t>(audio->length));
    }
    // The customer configuration's device parameters are JSON texts.
    if ((slot == kSlotDevice && op == 67) || (slot == kSlotVideo && op >= 53 && op <= 55)) {
        return static_cast<const char*>(arg);
    }
    if (slot == kSlotVideo) {
        std::string text;
        if (SettingRecordText(op, arg, value, &text)) return text;
    }
    if (slot == kSlotDevice && (op == 60 || op == 130)) {
        // Two words: the silent period's start and end, the car's status and position.
        int32_t words[2];
        std::memcpy(words, arg, sizeof words);
        *value = words[0];
        return JoinInts({words[0], words[1]});
    }
    if (slot == kSlotDevice && op == 120) {
        const auto* sound = static_cast<const cc_alarm_audio*>(arg);
        *value = sound->length;
        if (!sound->data || sound->length <= 0) return "";
        return std::string(static_cast<const char*>(sound->data), static_cast<size_t>(sound->length));
    }
    if (slot == kSlotNetwork && op == 12) {
        if (m_netListSet) std::memcpy(arg, &m_netList, sizeof m_netList);
        *value = m_netListSet ? m_netList.count : 0;
        return "";
    }
    {
        std::string text;
        if (DetectionRecordText(slot, op, arg, value, &text)) return text;
    }
    if (slot == kSlotDevice && op == 104) {
        // The two-lens values as "short,long".
        const auto* lens = static_cast<const cc_lens_values*>(arg);
        char text[64];
        std::snprintf(text, sizeof text, "%g,%g", lens->short_value, lens->long_value);
        *value = static_cast<int64_t>(lens->short_value);
        return text;
    }
    if (slot == kSlotDevice && op == 5) {
        std::memcpy(value, arg, sizeof *value);
        return "";
    }
    if (slot == kSlotDevice && op == 51) {
        // The anti-tamper alarm: its ten words, comma-separated.
        cc_defence_alarm alarm;
        std::memcpy(&alarm, arg, sizeof alarm);
        *value = alarm.mode;
        std::string text = std::to_string(alarm.mode) + "," + std::to_string(alarm.duration);
        for (int32_t word : alarm.words) text += "," + std::to_string(word);
        return text + "," + std::to_string(alarm.speaker_count);
    }
    if (slot == kSlotNetwork && op == 0) {
        // The product's list, allocated with malloc as the adaptor does; the core frees it.
        auto* list = static_cast<cc_product_wifi_list*>(arg);
        list->count = static_cast<int32_t>(m_wifiList.size());
        list->list = static_cast<cc_product_wifi_entry*>(
            std::malloc(sizeof(cc_product_wifi_entry) * (m_wifiList.empty() ? 1 : m_wifiList.size())));
        if (!m_wifiList.empty())
            std::memcpy(list->list, m_wifiList.data(), sizeof(cc_product_wifi_entry) * m_wifiList.size());
        *value = list->count;
        return "";
    }
    if (slot == kSlotNetwork && op == 1) {
        auto* entry = static_cast<cc_product_wifi_entry*>(arg);
        std::string text = ProductEntryText(*entry);
        entry->info.signal = m_switchSignal;
        return text;
    }
    if (slot == kSlotNetwork && op == 4) {
        // The record starts with a 20-byte interface name.
        std::snprintf(static_cast<char*>(arg), 20, "%s", m_ifaceName.c_str());
        return m_ifaceName;
    }
    if (slot == kSlotNetwork && op == 6) {
        *static_cast<cc_product_wifi_entry*>(arg) = m_current;
        return "";
    }
    if (slot == kSlotUpgrade && op == 0) {
        auto* info = static_cast<cc_product_upgrade_info*>(arg);
        *value = info->type;
        return "type=" + std::to_string(info->type) + "|value=" + std::to_string(info->value) +
               "|size=" + std::to_string(info->size) + "|md5=" + info->md5 + "|url=" + info->url;
    }
    if (slot == kSlotUpgrade && op == 1) {
        auto* chunk = static_cast<cc_product_upgrade_data*>(arg);
        *value = static_cast<int64_t>(chunk->length);
        // A length no block can have (a negative one sign-extended) keeps nothing.
        if (!chunk->data || chunk->length > (1u << 24)) return "";
        return std::string(static_cast<const char*>(chunk->data), static_cast<size_t>(chunk->length));
    }
    if (slot == kSlotVideo && op == 46) {
        // The face recogniser: the action as the value; an added face's
        // record ids and picture size, or a removed face's feature id.
        const auto* face = static_cast<const cc_face_op*>(arg);
        *value = face->action;
        std::string text = "count=" + std::to_string(face->count);
        if (face->count == 1 && face->entries && face->action == 1) {
            const char* record = static_cast<const char*>(face->entries->subject);
            text += "|person=" + std::string(record, strnlen(record, 64)) +
                    "|feature=" + std::string(record + 64, strnlen(record + 64, 64)) +
                    "|bytes=" + std::to_string(face->entries->length);
        } else if (face->count == 1 && face->entries) {
            text += "|feature=" + std::string(static_cast<const char*>(face->entries->subject));
        }
        return text;
    }
    if (slot == kSlotPtz && op <= 5) {
        // A position or speed: operation 4 answers the head's position.
        auto* position = static_cast<cc_ptz_position*>(arg);
        if (op == 4) {
            position->pan = m_ptzPan;
            position->tilt = m_ptzTilt;
        }
        char text[64];
        std::snprintf(text, sizeof text, "%g,%g", static_cast<double>(position->pan),
                      static_cast<double>(position->tilt));
        return text;
    }
    if (slot == kSlotPtz && op == 9) {
        const auto* list = static_cast<const cc_ptz_point_list*>(arg);
        *value = list->count;
        std::string text;
        for (int i = 0; i < list->count; ++i) {
            char point[80];
            std::snprintf(point, sizeof point, "%s%g,%g,%d", i ? ";" : "", static_cast<double>(list->entries[i].pan),
                          static_cast<double>(list->entries[i].tilt), list->entries[i].id);
            text += point;
        }
        return text;
    }
    if (slot == kSlotFeatureDefault || slot == kSlotFeatureCapacity) {
        struct Out {
            char* text;
            int size;
        };
        auto* out = static_cast<Out*>(arg);
        std::string text = m_featureText;
        auto perType = m_featureTexts.find(slot);
        if (perType != m_featureTexts.end()) {
            auto it = perType->second.find(op);
            text = it == perType->second.end() ? std::string() : it->second;
        }
        if (out->text && out->size > 0) std::snprintf(out->text, static_cast<size_t>(out->size), "%s", text.c_str());
        return "";
    }
    if (slot == kSlotDevice && op == 136) {
        // The language is one character.
        *value = *static_cast<const char*>(arg);
        return "";
    }
    if (slot == kSlotDevice && (op == 4 || op == 35 || op == 45 || op == 107 || op == 108)) {
        // The time-zone offset (4, 45), the locale and the device key check
        // and change (108, 107) are texts.
        *value = ProductWord(arg);
        return std::string(static_cast<const char*>(arg));
    }
    *value = ProductWord(arg);
    return "";
}

int ProductTableDouble::Record(int slot, int op, void* arg, void* user) {
    ProductCall call{slot, op, 0, "", user, Board::Clock::MonotonicUs()};
    int result = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        call.record = Decode(slot, op, arg, &call.value);
        m_calls.push_back(call);
        result = Result(slot, op);
        if (slot == kSlotDevice && op == kQrDataOp && m_results.count({slot, op}) == 0) {
            // The scanner's next text, or nothing seen yet.
            result = -1;
            if (!m_qrTexts.empty() && arg) {
                std::snprintf(static_cast<char*>(arg), kQrBufferSize, "%s", m_qrTexts.front().c_str());
                m_qrTexts.pop_front();
                result = 0;
            }
        }
        if (slot == kSlotDevice && op == 64 && arg && result == 0) std::memcpy(arg, &m_deviceTimeMs, 8);
        auto writeBack = m_writeBacks.find({slot, op});
        if (writeBack != m_writeBacks.end() && arg) std::memcpy(arg, &writeBack->second, sizeof(int32_t));
        if (slot == kSlotDevice && op == 132 && arg && result == 0) {
            auto* snapshot = static_cast<StreamSnapshot*>(arg);
            snapshot->data = static_cast<uint8_t*>(std::malloc(m_snapshot.size() + 1));
            std::memcpy(snapshot->data, m_snapshot.data(), m_snapshot.size());
            snapshot->length = static_cast<int32_t>(m_snapshot.size());
        }
        if (slot == kSlotDevice && op == 133 && arg) {
            auto* snapshot = static_cast<StreamSnapshot*>(arg);
            std::free(snapshot->data);
            snapshot->data = nullptr;
        }
    }
    if (onCall) onCall(call);
    return result;
}

}  // namespace TestSupport
