// Standard output on POSIX systems: write(), with a stop signal
// (which interrupts it: the signals are caught without SA_RESTART) ending
// any wait for the reader within kOutputStopWaitMs.
#if !defined(_WIN32)

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "common/clock.h"
#include "common/output.h"
#include "common/process.h"

namespace {

// After a stop: no more than a pipe takes without blocking once it says
// it has room.
constexpr std::size_t kStoppedChunk = 4096;

}  // namespace

int output_write(int fd, const char *bytes, std::size_t count, long long *stop_deadline_ms) {
    while (count > 0) {
        std::size_t take = count;
        if (process_stop_signal() != 0) {
            const long long now = monotonic_ms();
            if (*stop_deadline_ms == 0) {
                *stop_deadline_ms = now + kOutputStopWaitMs;
            }
            struct pollfd p = {fd, POLLOUT, 0};
            const long long left = *stop_deadline_ms - now;
            const int ready = left > 0 ? poll(&p, 1, static_cast<int>(left)) : 0;
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready <= 0) {
                return ready == 0 ? ETIMEDOUT : errno;
            }
            take = count < kStoppedChunk ? count : kStoppedChunk;
        }
        const ssize_t n = write(fd, bytes, take);
        if (n > 0) {
            bytes += n;
            count -= static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            return errno;
        } else if (n == 0) {
            return EIO;
        }
    }
    return 0;
}

bool output_is_terminal(int fd) {
    return isatty(fd) == 1;
}

#endif  // !_WIN32
