// Ini files: sections of key=value lines loaded into memory, typed lookups
// with defaults, typed updates, and a save through a temporary file that
// then replaces the file. Section and key names match without regard to
// letter case; order is kept.
#pragma once

#include <cstddef>
#include <cstdint>

#include "src/cg/unix/cg_base.h"

struct cg_ini;

enum { CG_INI_PATH_MAX = 1024 };

// An object for the (device) path holding only the empty default section,
// marked changed. 0xC0000002 for a null or empty path (or one longer than
// 1024 characters), 0xC0000003 when memory is short.
cg_result cg_ini_create(cg_ini** out, const char* path);
cg_result cg_ini_destroy(cg_ini* ini);
cg_result cg_ini_clear(cg_ini* ini, bool keep_default);
// A missing file gives 0 and keeps the content. Otherwise the content is
// replaced by the file's (read under a shared lock). 0xC0000001 when the
// file cannot be opened.
cg_result cg_ini_load(cg_ini* ini);
// Writes the content when it changed since the last save: 0xC0000001 when
// unchanged or when the file or its temporary cannot be opened or written
// (the file then stays as it was).
cg_result cg_ini_save(cg_ini* ini);

// Copies the value, cut to capacity - 1 bytes and terminated, into the
// buffer and returns the buffer. When the key is absent copies the default
// (unless the buffer is the default itself) and returns the default. A
// null object, key or buffer (or capacity 0) returns the default untouched.
const char* cg_ini_get_string(cg_ini* ini, const char* section, const char* key, char* buffer,
                              size_t capacity, const char* def);
// True unless the value is exactly "0".
bool cg_ini_get_bool(cg_ini* ini, const char* section, const char* key, bool def);
// Leading decimal digits of the value (0 when none).
int cg_ini_get_int(cg_ini* ini, const char* section, const char* key, int def);
int64_t cg_ini_get_int64(cg_ini* ini, const char* section, const char* key, int64_t def);
double cg_ini_get_double(cg_ini* ini, const char* section, const char* key, double def);

// Creates the section and key when missing, else replaces the value; a
// null value stores "". False for a null object or key, and for text that
// would read back as other lines: a line break anywhere, "=" in a key, a
// key that starts with "[" or "#", "]" in a section name.
bool cg_ini_set_string(cg_ini* ini, const char* section, const char* key, const char* value);
bool cg_ini_set_bool(cg_ini* ini, const char* section, const char* key, bool value);
bool cg_ini_set_int(cg_ini* ini, const char* section, const char* key, int value);
bool cg_ini_set_int64(cg_ini* ini, const char* section, const char* key, int64_t value);
bool cg_ini_set_double(cg_ini* ini, const char* section, const char* key, double value);

// Prints the content in its written form to standard output.
void cg_ini_dump(cg_ini* ini);
