#include "tests/support/cc_api_double/cc_api_double.h"

#include <utility>

#include "sdk/api/media_frame.h"

namespace TestSupport {

CCcApiDouble& CCcApiDouble::Instance() {
    static CCcApiDouble instance;
    return instance;
}

std::vector<SentFrame> CCcApiDouble::Frames() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames;
}

std::vector<Thumbnail> CCcApiDouble::Thumbnails() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_thumbnails;
}

void CCcApiDouble::ScriptResults(const std::string& fn, const std::vector<int>& results) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scripts[fn].assign(results.begin(), results.end());
}

void CCcApiDouble::Reset() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_frames.clear();
    m_thumbnails.clear();
    m_scripts.clear();
}

int CCcApiDouble::Next(const std::string& fn) {
    auto script = m_scripts.find(fn);
    if (script == m_scripts.end() || script->second.empty()) return 0;
    const int result = script->second.front();
    script->second.pop_front();
    return result;
}

int CCcApiDouble::RecordFrame(SentFrame frame) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_frames.push_back(std::move(frame));
    return Next("cc_api_send_frame");
}

int CCcApiDouble::RecordThumbnail(Thumbnail thumbnail) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_thumbnails.push_back(std::move(thumbnail));
    return Next("cc_api_set_thumbnail");
}

}  // namespace TestSupport

using TestSupport::CCcApiDouble;

int cc_api_send_frame(const cc_media_frame* frame, int mode) {
    if (!frame) return -1;
    TestSupport::SentFrame sent{*frame, mode, {}, {}};
    if (mode == 1 && frame->data) {
        const auto* list = static_cast<const MediaFramePieces*>(frame->data);
        sent.pieceLengths.assign(list->lengths, list->lengths + list->count);
    } else if (frame->data) {
        sent.payload.assign(static_cast<const char*>(frame->data), frame->length);
    }
    return CCcApiDouble::Instance().RecordFrame(std::move(sent));
}

int cc_api_set_thumbnail(int channel, const void* jpeg, int length) {
    TestSupport::Thumbnail thumbnail{channel, {}, jpeg == nullptr};
    if (jpeg && length > 0) thumbnail.jpeg.assign(static_cast<const char*>(jpeg), static_cast<size_t>(length));
    return CCcApiDouble::Instance().RecordThumbnail(std::move(thumbnail));
}
