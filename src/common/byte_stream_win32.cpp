// Byte streams on Windows, where WSAPoll waits on sockets only: a thread
// of the stream's own blocks in ReadFile and sends what it reads into one
// socket of a loopback pair (common/loop_poll.h), the other of which the
// loop watches. At the stream's end, or when ReadFile fails, the thread
// closes its socket: the loop reads the end, and the failure's code from
// the share the two keep.
//
// The share is freed by whichever of the two lets go of it last: a thread
// still blocked in ReadFile when the stream is closed (standard input
// whose console never returns) keeps it until that read ends.
#include <windows.h>
#include <winsock2.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "common/byte_stream.h"
#include "common/loop_poll.h"

struct ByteStreamPump {
    HANDLE file;
    SOCKET writer;
    bool timed_reads;
    std::atomic<bool> stopping;
    std::atomic<DWORD> error;  // ReadFile's failure, or 0
    std::atomic<int> holders;  // the thread and the stream
    HANDLE thread;
};

namespace {

constexpr DWORD kPumpChunk = 4096;
// How long a close waits for the thread, whose ReadFile is cancelled.
constexpr DWORD kPumpStopWaitMs = 1000;

void let_go(ByteStreamPump *pump) {
    if (pump->holders.fetch_sub(1) == 1) {
        CloseHandle(pump->thread);
        delete pump;
    }
}

// Sends all of `bytes`, waiting as the loop takes them.
bool send_all(SOCKET s, const char *bytes, DWORD count) {
    while (count > 0) {
        const int n = send(s, bytes, static_cast<int>(count), 0);
        if (n <= 0) {
            return false;  // the loop's side has closed
        }
        bytes += n;
        count -= static_cast<DWORD>(n);
    }
    return true;
}

DWORD WINAPI pump_run(LPVOID context) {
    ByteStreamPump *pump = static_cast<ByteStreamPump *>(context);
    char chunk[kPumpChunk];
    while (!pump->stopping.load()) {
        DWORD n = 0;
        if (!ReadFile(pump->file, chunk, sizeof chunk, &n, nullptr)) {
            const DWORD error = GetLastError();
            // A pipe whose writer closed is the stream's end.
            if (error != ERROR_BROKEN_PIPE && error != ERROR_HANDLE_EOF &&
                error != ERROR_OPERATION_ABORTED) {
                pump->error.store(error);
            }
            break;
        }
        if (n == 0 && pump->timed_reads) {
            continue;  // nothing within the read's time-out
        }
        if (n == 0 || !send_all(pump->writer, chunk, n)) {
            break;
        }
    }
    shutdown(pump->writer, SD_SEND);
    closesocket(pump->writer);
    let_go(pump);
    return 0;
}

void describe(DWORD code, char *text, std::size_t capacity) {
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, text, static_cast<DWORD>(capacity), nullptr);
    DWORD end = n;
    while (end > 0 && (text[end - 1] == '\r' || text[end - 1] == '\n' || text[end - 1] == '.' ||
                       text[end - 1] == ' ')) {
        --end;
    }
    if (end == 0) {
        std::snprintf(text, capacity, "error %lu", static_cast<unsigned long>(code));
        return;
    }
    text[end] = '\0';
}

Result start_pump(ByteStream *stream, HANDLE file, bool timed_reads, char *reason,
                  std::size_t capacity) {
    LoopHandle pair[2];
    if (loop_wake_pair(pair) != Result::kOk) {
        std::snprintf(reason, capacity, "a socket pair for the reading thread: error %d",
                      WSAGetLastError());
        return Result::kFailed;
    }
    // The thread's socket waits for the loop to take what it sends.
    u_long blocking = 0;
    ioctlsocket(static_cast<SOCKET>(pair[1]), FIONBIO, &blocking);
    ByteStreamPump *pump = new ByteStreamPump;
    pump->file = file;
    pump->writer = static_cast<SOCKET>(pair[1]);
    pump->timed_reads = timed_reads;
    pump->stopping.store(false);
    pump->error.store(0);
    pump->holders.store(2);
    pump->thread = CreateThread(nullptr, 0, pump_run, pump, 0, nullptr);
    if (pump->thread == nullptr) {
        const DWORD error = GetLastError();
        loop_wake_close(pair);
        delete pump;
        char why[128];
        describe(error, why, sizeof why);
        std::snprintf(reason, capacity, "CreateThread: %s", why);
        return Result::kFailed;
    }
    stream->watched = pair[0];
    stream->pump = pump;
    return Result::kOk;
}

}  // namespace

Result byte_stream_open(ByteStream *stream, const char *path, char *reason, std::size_t capacity) {
    *stream = ByteStream{reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE), false, kNoHandle,
                         nullptr};
    HANDLE file = INVALID_HANDLE_VALUE;
    if (std::strcmp(path, "-") == 0) {
        file = GetStdHandle(STD_INPUT_HANDLE);
        if (file == nullptr || file == INVALID_HANDLE_VALUE) {
            std::snprintf(reason, capacity, "standard input is not open");
            return Result::kFailed;
        }
    } else {
        file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            describe(GetLastError(), reason, capacity);
            return Result::kFailed;
        }
        stream->owned = true;
    }
    stream->handle = reinterpret_cast<std::intptr_t>(file);
    if (start_pump(stream, file, false, reason, capacity) != Result::kOk) {
        if (stream->owned) {
            CloseHandle(file);
        }
        return Result::kFailed;
    }
    return Result::kOk;
}

Result byte_stream_attach(ByteStream *stream, std::intptr_t handle, bool timed_reads, char *reason,
                          std::size_t capacity) {
    *stream = ByteStream{handle, false, kNoHandle, nullptr};
    return start_pump(stream, reinterpret_cast<HANDLE>(handle), timed_reads, reason, capacity);
}

LoopHandle byte_stream_handle(const ByteStream *stream) {
    return stream->watched;
}

Result byte_stream_read(ByteStream *stream, std::uint8_t *bytes, std::size_t capacity,
                        std::size_t *got, bool *ended, char *reason, std::size_t reason_capacity) {
    *got = 0;
    *ended = false;
    const int n = recv(static_cast<SOCKET>(stream->watched), reinterpret_cast<char *>(bytes),
                       static_cast<int>(capacity), 0);
    if (n > 0) {
        *got = static_cast<std::size_t>(n);
        return Result::kOk;
    }
    if (n < 0 && WSAGetLastError() == WSAEWOULDBLOCK) {
        return Result::kOk;
    }
    // The thread has let go of its socket: the end, or ReadFile's failure.
    const DWORD error = stream->pump != nullptr ? stream->pump->error.load() : 0;
    if (error != 0) {
        char why[kByteStreamReasonCapacity];
        describe(error, why, sizeof why);
        std::snprintf(reason, reason_capacity, "ReadFile: %s", why);
        return Result::kFailed;
    }
    *ended = true;
    return Result::kOk;
}

void byte_stream_close(ByteStream *stream) {
    ByteStreamPump *pump = stream->pump;
    bool finished = true;
    if (pump != nullptr) {
        pump->stopping.store(true);
        CancelSynchronousIo(pump->thread);
        // The thread's next send fails once this side is closed.
        closesocket(static_cast<SOCKET>(stream->watched));
        finished = WaitForSingleObject(pump->thread, kPumpStopWaitMs) == WAIT_OBJECT_0;
        let_go(pump);
    }
    // A handle a thread may still be reading is left to the process's end.
    if (stream->owned && finished) {
        CloseHandle(reinterpret_cast<HANDLE>(stream->handle));
    }
    *stream = ByteStream{reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE), false, kNoHandle,
                         nullptr};
}
