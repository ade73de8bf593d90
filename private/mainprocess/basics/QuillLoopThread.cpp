#include "private/mainprocess/basics/QuillLoopThread.h"

#include <cstdio>

#include "src/cg/unix/cg_base.h"

namespace QuillBase {
namespace {

void QuillLoopPrint(const char*, int, const char*, const char* text) {
    std::fputs(text, stdout);
}

char* QuillLoopCopyName(const char* name) { return cg_strdup(name); }

void QuillLoopFreeName(char* name) { cg_free(name); }

const Base::Detail::LoopThreadPolicy kQuillLoopPolicy = {&QuillLoopPrint, &QuillLoopCopyName,
                                                         &QuillLoopFreeName};

}  // namespace

CLoopThread::CLoopThread(const char* name, int stackSize, int priority)
    : m_impl(kQuillLoopPolicy, name, stackSize, priority, &CLoopThread::RunBody, this) {}

CLoopThread::~CLoopThread() = default;

void CLoopThread::RunBody(void* self) { static_cast<CLoopThread*>(self)->ThreadProc(); }

bool CLoopThread::StartThread() { return m_impl.StartThread(); }

bool CLoopThread::StopThread() { return m_impl.StopThread(); }

bool CLoopThread::SignalThread(int value) { return m_impl.SignalThread(value); }

int CLoopThread::WaitSignal(int milliseconds) { return m_impl.WaitSignal(milliseconds); }

}  // namespace QuillBase
