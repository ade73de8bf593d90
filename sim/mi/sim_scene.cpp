#include "sim/mi/sim_scene.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include "sim/mi/sim_controls.h"
#include "sim/mi/sim_head_view.h"

namespace SimMi {
namespace {

// --- background ---------------------------------------------------------------
// A checkerboard over a gradient with fine grain: enough texture for the
// encoders to work on and for image differences to be local. It goes on
// past the picture's edges (the gradient mirrored), so that a turned head
// sees more of the same world.
int SceneFloorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

int SceneMirrorInto(int x, int n) {
    const int period = 2 * n;
    int m = x % period;
    if (m < 0) m += period;
    return m < n ? m : period - 1 - m;
}

uint8_t SceneBgLuma(int x, int y, int w, int h) {
    const int cell = std::max(4, h / 18);
    int v = 70 + 60 * SceneMirrorInto(x, w) / w;
    if ((SceneFloorDiv(x, cell) + SceneFloorDiv(y, cell)) & 1) v += 25;
    v += ((static_cast<unsigned>(x) * 73856093u ^ static_cast<unsigned>(y) * 19349663u) >> 7) & 7;
    return static_cast<uint8_t>(v);
}

// The chroma pair of chroma sample (cx, cy).
void SceneBgChroma(int cx, int cy, int w, int h, uint8_t* uv) {
    uv[0] = static_cast<uint8_t>(118 + 20 * SceneMirrorInto(cy, h / 2) / (h / 2));
    uv[1] = static_cast<uint8_t>(122 + 12 * SceneMirrorInto(cx, w / 2) / (w / 2));
}

std::vector<uint8_t> SceneMakeBackground(int w, int h) {
    std::vector<uint8_t> bg(static_cast<size_t>(w) * h * 3 / 2);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) bg[static_cast<size_t>(y) * w + x] = SceneBgLuma(x, y, w, h);
    }
    uint8_t* uv = bg.data() + static_cast<size_t>(w) * h;
    for (int y = 0; y < h / 2; ++y) {
        for (int x = 0; x < w / 2; ++x) SceneBgChroma(x, y, w, h, uv + y * w + 2 * x);
    }
    return bg;
}

// The background through a turned head: each picture column and row looks
// at one world column and row.
std::vector<uint8_t> SceneMakeTurnedBackground(int w, int h, const HeadLens& lens) {
    std::vector<int> columns(w), rows(h);
    for (int u = 0; u < w; ++u) columns[u] = static_cast<int>(std::floor(lens.WorldColumnAt(u + 0.5)));
    for (int v = 0; v < h; ++v) rows[v] = static_cast<int>(std::floor(lens.WorldRowAt(v + 0.5)));
    std::vector<uint8_t> bg(static_cast<size_t>(w) * h * 3 / 2);
    for (int v = 0; v < h; ++v) {
        for (int u = 0; u < w; ++u) bg[static_cast<size_t>(v) * w + u] = SceneBgLuma(columns[u], rows[v], w, h);
    }
    uint8_t* uv = bg.data() + static_cast<size_t>(w) * h;
    for (int v = 0; v < h / 2; ++v) {
        for (int u = 0; u < w / 2; ++u) {
            SceneBgChroma(SceneFloorDiv(columns[2 * u], 2), SceneFloorDiv(rows[2 * v], 2), w, h, uv + v * w + 2 * u);
        }
    }
    return bg;
}

// A few recently used pictures (backgrounds, decoded stills) by key.
template <class Key>
class SceneCache {
public:
    std::shared_ptr<const std::vector<uint8_t>> Find(const Key& key) {
        std::lock_guard<std::mutex> lock(mu_);
        for (auto it = items_.begin(); it != items_.end(); ++it) {
            if (it->first == key) {
                items_.splice(items_.begin(), items_, it);
                return items_.front().second;
            }
        }
        return nullptr;
    }
    void Put(const Key& key, std::shared_ptr<const std::vector<uint8_t>> value) {
        std::lock_guard<std::mutex> lock(mu_);
        items_.emplace_front(key, std::move(value));
        if (items_.size() > 8) items_.pop_back();
    }

private:
    std::mutex mu_;
    std::list<std::pair<Key, std::shared_ptr<const std::vector<uint8_t>>>> items_;
};

