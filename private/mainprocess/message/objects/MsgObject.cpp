#include "private/mainprocess/message/objects/MsgObject.h"

#include <json-c/json.h>

#include "bases/common/json_c_util.h"
#include "private/mainprocess/message/objects/MsgValue.h"
#include "src/cg/board/clock.h"

namespace {

bool MsgIsObject(json_object* node) { return node && json_object_is_type(node, json_type_object); }
bool MsgIsArray(json_object* node) { return node && json_object_is_type(node, json_type_array); }

// Whether a tree holds the envelope and `msgContent.<key>`.
bool MsgEnvelopeWhole(json_object* root, const char* key) {
    json_object* content = MsgMember(root, "msgContent");
    return MsgMember(root, "msgSession") && MsgMember(root, "msgSequence") && MsgMember(root, "msgCategory") &&
           MsgIsObject(content) && MsgMember(content, key);
}

int MsgAdd(json_object* container, const char* name, json_object* value) {
    if (!value) return -1;
    if (json_object_object_add(container, name, value) != 0) {
        json_object_put(value);
        return -1;
    }
    return 0;
}

// Puts value at index of an array (json-c fills the gap with nulls).
int MsgPut(json_object* array, int index, json_object* value) {
    if (!value || index < 0) {
        json_object_put(value);
        return -1;
    }
    return json_object_array_put_idx(array, static_cast<size_t>(index), value) == 0 ? 0 : -1;
}

}  // namespace

// --- the envelope --------------------------------------------------------------

CMsgObject::CMsgObject(json_object* root, const char* source) : m_root(root) {
    m_content = MsgMember(root, "msgContent");
    SetSource(source);
}

CMsgObject::~CMsgObject() { json_object_put(m_root); }

std::string CMsgObject::Text() const {
    const char* text = json_object_to_json_string_ext(m_root, JSON_C_TO_STRING_SPACED);
    return text ? text : "";
}

int CMsgObject::Session() const {
    int32_t value = -1;
    return MsgNodeInt(MsgMember(m_root, "msgSession"), &value) == 0 ? value : -1;
}

int CMsgObject::Sequence() const {
    int32_t value = -1;
    return MsgNodeInt(MsgMember(m_root, "msgSequence"), &value) == 0 ? value : -1;
}

const char* CMsgObject::Category() const {
    json_object* node = MsgMember(m_root, "msgCategory");
    return node && json_object_is_type(node, json_type_string) ? json_object_get_string(node) : nullptr;
}

json_object* CMsgObject::Params() const { return MsgMember(m_content, ParamsName()); }

json_object* CMsgObject::ParamsAs(bool array) {
    if (!m_content) return nullptr;
    json_object* params = Params();
    if (!params) {
        params = array ? json_object_new_array() : json_object_new_object();
        if (MsgAdd(m_content, ParamsName(), params) != 0) return nullptr;
        return params;
    }
    return (array ? MsgIsArray(params) : MsgIsObject(params)) ? params : nullptr;
}

int CMsgObject::ContentInt(const char* name) const {
    int32_t value = -1;
    return MsgNodeInt(MsgMember(m_content, name), &value) == 0 ? value : -1;
}

void CMsgObject::SetContentInt(const char* name, int value) {
    const int32_t given = value;
    Json_AddInt(m_content, name, &given);
}

// --- parameters ------------------------------------------------------------------

int CMsgParams::HasParam(const char* name) const { return MsgMember(Params(), name) ? 0 : -1; }

int CMsgParams::GetParam(const char* name, int32_t* out) const { return MsgNodeInt(MsgMember(Params(), name), out); }
int CMsgParams::GetParam(const char* name, int64_t* out) const { return MsgNodeInt64(MsgMember(Params(), name), out); }
int CMsgParams::GetParam(const char* name, char* out, size_t capacity) const {
    return MsgNodeString(MsgMember(Params(), name), out, capacity);
}
int CMsgParams::GetParam(const char* name, double* out) const { return MsgNodeDouble(MsgMember(Params(), name), out); }

