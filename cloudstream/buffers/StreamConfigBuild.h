// The stream configurations a session takes from its frames: the video
// parameter sets of a key frame (H.264 SPS and PPS, H.265 VPS, SPS and PPS,
// each with its start code, in stream order) and the audio configuration
// bytes of an audio frame.
#pragma once

#include <cstdint>

#include "cloudstream/config/StreamConfig.h"
#include "bases/common/media_frame.h"

// Parameter sets are kept within this many bytes, leaving room behind them
// for the 16 bytes of the fisheye circle.
enum { kStreamParamSetsMax = kStreamConfigBytes - 16 };

// Clears out, then fills it from the key frame's record; 1 for H.264 and
// H.265 frames, 0 for other codecs (nothing but the size and tag set).
int BuildVideoConfig(const MediaFrameHeader& frame, StreamVideoConfig* out);
// The AAC configuration bytes for the frame's sampling rate and channels,
// with channels, frequency index, bits per sample and the codec tag; 1.
int BuildAudioConfig(const MediaFrameHeader& frame, StreamAudioConfig* out);
// The parameter sets of an Annex B payload into out (its length too); 1.
// Whole units only: the first unit that does not fit ends the copy.
int ExtractH264ParamSets(const uint8_t* data, int length, StreamVideoConfig* out);
int ExtractH265ParamSets(const uint8_t* data, int length, StreamVideoConfig* out);
