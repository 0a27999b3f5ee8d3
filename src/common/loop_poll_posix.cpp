// The event loop's wait on POSIX systems: poll(), and a pipe to wake it.
#if !defined(_WIN32)

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/loop_poll.h"

int loop_poll(LoopPollEntry *entries, std::size_t count, int timeout_ms, char *error,
              std::size_t error_capacity) {
    struct pollfd polled[kLoopWatchesMax + 1];
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned wanted = entries[i].wanted;
        polled[i] = {static_cast<int>(entries[i].handle),
                     static_cast<short>(((wanted & kLoopReadable) != 0 ? POLLIN : 0) |
                                        ((wanted & kLoopWritable) != 0 ? POLLOUT : 0)),
                     0};
    }
    const int ready = poll(polled, static_cast<nfds_t>(count), timeout_ms);
    if (ready < 0) {
        if (errno == EINTR) {
            return 0;  // a signal: the loop looks at the stop flag
        }
        std::snprintf(error, error_capacity, "poll: %s", std::strerror(errno));
        return -1;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const short r = polled[i].revents;
        unsigned got = 0;
        // A close or an error is news for a reader, who finds out which
        // by reading; a writer whose peer has gone learns it by writing.
        if ((r & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0 &&
            (entries[i].wanted & kLoopReadable) != 0) {
            got |= kLoopReadable;
        }
        if ((r & (POLLOUT | POLLHUP | POLLERR | POLLNVAL)) != 0 &&
            (entries[i].wanted & kLoopWritable) != 0) {
            got |= kLoopWritable;
        }
        entries[i].ready = got;
    }
    return ready;
}

Result loop_wake_pair(LoopHandle (&pair)[2]) {
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
        pair[0] = pair[1] = kNoHandle;
        return Result::kFailed;
    }
    pair[0] = fds[0];
    pair[1] = fds[1];
    return Result::kOk;
}

void loop_wake(LoopHandle writer) {
    const char byte = 1;
    // Safe in a signal handler; a full pipe is already awake.
    const ssize_t written = write(static_cast<int>(writer), &byte, 1);
    static_cast<void>(written);
}

void loop_wake_drain(LoopHandle reader) {
    char scrap[64];
    while (read(static_cast<int>(reader), scrap, sizeof scrap) > 0) {
    }
}

void loop_wake_close(LoopHandle (&pair)[2]) {
    for (LoopHandle &h : pair) {
        if (h != kNoHandle) {
            close(static_cast<int>(h));
            h = kNoHandle;
        }
    }
}

#endif  // !_WIN32