int CMsgParams::SetParam(const char* name, int32_t value) {
    if (!name) return -1;
    json_object* params = ParamsAs(false);
    return params ? Json_AddInt(params, name, &value) : -2;
}
int CMsgParams::SetParam(const char* name, int64_t value) {
    if (!name) return -1;
    json_object* params = ParamsAs(false);
    return params ? Json_AddInt64(params, name, &value) : -2;
}
int CMsgParams::SetParam(const char* name, const char* value) {
    if (!name || !value) return -1;
    json_object* params = ParamsAs(false);
    return params ? Json_AddString(params, name, value) : -2;
}

int CMsgParams::ArrayLength(const char* name) const {
    json_object* array = MsgMember(Params(), name);
    return MsgIsArray(array) ? static_cast<int>(json_object_array_length(array)) : -1;
}

json_object* CMsgParams::Element(const char* name, int index) const {
    json_object* array = MsgMember(Params(), name);
    if (!MsgIsArray(array) || index < 0 || static_cast<size_t>(index) >= json_object_array_length(array))
        return nullptr;
    return json_object_array_get_idx(array, static_cast<size_t>(index));
}

int CMsgParams::GetElement(const char* name, int index, int32_t* out) const { return MsgNodeInt(Element(name, index), out); }
int CMsgParams::GetElement(const char* name, int index, int64_t* out) const { return MsgNodeInt64(Element(name, index), out); }
int CMsgParams::GetElement(const char* name, int index, char* out, size_t capacity) const {
    return MsgNodeString(Element(name, index), out, capacity);
}

json_object* CMsgParams::ElementObject(int index) {
    json_object* array = ParamsAs(true);
    if (!array || index < 0) return nullptr;
    json_object* element = nullptr;
    if (static_cast<size_t>(index) < json_object_array_length(array))
        element = json_object_array_get_idx(array, static_cast<size_t>(index));
    if (MsgIsObject(element)) return element;
    element = json_object_new_object();
    return MsgPut(array, index, element) == 0 ? element : nullptr;
}

int CMsgParams::SetElementField(int index, const char* field, int32_t value) {
    if (!field) return -1;
    if (!ParamsAs(true)) return -2;
    json_object* element = ElementObject(index);
    return element ? Json_AddInt(element, field, &value) : -1;
}
int CMsgParams::SetElementField(int index, const char* field, int64_t value) {
    if (!field) return -1;
    if (!ParamsAs(true)) return -2;
    json_object* element = ElementObject(index);
    return element ? Json_AddInt64(element, field, &value) : -1;
}
int CMsgParams::SetElementField(int index, const char* field, const char* value) {
    if (!field || !value) return -1;
    if (!ParamsAs(true)) return -2;
    json_object* element = ElementObject(index);
    return element ? Json_AddString(element, field, value) : -1;
}

void CMsgParams::DeleteParams() {
    if (m_content) json_object_object_del(m_content, ParamsName());
}

// --- requests --------------------------------------------------------------------

std::unique_ptr<CMsgRequest> CMsgRequest::Parse(const char* source, const char* text) {
    if (!source || !text) return nullptr;
    json_object* root = Json_ParseBounded(text);
    std::unique_ptr<CMsgRequest> request = From(source, root);
    json_object_put(root);
    return request;
}

std::unique_ptr<CMsgRequest> CMsgRequest::From(const char* source, json_object* root) {
    if (!source || !MsgEnvelopeWhole(root, "request")) return nullptr;
    return std::unique_ptr<CMsgRequest>(new CMsgRequest(json_object_get(root), source));
}

std::unique_ptr<CMsgRequest> CMsgRequest::New() {
    json_object* root = json_object_new_object();
    if (!root) return nullptr;
    const int32_t session = static_cast<int32_t>(Board::Clock::WallMs() / 1000 / 1000);
    const int32_t sequence = 1;
    const int32_t request = 0;
    Json_AddInt(root, "msgSession", &session);
    Json_AddInt(root, "msgSequence", &sequence);
    Json_AddString(root, "msgCategory", "camera");
    Json_AddNewObject(root, "msgContent");
    Json_AddInt(MsgMember(root, "msgContent"), "request", &request);
    if (!MsgMember(MsgMember(root, "msgContent"), "request")) {
        json_object_put(root);
        return nullptr;
    }
    return std::unique_ptr<CMsgRequest>(new CMsgRequest(root, ""));
}

