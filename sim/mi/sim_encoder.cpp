#include "sim/mi/sim_encoder.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace SimMi {

const char* CodecName(Codec codec) {
    switch (codec) {
        case Codec::H264: return "h264";
        case Codec::H265: return "h265";
        case Codec::Jpeg: return "jpeg";
    }
    return "?";
}

bool IsSlice(Codec codec, int t) {
    if (codec == Codec::H264) return t >= 1 && t <= 5;
    if (codec == Codec::H265) return t >= 0 && t <= 31;
    return false;
}

bool IsIdrSlice(Codec codec, int t) {
    if (codec == Codec::H264) return t == 5;
    if (codec == Codec::H265) return t == 19 || t == 20;
    return codec == Codec::Jpeg;
}

bool IsParameterSet(Codec codec, int t) {
    if (codec == Codec::H264) return t == 7 || t == 8;
    if (codec == Codec::H265) return t >= 32 && t <= 34;
    return false;
}

namespace {

int EncNalType(Codec codec, uint8_t header) {
    return codec == Codec::H265 ? (header >> 1) & 0x3f : header & 0x1f;
}

// NAL units that open a new access unit when they follow a slice.
bool EncOpensAccessUnit(Codec codec, int t) {
    if (codec == Codec::H264) return t == 6 || t == 7 || t == 8 || t == 9 || (t >= 14 && t <= 18);
    return (t >= 32 && t <= 35) || t == 39 || (t >= 41 && t <= 44) || (t >= 48 && t <= 55);
}

}  // namespace

std::vector<EncodedNal> SplitAnnexB(Codec codec, const uint8_t* d, size_t n) {
    std::vector<EncodedNal> out;
    if (codec == Codec::Jpeg) {
        if (n) out.push_back(EncodedNal{8, 0, static_cast<uint32_t>(n)});
        return out;
    }
    size_t i = 0;
    std::vector<size_t> starts;  // offset of each start code (leading zero included)
    while (i + 3 <= n) {
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
            starts.push_back(i > 0 && d[i - 1] == 0 ? i - 1 : i);
            i += 3;
        } else {
            ++i;
        }
    }
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t begin = starts[k];
        size_t end = k + 1 < starts.size() ? starts[k + 1] : n;
        size_t header = begin + (d[begin + 2] == 1 ? 3 : 4);
        if (header >= end) continue;
        out.push_back(EncodedNal{EncNalType(codec, d[header]), static_cast<uint32_t>(begin),
                                 static_cast<uint32_t>(end - begin)});
    }
    return out;
}

std::vector<std::pair<size_t, size_t>> SplitAccessUnits(Codec codec, const uint8_t* d, size_t n) {
    std::vector<std::pair<size_t, size_t>> aus;
    if (codec == Codec::Jpeg) {
        // Pictures run from a start-of-image marker to the next one; inside
        // the entropy-coded data 0xFF is always followed by 0x00 or a restart
        // marker, so 0xFFD8 only starts pictures.
        size_t begin = SIZE_MAX;
        for (size_t i = 0; i + 1 < n; ++i) {
            if (d[i] == 0xFF && d[i + 1] == 0xD8) {
                if (begin != SIZE_MAX) aus.emplace_back(begin, i);
                begin = i;
            }
        }
        if (begin != SIZE_MAX) aus.emplace_back(begin, n);
        return aus;
    }
    std::vector<EncodedNal> nals = SplitAnnexB(codec, d, n);
    size_t auBegin = 0;
    bool haveSlice = false;
    for (const EncodedNal& nal : nals) {
        size_t header = nal.offset + (d[nal.offset + 2] == 1 ? 3 : 4);
        size_t payload = header + (codec == Codec::H265 ? 2 : 1);
        bool slice = IsSlice(codec, nal.type);
        bool firstSlice = slice && payload < nal.offset + nal.length && (d[payload] & 0x80);
        if (haveSlice && (EncOpensAccessUnit(codec, nal.type) || firstSlice)) {
            aus.emplace_back(auBegin, nal.offset);
            auBegin = nal.offset;
            haveSlice = false;
        }
        if (slice) haveSlice = true;
    }
    if (haveSlice) aus.emplace_back(auBegin, n);
    return aus;
}

namespace {

// The NAL units, key flag and slice type of a picture's bytes (which need
// not be the picture's own data).
void EncDescribe(Codec codec, const uint8_t* data, size_t size, EncodedPicture* pic) {
    pic->nals = SplitAnnexB(codec, data, size);
    pic->key = codec == Codec::Jpeg;
    pic->vclType = codec == Codec::Jpeg ? 8 : 0;
    bool haveVcl = false;
    for (const EncodedNal& nal : pic->nals) {
        if (!IsSlice(codec, nal.type)) continue;
        if (!haveVcl) pic->vclType = nal.type;
        haveVcl = true;
        if (IsIdrSlice(codec, nal.type)) pic->key = true;
    }
}

void EncDescribe(Codec codec, EncodedPicture* pic) { EncDescribe(codec, pic->data.data(), pic->data.size(), pic); }

// The whole of a file, read in one go.
bool EncReadFile(const std::string& path, std::vector<uint8_t>* out) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return false;
    std::streamoff size = in.tellg();
    if (size < 0) return false;
    out->resize(static_cast<size_t>(size));
    in.seekg(0);
    if (size > 0 && !in.read(reinterpret_cast<char*>(out->data()), size)) return false;
    return true;
}

