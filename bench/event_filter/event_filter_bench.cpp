// The core event filter's cost per event: 1, 4 and 8 producer threads send
// start and stop pairs through Filter into a recording cloud session that does
// nothing, beside the same producers calling that session directly. The
// filter forwards with its mutex held, so contention shows here first. No
// card is present, which the filter notes with an error line per start:
// the core log keeps errors out (its level test is all such a line costs),
// or millions of lines would fill the run's output.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bases/common/sdk_log.h"
#include "bench/support/figure.h"
#include "cloudstream/include/brook_stream.h"
#include "private/mainprocess/cloud/CloudSessionFace.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/detection/EventSchedule.h"
#include "private/mainprocess/event/InternalEventFilter.h"
#include "tests/support/recording_cloud_session/recording_cloud_session.h"

namespace {

// The schedule process answers at once here.
int FilterBenchFindTriggerMode(int, int*) { return 0; }
void FilterBenchEventTag(int, int) {}

// Seconds for `threads` producers each sending `events` events.
template <class Send>
double FilterBenchRun(int threads, int events, Send send) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> producers;
    for (int t = 0; t < threads; ++t) {
        producers.emplace_back([&, t] {
            const int type = 10 + t;  // a type of its own, no settings read
            ready.fetch_add(1);
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < events; ++i) send(1700000000000LL + i, type, i & 1);
        });
    }
    while (ready.load() < threads) std::this_thread::yield();
    const double t0 = BenchSupport::Now();
    go.store(true);
    for (auto& p : producers) p.join();
    return BenchSupport::Now() - t0;
}

}  // namespace

int main(int argc, char** argv) {
    CDeviceInfo deviceInfo;
    int events = 200000;
    int passes = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--events") == 0) events = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--passes") == 0) passes = std::atoi(argv[i + 1]);
    }
    if (events < 2 || passes < 1) {
        std::fprintf(stderr, "usage: event_filter_bench [--events N] [--passes N]\n");
        return 2;
    }
    sdk_log_set_level(9);
    // No combine define: every event goes straight through the merge-free path.
    const int noDefine = 0;
    info_set_device_product_define(&noDefine, 1);
    info_set_device_features(&noDefine, 1);
    // An empty receiver: the bench measures the filter, not a recording.
    TestSupport::CRecordingCloudSession cloud;
    cloud.IgnoreEvents(true);
    CEventSchedule::Links schedule;
    schedule.findTriggerMode = FilterBenchFindTriggerMode;
    schedule.eventTag = FilterBenchEventTag;
    CEventSchedule eventSchedule(schedule);
    InternalEventFilter::Links links;
    links.schedule = eventSchedule.Answers();
    InternalEventFilter filter(links);
    const auto face = std::make_shared<const CloudSessionFace>(cloud.Face());
    filter.Start(face);
    auto viaFilter = [&](int64_t time, int type, int action) {
        filter.Filter(time, type, action, 0, nullptr);
    };
    auto direct = [&face](int64_t time, int type, int action) {
        face->set_event(type, action, time, 0, 0, 0, nullptr, 0, nullptr);
    };
    for (int threads : {1, 4, 8}) {
        double ours = 1e30, reference = 1e30;
        for (int pass = 0; pass < passes; ++pass) {
            ours = std::min(ours, FilterBenchRun(threads, events, viaFilter));
            reference = std::min(reference, FilterBenchRun(threads, events, direct));
        }
        const double total = static_cast<double>(threads) * events;
        const double oursNs = ours * 1e9 / total, referenceNs = reference * 1e9 / total;
        std::printf("event_filter: %d producer(s), %d events each, best of %d: filter %.1f ns/event, "
                    "direct %.1f ns/event (filter/direct %.2f)\n",
                    threads, events, passes, oursNs, referenceNs, oursNs / referenceNs);
        BenchSupport::PrintFigure("core event filter, " + std::to_string(threads) + " producer(s)",
                                  "ns/event", BenchSupport::Better::kLower, oursNs,
                                  "direct cloud-session call", referenceNs);
    }
    filter.Stop();
    return 0;
}
