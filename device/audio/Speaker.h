// The speaker as the rest of the system sees it: voice prompts by number in
// the user's language, talk-back audio, arbitrary files, and the flag that
// silences the welcome prompt at the next start. The playing itself is the
// speaker manager's.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace Device {

class CSpeakerManager;

class ISpeaker {
public:
    // The speaker, or null when flag is set.
    static ISpeaker* Instance(int flag = 0);
    virtual ~ISpeaker() = default;

    virtual bool Start() = 0;
    // Stops whatever plays.
    virtual bool Stop() = 0;
    // Talk-back A-law; (null, 0) ends the talk.
    virtual bool PlayData(const uint8_t* data, int length) = 0;
    virtual bool PlayBuffer(const uint8_t* data, int length, bool pcm) = 0;
    virtual bool PlayTips(int id) = 0;
    virtual bool PlayTipsRepeat(int id, int repeat) = 0;
    virtual bool PlayFile(const char* path) = 0;
    virtual bool IsPlaying() = 0;
    // Only with "PlayWelcometips" On: true when the flag was written.
    virtual bool set_play_welcome_enable_flag(int enable) = 0;
};

// The device box's form: writes the flag whatever "PlayWelcometips" says;
// false only when the file cannot be written.
bool set_play_welcome_enable_flag(int enable);

class CSpeaker : public ISpeaker {
public:
    static constexpr const char* kWelcomeFile = "/etc/conf/welcome_disable.cfg";

    // What the speaker needs of the device; Instance() wires the device
    // box's paths and settings and the product's speaker manager.
    struct Links {
        std::function<bool(const char* section, const char* key)> optionOn;
        std::function<std::string()> configPath;
        std::function<std::string()> appPath;
        CSpeakerManager* manager = nullptr;
    };

    static CSpeaker* Instance();
    // Reads the language from "localevalue.cfg" of the configuration path.
    explicit CSpeaker(Links links);

    bool Start() override;
    bool Stop() override;
    bool PlayData(const uint8_t* data, int length) override;
    bool PlayBuffer(const uint8_t* data, int length, bool pcm) override;
    bool PlayTips(int id) override;
    bool PlayTipsRepeat(int id, int repeat) override;
    bool PlayFile(const char* path) override;
    bool IsPlaying() override;
    bool set_play_welcome_enable_flag(int enable) override;

    // 1 Chinese, 2 English, 3 Japanese, 0 the default folder; written to
    // "localevalue.cfg" for the next start.
    void SetLocale(const char* text);
    int Language() const { return m_language.load(); }
    // A negative interval keeps the manager's.
    bool PlayFileWithInterval(const char* path, int repeat, int intervalMs);
    int GetRepeatCount();
    // A repeating file ends after its current play.
    void ClearRepeatCount();
    // The device path of a prompt file in the current language.
    std::string PromptPath(const char* file) const;

private:
    bool PlayPrompt(int id, const char* file, int repeat, int intervalMs);
    bool WelcomeAllowed();
    bool OptionOn(const char* key) const;

    Links m_links;
    std::atomic<int> m_language{0};
};

}  // namespace Device
