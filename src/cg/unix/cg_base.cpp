#include "src/cg/unix/cg_base.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {
std::atomic<cg_error_fn*> g_cgErrorCell{nullptr};
}

cg_result cg_errno_code(void) { return cg_errno_value(errno); }

void cg_set_error_callback(cg_error_fn* cell) { g_cgErrorCell.store(cell); }

cg_error_fn* cg_get_error_callback(void) { return g_cgErrorCell.load(); }

void cg_report_error(int code, void* detail) {
    cg_error_fn* cell = g_cgErrorCell.load();
    if (!cell) return;
    cg_error_fn fn = *cell;
    if (fn) fn(code, detail);
}

void* cg_malloc(size_t size) {
    void* p = std::malloc(size);
    if (!p) cg_report_error(CG_REPORT_NO_MEMORY, nullptr);
    return p;
}

void* cg_calloc(size_t size) {
    void* p = std::calloc(1, size);
    if (!p) cg_report_error(CG_REPORT_NO_MEMORY, nullptr);
    return p;
}

void* cg_realloc(void* pointer, size_t size) { return std::realloc(pointer, size); }

void cg_free(void* pointer) { std::free(pointer); }

char* cg_strdup(const char* text) {
    if (!text) return nullptr;
    char* p = ::strdup(text);
    if (!p) cg_report_error(CG_REPORT_NO_MEMORY, nullptr);
    return p;
}

size_t cg_mem_used(void) { return 0; }

cg_result cg_copy_u32(const uint32_t* source, uint32_t* target) {
    if (!source || !target) return CG_ERR_BAD_ARG;
    *target = *source;
    return CG_OK;
}
