#include "cloudstream/buffers/StreamGopInfo.h"

#include <cstring>

#include "bases/common/sdk_log.h"
#include "cloudstream/relay/StreamHelpers.h"
#include "cloudstream/config/StreamLimits.h"

namespace {

bool GopTimeValid(int64_t time) { return time > kStreamFirstValidWallMs; }

constexpr size_t kGopListKeep = 6;
constexpr int64_t kGopListSpanMs = 20000;

}  // namespace

StreamGopInfo::StreamGopInfo(StaticTagManager* engine)
    : m_ownEngine(engine ? nullptr : new StaticTagManager), m_engine(engine ? engine : m_ownEngine.get()) {}

// The newest record of that key time: a GOP first recorded as it began may
// be recorded again once it is judged static.
int StreamGopInfo::Find(int64_t keyTime) const {
    if (keyTime <= 0) return -1;  // unused slots
    for (int n = 1; n <= kGopRecords; ++n) {
        const int i = (m_next - n + kGopRecords) % kGopRecords;
        if (m_ring[i].keyTime == keyTime) return i;
    }
    return -1;
}

void StreamGopInfo::Record(const KeyFrame& key, int span, bool isStatic, int tag) {
    StreamGopRecord& r = m_ring[m_next];
    r.keyTime = key.time;
    r.keyStart = key.start;
    r.span = span;
    r.isStatic = isStatic ? 1 : 0;
    r.tag = tag;
    m_next = (m_next + 1) % kGopRecords;
    m_lastKeyTime = key.time;
}

int StreamGopInfo::UpdateStaticParam(const StreamFrameDesc& desc, int64_t cameraTime) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (desc.isKey) {
        m_previous = m_current;
        m_current = KeyFrame();
        m_current.time = cameraTime;
        m_current.start = desc.startTime;
        m_gopEvaluated = false;
    }
    StaticVideoState state{};
    m_engine->GetVideoStatic(&state);
    int result = 0;
    if (state.isStatic != m_lastEngineStatic) {
        result = state.isStatic ? kGopStaticBecame : kGopStaticEnded;
        m_lastEngineStatic = state.isStatic;
    }
    if (!m_gopEvaluated) {
        bool decided = true;
        if (!state.isStatic || !m_prevGopEvaluated) {
            if (!m_previous.recorded && GopTimeValid(m_previous.time)) {
                Record(m_previous, 0, false, state.tag);
                m_previous.recorded = true;
            }
        } else if (state.lastStaticTime < m_current.time) {
            decided = false;  // the engine has not seen this GOP's end yet
        } else {
            Record(m_previous, static_cast<int>(m_current.start - m_previous.start), true,
                   state.tag);
            m_previous.recorded = true;
        }
        if (decided) m_gopEvaluated = m_prevGopEvaluated = true;
    }
    if (!m_current.recorded && !desc.isKey && !state.isStatic && GopTimeValid(m_current.time)) {
        Record(m_current, 0, false, state.tag);
        m_current.recorded = true;
    }
    return result;
}

bool StreamGopInfo::FindRecord(int64_t keyTime, StreamGopRecord* out) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    int i = Find(keyTime);
    if (i < 0) return false;
    if (out) *out = m_ring[i];
    return true;
}

int StreamGopInfo::UpdateSendedStaticParam(int64_t keyTime, StaticSendRecord* sender) {
    if (keyTime <= 0) {
        if (sender) std::memset(sender, 0, sizeof *sender);
        return 0;
    }
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const int i = Find(keyTime);
    if (i < 0) {
        if (sender) std::memset(sender, 0, sizeof *sender);
        SDK_LOG(2, "%x: cannot search static info of %lld!\n",
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)),
                static_cast<long long>(keyTime));
        return 0;
    }
    const StreamGopRecord& r = m_ring[i];
    if (sender && (sender->isStatic != r.isStatic || sender->tag != r.tag)) {
        sender->isStatic = r.isStatic;
        sender->tag = r.tag;
        sender->lastTime = 0;
    }
    return r.span;
}

bool StreamGopInfo::CheckStaticSpan(StaticSendRecord* sender, int64_t frameTime, int span) {
    if (!sender || !sender->isStatic) return false;
    if (sender->lastTime != 0 && frameTime <= sender->lastTime + span &&
        frameTime >= sender->lastTime - kStaticSpanSlackMs) {
        return true;
    }
    sender->lastTime = frameTime;
    return false;
}

int64_t StreamGopInfo::GetLastStaticTime() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_lastKeyTime;
}

int StreamGopInfo::IsStatic() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_lastEngineStatic;
}

void StreamGopInfo::ResetConnectionState() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_prevTagTime = m_tagTime = 0;
    m_tagSent = false;
    m_taggedStatic = 0;
    m_pendingStatic = 0;
}

void StreamGopInfo::ResetGopState() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_gopEvaluated = m_prevGopEvaluated = false;
    m_previous = KeyFrame();
    m_current = KeyFrame();
}

void StreamGopInfo::SetStaticTagTime(int64_t time) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (time == m_tagTime) return;
    m_prevTagTime = m_tagTime;
    m_tagTime = time;
    m_tagSent = false;
}

bool StreamGopInfo::TakeStaticTagRecord(StreamGopRecord* out) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (m_tagSent || m_prevTagTime <= 0) return false;
    const int i = Find(m_prevTagTime);
    if (i < 0 || m_ring[i].isStatic == m_taggedStatic) return false;
    if (out) *out = m_ring[i];
    m_pendingStatic = m_ring[i].isStatic;
    return true;
}

void StreamGopInfo::MarkStaticTagSent() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_tagSent = true;
    m_taggedStatic = m_pendingStatic;
}

void StreamGopInfo::SetStaticStatus(int state) { m_engine->SetStaticStatus(state); }

void StreamGopInfo::SetOnoff(bool on) { m_engine->SetOnoff(on); }

void GopList::AddKeyTime(int64_t time) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_times.push_back(time);
    if (m_times.size() >= kGopListKeep && m_times.back() - m_times.front() > kGopListSpanMs) {
        m_times.erase(m_times.begin());
    }
}

int64_t GopList::FindKeyTimeBefore(int64_t time, int64_t distance) {
    std::lock_guard<std::mutex> lock(m_lock);
    const int64_t limit = time - distance;
    for (auto it = m_times.rbegin(); it != m_times.rend(); ++it) {
        if (*it <= limit) return *it;
    }
    return time;
}

size_t GopList::Count() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_times.size();
}
