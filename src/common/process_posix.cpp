// The process on POSIX systems: standard descriptors and stop signals.
#if !defined(_WIN32)

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <initializer_list>

#include "common/loop_poll.h"
#include "common/process.h"

namespace {

// Written by the signal handler, which can reach nothing else: the
// signal's number, 0 until a stop is asked for, and the stop pipe it wakes
// every wait through.
volatile std::sig_atomic_t stop_signal = 0;
LoopHandle stop_wake[2] = {kNoHandle, kNoHandle};

void on_stop_signal(int number) {
    const int saved = errno;
    stop_signal = number;
    if (stop_wake[1] != kNoHandle) {
        loop_wake(stop_wake[1]);
    }
    errno = saved;
}

}  // namespace

bool process_open_standard_streams() {
    bool output_closed = false;
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            // The lowest free descriptor is this one.
            if (open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd) {
                _exit(127);  // nothing sensible can run without them
            }
            output_closed = output_closed || fd == 1;
        }
    }
    return output_closed;
}

void process_catch_stop_signals(BrokenPipe broken_pipe) {
    if (stop_wake[0] == kNoHandle && loop_wake_pair(stop_wake) != Result::kOk) {
        _exit(127);  // no descriptors left: nothing sensible can run
    }
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = on_stop_signal;
    // No SA_RESTART: a signal ends the system call the run blocks in (a
    // write to a full pipe, the open of a FIFO, tcdrain), so that the run
    // sees the stop at once; the waits see it through the stop pipe.
    action.sa_flags = 0;
    sigemptyset(&action.sa_mask);
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(number, &action, nullptr);
    }
    std::signal(SIGPIPE, broken_pipe == BrokenPipe::kFailsTheWrite ? SIG_IGN : SIG_DFL);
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

#endif  // !_WIN32
