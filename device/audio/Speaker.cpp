#include "device/audio/Speaker.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "device/audio/SpeakerManager.h"
#include "src/base/src/Log.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/file_write.h"

namespace Device {
namespace {

constexpr size_t kSpeakerPathMax = 254;
constexpr int kSpeakerIntervalMs = 10000;
constexpr size_t kSpeakerNumberMax = 64;

struct SpeakerPrompt {
    int id;
    const char* file;
    int repeat;      // PlayTips only; PlayTipsRepeat takes the caller's
    int intervalMs;  // between plays
};

constexpr SpeakerPrompt kSpeakerTips[] = {
    {1, "welcome.wav", 0, kSpeakerIntervalMs},
    {3, "configure_succ.wav", 0, kSpeakerIntervalMs},
    {4, "wificonnected.wav", 0, kSpeakerIntervalMs},
    {5, "wifi_nossid.wav", 2, kSpeakerIntervalMs},
    {6, "wifi_wrongpasswd.wav", 2, kSpeakerIntervalMs},
    {7, "wifi_weak.wav", 2, kSpeakerIntervalMs},
    {8, "device_type_unmatch.wav", 2, kSpeakerIntervalMs},
    {10, "nonet.wav", 0, kSpeakerIntervalMs},
    {11, "nonet.wav", 0, kSpeakerIntervalMs},
    {12, "adderror.wav", 2, kSpeakerIntervalMs},
    {14, "adderror.wav", 0, kSpeakerIntervalMs},
    {15, "alarm.wav", 0, 10},
    {16, "defencealarmwelcome.wav", 0, kSpeakerIntervalMs},
    {17, "monitor.wav", 0, kSpeakerIntervalMs},
    {18, "networkconnectsuccess.wav", 0, kSpeakerIntervalMs},
    {19, "init_failed.wav", 0, kSpeakerIntervalMs},
    {20, "failed_to_get_ip.wav", 0, kSpeakerIntervalMs},
    {21, "mount_fail.wav", 0, kSpeakerIntervalMs},
    {22, "camera_is_being_reboot.wav", 0, kSpeakerIntervalMs},
    {23, "reset.wav", 0, kSpeakerIntervalMs},
};

constexpr SpeakerPrompt kSpeakerRepeatTips[] = {
    {1, "welcome.wav", 0, kSpeakerIntervalMs},
    {3, "configure_succ.wav", 0, kSpeakerIntervalMs},
    {4, "wificonnected.wav", 0, kSpeakerIntervalMs},
    {5, "wifi_nossid.wav", 0, kSpeakerIntervalMs},
    {6, "wifi_wrongpasswd.wav", 0, kSpeakerIntervalMs},
    {7, "wifi_weak.wav", 0, kSpeakerIntervalMs},
    {8, "device_type_unmatch.wav", 0, kSpeakerIntervalMs},
    {10, "adderror.wav", 0, kSpeakerIntervalMs},
    {11, "adderror.wav", 0, kSpeakerIntervalMs},
    {12, "adderror.wav", 0, kSpeakerIntervalMs},
    {14, "adderror.wav", 0, kSpeakerIntervalMs},
    {15, "alarm.wav", 0, 100},
    {16, "defencealarmwelcome.wav", 0, kSpeakerIntervalMs},
    {17, "monitor.wav", 0, 1000},
    {18, "networkconnectsuccess.wav", 0, kSpeakerIntervalMs},
    {19, "init_failed.wav", 0, 2000},
    {21, "mount_fail.wav", 0, kSpeakerIntervalMs},
    {22, "camera_is_being_reboot.wav", 0, 2000},
    {24, "waitadd.wav", 0, kSpeakerIntervalMs},
};

template <size_t N>
const SpeakerPrompt* SpeakerFind(const SpeakerPrompt (&table)[N], int id) {
    for (const SpeakerPrompt& p : table) {
        if (p.id == id) return &p;
    }
    return nullptr;
}

// The leading decimal number of a small file; false when it cannot be read.
bool SpeakerReadNumber(const std::string& devicePath, int* value) {
    FILE* file = std::fopen(Board::Path(devicePath).c_str(), "r");
    if (!file) return false;
    char text[kSpeakerNumberMax] = {};
    const size_t got = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    text[got] = '\0';
    *value = static_cast<int>(std::strtol(text, nullptr, 10));
    return true;
}

bool SpeakerWriteNumber(const std::string& devicePath, int value) {
    const std::string text = std::to_string(value);
    return Board::ReplaceFile(devicePath, text.data(), text.size(), 0644).ok();
}

bool SpeakerWriteWelcome(int enable) {
    const int value = enable ^ 1;
    if (!SpeakerWriteNumber(CSpeaker::kWelcomeFile, value)) return false;
    BASE_LOG(3, "disable play welcome: %d\n", value);
    return true;
}

}  // namespace

ISpeaker* ISpeaker::Instance(int flag) { return flag ? nullptr : CSpeaker::Instance(); }

bool set_play_welcome_enable_flag(int enable) { return SpeakerWriteWelcome(enable); }

CSpeaker::CSpeaker(Links links) : m_links(std::move(links)) {
    int language = 0;
    if (m_links.configPath && SpeakerReadNumber(m_links.configPath() + "/localevalue.cfg", &language)) {
        m_language.store(language);
    }
}

bool CSpeaker::Start() {
    BASE_LOG(3, "Start\n");
    return true;
}

bool CSpeaker::Stop() {
    BASE_LOG(3, "End\n");
    m_links.manager->StopAll();
    return true;
}

bool CSpeaker::PlayData(const uint8_t* data, int length) {
    m_links.manager->PlayData(data, length);
    return true;
}

bool CSpeaker::PlayBuffer(const uint8_t* data, int length, bool pcm) {
    return pcm ? m_links.manager->PlayPCMData(data, length) : m_links.manager->PlayData(data, length);
}

bool CSpeaker::PlayTips(int id) {
    BASE_LOG(3, "PlayTips(%d)\n", id);
    m_links.manager->SetRepeatInterval(kSpeakerIntervalMs);
    const SpeakerPrompt* prompt = SpeakerFind(kSpeakerTips, id);
    if (prompt) PlayPrompt(id, prompt->file, prompt->repeat, prompt->intervalMs);
    return true;
}

bool CSpeaker::PlayTipsRepeat(int id, int repeat) {
    BASE_LOG(3, "PlayTipsRepeat(%d)(%d)\n", id, repeat);
    m_links.manager->SetRepeatInterval(kSpeakerIntervalMs);
    const SpeakerPrompt* prompt = SpeakerFind(kSpeakerRepeatTips, id);
    if (prompt) PlayPrompt(id, prompt->file, repeat, prompt->intervalMs);
    return true;
}

bool CSpeaker::PlayPrompt(int id, const char* file, int repeat, int intervalMs) {
    if (id == 1 && !WelcomeAllowed()) return false;
    const std::string path = PromptPath(file);
    BASE_LOG(3, "play tips id(%d) file(%s)\n", id, path.c_str());
    m_links.manager->SetRepeatInterval(intervalMs);
    return m_links.manager->PlayFile(path.c_str(), repeat);
}

std::string CSpeaker::PromptPath(const char* file) const {
    const char* folder = "";
    switch (m_language.load()) {
        case 1: folder = "zh/"; break;
        case 2: folder = "en/"; break;
        case 3: folder = "jap/"; break;
        default: break;
    }
    const std::string app = m_links.appPath ? m_links.appPath() : std::string();
    std::string path = app + "/../audio/tips_8k_16bit/" + folder + file;
    if (path.size() > kSpeakerPathMax) path.resize(kSpeakerPathMax);
    return path;
}

bool CSpeaker::WelcomeAllowed() {
    if (!OptionOn("PlayWelcometips")) return false;
    int value = 0;
    if (!SpeakerReadNumber(kWelcomeFile, &value)) return true;
    BASE_LOG(3, "disable play welcome: %d\n", value);
    if (value == 0) return true;
    // Silenced once: the next start greets again.
    if (SpeakerWriteNumber(kWelcomeFile, 0)) BASE_LOG(3, "disable play welcome: %d\n", 0);
    return false;
}

bool CSpeaker::OptionOn(const char* key) const {
    return m_links.optionOn && m_links.optionOn("USERINFO", key);
}

bool CSpeaker::PlayFile(const char* path) {
    m_links.manager->PlayFile(path, 1);
    return true;
}

bool CSpeaker::IsPlaying() { return m_links.manager->IsRunning(); }

bool CSpeaker::set_play_welcome_enable_flag(int enable) {
    if (!OptionOn("PlayWelcometips")) return false;
    return SpeakerWriteWelcome(enable);
}

void CSpeaker::SetLocale(const char* text) {
    int language = 0;
    if (text && *text) {
        const char* p = text;
        while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
        if (strncasecmp(p, "zh_CN", 5) == 0 || strncasecmp(p, "zh_TW", 5) == 0 ||
            strncasecmp(p, "zh_HK", 5) == 0) {
            language = OptionOn("JapanCustom") ? 2 : 1;
        } else if (strncasecmp(p, "ja_JP", 5) == 0) {
            language = 3;
        } else {
            language = 2;
        }
    }
    m_language.store(language);
    if (m_links.configPath) SpeakerWriteNumber(m_links.configPath() + "/localevalue.cfg", language);
}

bool CSpeaker::PlayFileWithInterval(const char* path, int repeat, int intervalMs) {
    if (intervalMs >= 0) m_links.manager->SetRepeatInterval(intervalMs);
    m_links.manager->PlayFile(path, repeat);
    return true;
}

int CSpeaker::GetRepeatCount() { return m_links.manager->GetRepeatCount(); }

void CSpeaker::ClearRepeatCount() { m_links.manager->SetRepeatCount(0); }

}  // namespace Device
