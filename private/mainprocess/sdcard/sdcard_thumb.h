// Event pictures on the card: one JPEG per event, "<start>.jpg" in the hour
// folder of the event's start, beside the raw files of that time, so the
// loop deletion removes it with them. Found again and deleted by start time.
// Results: 1 success, 0 failure (logged and counted by the card manager).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "private/mainprocess/cloud/CardRecords.h"

class SDCardManager;

class SDCardThumb {
public:
    explicit SDCardThumb(SDCardManager& manager);
    virtual ~SDCardThumb() = default;
    SDCardThumb(const SDCardThumb&) = delete;
    SDCardThumb& operator=(const SDCardThumb&) = delete;

    // Needs a set clock and the card's raw folder.
    int StartWrite();
    int StopWrite();
    // The picture replaces the file whole (Board::ReplaceFile): one
    // written only in part leaves the file as it was.
    int WriteThumb(const uint8_t* data, int length, int64_t timeMs);
    // The picture into out->data (malloc, freed with SDCardFreeBuffer).
    int GetEventThumb(SDCardThumbData* out, int64_t timeMs);
    // 1 also for pictures already gone.
    int DelEventThumb(const int64_t* times, int count);

private:
    std::string PicturePath(int64_t timeMs);
    bool CheckCreateFolder(int64_t timeMs);

    SDCardManager& m_manager;
    std::mutex m_mutex;
    std::string m_folder;  // the hour folder of the last picture written
};
