#include "tests/support/media_fixtures.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "tests/support/peer_command.h"
#include "tests/support/test_board.h"

namespace TestSupport {

std::string MediaFixture(const std::string& name) {
    const std::string directory = BuildDir() + "/test-media";
    // Run every time: the maker also remakes a fixture whose recipe changed.
    PeerResult made = RunPeer({"/usr/bin/python3", "-B", SourceDir() + "/tests/support/media_fixtures.py",
                               "--dir", directory, name});
    if (made.status != 0) {
        std::fprintf(stderr, "media fixture %s: %s\n", name.c_str(), made.output.c_str());
        return "";
    }
    return directory + "/" + name;
}

std::string MediaFixtureData(const std::string& name) {
    std::string path = MediaFixture(name);
    if (path.empty()) return "";
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<MediaUnit> MediaIndex(const std::string& name) {
    std::vector<MediaUnit> units;
    std::istringstream lines(MediaFixtureData(name));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        MediaUnit unit{};
        int key = 0;
        if (words >> unit.offset >> unit.size >> key >> unit.timeMs) {
            unit.key = key != 0;
            units.push_back(unit);
        }
    }
    return units;
}

}  // namespace TestSupport
