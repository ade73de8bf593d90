// Cost of one setting write to the device profile: xml_config_set_item
// (the change, the document printed and the file replaced and synced)
// beside a plain TiXmlDocument::SaveFile of the same document, in one run
// on the same disk, as a ratio. The core writes up to 80 default items one
// after the other when the server grants capabilities.
//
//   profile_bench [--saves N] [--passes N]
#include <tinyxml.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/support/figure.h"
#include "private/mainprocess/store/xml_config.h"
#include "tests/support/test_board.h"

namespace {

constexpr char kBenchProfile[] = "/etc/conf/config.xml";
constexpr char kBenchReference[] = "/etc/conf/reference.xml";

double BenchOurs(XmlConfigHandle* h, int saves) {
    SettingItem item = SettingItemOf(kSettingInt, 11, "motionSensitivity");
    const double start = BenchSupport::Now();
    for (int i = 0; i < saves; ++i) {
        item.value.number = i;
        if (xml_config_set_item(h, &item) != 0) return -1;
    }
    return (BenchSupport::Now() - start) * 1e6 / saves;
}

double BenchReference(TiXmlDocument& doc, const std::string& path, int saves) {
    const double start = BenchSupport::Now();
    for (int i = 0; i < saves; ++i) {
        if (!doc.SaveFile(path.c_str())) return -1;
    }
    return (BenchSupport::Now() - start) * 1e6 / saves;
}

}  // namespace

int main(int argc, char** argv) {
    int saves = 200;
    int passes = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--saves") == 0) saves = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--passes") == 0) passes = std::atoi(argv[i + 1]);
    }
    if (saves < 1 || passes < 1) {
        std::fprintf(stderr, "usage: profile_bench [--saves N] [--passes N]\n");
        return 2;
    }
    // A board of its own: the profile never lands in the host's /etc.
    TestSupport::MakeFreshBoard(".");
    XmlConfigHandle* h = nullptr;
    if (xml_config_init(kBenchProfile, &h, nullptr) != 0) {
        std::fprintf(stderr, "profile: the default profile could not be written\n");
        return 1;
    }
    TiXmlDocument doc;
    if (!doc.LoadFile(TestSupport::BoardFile(kBenchProfile).c_str())) {
        std::fprintf(stderr, "profile: the saved profile does not load\n");
        return 1;
    }
    const std::string reference = TestSupport::BoardFile(kBenchReference);
    double ours = 1e30, plain = 1e30;
    for (int pass = 0; pass < passes; ++pass) {
        const double o = BenchOurs(h, saves);
        const double r = BenchReference(doc, reference, saves);
        if (o < 0 || r < 0) {
            std::fprintf(stderr, "profile: a save failed\n");
            return 1;
        }
        ours = std::min(ours, o);
        plain = std::min(plain, r);
    }
    xml_config_uninit(h);
    std::printf("profile: %d saves of the default profile, best of %d passes\n", saves, passes);
    std::printf("  set item and replace %.1f us, TiXmlDocument::SaveFile %.1f us (ours/plain %.2f)\n", ours,
                plain, ours / plain);
    BenchSupport::PrintFigure("profile item write with save", "us/save", BenchSupport::Better::kLower, ours,
                              "TiXmlDocument::SaveFile in place", plain);
    return 0;
}
