// The build tree's one set of media fixtures (clips, access-unit indexes,
// audio, a picture), made by tests/support/media_fixtures.py on first use;
// that file lists the names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace TestSupport {

// Host path of a fixture, made first when missing; empty when it cannot be
// made (the maker says why on standard error).
std::string MediaFixture(const std::string& name);

// The bytes of a fixture; empty when it cannot be made.
std::string MediaFixtureData(const std::string& name);

// One access unit of a clip, as its index lists it.
struct MediaUnit {
    uint64_t offset;
    uint32_t size;
    bool key;
    int64_t timeMs;  // from the clip's start, by its frame rate
};

// The units of an index fixture ("h264_640x360.h264.index"); empty when it
// cannot be made.
std::vector<MediaUnit> MediaIndex(const std::string& name);

}  // namespace TestSupport