std::shared_ptr<const std::vector<uint8_t>> SceneBackground(int w, int h, const HeadView& view) {
    // Never destroyed: frame threads may render while the process exits.
    static auto* cache = new SceneCache<std::tuple<int, int, double, double>>;
    auto key = std::make_tuple(w, h, view.pan, view.tilt);
    auto bg = cache->Find(key);
    if (!bg) {
        bg = std::make_shared<const std::vector<uint8_t>>(
            view.AtHome() ? SceneMakeBackground(w, h) : SceneMakeTurnedBackground(w, h, HeadLens(view, w, h)));
        cache->Put(key, bg);
    }
    return bg;
}

// --- drawing --------------------------------------------------------------------
void SceneFill(uint8_t* pic, int w, int h, int x0, int y0, int rw, int rh, uint8_t yv,
               uint8_t u, uint8_t v) {
    int x1 = std::min(w, x0 + rw), y1 = std::min(h, y0 + rh);
    x0 = std::max(0, x0);
    y0 = std::max(0, y0);
    if (x0 >= x1 || y0 >= y1) return;
    for (int y = y0; y < y1; ++y) std::memset(pic + static_cast<size_t>(y) * w + x0, yv, x1 - x0);
    uint8_t* uv = pic + static_cast<size_t>(w) * h;
    for (int y = y0 / 2; y < (y1 + 1) / 2; ++y) {
        for (int x = x0 / 2; x < (x1 + 1) / 2; ++x) {
            uv[y * w + 2 * x] = u;
            uv[y * w + 2 * x + 1] = v;
        }
    }
}

// Where a world rectangle [x0, x1) x [y0, y1), in pixels of the picture at
// home, shows through a turned head (null: at home); empty when out of view.
struct SceneRect {
    int x0, y0, x1, y1;
};

SceneRect SceneSeen(const HeadLens* lens, int x0, int y0, int x1, int y1) {
    if (!lens) return {x0, y0, x1, y1};
    auto pixel = [](double p) { return static_cast<int>(std::lround(std::clamp(p, -1e5, 1e5))); };
    return {pixel(lens->ColumnOf(x0)), pixel(lens->RowOf(y0)), pixel(lens->ColumnOf(x1)), pixel(lens->RowOf(y1))};
}

void SceneFillWorld(uint8_t* pic, int w, int h, const HeadLens* lens, int x0, int y0, int rw, int rh, uint8_t yv,
                    uint8_t u, uint8_t v) {
    const SceneRect r = SceneSeen(lens, x0, y0, x0 + rw, y0 + rh);
    SceneFill(pic, w, h, r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0, yv, u, v);
}

// Digits 0-9 as 3x5 bitmaps, one row per 3 bits (top row first).
const uint16_t kSceneDigits[10] = {
    0x7B6F, 0x2492, 0x73E7, 0x73CF, 0x5BC9, 0x79CF, 0x79EF, 0x7249, 0x7BEF, 0x7BCF,
};

void SceneCounter(uint8_t* pic, int w, int h, uint64_t n) {
    int k = std::max(1, h / 90);
    char text[24];
    std::snprintf(text, sizeof(text), "%08llu", static_cast<unsigned long long>(n % 100000000ULL));
    int len = static_cast<int>(std::strlen(text));
    int m = 2 * k;
    SceneFill(pic, w, h, m, m, len * 4 * k + k, 7 * k, 16, 128, 128);
    for (int i = 0; i < len; ++i) {
        uint16_t bits = kSceneDigits[text[i] - '0'];
        for (int r = 0; r < 5; ++r) {
            for (int c = 0; c < 3; ++c) {
                if (bits & (1 << (14 - (r * 3 + c)))) {
                    SceneFill(pic, w, h, m + k + i * 4 * k + c * k, m + k + r * k, k, k, 235, 128,
                              128);
                }
            }
        }
    }
}

