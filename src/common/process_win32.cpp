// The process on Windows: Ctrl-C and Ctrl-Break, and an interruptible
// pause.
#if defined(_WIN32)

#include <windows.h>

#include <csignal>

#include "common/clock.h"
#include "common/process.h"

namespace {

// Written by the console's control handler, which runs on a thread of its
// own and can reach nothing else; 0 until a stop is asked for.
volatile std::sig_atomic_t stop_signal = 0;

constexpr int kSigBreak = 21;  // the C runtime's SIGBREAK

BOOL WINAPI on_control(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        stop_signal = event == CTRL_C_EVENT ? SIGINT : kSigBreak;
        return TRUE;  // handled: the run stops by itself
    }
    return FALSE;
}

constexpr long long kPauseSliceMs = 50;

}  // namespace

bool process_open_standard_streams() {
    return false;  // a console process's standard handles are the console's
}

void process_catch_stop_signals(BrokenPipe /*broken_pipe*/) {
    SetConsoleCtrlHandler(on_control, TRUE);
}

int process_stop_signal() {
    return stop_signal;
}

void process_forget_stop_signal() {
    stop_signal = 0;
}

void process_pause(int ms) {
    const long long deadline = monotonic_ms() + ms;
    for (long long now = monotonic_ms(); now < deadline && stop_signal == 0; now = monotonic_ms()) {
        const long long left = deadline - now;
        Sleep(static_cast<DWORD>(left < kPauseSliceMs ? left : kPauseSliceMs));
    }
}

#endif  // _WIN32