void EncQuietLibraryLogs() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

class LiveEncoder : public PictureSource {
public:
    ~LiveEncoder() override {
        av_packet_free(&pkt_);
        av_frame_free(&frame_);
        avcodec_free_context(&ctx_);
    }

    bool Open(const EncoderSettings& s, std::string* error) {
        EncQuietLibraryLogs();
        s_ = s;
        if (s.width <= 0 || s.height <= 0 || (s.width & 1) || (s.height & 1) || s.fps <= 0) {
            *error = "bad picture size or rate";
            return false;
        }
        const char* name = s.codec == Codec::H264 ? "libx264"
                           : s.codec == Codec::H265 ? "libx265" : "mjpeg";
        const AVCodec* codec = avcodec_find_encoder_by_name(name);
        if (!codec) {
            *error = std::string("encoder not available: ") + name;
            return false;
        }
        ctx_ = avcodec_alloc_context3(codec);
        frame_ = av_frame_alloc();
        pkt_ = av_packet_alloc();
        if (!ctx_ || !frame_ || !pkt_) {
            *error = "out of memory";
            return false;
        }
        ctx_->width = s.width;
        ctx_->height = s.height;
        ctx_->time_base = AVRational{1, s.fps};
        ctx_->framerate = AVRational{s.fps, 1};
        ctx_->pix_fmt = s.codec == Codec::Jpeg ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
        ctx_->max_b_frames = 0;
        ctx_->thread_count = 1;
        int gop = std::max(1, s.gop);
        ctx_->gop_size = gop;

        AVDictionary* opts = nullptr;
        if (s.codec == Codec::Jpeg) {
            ctx_->color_range = AVCOL_RANGE_JPEG;
            ctx_->flags |= AV_CODEC_FLAG_QSCALE;
            ctx_->global_quality = FF_QP2LAMBDA * JpegQscale();
        } else {
            std::string params = "keyint=" + std::to_string(gop) +
                                 ":min-keyint=" + std::to_string(gop) +
                                 ":scenecut=0:bframes=0:repeat-headers=1:annexb=1:ref=" +
                                 std::to_string(std::max(1, s.refFrames));
            bool hevc = s.codec == Codec::H265;
            if (hevc) {
                params += ":open-gop=0:frame-threads=1:pools=none:log-level=error:info=0";
                if (s.minQp > 0) params += ":qpmin=" + std::to_string(s.minQp);
                if (s.maxQp > 0) params += ":qpmax=" + std::to_string(s.maxQp);
            } else {
                params += ":threads=1:sliced-threads=0";
                if (s.minQp > 0) ctx_->qmin = s.minQp;
                if (s.maxQp > 0) ctx_->qmax = s.maxQp;
            }
            av_dict_set(&opts, "preset", "ultrafast", 0);
            av_dict_set(&opts, "tune", "zerolatency", 0);
            av_dict_set(&opts, "forced-idr", "1", 0);
            switch (s.rc) {
                case RateControl::Cbr:
                    ctx_->bit_rate = s.bitRate;
                    ctx_->rc_max_rate = s.bitRate;
                    ctx_->rc_buffer_size = static_cast<int>(s.bitRate);
                    break;
                case RateControl::Vbr:
                    // Quality-driven, capped at the maximum rate.
                    av_dict_set(&opts, "crf", hevc ? "28" : "23", 0);
                    ctx_->rc_max_rate = s.bitRate;
                    ctx_->rc_buffer_size = static_cast<int>(s.bitRate);
                    break;
                case RateControl::Avbr:
                    ctx_->bit_rate = s.bitRate;
                    ctx_->rc_max_rate = s.bitRate;
                    ctx_->rc_buffer_size = static_cast<int>(s.bitRate) * 2;
                    break;
                case RateControl::FixQp:
                    av_dict_set(&opts, "qp", std::to_string(std::max(1, s.fixQp)).c_str(), 0);
                    break;
            }
            av_dict_set(&opts, hevc ? "x265-params" : "x264-params", params.c_str(), 0);
        }
        int rc = avcodec_open2(ctx_, codec, &opts);
        av_dict_free(&opts);
        if (rc < 0) {
            char text[128];
            av_strerror(rc, text, sizeof(text));
            *error = std::string("cannot open ") + name + ": " + text;
            return false;
        }
        frame_->format = ctx_->pix_fmt;
        frame_->width = s.width;
        frame_->height = s.height;
        if (av_frame_get_buffer(frame_, 0) < 0) {
            *error = "out of memory";
            return false;
        }
        return true;
    }

    bool NeedsFrames() const override { return true; }

