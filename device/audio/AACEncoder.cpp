#include "device/audio/AACEncoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#include <cstring>

#include "src/base/src/Log.h"

namespace Device {

namespace {

constexpr int kAacBitsPerChannel = 8000;
constexpr int kAacProfileLc = 1;  // ADTS profile: audio object type 2 minus 1

// Sampling-frequency index of the MPEG-4 table, or -1.
int AacRateIndex(int rate) {
    static const int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                 22050, 16000, 12000, 11025, 8000,  7350};
    for (int i = 0; i < static_cast<int>(sizeof kRates / sizeof kRates[0]); ++i) {
        if (kRates[i] == rate) return i;
    }
    return -1;
}

uint32_t AacRingSize(int rate) {
    const uint64_t want = uint64_t{AACEncoder::kRingBytesAt8k} * static_cast<uint64_t>(rate) / 8000;
    uint32_t size = AACEncoder::kRingBytesAt8k;
    while (size < want) size <<= 1;
    return size;
}

}  // namespace

AACEncoder::AACEncoder() = default;

AACEncoder::~AACEncoder() { Close(); }

void AACEncoder::Close() {
    avcodec_free_context(&m_context);
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
    m_ring.reset();
    m_input.clear();
    m_output.clear();
    m_inputSamples = m_inputBytes = m_outputSize = m_channels = 0;
}

bool AACEncoder::init(int sampleRate, int channels, int bits) {
    Close();
    if (bits != 16) return false;
    const int index = AacRateIndex(sampleRate);
    if (index < 0 || channels < 1 || channels > 2) {
        BASE_LOG(8, "aac encoder: rate %d channels %d refused\n", sampleRate, channels);
        return false;
    }
    // The encoder's own chatter (quantiser statistics at close) is not
    // the product's log; its errors still reach standard error.
    if (av_log_get_level() > AV_LOG_ERROR) av_log_set_level(AV_LOG_ERROR);
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    m_context = codec ? avcodec_alloc_context3(codec) : nullptr;
    m_frame = av_frame_alloc();
    m_packet = av_packet_alloc();
    if (!m_context || !m_frame || !m_packet) {
        BASE_LOG(8, "aac encoder open err \n");
        Close();
        return false;
    }
    m_context->sample_fmt = AV_SAMPLE_FMT_FLTP;
    m_context->sample_rate = sampleRate;
    av_channel_layout_default(&m_context->ch_layout, channels);
    m_context->bit_rate = int64_t{kAacBitsPerChannel} * channels;
    m_context->profile = FF_PROFILE_AAC_LOW;
    m_context->time_base = AVRational{1, sampleRate};
    AVDictionary* options = nullptr;
    av_dict_set(&options, "aac_tns", "0", 0);
    av_dict_set(&options, "aac_ms", "0", 0);
    int rc = avcodec_open2(m_context, codec, &options);
    av_dict_free(&options);
    if (rc < 0) {
        BASE_LOG(8, "aac encoder open err %d\n", rc);
        Close();
        return false;
    }
    m_frame->format = AV_SAMPLE_FMT_FLTP;
    m_frame->nb_samples = m_context->frame_size;
    m_frame->sample_rate = sampleRate;
    av_channel_layout_copy(&m_frame->ch_layout, &m_context->ch_layout);
    if (av_frame_get_buffer(m_frame, 0) < 0) {
        BASE_LOG(8, "Configuration err \n");
        Close();
        return false;
    }
    m_channels = channels;
    m_rateIndex = index;
    m_nextPts = 0;
    m_inputSamples = m_context->frame_size * channels;
    m_inputBytes = m_inputSamples * 16 / 8;
    m_outputSize = kMaxFrameBytesPerChannel * channels + kHeaderBytes;
    m_output.assign(static_cast<size_t>(m_outputSize), 0);
    m_input.assign(static_cast<size_t>(m_inputBytes), 0);
    BASE_LOG(3, "_ulInputSamples %d _ulMaxOutputBytes %d _ulMaxInputBytes %d\n", m_inputSamples, m_outputSize,
             m_inputBytes);
    m_ring = PcmRingBuffer::Create(AacRingSize(sampleRate));
    return true;
}

int AACEncoder::putData(const uint8_t* data, int length) {
    if (!m_ring || !data || length <= 0) return 0;
    return static_cast<int>(m_ring->Put(data, static_cast<uint32_t>(length)));
}

int AACEncoder::Buffered() const { return m_ring ? static_cast<int>(m_ring->Used()) : 0; }

int AACEncoder::getData(uint8_t** out) {
    if (!m_ring || !m_context || !out) return 0;
    if (m_ring->Used() < static_cast<uint32_t>(m_inputBytes)) return 0;
    m_ring->Get(m_input.data(), static_cast<uint32_t>(m_inputBytes));
    if (av_frame_make_writable(m_frame) < 0) return 0;
    const int frameSamples = m_context->frame_size;
    for (int ch = 0; ch < m_channels; ++ch) {
        auto* plane = reinterpret_cast<float*>(m_frame->extended_data[ch]);
        for (int i = 0; i < frameSamples; ++i) {
            const size_t at = 2 * (static_cast<size_t>(i) * m_channels + ch);
            const int16_t s = static_cast<int16_t>(m_input[at] | (m_input[at + 1] << 8));
            plane[i] = static_cast<float>(s) / 32768.0f;
        }
    }
    m_frame->pts = m_nextPts;
    m_nextPts += frameSamples;
    int rc = avcodec_send_frame(m_context, m_frame);
    if (rc < 0) {
        BASE_LOG(8, "aac encode err %d\n", rc);
        return 0;
    }
    rc = avcodec_receive_packet(m_context, m_packet);
    if (rc == AVERROR(EAGAIN)) return 0;  // still priming
    if (rc < 0) {
        BASE_LOG(8, "aac encode err %d\n", rc);
        return 0;
    }
    const int payload = m_packet->size;
    int length = 0;
    if (payload > 0 && payload + kHeaderBytes <= m_outputSize) {
        WriteHeader(m_output.data(), payload);
        std::memcpy(m_output.data() + kHeaderBytes, m_packet->data, static_cast<size_t>(payload));
        length = payload + kHeaderBytes;
        *out = m_output.data();
    } else {
        BASE_LOG(8, "aac frame of %d bytes dropped\n", payload);
    }
    av_packet_unref(m_packet);
    return length;
}

void AACEncoder::WriteHeader(uint8_t* out, int payload) const {
    const unsigned length = static_cast<unsigned>(payload + kHeaderBytes);
    const unsigned channels = static_cast<unsigned>(m_channels);
    out[0] = 0xFF;
    out[1] = 0xF1;  // sync, MPEG-4, layer 0, no CRC
    out[2] = static_cast<uint8_t>((kAacProfileLc << 6) | (m_rateIndex << 2) | (channels >> 2));
    out[3] = static_cast<uint8_t>(((channels & 3) << 6) | (length >> 11));
    out[4] = static_cast<uint8_t>((length >> 3) & 0xFF);
    out[5] = static_cast<uint8_t>(((length & 7) << 5) | 0x1F);  // buffer fullness 0x7FF: variable rate
    out[6] = 0xFC;  // one raw data block
}

}  // namespace Device
