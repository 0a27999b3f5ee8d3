// The process on Windows: Ctrl-C, Ctrl-Break and the console window
// closed.
#if defined(_WIN32)

#include <windows.h>
#include <winsock2.h>

#include <csignal>

#include "common/loop_poll.h"
#include "common/process.h"

namespace {

// Written by the console's control handler, which runs on a thread of its
// own and can reach nothing else: the signal's number, 0 until a stop is
// asked for, and the socket pair it wakes every wait through (WSAPoll
// waits on sockets only).
volatile std::sig_atomic_t stop_signal = 0;
LoopHandle stop_wake[2] = {kNoHandle, kNoHandle};

constexpr int kSigBreak = 21;  // the C runtime's SIGBREAK

constexpr int kSigHup = 1;  // a closed console is a hang-up

BOOL WINAPI on_control(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
        return FALSE;
    }
    stop_signal = event == CTRL_C_EVENT ? SIGINT : event == CTRL_BREAK_EVENT ? kSigBreak : kSigHup;
    if (stop_wake[1] != kNoHandle) {
        loop_wake(stop_wake[1]);
    }
    if (event == CTRL_CLOSE_EVENT) {
        // The process ends when this returns: it waits here while the run
        // stops by itself and exits, within the seconds Windows gives.
        Sleep(INFINITE);
    }
    return TRUE;  // handled: the run stops by itself
}

}  // namespace

bool process_open_standard_streams() {
    return false;  // a console process's standard handles are the console's
}

void process_catch_stop_signals(BrokenPipe /*broken_pipe*/) {
    if (stop_wake[0] == kNoHandle && loop_wake_pair(stop_wake) != Result::kOk) {
        ExitProcess(127);  // no sockets: nothing sensible can run
    }
    SetConsoleCtrlHandler(on_control, TRUE);
}

int process_stop_signal() {
    return stop_signal;
}

LoopHandle process_stop_handle() {
    return stop_wake[0];
}

void process_forget_stop_signal() {
    stop_signal = 0;
    if (stop_wake[0] != kNoHandle) {
        loop_wake_drain(stop_wake[0]);
    }
}

#endif  // _WIN32
