// Encoders of the runtime library: URL percent-encoding and base64.
#pragma once

// Percent-encodes text for a URL query: a blank becomes "+"; "%", the
// reserved characters ":/?#[]@!$&'()*+,;=", control bytes (0x01 to 0x1F,
// 0x7F) and bytes from 0x80 up become "%" and two upper-case hexadecimal
// digits; every other byte stays. Writes the text and a NUL to out (null:
// nothing written) and returns its length; -1 for a null text.
int cg_url_encode(const char* text, char* out);

// Base64 (RFC 4648, standard alphabet, "=" padding, no line breaks) of
// length bytes; returns the characters written, no terminator. With a null
// out it returns 4 * ((length + 2) / 3); -1 for null data or a negative
// length.
int cg_base64_encode(const void* data, int length, char* out);

// The same for a NUL-terminated text, terminating the output.
int cg_base64_encode_string(const char* text, char* out);
