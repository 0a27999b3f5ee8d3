// What the port backends need of Windows: the system's message for a Win32
// or Winsock error code.
#if defined(_WIN32)

#include <windows.h>
#include <winsock2.h>

#include <cstdio>

#include "link/port_backend.h"

void describe_error_code(long code, char *reason, std::size_t capacity) {
    const DWORD n =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(code), 0, reason, static_cast<DWORD>(capacity), nullptr);
    if (n == 0) {
        std::snprintf(reason, capacity, "error %ld", code);
        return;
    }
    // The system's text ends with ".\r\n"; the message adds its own end.
    DWORD end = n;
    while (end > 0 && (reason[end - 1] == '\r' || reason[end - 1] == '\n' ||
                       reason[end - 1] == '.' || reason[end - 1] == ' ')) {
        --end;
    }
    reason[end] = '\0';
}

bool port_error_may_heal(long code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:  // a USB adapter unplugged
        case ERROR_PATH_NOT_FOUND:
        case ERROR_ACCESS_DENIED:  // another program has the port
        case ERROR_SHARING_VIOLATION:
        case ERROR_GEN_FAILURE:  // the device went away while open
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_OPERATION_ABORTED:
        case ERROR_SEM_TIMEOUT:
        case WSAECONNREFUSED:
        case WSAECONNRESET:
        case WSAECONNABORTED:
        case WSAETIMEDOUT:
        case WSAEHOSTUNREACH:
        case WSAEHOSTDOWN:
        case WSAENETUNREACH:
        case WSAENETDOWN:
        case WSATRY_AGAIN:  // a name lookup that may work later
            return true;
        default:
            return false;
    }
}

Result port_fail_last(Port *port, const char *call) {
    return port_fail_code(port, call, static_cast<long>(GetLastError()));
}

#endif  // _WIN32
