// The structured items of the device profile: how each id's structure is
// read from and written to its element.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "private/mainprocess/store/xml_config_detail.h"

namespace XmlConfigDetail {
namespace {

template <typename Entry, size_t N>
using ShapeFields = std::array<std::pair<const char*, int32_t Entry::*>, N>;

const ShapeFields<MotionRegion, 7> kShapeMotionFields = {{
    {"id", &MotionRegion::id},
    {"left", &MotionRegion::left},
    {"top", &MotionRegion::top},
    {"right", &MotionRegion::right},
    {"bottom", &MotionRegion::bottom},
    {"sensitivity", &MotionRegion::sensitivity},
    {"enable", &MotionRegion::enable},
}};

const ShapeFields<PrivacyRegion, 9> kShapePrivacyFields = {{
    {"id", &PrivacyRegion::id},
    {"left", &PrivacyRegion::left},
    {"top", &PrivacyRegion::top},
    {"width", &PrivacyRegion::width},
    {"height", &PrivacyRegion::height},
    {"a", &PrivacyRegion::a},
    {"r", &PrivacyRegion::r},
    {"g", &PrivacyRegion::g},
    {"b", &PrivacyRegion::b},
}};

const ShapeFields<ValueRegion, 5> kShapeValueFields = {{
    {"id", &ValueRegion::id},
    {"x", &ValueRegion::x},
    {"y", &ValueRegion::y},
    {"width", &ValueRegion::width},
    {"height", &ValueRegion::height},
}};

const ShapeFields<PictureQualitySetting, 4> kShapeQualityFields = {{
    {"level", &PictureQualitySetting::level},
    {"bitrate", &PictureQualitySetting::bitrate},
    {"maxqp", &PictureQualitySetting::maxqp},
    {"minqp", &PictureQualitySetting::minqp},
}};

const ShapeFields<FaceRecognitionArgs, 13> kShapeFaceFields = {{
    {"on", &FaceRecognitionArgs::on},
    {"maxNum", &FaceRecognitionArgs::maxNum},
    {"fdThre", &FaceRecognitionArgs::fdThre},
    {"genderThre", &FaceRecognitionArgs::genderThre},
    {"clarityThre", &FaceRecognitionArgs::clarityThre},
    {"angleThre", &FaceRecognitionArgs::angleThre},
    {"imgQualityThre", &FaceRecognitionArgs::imgQualityThre},
    {"minSize", &FaceRecognitionArgs::minSize},
    {"maxSize", &FaceRecognitionArgs::maxSize},
    {"isResize", &FaceRecognitionArgs::isResize},
    {"reSizeLen", &FaceRecognitionArgs::reSizeLen},
    {"imgScale", &FaceRecognitionArgs::imgScale},
    {"isFaceTrack", &FaceRecognitionArgs::isFaceTrack},
}};

// Schedule entry texts by shape: the turn-off list names them apart.
constexpr const char* kShapeTurnOffTimes[4] = {"start", "end", "activeStart", "activeEnd"};
constexpr const char* kShapeScheduleTimes[4] = {"startTime", "endTime", "activeStartTime",
                                                "activeEndTime"};

const char* ShapeChildText(TiXmlElement* parent, const char* name) {
    TiXmlElement* child = parent ? parent->FirstChildElement(name) : nullptr;
    return child ? child->GetText() : nullptr;
}

void ShapeAddChild(TiXmlElement* parent, const char* name, const std::string& text) {
    TiXmlElement* child = new TiXmlElement(name);
    SetElementText(child, text);
    parent->LinkEndChild(child);
}

// "On" and "true" are on; so is any other number than 0.
bool ShapeOn(const char* text) {
    if (!text) return false;
    return std::strcmp(text, "On") == 0 || std::strcmp(text, "true") == 0 || ParseInt(text) != 0;
}

// Region values are decimal; "enable" is written "true" or "false".
int32_t ShapeNumber(const char* text) {
    if (text && std::strcmp(text, "true") == 0) return 1;
    return ParseInt(text);
}

// Cut on a character boundary, so the text is written back as read.
void ShapeCopyText(char* out, size_t size, const char* text) {
    const std::string cut = CutText(text ? text : "", size - 1);
    std::memcpy(out, cut.c_str(), cut.size() + 1);
}

std::string ShapeFixedText(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

int ShapeCountChildren(TiXmlElement* parent, const char* name) {
    int count = 0;
    for (TiXmlElement* e = parent ? parent->FirstChildElement(name) : nullptr; e;
         e = e->NextSiblingElement(name)) {
        ++count;
    }
    return count;
}

// Region lists: one row element per entry, values as attributes or (motion
// regions) as child elements.
template <typename List, typename Entry, size_t N>
int ShapeReadRows(TiXmlElement* container, const char* rowName, bool children,
                  const ShapeFields<Entry, N>& fields, void** out) {
    List* list = static_cast<List*>(std::calloc(1, sizeof(List)));
    if (!list) return -1;
    const int rows = ShapeCountChildren(container, rowName);
    if (rows > 0) {
        list->entries = static_cast<Entry*>(std::calloc(static_cast<size_t>(rows), sizeof(Entry)));
        if (!list->entries) {
            std::free(list);
            return -1;
        }
        int i = 0;
        for (TiXmlElement* row = container->FirstChildElement(rowName); row && i < rows;
             row = row->NextSiblingElement(rowName), ++i) {
            for (const auto& field : fields) {
                const char* text = children ? ShapeChildText(row, field.first) : row->Attribute(field.first);
                list->entries[i].*field.second = ShapeNumber(text);
            }
        }
        list->count = rows;
    }
    *out = list;
    return 0;
}

template <typename List, typename Entry, size_t N>
void ShapeWriteRows(TiXmlElement* container, const char* rowName, bool children,
                    const ShapeFields<Entry, N>& fields, const List* list) {
    if (!list->entries) return;
    for (int32_t i = 0; i < list->count; ++i) {
        TiXmlElement* row = new TiXmlElement(rowName);
        for (const auto& field : fields) {
            const int32_t value = list->entries[i].*field.second;
            if (!children) {
                row->SetAttribute(field.first, value);
            } else if (std::strcmp(field.first, "enable") == 0) {
                ShapeAddChild(row, field.first, value ? "true" : "false");
            } else {
                ShapeAddChild(row, field.first, std::to_string(value));
            }
        }
        container->LinkEndChild(row);
    }
}

// A list element below the item holding the rows.
template <typename List, typename Entry, size_t N>
void ShapeWriteListed(TiXmlElement* item, const char* listName, const ShapeFields<Entry, N>& fields,
                      const void* data) {
    TiXmlElement* container = new TiXmlElement(listName);
    item->LinkEndChild(container);
    ShapeWriteRows<List>(container, "value", false, fields, static_cast<const List*>(data));
}

// The fixed records: one element "args" with a value per attribute.
template <typename Record, size_t N>
int ShapeReadArgs(TiXmlElement* item, const ShapeFields<Record, N>& fields, void** out) {
    TiXmlElement* args = item->FirstChildElement("args");
    if (!args) return -1;
    Record* record = static_cast<Record*>(std::calloc(1, sizeof(Record)));
    if (!record) return -1;
    for (const auto& field : fields) record->*field.second = ParseInt(args->Attribute(field.first));
    *out = record;
    return 0;
}

template <typename Record, size_t N>
void ShapeWriteArgs(TiXmlElement* item, const ShapeFields<Record, N>& fields, const void* data) {
    const Record* record = static_cast<const Record*>(data);
    TiXmlElement* args = new TiXmlElement("args");
    for (const auto& field : fields) args->SetAttribute(field.first, record->*field.second);
    item->LinkEndChild(args);
}

bool ShapeIsSchedule(uint8_t id) { return id == 6 || id == 108 || id == 123 || id == 126; }

const char* ShapeScheduleListName(uint8_t id, bool onWindows) {
    return id == 6 && onWindows ? "schedulesOn" : "schedules";
}

int ShapeReadSchedule(TiXmlElement* item, uint8_t id, void** out) {
    ScheduleList* list = static_cast<ScheduleList*>(std::calloc(1, sizeof(ScheduleList)));
    if (!list) return -1;
    list->support = static_cast<uint8_t>(ParseInt(item->Attribute("support")));
    const char* status = ShapeChildText(item, "status");
    list->status = status && (std::strcmp(status, "On") == 0 || std::strcmp(status, "true") == 0);
    if (id == 6) {
        const char* type = ShapeChildText(item, "type");
        list->mode = type && std::strcmp(type, "1") == 0;
    }
    const char* const* times = id == 6 ? kShapeTurnOffTimes : kShapeScheduleTimes;
    TiXmlElement* container = item->FirstChildElement(ShapeScheduleListName(id, list->mode));
    int children = 0;
    for (TiXmlNode* n = container ? container->FirstChild() : nullptr; n; n = n->NextSibling()) {
        ++children;
    }
    if (children > 0) {
        list->entries =
            static_cast<ScheduleEntry*>(std::calloc(static_cast<size_t>(children), sizeof(ScheduleEntry)));
        if (!list->entries) {
            std::free(list);
            return -1;
        }
    }
    int read = 0;
    for (TiXmlElement* v = container ? container->FirstChildElement("value") : nullptr;
         v && read < children; v = v->NextSiblingElement("value")) {
        ScheduleEntry& e = list->entries[read++];
        const char* entryStatus = v->Attribute("status");
        e.status = entryStatus && ParseFlag(entryStatus);
        e.id = ParseInt(v->Attribute("id"));
        e.repeat = ParseInt(v->Attribute("repeat"));
        e.repeatType = ParseInt(v->Attribute("repeatType"));
        e.type = ParseInt(v->Attribute("type"));
        ShapeCopyText(e.name, sizeof e.name, v->Attribute("name"));
        ShapeCopyText(e.start, sizeof e.start, v->Attribute(times[0]));
        ShapeCopyText(e.end, sizeof e.end, v->Attribute(times[1]));
        ShapeCopyText(e.activeStart, sizeof e.activeStart, v->Attribute(times[2]));
        ShapeCopyText(e.activeEnd, sizeof e.activeEnd, v->Attribute(times[3]));
    }
    if (read == 0) {
        std::free(list->entries);
        list->entries = nullptr;
    }
    list->count = read;
    *out = list;
    return 0;
}

void ShapeWriteSchedule(TiXmlElement* item, uint8_t id, const ScheduleList* list) {
    ShapeAddChild(item, "status", list->status ? "On" : "Off");
    if (id == 6) ShapeAddChild(item, "type", list->mode ? "1" : "0");
    TiXmlElement* container = new TiXmlElement(ShapeScheduleListName(id, list->mode));
    item->LinkEndChild(container);
    const char* const* times = id == 6 ? kShapeTurnOffTimes : kShapeScheduleTimes;
    for (int32_t i = 0; list->entries && i < list->count; ++i) {
        const ScheduleEntry& e = list->entries[i];
        TiXmlElement* v = new TiXmlElement("value");
        v->SetAttribute(times[0], ShapeFixedText(e.start, sizeof e.start));
        v->SetAttribute(times[1], ShapeFixedText(e.end, sizeof e.end));
        v->SetAttribute(times[2], ShapeFixedText(e.activeStart, sizeof e.activeStart));
        v->SetAttribute(times[3], ShapeFixedText(e.activeEnd, sizeof e.activeEnd));
        v->SetAttribute("name", CutText(ShapeFixedText(e.name, sizeof e.name).c_str(), sizeof e.name));
        v->SetAttribute("status", e.status ? "On" : "Off");
        v->SetAttribute("repeat", e.repeat);
        v->SetAttribute("repeatType", e.repeatType);
        v->SetAttribute("id", e.id);
        v->SetAttribute("type", e.type);
        container->LinkEndChild(v);
    }
}

}  // namespace

bool HasShape(uint8_t id) {
    switch (id) {
        case 6: case 40: case 56: case 77: case 108: case 113: case 119: case 122: case 123:
        case 126: case 130: case 134: case 135:
            return true;
        default:
            return false;
    }
}

int ReadShape(TiXmlElement* item, uint8_t id, void** out) {
    if (ShapeIsSchedule(id)) return ShapeReadSchedule(item, id, out);
    switch (id) {
        case 40:
            return ShapeReadRows<MotionRegionList>(item, "motionRegion", true, kShapeMotionFields, out);
        case 113:
            return ShapeReadRows<PrivacyRegionList>(item->FirstChildElement("privacyRegionList"), "value",
                                                    false, kShapePrivacyFields, out);
        case 119: case 122: case 134:
            return ShapeReadRows<ValueRegionList>(item->FirstChildElement("valueList"), "value", false,
                                                  kShapeValueFields, out);
        case 130:
            return ShapeReadArgs(item, kShapeQualityFields, out);
        case 135:
            return ShapeReadArgs(item, kShapeFaceFields, out);
        case 77: {
            AlarmBuzzSetting* buzz = static_cast<AlarmBuzzSetting*>(std::calloc(1, sizeof(AlarmBuzzSetting)));
            if (!buzz) return -1;
            buzz->status = ShapeOn(ShapeChildText(item, "status"));
            buzz->buzzTime = ParseInt(ShapeChildText(item, "buzzTime"));
            *out = buzz;
            return 0;
        }
        case 56: {
            // item is sdCard; its recordModel is the value.
            const char* model = ShapeChildText(item, "recordModel");
            if (!model) return -1;
            SdCardSetting* card = static_cast<SdCardSetting*>(std::calloc(1, sizeof(SdCardSetting)));
            if (!card) return -1;
            card->recordModel = ParseInt(model);
            card->status = ParseInt(ShapeChildText(item, "status"));
            *out = card;
            return 0;
        }
        default:
            return -1;
    }
}

void WriteShape(TiXmlElement* item, uint8_t id, const void* data) {
    if (id == 56) {
        // item is sdCard: only its recordModel is replaced.
        TiXmlElement* model = item->FirstChildElement("recordModel");
        if (!model) model = static_cast<TiXmlElement*>(item->LinkEndChild(new TiXmlElement("recordModel")));
        SetElementText(model, std::to_string(static_cast<const SdCardSetting*>(data)->recordModel));
        return;
    }
    item->Clear();
    if (ShapeIsSchedule(id)) {
        ShapeWriteSchedule(item, id, static_cast<const ScheduleList*>(data));
        return;
    }
    switch (id) {
        case 40:
            ShapeWriteRows<MotionRegionList>(item, "motionRegion", true, kShapeMotionFields,
                                             static_cast<const MotionRegionList*>(data));
            break;
        case 113:
            ShapeWriteListed<PrivacyRegionList>(item, "privacyRegionList", kShapePrivacyFields, data);
            break;
        case 119: case 122: case 134:
            ShapeWriteListed<ValueRegionList>(item, "valueList", kShapeValueFields, data);
            break;
        case 130:
            ShapeWriteArgs(item, kShapeQualityFields, data);
            break;
        case 135:
            ShapeWriteArgs(item, kShapeFaceFields, data);
            break;
        case 77: {
            const AlarmBuzzSetting* buzz = static_cast<const AlarmBuzzSetting*>(data);
            ShapeAddChild(item, "status", buzz->status ? "On" : "Off");
            ShapeAddChild(item, "buzzTime", std::to_string(buzz->buzzTime));
            break;
        }
        default:
            break;
    }
}

void FreeShape(uint8_t id, void* data) {
    if (!data) return;
    if (ShapeIsSchedule(id)) {
        std::free(static_cast<ScheduleList*>(data)->entries);
    } else if (id == 40) {
        std::free(static_cast<MotionRegionList*>(data)->entries);
    } else if (id == 113) {
        std::free(static_cast<PrivacyRegionList*>(data)->entries);
    } else if (id == 119 || id == 122 || id == 134) {
        std::free(static_cast<ValueRegionList*>(data)->entries);
    }
    std::free(data);
}

}  // namespace XmlConfigDetail
