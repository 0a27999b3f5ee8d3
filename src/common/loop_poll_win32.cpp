// The event loop's wait on Windows: WSAPoll, which waits on sockets only;
// a wake pair is two connected loopback sockets.
#if defined(_WIN32)

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>

#include "common/loop_poll.h"

namespace {

// Waits on sockets by translating the loop's wanted bits into WSAPoll events and the events that
// come back into ready bits. The wake pair takes part as an ordinary entry: a byte sent by
// loop_wake makes the reader readable and ends the wait, and loop_wake_drain must then empty it,
// or the next wait returns at once.
SOCKET socket_of(LoopHandle handle) {
    return static_cast<SOCKET>(handle);
}

}  // namespace

int loop_poll(LoopPollEntry *entries, std::size_t count, int timeout_ms, char *error,
              std::size_t error_capacity) {
    // WSAPoll refuses an empty list, so the time-out is slept through here; a negative one sleeps
    // without end.
    if (count == 0) {
        Sleep(timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms));
        return 0;
    }
    // `count` must not exceed this array's size, kLoopWatchesMax + 1.
    WSAPOLLFD polled[kLoopWatchesMax + 1];
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned wanted = entries[i].wanted;
        polled[i].fd = socket_of(entries[i].handle);
        polled[i].events = static_cast<SHORT>(((wanted & kLoopReadable) != 0 ? POLLRDNORM : 0) |
                                              ((wanted & kLoopWritable) != 0 ? POLLWRNORM : 0));
        polled[i].revents = 0;
    }
    const int ready = WSAPoll(polled, static_cast<ULONG>(count), timeout_ms);
    if (ready == SOCKET_ERROR) {
        std::snprintf(error, error_capacity, "WSAPoll: error %d", WSAGetLastError());
        return -1;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const SHORT r = polled[i].revents;
        unsigned got = 0;
        // A hang-up or an error comes without being asked for, and is passed on as whatever the
        // entry wanted: POLLHUP on one that wants both sets both bits, so the next read or write
        // meets the cause.
        if ((r & (POLLRDNORM | POLLHUP | POLLERR | POLLNVAL)) != 0 &&
            (entries[i].wanted & kLoopReadable) != 0) {
            got |= kLoopReadable;
        }
        if ((r & (POLLWRNORM | POLLHUP | POLLERR | POLLNVAL)) != 0 &&
            (entries[i].wanted & kLoopWritable) != 0) {
            got |= kLoopWritable;
        }
        entries[i].ready = got;
    }
    return ready;
}

Result loop_wake_pair(LoopHandle (&pair)[2]) {
    // Set first, so that after any failure below both are kNoHandle, which loop_wake_close skips.
    pair[0] = pair[1] = kNoHandle;
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        return Result::kFailed;
    }
    const SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET) {
        return Result::kFailed;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free one; getsockname then writes it back into `address`,
    // where connect needs it.
    address.sin_port = 0;
    int length = sizeof address;
    SOCKET writer = INVALID_SOCKET;
    SOCKET reader = INVALID_SOCKET;
    if (bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) == 0 &&
        listen(listener, 1) == 0) {
        writer = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (writer != INVALID_SOCKET &&
            connect(writer, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
            // One thread can play both ends: connect completes against the listener's backlog,
            // before accept is called.
            reader = accept(listener, nullptr, nullptr);
        }
    }
    closesocket(listener);
    if (reader == INVALID_SOCKET) {
        if (writer != INVALID_SOCKET) {
            closesocket(writer);
        }
        return Result::kFailed;
    }
    u_long non_blocking = 1;
    // Done only once the two are connected, since a non-blocking connect would return before it
    // had finished.
    ioctlsocket(reader, FIONBIO, &non_blocking);
    ioctlsocket(writer, FIONBIO, &non_blocking);
    SetHandleInformation(reinterpret_cast<HANDLE>(reader), HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(reinterpret_cast<HANDLE>(writer), HANDLE_FLAG_INHERIT, 0);
    pair[0] = static_cast<LoopHandle>(reader);
    pair[1] = static_cast<LoopHandle>(writer);
    return Result::kOk;
}

void loop_wake(LoopHandle writer) {
    const char byte = 1;
    // The result is not needed: when the buffer is full, the reader already has bytes to wake it.
    send(socket_of(writer), &byte, 1, 0);
}

void loop_wake_drain(LoopHandle reader) {
    char scrap[64];
    // Ends when recv finds nothing left and fails at once, which relies on the reader being
    // non-blocking.
    while (recv(socket_of(reader), scrap, sizeof scrap, 0) > 0) {
    }
}

void loop_wake_close(LoopHandle (&pair)[2]) {
    for (LoopHandle &h : pair) {
        if (h != kNoHandle) {
            closesocket(socket_of(h));
            h = kNoHandle;
        }
    }
}

#endif  // _WIN32
