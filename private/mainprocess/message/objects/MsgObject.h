// Device command messages: the JSON envelope of the cloud's requests and of
// the camera's answers, held as json-c trees. A request is read from a tree
// the server-message queue parsed once (or from a text), or made by the
// device itself; a response is read from a tree or a text, or made from the
// request it answers. An object read from a tree holds a reference of its
// own to it.
//
// Results: 0 ok; -1 absent, wrong type or bad argument; -2 when the
// parameter container exists with the wrong shape (object vs. array).
// String outputs are copied bounded by the caller's capacity and always
// terminated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct json_object;

// The envelope shared by requests and responses: the sender's source text,
// the root and its `msgContent`.
class CMsgObject {
public:
    CMsgObject(const CMsgObject&) = delete;
    CMsgObject& operator=(const CMsgObject&) = delete;
    virtual ~CMsgObject();

    const char* Source() const { return m_source.c_str(); }
    void SetSource(const char* source) { m_source = source ? source : ""; }
    json_object* Root() const { return m_root; }
    json_object* Content() const { return m_content; }
    // The root in json-c's spaced form.
    std::string Text() const;

    // Read from the root: -1 (null for the category) when absent.
    int Session() const;
    int Sequence() const;
    const char* Category() const;

protected:
    CMsgObject(json_object* root, const char* source);
    // The parameter container (`requestParams` or `responseParams`) and its
    // name.
    json_object* Params() const;
    virtual const char* ParamsName() const = 0;
    // The container, made as an object or an array when missing; null when
    // it exists in the other shape.
    json_object* ParamsAs(bool array);
    int ContentInt(const char* name) const;
    void SetContentInt(const char* name, int value);

    json_object* m_root = nullptr;
    json_object* m_content = nullptr;
    std::string m_source;
};

// Typed reads shared by both kinds: a named value of the parameters
// (int also takes a boolean; double also an int), a field of element index
// of an array parameter, or the element itself.
class CMsgParams : public CMsgObject {
public:
    // 0 when the parameters hold the name.
    int HasParam(const char* name) const;
    int GetParam(const char* name, int32_t* out) const;
    int GetParam(const char* name, int64_t* out) const;
    int GetParam(const char* name, char* out, size_t capacity) const;
    int GetParam(const char* name, double* out) const;
    int SetParam(const char* name, int32_t value);
    int SetParam(const char* name, int64_t value);
    int SetParam(const char* name, const char* value);
    // Elements of the array parameter, -1 when it is no array.
    int ArrayLength(const char* name) const;
    int GetElement(const char* name, int index, int32_t* out) const;
    int GetElement(const char* name, int index, int64_t* out) const;
    int GetElement(const char* name, int index, char* out, size_t capacity) const;
    // When the parameters are themselves an array of objects: sets field
    // `field` of element index, making the array and the element as needed.
    int SetElementField(int index, const char* field, int32_t value);
    int SetElementField(int index, const char* field, int64_t value);
    int SetElementField(int index, const char* field, const char* value);
    void DeleteParams();

protected:
    using CMsgObject::CMsgObject;
    json_object* Element(const char* name, int index) const;
    json_object* ElementObject(int index);
};

class CMsgRequest : public CMsgParams {
public:
    // The cloud's text from source: null when either is missing or the text
    // is not a request (`msgSession`, `msgSequence`, `msgCategory`,
    // `msgContent` and `msgContent.request` all present).
    static std::unique_ptr<CMsgRequest> Parse(const char* source, const char* text);
    // The same from a parsed tree (the caller keeps its own reference).
    static std::unique_ptr<CMsgRequest> From(const char* source, json_object* root);
    // A message the device starts: session now (s) / 1000, sequence 1,
    // category "camera", request 0, empty source.
    static std::unique_ptr<CMsgRequest> New();

    int Version() const { return ContentInt("msgVersion"); }
    void SetVersion(int value) { SetContentInt("msgVersion", value); }
    int Channel() const { return ContentInt("msgChannelNo"); }
    void SetChannel(int value) { SetContentInt("msgChannelNo", value); }
    // Null when absent.
    const char* Bid() const;
    int Request() const { return ContentInt("request"); }
    void SetRequest(int value) { SetContentInt("request", value); }
    int SubRequest() const { return ContentInt("subRequest"); }
    void SetSubRequest(int value) { SetContentInt("subRequest", value); }
    int GetElementField(const char* name, int index, const char* field, int32_t* out) const;
    int GetElementField(const char* name, int index, const char* field, int64_t* out) const;
    int GetElementField(const char* name, int index, const char* field, char* out,
                        size_t capacity) const;

private:
    using CMsgParams::CMsgParams;
    const char* ParamsName() const override { return "requestParams"; }
};

class CMsgResponse : public CMsgParams {
public:
    // Null when the text is not a response (`msgSession`, `msgSequence`,
    // `msgCategory`, `msgContent` and `msgContent.response` present).
    static std::unique_ptr<CMsgResponse> Parse(const char* source, const char* text);
    // The same from a parsed tree (the caller keeps its own reference).
    static std::unique_ptr<CMsgResponse> From(const char* source, json_object* root);
    // The answer to a request: its session, sequence, category and source,
    // `responseRequest`, and `responseSubRequest` when the request had one
    // of 0 or more.
    static std::unique_ptr<CMsgResponse> For(const CMsgRequest& request);

    int Result() const { return ContentInt("response"); }
    void SetResult(int value) { SetContentInt("response", value); }
    int Request() const { return ContentInt("responseRequest"); }
    int SubRequest() const { return ContentInt("responseSubRequest"); }
    void SetSubRequest(int value) { SetContentInt("responseSubRequest", value); }
    // Puts a plain value at index of the array parameter `name` (made when
    // missing); -2 when `name` holds something else.
    int SetListValue(const char* name, int index, int32_t value);
    int SetListValue(const char* name, int index, int64_t value);
    int SetListValue(const char* name, int index, const char* value);
    // The array parameter `name`, made empty when missing: 0, -2 when `name`
    // holds something else.
    int NewList(const char* name);

private:
    using CMsgParams::CMsgParams;
    const char* ParamsName() const override { return "responseParams"; }
    int PutListValue(const char* name, int index, json_object* value);
    // The array parameter, made when missing; null (and *error -1 or -2)
    // when it cannot be.
    json_object* List(const char* name, int* error);
};