const char* CMsgRequest::Bid() const {
    json_object* node = MsgMember(m_content, "bid");
    return node && json_object_is_type(node, json_type_string) ? json_object_get_string(node) : nullptr;
}

int CMsgRequest::GetElementField(const char* name, int index, const char* field, int32_t* out) const {
    return MsgNodeInt(MsgMember(Element(name, index), field), out);
}
int CMsgRequest::GetElementField(const char* name, int index, const char* field, int64_t* out) const {
    return MsgNodeInt64(MsgMember(Element(name, index), field), out);
}
int CMsgRequest::GetElementField(const char* name, int index, const char* field, char* out,
                                 size_t capacity) const {
    return MsgNodeString(MsgMember(Element(name, index), field), out, capacity);
}

// --- responses -------------------------------------------------------------------

std::unique_ptr<CMsgResponse> CMsgResponse::Parse(const char* source, const char* text) {
    if (!text) return nullptr;
    json_object* root = Json_ParseBounded(text);
    std::unique_ptr<CMsgResponse> response = From(source, root);
    json_object_put(root);
    return response;
}

std::unique_ptr<CMsgResponse> CMsgResponse::From(const char* source, json_object* root) {
    if (!MsgEnvelopeWhole(root, "response")) return nullptr;
    return std::unique_ptr<CMsgResponse>(new CMsgResponse(json_object_get(root), source));
}

std::unique_ptr<CMsgResponse> CMsgResponse::For(const CMsgRequest& request) {
    json_object* root = json_object_new_object();
    if (!root) return nullptr;
    const int32_t session = request.Session();
    const int32_t sequence = request.Sequence();
    const char* category = request.Category();
    Json_AddInt(root, "msgSession", &session);
    Json_AddInt(root, "msgSequence", &sequence);
    Json_AddString(root, "msgCategory", category ? category : "");
    Json_AddNewObject(root, "msgContent");
    json_object* content = MsgMember(root, "msgContent");
    if (!content) {
        json_object_put(root);
        return nullptr;
    }
    const int32_t code = request.Request();
    Json_AddInt(content, "responseRequest", &code);
    const int32_t sub = request.SubRequest();
    if (sub >= 0) Json_AddInt(content, "responseSubRequest", &sub);
    return std::unique_ptr<CMsgResponse>(new CMsgResponse(root, request.Source()));
}

json_object* CMsgResponse::List(const char* name, int* error) {
    *error = -1;
    if (!name) return nullptr;
    json_object* params = ParamsAs(false);
    json_object* list = MsgMember(params, name);
    if (!params || (list && !MsgIsArray(list))) {
        *error = -2;
        return nullptr;
    }
    if (!list) {
        list = json_object_new_array();
        if (MsgAdd(params, name, list) != 0) return nullptr;
    }
    return list;
}

int CMsgResponse::NewList(const char* name) {
    int error = 0;
    return List(name, &error) ? 0 : error;
}

int CMsgResponse::PutListValue(const char* name, int index, json_object* value) {
    int error = 0;
    json_object* list = List(name, &error);
    if (!list) {
        json_object_put(value);
        return error;
    }
    return MsgPut(list, index, value);
}

int CMsgResponse::SetListValue(const char* name, int index, int32_t value) {
    return PutListValue(name, index, json_object_new_int(value));
}
int CMsgResponse::SetListValue(const char* name, int index, int64_t value) {
    return PutListValue(name, index, json_object_new_int64(value));
}
int CMsgResponse::SetListValue(const char* name, int index, const char* value) {
    return PutListValue(name, index, value ? json_object_new_string(value) : nullptr);
}
