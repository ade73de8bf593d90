// The runtime HTTP user agent's answer parser (src/cg/unix/cg_http_answer.h):
// the first byte is the size of the pieces a slow peer hands out (0: all at
// once), the rest the answer. The answer is read twice, in those pieces and
// whole; a parser that depends on where reads end gives two readings.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/support/fuzz_support.h"
#include "src/cg/unix/cg_http.h"
#include "src/cg/unix/cg_http_answer.h"
#include "src/cg/unix/cg_http_records.h"

namespace {

struct AnswerReading {
    cg_result result = 0;
    int status = 0;
    std::string headers;
    bool hasBody = false;
    std::string body;

    bool operator==(const AnswerReading& o) const {
        return result == o.result && status == o.status && headers == o.headers &&
               hasBody == o.hasBody && body == o.body;
    }
};

AnswerReading AnswerRead(const char* data, size_t size, size_t piece) {
    cg_http_response* response = nullptr;
    if (cg_http_response_create(&response) != CG_OK) FuzzSupport::Fail("no response record");
    cg_http_memory_source memory{data, size, 0, piece};
    cg_http_source source = cg_http_memory_source_make(&memory);
    AnswerReading r;
    r.result = cg_http_answer_read(response, &source);
    r.status = cg_http_response_status(response);
    for (const auto& h : response->headers.items) r.headers += h.name + ':' + h.value + '\n';
    const char* body = nullptr;
    uint64_t length = 0;
    cg_http_response_get_body(response, &body, &length);
    if (body) {
        if (body[length] != '\0') FuzzSupport::Fail("body not terminated");
        r.hasBody = true;
        r.body.assign(body, length);
        const char* announced = cg_http_response_get_header(response, "Content-Length");
        if (!announced) FuzzSupport::Fail("a body without Content-Length");
    }
    if (memory.offset > size) FuzzSupport::Fail("read past the answer");
    cg_http_response_destroy(response);
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t piece = data[0];
    const char* answer = reinterpret_cast<const char*>(data + 1);
    const AnswerReading pieces = AnswerRead(answer, size - 1, piece);
    if (piece != 0 && !(pieces == AnswerRead(answer, size - 1, 0))) {
        FuzzSupport::Fail("the answer reads differently in pieces");
    }
    return 0;
}