    bool Next(const uint8_t* nv12, bool forceIdr, EncodedPicture* out,
              std::string* error) override {
        if (av_frame_make_writable(frame_) < 0) {
            *error = "frame not writable";
            return false;
        }
        const int w = s_.width, h = s_.height;
        for (int y = 0; y < h; ++y) {
            std::memcpy(frame_->data[0] + y * frame_->linesize[0], nv12 + y * w, w);
        }
        const uint8_t* uv = nv12 + w * h;
        for (int y = 0; y < h / 2; ++y) {
            uint8_t* u = frame_->data[1] + y * frame_->linesize[1];
            uint8_t* v = frame_->data[2] + y * frame_->linesize[2];
            const uint8_t* src = uv + y * w;
            for (int x = 0; x < w / 2; ++x) {
                u[x] = src[2 * x];
                v[x] = src[2 * x + 1];
            }
        }
        frame_->pts = frameNo_++;
        frame_->pict_type = forceIdr ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        if (s_.codec == Codec::Jpeg) frame_->quality = ctx_->global_quality;
        int rc = avcodec_send_frame(ctx_, frame_);
        if (rc < 0) {
            *error = "encoder refused the frame";
            return false;
        }
        rc = avcodec_receive_packet(ctx_, pkt_);
        if (rc == AVERROR(EAGAIN)) {
            error->clear();
            return false;
        }
        if (rc < 0) {
            *error = "encoder failed";
            return false;
        }
        out->data.assign(pkt_->data, pkt_->data + pkt_->size);
        av_packet_unref(pkt_);
        EncDescribe(s_.codec, out);
        return true;
    }

private:
    // Quality factor 1..100 onto the JPEG quantiser scale 31..2.
    int JpegQscale() const {
        int q = std::clamp(s_.qfactor, 1, 100);
        return std::clamp(2 + (100 - q) * 29 / 99, 2, 31);
    }

    EncoderSettings s_;
    AVCodecContext* ctx_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* pkt_ = nullptr;
    int64_t frameNo_ = 0;
};

class ReplaySource : public PictureSource {
public:
    bool Open(Codec codec, const std::string& path, std::string* error) {
        codec_ = codec;
        if (!EncReadFile(path, &file_)) {
            *error = "cannot read " + path;
            return false;
        }
        aus_ = SplitAccessUnits(codec, file_.data(), file_.size());
        if (aus_.empty()) {
            *error = "no pictures in " + path;
            return false;
        }
        for (const auto& au : aus_) {
            // Each picture is looked at where it lies in the file.
            const uint8_t* at = file_.data() + au.first;
            EncodedPicture pic;
            EncDescribe(codec, at, au.second - au.first, &pic);
            keys_.push_back(pic.key);
            for (const EncodedNal& nal : pic.nals) {
                if (!IsParameterSet(codec, nal.type)) continue;
                bool known = false;
                for (const EncodedNal& have : paramNals_) known = known || have.type == nal.type;
                if (known) continue;
                EncodedNal copy = nal;
                copy.offset = static_cast<uint32_t>(paramSets_.size());
                paramSets_.insert(paramSets_.end(), at + nal.offset, at + nal.offset + nal.length);
                paramNals_.push_back(copy);
            }
        }
        if (std::find(keys_.begin(), keys_.end(), true) == keys_.end()) {
            *error = "no key picture in " + path;
            return false;
        }
        return true;
    }

    bool NeedsFrames() const override { return false; }

    bool Next(const uint8_t*, bool forceIdr, EncodedPicture* out, std::string*) override {
        if ((forceIdr || first_) && codec_ != Codec::Jpeg) {
            // Play on from the next key picture.
            while (!keys_[pos_]) pos_ = (pos_ + 1) % aus_.size();
        }
        first_ = false;
        const auto& au = aus_[pos_];
        pos_ = (pos_ + 1) % aus_.size();
        out->data.assign(file_.begin() + au.first, file_.begin() + au.second);
        EncDescribe(codec_, out);
        if (out->key && codec_ != Codec::Jpeg) {
            bool hasParams = false;
            for (const EncodedNal& nal : out->nals) hasParams = hasParams || IsParameterSet(codec_, nal.type);
            if (!hasParams && !paramSets_.empty()) {
                out->data.insert(out->data.begin(), paramSets_.begin(), paramSets_.end());
                EncDescribe(codec_, out);
            }
        }
        return true;
    }

private:
    Codec codec_ = Codec::H264;
    std::vector<uint8_t> file_;
    std::vector<std::pair<size_t, size_t>> aus_;
    std::vector<bool> keys_;
    std::vector<uint8_t> paramSets_;
    std::vector<EncodedNal> paramNals_;
    size_t pos_ = 0;
    bool first_ = true;
};

}  // namespace

std::unique_ptr<PictureSource> MakeLiveEncoder(const EncoderSettings& settings,
                                               std::string* error) {
    auto enc = std::make_unique<LiveEncoder>();
    if (!enc->Open(settings, error)) return nullptr;
    return enc;
}

std::unique_ptr<PictureSource> MakeReplaySource(Codec codec, const std::string& hostPath,
                                                std::string* error) {
    auto src = std::make_unique<ReplaySource>();
    if (!src->Open(codec, hostPath, error)) return nullptr;
    return src;
}

}  // namespace SimMi

// libx265 keeps a few small blocks per opened encoder until the process
// ends; they are the library's, not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }
