// Serial port on Windows, with the Win32 communications calls.
//
// Opened without sharing, so no other program can open the port while it is
// held; 8 data bits, no parity, one stop bit, binary mode, no parity check,
// no XON/XOFF, no NUL stripping or error replacement, abort on error; every
// other DCB field as the driver reported it. Each byte is one WriteFile
// call, and a byte the driver does not take within its time-out is an error.
#if defined(_WIN32)

#include <windows.h>

#include <cstdio>

#include "link/port.h"

namespace {

HANDLE handle_of(const SerialLink *link) {
    return reinterpret_cast<HANDLE>(link->handle);
}

// The system's text for the last error, after the name of the failed call.
int fail(SerialLink *link, const char *call) {
    const DWORD code = GetLastError();
    char reason[kLinkErrorCapacity];
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reason, sizeof reason, nullptr);
    if (n == 0) {
        std::snprintf(reason, sizeof reason, "error %lu", static_cast<unsigned long>(code));
    } else {
        // FormatMessage ends its text with ".\r\n"; the message adds its own.
        DWORD end = n;
        while (end > 0 && (reason[end - 1] == '\r' || reason[end - 1] == '\n' ||
                           reason[end - 1] == '.' || reason[end - 1] == ' ')) {
            --end;
        }
        reason[end] = '\0';
    }
    link_set_error(link, call, reason);
    return 0;
}

constexpr DWORD kQueueSize = 128;

int configure(SerialLink *link, HANDLE handle) {
    if (!SetupComm(handle, kQueueSize, kQueueSize)) {
        return fail(link, "SetupComm");
    }
    DCB dcb;
    ZeroMemory(&dcb, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(handle, &dcb)) {
        return fail(link, "GetCommState");
    }
    dcb.BaudRate = static_cast<DWORD>(link->baud_rate);
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fAbortOnError = TRUE;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fNull = FALSE;
    dcb.fErrorChar = FALSE;
    if (!SetCommState(handle, &dcb)) {
        return fail(link, "SetCommState");
    }
    COMMTIMEOUTS timeouts;
    if (!GetCommTimeouts(handle, &timeouts)) {
        return fail(link, "GetCommTimeouts");
    }
    timeouts.ReadIntervalTimeout = 50;
    timeouts.ReadTotalTimeoutMultiplier = 10;
    timeouts.ReadTotalTimeoutConstant = 50;
    // One byte per write: its line time plus 50 ms, at least 10 + 50 ms.
    timeouts.WriteTotalTimeoutMultiplier = 10;
    timeouts.WriteTotalTimeoutConstant = static_cast<DWORD>(byte_timeout_ms(link->baud_rate) - 10);
    if (!SetCommTimeouts(handle, &timeouts)) {
        return fail(link, "SetCommTimeouts");
    }
    return 1;
}

}  // namespace

int serial_default_device(int port_number, char *out, std::size_t capacity) {
    return std::snprintf(out, capacity, "Com%d", port_number) > 0 ? 1 : 0;
}

int serial_open(SerialLink *link, int *configure_failed) {
    HANDLE handle = CreateFileA(link->device, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return fail(link, "CreateFileA");
    }
    if (!configure(link, handle)) {
        CloseHandle(handle);
        *configure_failed = 1;
        return 0;
    }
    link->handle = reinterpret_cast<std::intptr_t>(handle);
    link->is_open = true;
    return 1;
}

// Clears any error state (which fAbortOnError would otherwise leave in the
// way of every later write) and drops what the TNC has sent.
int serial_discard_input(SerialLink *link) {
    DWORD errors = 0;
    if (!ClearCommError(handle_of(link), &errors, nullptr)) {
        return fail(link, "ClearCommError");
    }
    return PurgeComm(handle_of(link), PURGE_RXCLEAR) ? 1 : fail(link, "PurgeComm");
}

int serial_write_bytes(SerialLink *link, const unsigned char *bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        DWORD written = 0;
        if (!WriteFile(handle_of(link), bytes + i, 1, &written, nullptr)) {
            return fail(link, "WriteFile");
        }
        if (written != 1) {
            char reason[64];
            std::snprintf(reason, sizeof reason, "byte not taken within %d ms",
                          byte_timeout_ms(link->baud_rate));
            link_set_error(link, "WriteFile", reason);
            return 0;
        }
        ++link->bytes_written;
    }
    return 1;
}

// FlushFileBuffers waits for the driver to send everything; it runs on a
// worker thread so that a stalled line is reported instead of hanging.
namespace {

DWORD WINAPI flush_worker(LPVOID handle) {
    return FlushFileBuffers(static_cast<HANDLE>(handle)) ? 0 : GetLastError();
}

}  // namespace

int serial_drain(SerialLink *link, std::size_t frame_bytes) {
    const int limit = drain_timeout_ms(link->baud_rate, frame_bytes);
    HANDLE worker = CreateThread(nullptr, 0, flush_worker, handle_of(link), 0, nullptr);
    if (worker == nullptr) {
        return fail(link, "CreateThread");
    }
    const DWORD waited = WaitForSingleObject(worker, static_cast<DWORD>(limit));
    if (waited != WAIT_OBJECT_0) {
        // Cancel the stalled flush so the worker ends with the port.
        CancelSynchronousIo(worker);
        WaitForSingleObject(worker, INFINITE);
        CloseHandle(worker);
        char reason[64];
        std::snprintf(reason, sizeof reason, "frame not sent within %d ms", limit);
        link_set_error(link, "FlushFileBuffers", reason);
        return 0;
    }
    DWORD code = 0;
    GetExitCodeThread(worker, &code);
    CloseHandle(worker);
    if (code != 0) {
        SetLastError(code);
        return fail(link, "FlushFileBuffers");
    }
    return 1;
}

void serial_close(SerialLink *link) {
    CloseHandle(handle_of(link));
}

#endif  // _WIN32
