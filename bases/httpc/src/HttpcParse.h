// The HTTP client's response parsers on buffers and byte sources, so that
// they run without a socket (tests, fuzzing): reading a header block up to
// its empty line, parsing its status line and fields, walking its field
// lines, and decoding a chunked body. A session feeds them from its buffer
// and connection (HttpcResponse.cpp).
//
// Results are HttpcResult codes (Httpc.h): HTTPC_ERR_INVALID for input
// that breaks the rules, a byte source's own code when it fails or ends.
// Reasons are logged in the client's words.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bases/httpc/include/Httpc.h"

// Where response bytes come from.
class HttpcByteSource {
public:
    virtual ~HttpcByteSource() = default;
    // Up to size (> 0) bytes: their number, or a negative HttpcResult
    // (HTTPC_ERR_CLOSED once the input has ended). Never 0.
    virtual int Read(char* buffer, int size) = 0;
    // One byte: 1, or a negative HttpcResult.
    virtual int Byte(char* c) { return Read(c, 1); }
};

// The bytes of a buffer, handed out at most `step` at a time (0: as many as
// asked), then HTTPC_ERR_CLOSED.
class HttpcMemorySource : public HttpcByteSource {
public:
    HttpcMemorySource(const char* data, size_t size, size_t step = 0)
        : data_(data), size_(size), step_(step) {}
    int Read(char* buffer, int size) override;
    size_t remaining() const { return size_ - pos_; }

private:
    const char* data_;
    size_t size_;
    size_t step_;
    size_t pos_ = 0;
};

// The longest chunk-length line, its CRLF excluded.
constexpr int kHttpcChunkLineMax = 31;

// Reads from source into buffer[*fill, max) until the bytes hold the empty
// line ("\r\n\r\n"); buffer has room for max + 1 bytes and stays
// terminated. 0 with *end just past the empty line (bytes after it, the
// body's first, stay in buffer up to *fill); HTTPC_ERR_INVALID when max
// bytes hold no empty line; else the source's code.
int HttpcReadHeaderBlock(HttpcByteSource& source, char* buffer, int max, int* fill, int* end);

// Parses a header block text[0, length) through its empty line: the status
// line and the fields the client keeps (out is cleared first; a later line
// overrides an earlier one). Field reading stops at a malformed line, as the
// body still begins after the empty line. 0 with *fieldsOffset at the first
// field line, or HTTPC_ERR_INVALID.
int HttpcParseHeaderBlock(const char* text, int length, HttpcResponseHeader* out,
                          int* fieldsOffset);

// One field line of a header block; spans of the block's text.
struct HttpcField {
    const char* name;
    size_t name_len;
    const char* value;       // blanks around it left out
    size_t value_len;
};

// The next field line in [*cursor, end): 1 with the field and *cursor past
// its line; 0 at the empty line or where no line ends; HTTPC_ERR_INVALID
// for a line without a name and colon (*cursor left on it).
int HttpcNextField(const char** cursor, const char* end, HttpcField* field);

// A chunked body being decoded.
struct HttpcChunkDecoder {
    int state = HTTPC_CHUNK_LENGTH;   // HTTPC_CHUNK_LENGTH at a length line, _DATA inside a
                                      // chunk, _NONE after the last, _BROKEN after an error
    uint32_t length = 0;              // of the current chunk
    uint64_t done = 0;                // its bytes handed out
};

// The next body bytes, at most size: their number; 0 once the last chunk
// and its CRLF are read (state HTTPC_CHUNK_NONE); on a failure (state
// HTTPC_CHUNK_BROKEN) HTTPC_ERR_INVALID for broken framing, or the source's
// code where chunk data is cut short. HTTPC_ERR_FAIL, the state kept, for
// no room to read into.
int HttpcDecodeChunked(HttpcChunkDecoder* decoder, HttpcByteSource& source, char* buffer, int size);
