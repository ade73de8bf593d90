#include "tests/support/product_table_double/detection_records.h"

#include "sdk/api/cc_product_records.h"
#include "sdk/api/cc_product_settings.h"
#include "tests/support/product_table_double/product_table_double.h"

namespace TestSupport {

namespace {

std::string DetectionInts(std::initializer_list<long long> values) {
    std::string text;
    for (long long v : values) text += (text.empty() ? "" : ",") + std::to_string(v);
    return text;
}

// Entries joined with sep; "!" marks a count the pointer cannot back.
template <typename T, typename Fn>
std::string DetectionWalk(int32_t count, const T* entries, const char* sep, Fn&& entry) {
    if (count < 0) return "!count";
    if (count > 0 && !entries) return "!null";
    std::string text;
    for (int32_t k = 0; k < count; ++k) text += (k ? sep : "") + entry(entries[k]);
    return text;
}

// "id,dir:i,x,y i,x,y;id,dir:..."
std::string DetectionRegions(int32_t count, const cc_line_region* regions) {
    return DetectionWalk(count, regions, ";", [](const cc_line_region& r) {
        return DetectionInts({r.id, r.dir}) + ":" + DetectionWalk(r.count, r.points, " ", [](const cc_region_point& p) {
                   return DetectionInts({p.id, p.x, p.y});
               });
    });
}

bool DetectionLineOp(int op) {
    return op == 90 || op == 99 || op == 110 || op == 117 || op == 126 || op == 131 || op == 134;
}

}  // namespace

bool DetectionRecordText(int slot, int op, const void* arg, int64_t* value, std::string* text) {
    if (!arg) return false;
    if (slot == kSlotVideo && (op == 41 || op == 35)) {
        const auto* l = static_cast<const cc_value_region_list*>(arg);
        *value = l->count;
        *text = DetectionWalk(l->count, l->regions, ";", [](const cc_value_region& r) {
            return DetectionInts({r.id, r.x, r.y, r.width, r.height});
        });
        return true;
    }
    if (slot == kSlotVideo && (op == 45 || op == 52)) {
        const auto* w = static_cast<const int32_t*>(arg);
        *value = w[0];
        *text = DetectionInts({w[0], w[1], w[2], w[3], w[4]});
        return true;
    }
    if (slot == kSlotVideo && op == 66) {
        const auto* w = static_cast<const int32_t*>(arg);
        *value = w[0];
        *text = DetectionInts({w[0], w[1]});
        return true;
    }
    if (slot == kSlotDevice && op == 79) {
        const auto* r = static_cast<const cc_point_region*>(arg);
        *value = r->count;
        *text = DetectionWalk(r->count, r->points, ";",
                              [](const cc_region_point& p) { return DetectionInts({p.id, p.x, p.y}); });
        return true;
    }
    if (slot == kSlotDevice && DetectionLineOp(op)) {
        const auto* l = static_cast<const cc_line_region_list*>(arg);
        *value = l->detect_count;
        *text = "detect=" + DetectionRegions(l->detect_count, l->detect) +
                "|ignore=" + DetectionRegions(l->ignore_count, l->ignore) + "|line=" +
                DetectionInts({l->left_side, l->left_x, l->left_y, l->right_side, l->right_x, l->right_y});
        return true;
    }
    if (slot == kSlotDevice && op == 116) {
        const auto* s = static_cast<const cc_pir_schedule*>(arg);
        *value = s->count;
        *text = "sta=" + std::to_string(s->sta) + "|" +
                DetectionWalk(s->count, s->entries, ";", [](const cc_pir_schedule_entry& e) {
                    return DetectionInts({e.sta, e.rpt, e.start, e.end, e.wk});
                });
        return true;
    }
    return false;
}

}  // namespace TestSupport
