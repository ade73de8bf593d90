// One offline pass of the local-network watchdog per input line "pass", with
// the product's gateway and ping links in the namespace it runs in; the
// card is mounted and the exception and DHCP links only recorded. The pings
// wait on a manual clock that runs five times as fast as the real one.
// Answers one JSON line per pass:
//   {"offline_since": MS, "exceptions": N, "restarts": N}
#include <cstdio>
#include <iostream>
#include <string>

#include "src/adaptor/LocalNetCheck.h"
#include "src/base/src/Log.h"
#include "src/cg/board/clock.h"
#include "tests/support/clock_pumped.h"

int main() {
    Board::Clock::ManualScope clock;
    // The watchdog's lines on the console, between the answers.
    Base::LogSetFileOutput(false);
    Base::LogSetLevel(0);
    int exceptions = 0;
    int restarts = 0;
    const Adaptor::CLocalNetCheck::Links real = Adaptor::CLocalNetCheck::RealLinks();
    Adaptor::CLocalNetCheck::Links links;
    links.enabled = [] { return true; };
    links.connectionState = [] { return 0; };
    links.gateway = real.gateway;
    links.ping = real.ping;
    links.cardState = [] { return 3; };
    links.writeException = [&exceptions](const char*) { ++exceptions; };
    links.restartDhcp = [&restarts] {
        ++restarts;
        return true;
    };
    Adaptor::CLocalNetCheck check(links);
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line != "pass") {
            std::printf("{\"error\": \"unknown command\"}\n");
            std::fflush(stdout);
            continue;
        }
        TestSupport::ClockPumped(
            [&check] {
                check.Pass();
                return 0;
            },
            5000, 1000);
        std::printf("{\"offline_since\": %lld, \"exceptions\": %d, \"restarts\": %d}\n",
                    static_cast<long long>(check.OfflineSinceMs()), exceptions, restarts);
        std::fflush(stdout);
    }
    return 0;
}
