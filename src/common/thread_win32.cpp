// Detached threads on Windows.
#if defined(_WIN32)

#include <windows.h>

#include "common/thread.h"

namespace {

struct Start {
    void (*work)(void *argument);
    void *argument;
};

DWORD WINAPI run_start(LPVOID start) {
    const Start s = *static_cast<Start *>(start);
    delete static_cast<Start *>(start);
    s.work(s.argument);
    return 0;
}

}  // namespace

Result thread_start_detached(void (*work)(void *argument), void *argument) {
    Start *start = new Start{work, argument};
    const HANDLE thread = CreateThread(nullptr, 0, run_start, start, 0, nullptr);
    if (thread == nullptr) {
        delete start;
        return Result::kFailed;
    }
    CloseHandle(thread);
    return Result::kOk;
}

#endif  // _WIN32
