// The process on POSIX systems: standard descriptors, stop signals and
// an interruptible pause.
#if !defined(_WIN32)

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <initializer_list>

#include "common/clock.h"
#include "common/process.h"

namespace {

// Written by the signal handler, which can reach nothing else; 0 until a
// stop is asked for.
volatile std::sig_atomic_t stop_signal = 0;

void on_stop_signal(int number) {
    stop_signal = number;
}

// A signal ends a slice of the pause at once; a signal that comes just
// before a slice begins is seen when it ends.
constexpr long long kPauseSliceMs = 100;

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
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = on_stop_signal;
    // No SA_RESTART: a signal ends the system call the run waits in (a
    // write to a full pipe, a read of a pipe, a connect), so that the run
    // sees the stop at once.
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

void process_forget_stop_signal() {
    stop_signal = 0;
}

void process_pause(int ms) {
    const long long deadline = monotonic_ms() + ms;
    for (long long left = ms; left > 0 && stop_signal == 0; left = deadline - monotonic_ms()) {
        const long long slice = left < kPauseSliceMs ? left : kPauseSliceMs;
        const struct timespec wait = {static_cast<time_t>(slice / 1000),
                                      static_cast<long>((slice % 1000) * 1000000)};
        nanosleep(&wait, nullptr);
    }
}

#endif  // !_WIN32
