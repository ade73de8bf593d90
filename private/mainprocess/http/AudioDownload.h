// The audio file a server message announces: downloaded, stripped of its
// block headers and handed to the product to play. The product first
// consents (table word 1, op 49, status 1); the audio goes to it with op 48
// as a pointer and a 64-bit length. One download runs at a time.
//
// Announced files are records: a 32-bit little-endian length c, 8 header
// bytes, c - 8 bytes of audio; 8 < c <= 1024, and each record ends inside
// the file.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "src/cg/unix/cg_owned_thread.h"

constexpr int kAudioDownloadOpPlay = 48;
constexpr int kAudioDownloadOpConsent = 49;
constexpr int kAudioDownloadAttempts = 3;
constexpr size_t kAudioDownloadUrlBytes = 640;  // the address with its token
constexpr uint32_t kAudioRecordMax = 1024;

// What op 48 receives.
struct AudioDownloadRecord {
    const char* data;
    int64_t length;
};

// Appends the audio of every record of `file` to `out`: 0, or -1 for a
// record too short, too long or ending past the file (out then holds the
// audio walked so far).
int AudioDownloadWalk(const char* file, size_t length, std::string* out);

// The first "audioUrl" element of the message's JSON text; "" when none.
std::string AudioDownloadAddress(const char* text);
// The address to fetch: an https address gets the token in its query (an
// http one goes without it). 0, or -1 when it would not fit in 640 bytes.
int AudioDownloadBuildUrl(const std::string& address, const std::string& token, std::string* url);

// The announced download of one product.
class CAudioDownloader {
public:
    struct Links {
        // Table word 1 of the product callbacks: (op, argument) to its result.
        std::function<int(int op, void* arg)> productCall;
        // The whole file into a cg_malloc buffer (HttpDownloadFile's form).
        std::function<int(const char* url, char** buffer, uint32_t* length)> download;
        // The stored cloud token.
        std::function<std::string()> cloudToken;
        // How the download thread is made (null: cg_thread_create).
        CgThreadCreator createThread = nullptr;
    };

    explicit CAudioDownloader(Links links);
    // Waits for a running download.
    ~CAudioDownloader();

    // The product's: device table word 1, HttpDownloadFile, the stored
    // token.
    static Links ProcessLinks();

    // Handles the message's JSON text: 0 when a download started, -1 when
    // not (bad message, no consent, one already running, no thread).
    int Handle(const char* text);
    bool Running() const { return m_running; }
    // Waits for the download thread.
    void Join();

private:
    void Run(const std::string& url);
    // One attempt: 0 when the product got the audio.
    int Attempt(const std::string& url);

    Links m_links;
    std::atomic<bool> m_running{false};
    CgOwnedThread m_thread;
};