void SceneObject(uint8_t* pic, int w, int h, const HeadLens* lens, int64_t timeUs) {
    int side = std::max(2, h / 5) & ~1;
    const double kPeriodUs = 6e6;
    double phase = std::fmod(static_cast<double>(timeUs), kPeriodUs) / kPeriodUs;
    double tri = 1.0 - std::fabs(2.0 * phase - 1.0);
    int x = static_cast<int>((w - side) * tri);
    int y = h / 2 - side / 2 +
            static_cast<int>((h / 8) * std::sin(2 * M_PI * static_cast<double>(timeUs) / 4e6));
    SceneFillWorld(pic, w, h, lens, x, y, side, side, 200, 90, 180);
    SceneFillWorld(pic, w, h, lens, x + side / 4, y + side / 4, side / 2, side / 2, 150, 110, 160);
}

// The orientation marker: a white square in the top-right corner with a
// dark quarter at its own top-left, so that a mirrored, flipped or turned
// picture shows where its corners went.
void SceneMarker(uint8_t* pic, int w, int h) {
    int side = std::max(4, h / 6) & ~1;
    int margin = std::max(2, h / 45) & ~1;
    int x = (w - margin - side) & ~1;
    SceneFill(pic, w, h, x, margin, side, side, 235, 128, 128);
    SceneFill(pic, w, h, x, margin, side / 2, side / 2, 16, 128, 128);
}

// Moving diagonal stripes inside the scripted motion rectangle.
void SceneMotion(uint8_t* pic, int w, int h, const HeadLens* lens, const SceneControl& c, uint64_t frame) {
    int x0 = static_cast<int>(static_cast<int64_t>(w) * c.motionX / 10000);
    int y0 = static_cast<int>(static_cast<int64_t>(h) * c.motionY / 10000);
    const SceneRect r = SceneSeen(lens, x0, y0, x0 + static_cast<int>(static_cast<int64_t>(w) * c.motionW / 10000),
                                  y0 + static_cast<int>(static_cast<int64_t>(h) * c.motionH / 10000));
    x0 = std::max(0, r.x0);
    y0 = std::max(0, r.y0);
    int x1 = std::min(w, r.x1);
    int y1 = std::min(h, r.y1);
    int stripe = std::max(2, h / 40);
    // One step short of a stripe per sensor frame: frames a few apart (a
    // consumer slower than the sensor) still differ everywhere.
    int shift = static_cast<int>((frame * static_cast<uint64_t>(stripe - 1)) % (2 * stripe));
    for (int y = y0; y < y1; ++y) {
        uint8_t* row = pic + static_cast<size_t>(y) * w;
        for (int x = x0; x < x1; ++x) row[x] = (((x + y + shift) / stripe) & 1) ? 40 : 220;
    }
}

// People as solid figures in their own colour, corners on even pixels so
// that every figure pixel carries the figure's chroma.
void ScenePerson(uint8_t* pic, int w, int h, const HeadLens* lens, const std::array<int, 4>& p) {
    const SceneRect r = SceneSeen(lens, static_cast<int>(static_cast<int64_t>(w) * p[0] / 10000) & ~1,
                                  static_cast<int>(static_cast<int64_t>(h) * p[1] / 10000) & ~1,
                                  static_cast<int>(static_cast<int64_t>(w) * (p[0] + p[2]) / 10000) & ~1,
                                  static_cast<int>(static_cast<int64_t>(h) * (p[1] + p[3]) / 10000) & ~1);
    const int x0 = r.x0 & ~1, y0 = r.y0 & ~1, x1 = r.x1 & ~1, y1 = r.y1 & ~1;
    SceneFill(pic, w, h, x0, y0, x1 - x0, y1 - y0, kPersonColour[0], kPersonColour[1], kPersonColour[2]);
}

// Where the walker is at seam time `timeUs`: there and back, linear, each
// way walkMs long.
std::array<int, 4> SceneWalkerPlace(const SceneControl& c, int64_t timeUs) {
    const int64_t oneWayUs = static_cast<int64_t>(c.walkMs) * 1000;
    const int64_t phase = (timeUs % (2 * oneWayUs) + 2 * oneWayUs) % (2 * oneWayUs);
    const int64_t along = phase < oneWayUs ? phase : 2 * oneWayUs - phase;
    std::array<int, 4> p = c.walker;
    p[0] = static_cast<int>(c.walker[0] + (c.walkToX - c.walker[0]) * along / oneWayUs);
    p[1] = static_cast<int>(c.walker[1] + (c.walkToY - c.walker[1]) * along / oneWayUs);
    return p;
}

