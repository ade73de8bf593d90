#include "src/base/src/LoopThread.h"

#include <cstring>

#include "src/base/src/Log.h"

namespace Base {
namespace {

void LoopThreadLogLine(const char* file, int line, const char* function, const char* text) {
    LogPrint(2, file, line, function, "%s", text);
}

char* LoopThreadCopyName(const char* name) {
    size_t n = std::strlen(name) + 1;
    char* copy = new char[n];
    std::memcpy(copy, name, n);
    return copy;
}

void LoopThreadFreeName(char* name) { delete[] name; }

const Detail::LoopThreadPolicy kComponentLoopPolicy = {&LoopThreadLogLine, &LoopThreadCopyName,
                                                       &LoopThreadFreeName};

}  // namespace

CLoopThread::CLoopThread(const char* name, int stackSize, int priority)
    : m_impl(kComponentLoopPolicy, name, stackSize, priority, &CLoopThread::RunBody, this) {}

CLoopThread::~CLoopThread() = default;

void CLoopThread::RunBody(void* self) { static_cast<CLoopThread*>(self)->ThreadProc(); }

bool CLoopThread::StartThread() { return m_impl.StartThread(); }

bool CLoopThread::StopThread() { return m_impl.StopThread(); }

bool CLoopThread::SignalThread(int value) { return m_impl.SignalThread(value); }

bool CLoopThread::WakeThread() { return m_impl.WakeThread(); }

int CLoopThread::WaitSignal(int milliseconds) { return m_impl.WaitSignal(milliseconds); }

}  // namespace Base
