// Text records of closed raw-data files: the file description the raw-data
// saver gives (RawFileInfo) and the result of an object-storage upload
// (RawUploadResult). Fixed-width character fields, zero-filled and
// NUL-terminated; the relay builders send them as property values.
#pragma once

struct RawFileInfo {
    char span[16];
    char begintime[16];
    char endtime[16];
    char size[16];
    char res[32];  // width "x" height
    char filetype[16];
    char path[260];  // never sent
    char gopnum[16];
    char staticgopnum[16];
};

struct RawUploadResult {
    char dvrDays[16];
    char cost[16];        // upload duration in ms
    char objectKey[260];  // sent as the storage index's "idx"
    char rawdatapath[260];
    char encodeType[16];
    char key[260];  // scramble key, empty when off
};
