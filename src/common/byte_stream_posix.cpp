// Byte streams on POSIX systems: poll waits on the descriptor itself.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/byte_stream.h"

Result byte_stream_open(ByteStream *stream, const char *path, char *reason, std::size_t capacity) {
    *stream = ByteStream{-1, false, kNoHandle, nullptr};
    if (std::strcmp(path, "-") == 0) {
        stream->handle = STDIN_FILENO;
    } else {
        // Not waited for in the open: a FIFO that has no writer yet is
        // waited for by the loop, as its data is, so that a stop ends that
        // wait too.
        const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            std::snprintf(reason, capacity, "%s", std::strerror(errno));
            return Result::kFailed;
        }
        stream->handle = fd;
        stream->owned = true;
    }
    stream->watched = stream->handle;
    return Result::kOk;
}

Result byte_stream_attach(ByteStream *stream, std::intptr_t handle, bool /*timed_reads*/,
                          char * /*reason*/, std::size_t /*capacity*/) {
    *stream = ByteStream{handle, false, handle, nullptr};
    return Result::kOk;
}

LoopHandle byte_stream_handle(const ByteStream *stream) {
    return stream->watched;
}

Result byte_stream_read(ByteStream *stream, std::uint8_t *bytes, std::size_t capacity,
                        std::size_t *got, bool *ended, char *reason, std::size_t reason_capacity) {
    *got = 0;
    *ended = false;
    const ssize_t n = read(static_cast<int>(stream->handle), bytes, capacity);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
        return Result::kOk;
    }
    if (n == 0 || (n < 0 && errno == EIO)) {
        *ended = true;  // the end, or a pty whose other side has gone
        return Result::kOk;
    }
    if (n < 0) {
        std::snprintf(reason, reason_capacity, "read: %s", std::strerror(errno));
        return Result::kFailed;
    }
    *got = static_cast<std::size_t>(n);
    return Result::kOk;
}

void byte_stream_close(ByteStream *stream) {
    if (stream->owned && stream->handle >= 0) {
        close(static_cast<int>(stream->handle));
    }
    *stream = ByteStream{-1, false, kNoHandle, nullptr};
}