void ScenePeople(uint8_t* pic, int w, int h, const HeadLens* lens, const SceneControl& c, int64_t timeUs) {
    if (c.walkMs > 0) ScenePerson(pic, w, h, lens, SceneWalkerPlace(c, timeUs));
    for (const auto& p : c.people) ScenePerson(pic, w, h, lens, p);
}

void SceneLight(uint8_t* pic, int w, int h, int light) {
    if (light >= 100) return;
    size_t n = static_cast<size_t>(w) * h;
    for (size_t i = 0; i < n; ++i) pic[i] = static_cast<uint8_t>(16 + (pic[i] - 16) * light / 100);
    for (size_t i = n; i < n * 3 / 2; ++i) {
        pic[i] = static_cast<uint8_t>(128 + (pic[i] - 128) * light / 100);
    }
}

void SceneOrient(uint8_t* pic, int w, int h, bool mirror, bool flip) {
    uint8_t* uv = pic + static_cast<size_t>(w) * h;
    if (mirror) {
        for (int y = 0; y < h; ++y) std::reverse(pic + static_cast<size_t>(y) * w, pic + static_cast<size_t>(y + 1) * w);
        for (int y = 0; y < h / 2; ++y) {
            uint16_t* row = reinterpret_cast<uint16_t*>(uv + static_cast<size_t>(y) * w);
            std::reverse(row, row + w / 2);
        }
    }
    if (flip) {
        std::vector<uint8_t> tmp(w);
        for (int y = 0; y < h / 2; ++y) {
            uint8_t* a = pic + static_cast<size_t>(y) * w;
            uint8_t* b = pic + static_cast<size_t>(h - 1 - y) * w;
            std::memcpy(tmp.data(), a, w);
            std::memcpy(a, b, w);
            std::memcpy(b, tmp.data(), w);
        }
        for (int y = 0; y < h / 4; ++y) {
            uint8_t* a = uv + static_cast<size_t>(y) * w;
            uint8_t* b = uv + static_cast<size_t>(h / 2 - 1 - y) * w;
            std::memcpy(tmp.data(), a, w);
            std::memcpy(a, b, w);
            std::memcpy(b, tmp.data(), w);
        }
    }
}

// --- still pictures ---------------------------------------------------------
AVCodecID SceneCodecOf(const std::vector<uint8_t>& d) {
    if (d.size() >= 8 && d[0] == 0x89 && d[1] == 'P' && d[2] == 'N' && d[3] == 'G') return AV_CODEC_ID_PNG;
    if (d.size() >= 2 && d[0] == 'P' && d[1] == '5') return AV_CODEC_ID_PGM;
    if (d.size() >= 2 && d[0] == 'P' && d[1] == '6') return AV_CODEC_ID_PPM;
    if (d.size() >= 2 && d[0] == 'P' && d[1] == '4') return AV_CODEC_ID_PBM;
    if (d.size() >= 2 && d[0] == 0xFF && d[1] == 0xD8) return AV_CODEC_ID_MJPEG;
    if (d.size() >= 2 && d[0] == 'B' && d[1] == 'M') return AV_CODEC_ID_BMP;
    return AV_CODEC_ID_NONE;
}

