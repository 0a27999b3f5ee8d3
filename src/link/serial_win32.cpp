// Serial port on Windows, with the Win32 communications calls.
//
// Opened without sharing, so no other program can open the port while it is
// held; 8 data bits, no parity, one stop bit, binary mode, no parity check,
// no XON/XOFF, no NUL stripping or error replacement, abort on error, RTS/CTS
// flow control when asked for; every other DCB field as the driver reported
// it. Each byte is one WriteFile
// call, and a byte the driver does not take within its time-out is an error.
#if defined(_WIN32)

#include "link/serial_win32.h"

#include <windows.h>

#include <cstdio>

#include "link/port_backend.h"

namespace {

constexpr DWORD kQueueSize = 128;
constexpr DWORD kCancelWaitMs = 1000;

HANDLE handle_of(const Port *port) {
    return reinterpret_cast<HANDLE>(port->handle);
}

Result serial_open(Port *port) {
    HANDLE handle = CreateFileA(port->device, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return port_fail_last(port, "CreateFileA");
    }
    port->handle = reinterpret_cast<std::intptr_t>(handle);
    port->is_open = true;
    return Result::kOk;
}

Result serial_configure(Port *port) {
    HANDLE handle = handle_of(port);
    if (!SetupComm(handle, kQueueSize, kQueueSize)) {
        return port_fail_last(port, "SetupComm");
    }
    DCB dcb;
    ZeroMemory(&dcb, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(handle, &dcb)) {
        return port_fail_last(port, "GetCommState");
    }
    serial_amend_dcb(&dcb, port->baud_rate, port->hardware_flow_control);
    if (!SetCommState(handle, &dcb)) {
        return port_fail_last(port, "SetCommState");
    }
    COMMTIMEOUTS timeouts;
    if (!GetCommTimeouts(handle, &timeouts)) {
        return port_fail_last(port, "GetCommTimeouts");
    }
    timeouts.ReadIntervalTimeout = 50;
    timeouts.ReadTotalTimeoutMultiplier = 10;
    timeouts.ReadTotalTimeoutConstant = 50;
    // One byte per write: within byte_timeout_ms.
    timeouts.WriteTotalTimeoutMultiplier = kWriteMsPerByte;
    timeouts.WriteTotalTimeoutConstant =
        static_cast<DWORD>(byte_timeout_ms(port->baud_rate) - kWriteMsPerByte);
    if (!SetCommTimeouts(handle, &timeouts)) {
        return port_fail_last(port, "SetCommTimeouts");
    }
    return Result::kOk;
}

// Clears any error state (which fAbortOnError would otherwise leave in the
// way of every later write) and drops what the TNC has sent.
Result serial_discard_input(Port *port) {
    DWORD errors = 0;
    if (!ClearCommError(handle_of(port), &errors, nullptr)) {
        return port_fail_last(port, "ClearCommError");
    }
    return PurgeComm(handle_of(port), PURGE_RXCLEAR) ? Result::kOk
                                                     : port_fail_last(port, "PurgeComm");
}

Result serial_write_bytes(Port *port, const std::uint8_t *bytes, std::size_t count,
                          std::size_t *written) {
    *written = 0;
    for (std::size_t i = 0; i < count; ++i) {
        DWORD taken = 0;
        if (!WriteFile(handle_of(port), bytes + i, 1, &taken, nullptr)) {
            return port_fail_last(port, "WriteFile");
        }
        if (taken != 1) {
            char reason[64];
            std::snprintf(reason, sizeof reason, "byte not taken within %d ms",
                          byte_timeout_ms(port->baud_rate));
            return port_fail_may_heal(port, "WriteFile", reason);
        }
        *written = i + 1;
    }
    return Result::kOk;
}

// The driver does not say how much is still queued: the wait for the last
// byte covers it.
std::size_t serial_queued_output(Port * /*port*/) {
    return 0;
}

// FlushFileBuffers waits for the driver to send everything; it runs on a
// worker thread so that a stalled line is reported instead of hanging.
DWORD WINAPI flush_worker(LPVOID handle) {
    return FlushFileBuffers(static_cast<HANDLE>(handle)) ? 0 : GetLastError();
}

Result serial_wait_sent(Port *port, int timeout_ms) {
    HANDLE worker = CreateThread(nullptr, 0, flush_worker, handle_of(port), 0, nullptr);
    if (worker == nullptr) {
        return port_fail_last(port, "CreateThread");
    }
    const DWORD waited = WaitForSingleObject(worker, static_cast<DWORD>(timeout_ms));
    if (waited != WAIT_OBJECT_0) {
        // Cancel the stalled flush; a worker that still does not end is left
        // to end when the port is closed.
        CancelSynchronousIo(worker);
        WaitForSingleObject(worker, kCancelWaitMs);
        CloseHandle(worker);
        char reason[64];
        std::snprintf(reason, sizeof reason, "frame not sent within %d ms", timeout_ms);
        return port_fail_may_heal(port, "FlushFileBuffers", reason);
    }
    DWORD code = 0;
    GetExitCodeThread(worker, &code);
    CloseHandle(worker);
    return code == 0 ? Result::kOk
                     : port_fail_code(port, "FlushFileBuffers", static_cast<long>(code));
}

void serial_discard_output(Port *port) {
    PurgeComm(handle_of(port), PURGE_TXCLEAR | PURGE_TXABORT);
}

// Read for posbeam-monitor --device: a time-out of the port's own, so that
// a read returns at once with what has come, or with nothing after
// kReadWaitMs; the thread of common/byte_stream.h waits in it.
constexpr DWORD kReadWaitMs = 200;

Result serial_start_reading(Port *port) {
    COMMTIMEOUTS timeouts;
    if (!GetCommTimeouts(handle_of(port), &timeouts)) {
        return port_fail_last(port, "GetCommTimeouts");
    }
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = kReadWaitMs;
    if (!SetCommTimeouts(handle_of(port), &timeouts)) {
        return port_fail_last(port, "SetCommTimeouts");
    }
    char reason[kByteStreamReasonCapacity];
    if (byte_stream_attach(&port->reader, port->handle, true, reason, sizeof reason) !=
        Result::kOk) {
        return port_fail(port, "read", reason);
    }
    return Result::kOk;
}

Result serial_read_bytes(Port *port, std::uint8_t *bytes, std::size_t capacity, std::size_t *got) {
    bool ended = false;
    char reason[kByteStreamReasonCapacity];
    if (byte_stream_read(&port->reader, bytes, capacity, got, &ended, reason, sizeof reason) !=
        Result::kOk) {
        // A USB adapter pulled out fails its read: the device went away.
        return port_fail_may_heal(port, "read", reason);
    }
    port->peer_closed = ended;
    return Result::kOk;
}

LoopHandle serial_event_handle(const Port *port) {
    return byte_stream_handle(&port->reader);
}

void serial_close(Port *port) {
    if (port->reader.pump != nullptr) {
        byte_stream_close(&port->reader);
    }
    CloseHandle(handle_of(port));
}

}  // namespace

