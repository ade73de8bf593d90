#include "sim/mi/hd_kit.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <new>

#include "sim/mi/sim_controls.h"

namespace {

constexpr int kHdMaxBoxes = 16;
// A figure of fewer pixels is noise at a colour edge, not a person.
constexpr int kHdMinPixels = 12;

struct HdNet {
    void* words[2];   // the kit's own
    int16_t* boxes;   // third word: the result array
    HdNetworkConfig_t config;
    int16_t store[kHdMaxBoxes * 4];
    int found;
    int candidates;
    uint32_t magic;
};

constexpr uint32_t kHdMagic = 0x48444e54;

std::mutex g_hd_mu;
std::vector<std::string>* g_hd_messages = new std::vector<std::string>;  // never destroyed

std::atomic<int> g_hd_forward_calls{0};

void HdSay(const char* line) {
    std::fprintf(stderr, "hd kit: %s\n", line);
    std::lock_guard<std::mutex> lock(g_hd_mu);
    g_hd_messages->push_back(line);
}

bool HdValid(HdNetwork network) {
    return network && static_cast<HdNet*>(network)->magic == kHdMagic;
}

// A pixel of a figure: green well above red and blue. Chroma shared with
// the background at an edge, or a blend from scaling, gives half the lead.
bool HdFigurePixel(const uint8_t* p) { return p[1] - std::max(p[0], p[2]) > 100; }

struct HdRegion {
    int pixels = 0;
    int left = 0, top = 0, right = 0, bottom = 0;
};

std::vector<HdRegion> HdRegions(const uint8_t* rgb, int w, int h, int channels) {
    std::vector<uint8_t> seen(static_cast<size_t>(w) * h);
    std::vector<HdRegion> out;
    std::vector<int> stack;
    for (int start = 0; start < w * h; ++start) {
        if (seen[start] || !HdFigurePixel(rgb + static_cast<size_t>(start) * channels)) continue;
        HdRegion r;
        r.left = r.right = start % w;
        r.top = r.bottom = start / w;
        seen[start] = 1;
        stack.push_back(start);
        while (!stack.empty()) {
            const int i = stack.back();
            stack.pop_back();
            const int x = i % w, y = i / w;
            ++r.pixels;
            r.left = std::min(r.left, x);
            r.right = std::max(r.right, x);
            r.top = std::min(r.top, y);
            r.bottom = std::max(r.bottom, y);
            const int next[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
            for (const auto& n : next) {
                if (n[0] < 0 || n[1] < 0 || n[0] >= w || n[1] >= h) continue;
                const int j = n[1] * w + n[0];
                if (seen[j] || !HdFigurePixel(rgb + static_cast<size_t>(j) * channels)) continue;
                seen[j] = 1;
                stack.push_back(j);
            }
        }
        if (r.pixels >= kHdMinPixels) out.push_back(r);
    }
    // Largest first; equal ones left to right.
    std::stable_sort(out.begin(), out.end(), [](const HdRegion& a, const HdRegion& b) { return a.pixels > b.pixels; });
    return out;
}

}  // namespace

int32_t Init_Network(HdNetwork* slot, const HdNetworkConfig_t* config) {
    if (!slot) return -1;
    *slot = nullptr;
    if (!config || config->width <= 0 || config->height <= 0 || config->max_detection <= 0) {
        HdSay("Init_Network: bad settings");
        return -1;
    }
    HdNet* net = new (std::nothrow) HdNet();
    if (!net) return -1;
    net->config = *config;
    net->boxes = net->store;
    net->magic = kHdMagic;
    char line[160];
    std::snprintf(line, sizeof(line), "Init_Network %dx%d prob_thresh %.2f nms_thresh %.2f threads %d max_detection %d",
                  config->width, config->height, config->prob_thresh, config->nms_thresh, config->num_threads,
                  config->max_detection);
    HdSay(line);
    *slot = net;
    return 0;
}

int32_t Release_Network(HdNetwork* slot) {
    if (!slot || !*slot) return 0;
    HdNet* net = static_cast<HdNet*>(*slot);
    char line[80];
    std::snprintf(line, sizeof(line), "Release_Network %dx%d", net->config.width, net->config.height);
    HdSay(line);
    net->magic = 0;
    delete net;
    *slot = nullptr;
    return 0;
}

int32_t Forward_Network(HdNetwork network, const uint8_t* rgb, int32_t height, int32_t width, int32_t channels) {
    if (!HdValid(network) || !rgb || channels != 3 || width <= 0 || height <= 0) return -1;
    HdNet* net = static_cast<HdNet*>(network);
    // Every run leaves a line (not kept in the messages: runs never stop).
    std::fprintf(stderr, "hd kit: Forward_Network %dx%d\n", width, height);
    g_hd_forward_calls.fetch_add(1);
    // The network's input is fixed at set-up: a larger picture is refused.
    if (width > net->config.width || height > net->config.height) return -1;
    std::vector<HdRegion> regions = HdRegions(rgb, width, height, channels);
    const float score = static_cast<float>(SimMi::CurrentScene()->peopleScore) / 100.0f;
    net->candidates = static_cast<int>(regions.size());
    net->found = 0;
    if (score < net->config.prob_thresh) return 0;
    const int limit = std::min(kHdMaxBoxes, static_cast<int>(net->config.max_detection));
    for (const HdRegion& r : regions) {
        if (net->found >= limit) break;
        int16_t* box = net->boxes + net->found * 4;
        box[0] = static_cast<int16_t>(r.left);
        box[1] = static_cast<int16_t>(r.top);
        box[2] = static_cast<int16_t>(r.right + 1);
        box[3] = static_cast<int16_t>(r.bottom + 1);
        ++net->found;
    }
    return 0;
}

int32_t Get_Detection(HdNetwork network, int32_t, int32_t) {
    if (!HdValid(network)) return 0;
    const HdNet* net = static_cast<const HdNet*>(network);
    return static_cast<int32_t>((std::min(net->candidates, 0x7fff) << 16) | net->found);
}

namespace SimMi {

int PeopleKitForwardCalls() { return g_hd_forward_calls.load(); }

std::vector<std::string> PeopleKitMessages() {
    std::lock_guard<std::mutex> lock(g_hd_mu);
    return *g_hd_messages;
}

}  // namespace SimMi
