// The MP4 recordings' folder ("mp4" below the record root, by day and hour,
// one file per starting minute) and the removal of the oldest of them when
// the card runs short of space. Files being written are registered here
// while open, so the removal pass never takes one of them or its folder.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class SDCardManager;

// Makes the record path and its "mp4" folder (0775) and keeps the latter as
// the MP4 root; an empty path changes nothing. Logs "set path:%s\n".
void Mp4MuxManagerSetSDCardRecordPath(const char* path);
// "" until a record path was set.
std::string Mp4RecordRoot();

// The removal pass of the loop deletion: the oldest MP4 files while free
// space is short. 1.
int Mp4RecordRemovalPass();
// The minute files of one hour folder; 0 (no time is reported).
int64_t Mp4RecordRemoveFiles(SDCardManager& manager, const std::string& folder);

// Files being written (device paths), added at open and dropped at close.
void Mp4RecordRegisterOpen(const std::string& path);
void Mp4RecordUnregisterOpen(const std::string& path);
// True for a registered file, or a folder holding one.
bool Mp4RecordIsOpen(const std::string& path);

// Where an interrupted MP4 file ends at its last checkpoint: the end of its
// media data when a whole movie box comes before it, every box nesting
// inside its parent; -1 when the file holds no checkpoint. read(at, out, n)
// gives the file's bytes, false past the end.
using Mp4RecordReader = std::function<bool(uint64_t at, uint8_t* out, size_t n)>;
int64_t Mp4RecordCheckpointEnd(const Mp4RecordReader& read, uint64_t size);

// The ".mp4.tmp" files below the MP4 root that no writer holds: cut after
// their checkpoint and named ".mp4", or removed without one. The count kept.
int Mp4RecordRecover();
