// The entry points of the host's codec libraries that the simulated chip's
// encoders and the AAC encoder call, each opening its library on the first
// call. The libraries with everything they pull in (some hundred shared
// objects on a desktop distribution) are then loaded only by a program that
// encodes, and not by every start of one that never does (an unpack, a
// version query, a probe).
//
// A library that cannot be opened is said once on standard error; its
// functions then fail as the library itself would: null objects, negative
// error codes. The library's own calls between its functions may pass
// through these (a program that also links it), which only costs a jump.
#include <cerrno>
#include <cstdio>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/macros.h>
#include <libavutil/version.h>
#include <libswscale/swscale.h>
#include <libswscale/version.h>
}

#include "src/cg/board/hostlibs/host_library.h"

namespace {

enum CodecLibId { kAvCodec, kAvUtil, kSwScale };

// Opened by the names the build linked against: the headers' major versions.
void* CodecLibHandle(CodecLibId lib) {
    static void* const codec = HostLibs::Open("libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR));
    static void* const util = HostLibs::Open("libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR));
    static void* const scale = HostLibs::Open("libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR));
    return lib == kAvCodec ? codec : lib == kAvUtil ? util : scale;
}

}  // namespace

extern "C" {

// --- libavutil ---------------------------------------------------------------

int av_dict_set(AVDictionary** pm, const char* key, const char* value, int flags) {
    HOSTLIBS_FN(CodecLibHandle(kAvUtil), av_dict_set);
    return fn ? fn(pm, key, value, flags) : AVERROR(ENOSYS);
}

void av_dict_free(AVDictionary** m) {
    HOSTLIBS_FN(CodecLibHandle(kAvUtil), av_dict_free);
    if (fn) fn(m);
}

AVFrame* av_frame_alloc(void) {
    HOSTLIBS_FN(CodecLibHandle(kAvUtil), av_frame_alloc);
    return fn ? fn() : nullptr;
}

void av_frame_free(AVFrame** frame) {
    HOSTLIBS_FN(CodecLibHandle(kAvUtil), av_frame_free);
    if (fn) fn(frame);
}

int av_frame_get_buffer(AVFrame* frame, int align) {
    HOSTLIBS_FN(CodecLibHandle(kAvUtil), av_frame_get_buffer);
    return fn ? fn(frame, align) : AVERROR(ENOSYS);
}

int av_frame_make_writable(AVFrame* frame) {
    HOSTLIBS_FN(CodecLibHandle(kAvUtil), av_frame_make_writable);
    return fn ? fn(frame) : AVERROR(ENOSYS);
}

void av_log_set_level(int level) {
    HOSTLIBS_FN(CodecLibHandle(kAvUtil), av_log_set_level);
    if (fn) fn(level);
}

int av_log_get_level(void) {
    HOSTLIBS_FN(CodecLibHandle(kAvUtil), av_log_get_level);
    return fn ? fn() : AV_LOG_QUIET;
}

int av_strerror(int errnum, char* errbuf, size_t errbuf_size) {
    HOSTLIBS_FN(CodecLibHandle(kAvUtil), av_strerror);
    if (fn) return fn(errnum, errbuf, errbuf_size);
    if (errbuf && errbuf_size > 0) std::snprintf(errbuf, errbuf_size, "error %d", errnum);
    return -1;
}

void av_channel_layout_default(AVChannelLayout* ch_layout, int nb_channels) {
    HOSTLIBS_FN(CodecLibHandle(kAvUtil), av_channel_layout_default);
    if (fn) fn(ch_layout, nb_channels);
}

int av_channel_layout_copy(AVChannelLayout* dst, const AVChannelLayout* src) {
    HOSTLIBS_FN(CodecLibHandle(kAvUtil), av_channel_layout_copy);
    return fn ? fn(dst, src) : AVERROR(ENOSYS);
}

// --- libavcodec --------------------------------------------------------------

const AVCodec* avcodec_find_encoder_by_name(const char* name) {
    HOSTLIBS_FN(CodecLibHandle(kAvCodec), avcodec_find_encoder_by_name);
    return fn ? fn(name) : nullptr;
}

const AVCodec* avcodec_find_decoder(enum AVCodecID id) {
    HOSTLIBS_FN(CodecLibHandle(kAvCodec), avcodec_find_decoder);
    return fn ? fn(id) : nullptr;
}

AVCodecContext* avcodec_alloc_context3(const AVCodec* codec) {
    HOSTLIBS_FN(CodecLibHandle(kAvCodec), avcodec_alloc_context3);
    return fn ? fn(codec) : nullptr;
}

void avcodec_free_context(AVCodecContext** avctx) {
    HOSTLIBS_FN(CodecLibHandle(kAvCodec), avcodec_free_context);
    if (fn) fn(avctx);
}

int avcodec_open2(AVCodecContext* avctx, const AVCodec* codec, AVDictionary** options) {
    HOSTLIBS_FN(CodecLibHandle(kAvCodec), avcodec_open2);
    return fn ? fn(avctx, codec, options) : AVERROR(ENOSYS);
}

int avcodec_send_packet(AVCodecContext* avctx, const AVPacket* avpkt) {
    HOSTLIBS_FN(CodecLibHandle(kAvCodec), avcodec_send_packet);
    return fn ? fn(avctx, avpkt) : AVERROR(ENOSYS);
}

int avcodec_receive_frame(AVCodecContext* avctx, AVFrame* frame) {
    HOSTLIBS_FN(CodecLibHandle(kAvCodec), avcodec_receive_frame);
    return fn ? fn(avctx, frame) : AVERROR(ENOSYS);
}

int avcodec_send_frame(AVCodecContext* avctx, const AVFrame* frame) {
    HOSTLIBS_FN(CodecLibHandle(kAvCodec), avcodec_send_frame);
    return fn ? fn(avctx, frame) : AVERROR(ENOSYS);
}

int avcodec_receive_packet(AVCodecContext* avctx, AVPacket* avpkt) {
    HOSTLIBS_FN(CodecLibHandle(kAvCodec), avcodec_receive_packet);
    return fn ? fn(avctx, avpkt) : AVERROR(ENOSYS);
}

AVPacket* av_packet_alloc(void) {
    HOSTLIBS_FN(CodecLibHandle(kAvCodec), av_packet_alloc);
    return fn ? fn() : nullptr;
}

void av_packet_free(AVPacket** pkt) {
    HOSTLIBS_FN(CodecLibHandle(kAvCodec), av_packet_free);
    if (fn) fn(pkt);
}

void av_packet_unref(AVPacket* pkt) {
    HOSTLIBS_FN(CodecLibHandle(kAvCodec), av_packet_unref);
    if (fn) fn(pkt);
}

int av_new_packet(AVPacket* pkt, int size) {
    HOSTLIBS_FN(CodecLibHandle(kAvCodec), av_new_packet);
    return fn ? fn(pkt, size) : AVERROR(ENOSYS);
}

// --- libswscale --------------------------------------------------------------

struct SwsContext* sws_getContext(int srcW, int srcH, enum AVPixelFormat srcFormat, int dstW, int dstH,
                                  enum AVPixelFormat dstFormat, int flags, SwsFilter* srcFilter,
                                  SwsFilter* dstFilter, const double* param) {
    HOSTLIBS_FN(CodecLibHandle(kSwScale), sws_getContext);
    return fn ? fn(srcW, srcH, srcFormat, dstW, dstH, dstFormat, flags, srcFilter, dstFilter, param)
              : nullptr;
}

int sws_scale(struct SwsContext* c, const uint8_t* const srcSlice[], const int srcStride[], int srcSliceY,
              int srcSliceH, uint8_t* const dst[], const int dstStride[]) {
    HOSTLIBS_FN(CodecLibHandle(kSwScale), sws_scale);
    return fn ? fn(c, srcSlice, srcStride, srcSliceY, srcSliceH, dst, dstStride) : AVERROR(ENOSYS);
}

void sws_freeContext(struct SwsContext* swsContext) {
    HOSTLIBS_FN(CodecLibHandle(kSwScale), sws_freeContext);
    if (fn) fn(swsContext);
}

}  // extern "C"
