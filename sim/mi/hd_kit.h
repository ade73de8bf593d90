// The people-detection kit: a neural network that finds persons in a packed
// RGB picture. The chip's kit is a platform outside the product; this is the
// host build's stand-in. It finds the figures the simulated scene draws in
// the person colour (sim_controls.h), whatever the product did to the
// pixels on their way here, so conversion, crop and stride show in its
// answers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What Init_Network builds a network for.
typedef struct HdNetworkConfig_s {
    int32_t width;
    int32_t height;
    float prob_thresh;     // a figure scoring below it is not reported
    float nms_thresh;      // overlap above which boxes merge
    int32_t num_threads;
    int32_t max_detection; // at most this many boxes
} HdNetworkConfig_t;

// A network handle is an opaque pointer; its third machine word points at
// the result array: per person four int16 (left, top, right, bottom),
// right and bottom exclusive, in the picture's coordinates.
typedef void* HdNetwork;

// Creates a network into *slot (0, or -1 with *slot null on bad settings).
int32_t Init_Network(HdNetwork* slot, const HdNetworkConfig_t* config);
// Frees the network of *slot and clears it; an empty slot is allowed.
int32_t Release_Network(HdNetwork* slot);
// Runs the network on a packed RGB picture of width x height (rows of
// width x channels bytes); 0, or -1 for a bad handle, picture or size.
int32_t Forward_Network(HdNetwork network, const uint8_t* rgb, int32_t height, int32_t width, int32_t channels);
// The persons of the last run: their number in the low 16 bits (the high
// bits carry the kit's own candidate count); the boxes in the result array.
int32_t Get_Detection(HdNetwork network, int32_t height, int32_t width);

namespace SimMi {

// The kit's messages since the process started (set-up and release, with
// their settings), oldest first; the kit also writes them to stderr.
std::vector<std::string> PeopleKitMessages();
// How many times the network has run in this process.
int PeopleKitForwardCalls();

}  // namespace SimMi