bool SceneDecode(const std::string& path, int w, int h, std::vector<uint8_t>* out,
                 std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot read " + path;
        return false;
    }
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    AVCodecID id = SceneCodecOf(file);
    const AVCodec* codec = id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_decoder(id);
    if (!codec) {
        *error = "not a picture format the lens knows: " + path;
        return false;
    }
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool ok = false;
    if (ctx && pkt && frame && avcodec_open2(ctx, codec, nullptr) == 0 &&
        av_new_packet(pkt, static_cast<int>(file.size())) == 0) {
        std::memcpy(pkt->data, file.data(), file.size());
        if (avcodec_send_packet(ctx, pkt) == 0) {
            int rc = avcodec_receive_frame(ctx, frame);
            if (rc == AVERROR(EAGAIN)) {
                avcodec_send_packet(ctx, nullptr);
                rc = avcodec_receive_frame(ctx, frame);
            }
            ok = rc == 0 && frame->width > 0 && frame->height > 0;
        }
    }
    if (ok) {
        // Fit inside the picture, aspect kept, on white; even sizes for NV12.
        double scale = std::min(static_cast<double>(w) / frame->width,
                                static_cast<double>(h) / frame->height);
        int sw = std::max(2, static_cast<int>(frame->width * scale) & ~1);
        int sh = std::max(2, static_cast<int>(frame->height * scale) & ~1);
        int ox = ((w - sw) / 2) & ~1, oy = ((h - sh) / 2) & ~1;
        out->assign(static_cast<size_t>(w) * h, 235);
        out->resize(static_cast<size_t>(w) * h * 3 / 2, 128);
        SwsContext* sws = sws_getContext(frame->width, frame->height,
                                         static_cast<AVPixelFormat>(frame->format), sw, sh,
                                         AV_PIX_FMT_NV12, scale >= 1.0 ? SWS_POINT : SWS_AREA,
                                         nullptr, nullptr, nullptr);
        if (sws) {
            uint8_t* dst[4] = {out->data() + static_cast<size_t>(oy) * w + ox,
                               out->data() + static_cast<size_t>(w) * h + (oy / 2) * w + ox,
                               nullptr, nullptr};
            int dstStride[4] = {w, w, 0, 0};
            sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
            sws_freeContext(sws);
        } else {
            ok = false;
            *error = "cannot scale " + path;
        }
    } else if (error->empty()) {
        *error = "cannot decode " + path;
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return ok;
}

}  // namespace

bool LoadPicture(const std::string& hostPath, int w, int h, std::vector<uint8_t>* nv12,
                 std::string* error) {
    using Key = std::tuple<std::string, int64_t, int64_t, int, int>;
    static auto* cache = new SceneCache<Key>;  // never destroyed, as above
    struct stat st;
    if (::stat(hostPath.c_str(), &st) != 0) {
        *error = "cannot read " + hostPath;
        return false;
    }
    Key key{hostPath, static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
            static_cast<int64_t>(st.st_size), w, h};
    if (auto hit = cache->Find(key)) {
        *nv12 = *hit;
        return true;
    }
    std::vector<uint8_t> pic;
    if (!SceneDecode(hostPath, w, h, &pic, error)) return false;
    cache->Put(key, std::make_shared<const std::vector<uint8_t>>(pic));
    *nv12 = std::move(pic);
    return true;
}

void RenderScene(const SceneFrame& f, std::vector<uint8_t>* out) {
    const int w = f.width, h = f.height;
    std::shared_ptr<const SceneControl> c = CurrentScene();
    bool still = false;
    std::string image = ControlFilePath(c->image);
    if (!image.empty()) {
        std::string error;
        still = LoadPicture(image, w, h, out, &error);
    }
    // The world turns with the head; a still picture, the counter and the
    // orientation marker sit before the lens.
    const HeadView view = CurrentHeadView(f.timeUs);
    std::optional<HeadLens> turned;
    if (!view.AtHome()) turned.emplace(view, w, h);
    const HeadLens* lens = turned ? &*turned : nullptr;
    if (!still) {
        auto bg = SceneBackground(w, h, view);
        out->assign(bg->begin(), bg->end());
        if (c->object) SceneObject(out->data(), w, h, lens, f.timeUs);
        if (c->counter) SceneCounter(out->data(), w, h, f.frameIndex);
        SceneMarker(out->data(), w, h);
    }
    if (c->motion) SceneMotion(out->data(), w, h, lens, *c, f.frameIndex);
    ScenePeople(out->data(), w, h, lens, *c, f.timeUs);
    SceneLight(out->data(), w, h, c->light);
    SceneOrient(out->data(), w, h, f.mirror, f.flip);
}

}  // namespace SimMi