void serial_amend_dcb(DCB *dcb, int baud_rate, bool hardware_flow_control) {
    dcb->BaudRate = static_cast<DWORD>(baud_rate);
    dcb->ByteSize = 8;
    dcb->Parity = NOPARITY;
    dcb->StopBits = ONESTOPBIT;
    dcb->fAbortOnError = TRUE;
    dcb->fBinary = TRUE;
    dcb->fParity = FALSE;
    dcb->fOutX = FALSE;
    dcb->fInX = FALSE;
    dcb->fNull = FALSE;
    dcb->fErrorChar = FALSE;
    if (hardware_flow_control) {
        dcb->fOutxCtsFlow = TRUE;
        dcb->fRtsControl = RTS_CONTROL_HANDSHAKE;
    }
}

extern const PortMethods kSerialPort = {
    serial_open,          serial_configure,  serial_discard_input,  serial_write_bytes,
    serial_queued_output, serial_wait_sent,  serial_discard_output, serial_close,
    "FlushFileBuffers",   serial_read_bytes, serial_event_handle,   serial_start_reading,
};

void port_device_past_four(int number, char *device, std::size_t capacity) {
    // COM10 and above open only by their device path, which serves for
    // every number.
    std::snprintf(device, capacity, "\\\\.\\COM%d", number);
}

Result serial_default_device(int number, char *device, std::size_t capacity) {
    return std::snprintf(device, capacity, "Com%d", number) > 0 ? Result::kOk : Result::kFailed;
}

#endif  // _WIN32
