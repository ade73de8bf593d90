// The customer configuration's key table, one group table per key family:
// the data columns of every key and the handlers built so far. The table
// itself takes the rows in the order the cloud knows them.
#include "private/mainprocess/setting/BriskoConfig.h"

#include <cstdlib>

#include "private/mainprocess/setting/BriskoAudioServiceKeys.h"
#include "private/mainprocess/setting/BriskoDetectionKeys.h"
#include "private/mainprocess/setting/BriskoImageKeys.h"
#include "private/mainprocess/setting/BriskoScheduleProcess.h"
#include "private/mainprocess/device/DeviceCallback.h"

namespace {

constexpr BriskoSetter kBriskoDevice = device_callback_call;
constexpr BriskoSetter kBriskoVideo = device_video_call;
constexpr BriskoSetter kBriskoAudio = device_audio_call;

// A described row: handled only with its feature; bit `bit` of word `word`.
BriskoKeyEntry BriskoDescribed(BriskoConfigKeyId key, int word, int bit, int feature, int param,
                               BriskoSetter setter, int op, int defaultValue, int defaultId = kBriskoNoDefaultId) {
    return BriskoKeyEntry{key, 1, word, 1u << bit, feature, defaultId, param, setter, op,
                          nullptr, defaultValue, nullptr, nullptr, nullptr};
}

// A row outside the description: always pulled, applied and saved.
BriskoKeyEntry BriskoAlways(BriskoConfigKeyId key, int feature, int param, BriskoSetter setter, int op,
                            int defaultValue = -1) {
    return BriskoKeyEntry{key, 0, 0, 0, feature, kBriskoNoDefaultId, param, setter, op,
                          nullptr, defaultValue, nullptr, nullptr, nullptr};
}

BriskoKeyEntry BriskoStatus(BriskoKeyEntry row) {
    row.load = LoadBriskoCommonStatusCb;
    row.notify = NotifyCommonStatusCb;
    row.apply = ApplyCommonStatusCb;
    return row;
}

BriskoKeyEntry BriskoValue(BriskoKeyEntry row, bool reapplied = true) {
    row.load = LoadBriskoCommonValueCb;
    row.notify = NotifyCommonValueCb;
    row.apply = reapplied ? ApplyCommonValueCb : nullptr;
    return row;
}

constexpr int kNo = kBriskoNoParam;
constexpr int kNoOp = kBriskoNoOperation;

// Keys holding {"status":N}.
std::vector<BriskoKeyEntry> BriskoStatusKeys() {
    std::vector<BriskoKeyEntry> rows = {
        BriskoStatus(BriskoDescribed(1002, 0, 9, 541, 45, kBriskoVideo, 31, 0, 29)),
        BriskoStatus(BriskoDescribed(1003, 0, 11, 561, 47, kBriskoDevice, 53, 0, 49)),
        BriskoStatus(BriskoDescribed(1004, 0, 12, 561, 48, kBriskoDevice, 54, 3, 50)),
        BriskoStatus(BriskoDescribed(1005, 0, 13, 562, 50, nullptr, kNoOp, 1, 51)),
        BriskoStatus(BriskoDescribed(1006, 0, 13, 562, 49, kBriskoAudio, 6, 1, 52)),
        BriskoStatus(BriskoDescribed(1013, 0, 16, 539, 54, nullptr, kNoOp, 1, 56)),
        BriskoStatus(BriskoDescribed(1014, 0, 16, 539, 55, kBriskoVideo, 33, 1, 27)),
        BriskoStatus(BriskoDescribed(1008, 0, 17, 564, 73, kBriskoDevice, 56, 1, 58)),
        BriskoStatus(BriskoDescribed(1009, 0, 21, 568, 51, kBriskoDevice, 57, -1, 53)),
        BriskoStatus(BriskoDescribed(1011, 0, 23, 566, 53, kBriskoDevice, 59, 1, 55)),
        BriskoStatus(BriskoDescribed(1016, 0, 26, 543, 58, kBriskoDevice, 61, -1, 34)),
        BriskoStatus(BriskoDescribed(1020, 1, 2, 564, 68, kBriskoDevice, kNoOp, 1, 59)),
        BriskoStatus(BriskoDescribed(1024, 1, 5, 570, 81, kBriskoDevice, 65, 0, 61)),
        BriskoStatus(BriskoDescribed(1029, 1, 7, 578, 85, nullptr, kNoOp, 0, 64)),
        BriskoStatus(BriskoDescribed(1046, 1, 22, 589, kNo, kBriskoVideo, 50, 0)),
        BriskoStatus(BriskoDescribed(1067, 2, 10, 607, kNo, kBriskoDevice, 89, 1)),
        BriskoStatus(BriskoDescribed(1070, 2, 14, 609, kNo, kBriskoDevice, 91, 0)),
        BriskoStatus(BriskoDescribed(1073, 2, 17, 623, kNo, kBriskoVideo, 61, 0)),
        BriskoStatus(BriskoDescribed(1074, 2, 18, 624, kNo, kBriskoVideo, 62, 0)),
        BriskoStatus(BriskoDescribed(1080, 2, 25, 627, kNo, kBriskoDevice, 100, 0)),
        BriskoStatus(BriskoDescribed(1083, 2, 27, 628, kNo, kBriskoDevice, 102, 0)),
        BriskoStatus(BriskoDescribed(1010, 2, 22, 612, 52, kBriskoDevice, 58, 1, 54)),
        BriskoStatus(BriskoDescribed(1082, 2, 26, 614, kNo, kBriskoDevice, 94, 1)),
        BriskoStatus(BriskoDescribed(1090, 3, 2, 620, kNo, kBriskoDevice, 97, 0)),
        BriskoStatus(BriskoDescribed(1093, 3, 5, 630, kNo, kBriskoVideo, 63, 0)),
        BriskoStatus(BriskoDescribed(1102, 3, 14, 644, kNo, kBriskoDevice, 121, 0)),
        BriskoStatus(BriskoDescribed(1103, 3, 15, 645, kNo, kBriskoDevice, 122, 0)),
        BriskoStatus(BriskoDescribed(1104, 3, 16, 646, kNo, kBriskoDevice, 123, 0)),
        BriskoStatus(BriskoDescribed(1116, 3, 25, 527, kNo, kBriskoDevice, 17, 0)),
    };
    for (BriskoKeyEntry& row : rows) {
        if (row.keyId == 1016) row.defaultValueCb = BriskoStatusDefaultValueCb;
    }
    return rows;
}

// Keys holding {"value":N}.
std::vector<BriskoKeyEntry> BriskoValueKeys() {
    return {
        BriskoValue(BriskoDescribed(1025, 1, 5, 570, 82, kBriskoDevice, kNoOp, 60)),
        BriskoValue(BriskoDescribed(1026, 1, 5, 570, 83, kBriskoDevice, 66, 1)),
        BriskoValue(BriskoDescribed(1028, 1, 5, 570, 84, kBriskoDevice, kNoOp, -1)),
        BriskoValue(BriskoDescribed(1031, 1, 8, 574, 79, kBriskoVideo, 38, 0, 60)),
        BriskoValue(BriskoDescribed(1032, 1, 11, 581, 56, kBriskoVideo, 34, 3)),
        BriskoValue(BriskoAlways(1033, 539, 57, nullptr, kNoOp)),
        BriskoValue(BriskoDescribed(1037, 1, 15, 584, 93, kBriskoAudio, 8, 80, 66)),
        BriskoValue(BriskoDescribed(1038, 1, 16, 585, 94, kBriskoDevice, 68, 3, 67)),
        BriskoValue(BriskoAlways(1041, kBriskoFeatureAlways, kNo, nullptr, kNoOp), false),
        BriskoValue(BriskoDescribed(1042, 1, 18, 587, 95, kBriskoVideo, 47, 1, 68)),
        BriskoValue(BriskoDescribed(1047, 1, 23, 590, kNo, kBriskoVideo, 51, 3)),
        BriskoValue(BriskoAlways(1108, kBriskoFeatureAlways, 111, nullptr, kNoOp)),
        BriskoValue(BriskoDescribed(1054, 1, 27, 595, kNo, kBriskoVideo, 56, 1)),
        BriskoValue(BriskoDescribed(1056, 2, 4, 601, 112, kBriskoVideo, 23, 0)),
        BriskoValue(BriskoDescribed(1057, 2, 5, 596, 113, kBriskoDevice, 77, 0)),
        BriskoValue(BriskoDescribed(1058, 2, 5, 596, 114, nullptr, kNoOp, -1)),
        BriskoValue(BriskoDescribed(1059, 2, 5, 596, 115, kBriskoDevice, 78, 3)),
        BriskoValue(BriskoDescribed(1069, 2, 12, 604, 122, kBriskoDevice, 82, 10)),
        BriskoValue(BriskoDescribed(1071, 2, 15, 610, kNo, kBriskoVideo, 58, 1)),
        BriskoValue(BriskoDescribed(1072, 2, 16, 611, kNo, kBriskoVideo, 59, 80)),
        BriskoValue(BriskoDescribed(1076, 2, 21, kBriskoFeatureAlways, kNo, nullptr, kNoOp, -1), false),
        BriskoValue(BriskoDescribed(1081, 2, 25, 627, kNo, kBriskoDevice, 101, 300)),
        BriskoValue(BriskoDescribed(1084, 2, 28, 615, kNo, kBriskoDevice, 92, 3)),
        BriskoValue(BriskoDescribed(1085, 2, 29, 616, kNo, kBriskoDevice, 93, 75)),
        BriskoValue(BriskoDescribed(1088, 2, 30, 617, kNo, kBriskoDevice, 96, -1)),
        BriskoValue(BriskoDescribed(1089, 3, 1, 619, 123, kBriskoVideo, 60, 2)),
        BriskoValue(BriskoDescribed(1091, 3, 0, 618, kNo, kBriskoDevice, 98, 1)),
        BriskoValue(BriskoDescribed(1097, 1, 14, 580, kNo, kBriskoDevice, 103, 0)),
        BriskoValue(BriskoDescribed(1096, 3, 9, 642, kNo, kBriskoDevice, 119, -1)),
        BriskoValue(BriskoDescribed(1105, 3, 17, 647, kNo, kBriskoDevice, 124, 50)),
        BriskoValue(BriskoDescribed(1106, 3, 18, 648, kNo, kBriskoDevice, 125, 2)),
        BriskoValue(BriskoDescribed(1122, 3, 29, 651, kNo, kBriskoVideo, 2, 0)),
        BriskoValue(BriskoDescribed(1154, 4, 19, 640, 125, kBriskoDevice, 113, 1)),
        BriskoValue(BriskoDescribed(1158, 4, 22, 655, kNo, kBriskoAudio, 10, 60)),
        BriskoValue(BriskoDescribed(1177, 5, 0, 638, kNo, kBriskoDevice, 118, -1)),
    };
}

// The description itself, and a key that only brings its bit.
std::vector<BriskoKeyEntry> BriskoOwnKeys() {
    BriskoKeyEntry desc = BriskoAlways(501, kBriskoFeatureNone, kNo, nullptr, kNoOp);
    desc.load = LoadBriskoAbilityDescCb;
    desc.defaultValueCb = AbilityDescDefaultValueCb;
    return {desc, BriskoDescribed(1015, 0, 24, kBriskoFeatureAlways, kNo, nullptr, kNoOp, -1, 38)};
}

// Bits of features that have no key of their own, as (word, bit, feature).
struct BriskoAbilityBit {
    int word, bit, feature;
};
constexpr BriskoAbilityBit kBriskoAbilityBits[] = {
    {2, 6, 558},  {0, 2, 259},  {0, 4, 267},  {0, 5, 514},  {0, 6, 517},  {0, 7, 519},  {0, 10, 563},
    {0, 15, 264}, {0, 18, 266}, {0, 19, 551}, {0, 20, 552}, {0, 22, 565}, {1, 9, 575},  {1, 10, 576},
    {1, 13, 658}, {1, 19, 658}, {1, 20, 591}, {1, 24, 658}, {1, 25, 593}, {1, 26, 594}, {2, 0, 597},
    {2, 1, 598},  {2, 2, 599},  {2, 3, 600},  {2, 7, 542},  {2, 9, 622},  {2, 13, 605}, {2, 19, 625},
    {2, 23, 613}, {2, 24, 606}, {3, 0, 618},  {3, 3, 621},  {3, 11, 652}, {3, 26, 632}, {3, 30, 558},
    {4, 3, 653},  {4, 13, 658}, {4, 14, 653}, {4, 21, 634}, {5, 21, 641}, {5, 5, 656},
};

// The key rows in the cloud's order.
constexpr BriskoConfigKeyId kBriskoKeyOrder[] = {
    501,  993,  995,  997,  998,  1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1013, 1014, 1008, 1009,
    1011, 1015, 1012, 1016, 1017, 1018, 1019, 1020, 1021, 1022, 1023, 1024, 1025, 1026, 1028, 1027, 1029,
    1030, 1031, 1035, 1032, 1033, 1034, 1036, 1037, 1038, 1039, 1041, 1042, 1040, 1044, 1045, 1046, 1047,
    1049, 1050, 1051, 1052, 1108, 1054, 1056, 1057, 1058, 1059, 1060, 499,  1065, 1066, 1063, 1067, 1068,
    1069, 1070, 1071, 1072, 1073, 1074, 1075, 1076, 1077, 1078, 1080, 1081, 1083, 1010, 1082, 1084, 1085,
    1088, 1089, 1090, 1091, 1092, 1093, 1095, 1098, 1097, 1096, 1102, 1103, 1104, 1105, 1106, 1107, 1111,
    1114, 1116, 1120, 1122, 1126, 1139, 1142, 1154, 1155, 1158, 1163, 1164, 1165, 1174, 1175, 1176, 1177,
};

std::vector<BriskoKeyEntry> BriskoBuildTable() {
    std::vector<BriskoKeyEntry> groups;
    for (auto make : {BriskoOwnKeys, BriskoStatusKeys, BriskoValueKeys, BriskoImageKeys, BriskoDetectionKeys,
                      BriskoAudioServiceKeys, BriskoScheduleKeys}) {
        for (const BriskoKeyEntry& row : make()) groups.push_back(row);
    }
    std::vector<BriskoKeyEntry> table;
    for (BriskoConfigKeyId key : kBriskoKeyOrder) {
        const BriskoKeyEntry* found = nullptr;
        for (const BriskoKeyEntry& row : groups) {
            if (row.keyId != key) continue;
            // A key in two groups or none is a fault of this file.
            if (found) std::abort();
            found = &row;
        }
        if (!found) std::abort();
        table.push_back(*found);
    }
    if (table.size() != groups.size()) std::abort();
    for (const BriskoAbilityBit& bit : kBriskoAbilityBits) {
        table.push_back(BriskoDescribed(kBriskoAbilityOnly, bit.word, bit.bit, bit.feature, kNo, nullptr, kNoOp, -1));
    }
    return table;
}

}  // namespace

const std::vector<BriskoKeyEntry>& BriskoKeyTable() {
    // Kept to the process's end: a run ended at the process's exit still
    // reads it, whenever it was first made.
    static const auto* const table = new std::vector<BriskoKeyEntry>(BriskoBuildTable());
    return *table;
}

int BriskoFindRow(BriskoConfigKeyId keyId) {
    if (keyId == kBriskoAbilityOnly) return -1;
    const std::vector<BriskoKeyEntry>& table = BriskoKeyTable();
    for (size_t i = 0; i < table.size(); ++i) {
        if (table[i].keyId == keyId) return static_cast<int>(i);
    }
    return -1;
}
