// Opening, writing and closing the port, whichever kind it is.
#include "link/port.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "link/link.h"

SerialLink serial_link;

namespace {

constexpr char kTcpPrefix[] = "tcp:";
constexpr int kBitsPerByte = 10;  // start bit, 8 data bits, stop bit

// Copies `text` into `out` when it fits; never truncates.
bool copy_bounded(char *out, std::size_t capacity, const char *text) {
    const std::size_t length = std::strlen(text);
    if (length >= capacity) {
        return false;
    }
    std::memcpy(out, text, length + 1);
    return true;
}

// The device a port name means: POSBEAM_COMn when set and not empty, else
// the platform's own device for port n.
int resolve_device(SerialLink *link) {
    int number = 0;
    if (std::sscanf(link->port_name, "Com%d", &number) != 1) {
        link_set_error(link, "port name", "not of the form Com1 to Com4");
        return 0;
    }
    char variable[32];
    std::snprintf(variable, sizeof variable, "POSBEAM_COM%d", number);
    const char *mapped = std::getenv(variable);
    if (mapped != nullptr && mapped[0] != '\0') {
        if (!copy_bounded(link->device, sizeof link->device, mapped)) {
            link->device[0] = '\0';
            std::snprintf(link->device, sizeof link->device, "%s", variable);
            link_set_error(link, variable, "device name too long");
            return 0;
        }
        return 1;
    }
    return serial_default_device(number, link->device, sizeof link->device);
}

bool copy_part(char *out, std::size_t capacity, const char *begin, const char *end) {
    const auto length = static_cast<std::size_t>(end - begin);
    if (length == 0 || length >= capacity) {
        return false;
    }
    std::memcpy(out, begin, length);
    out[length] = '\0';
    return true;
}

}  // namespace

bool split_tcp_address(const char *device, char *host, char *service) {
    const char *p = device + sizeof kTcpPrefix - 1;
    const char *host_end = nullptr;
    const char *colon = nullptr;
    if (*p == '[') {
        ++p;
        host_end = std::strchr(p, ']');
        if (host_end == nullptr || host_end[1] != ':') {
            return false;
        }
        colon = host_end + 1;
    } else {
        colon = std::strrchr(p, ':');
        host_end = colon;
    }
    if (colon == nullptr) {
        return false;
    }
    return copy_part(host, kTcpHostCapacity, p, host_end) &&
           copy_part(service, kTcpServiceCapacity, colon + 1, colon + 1 + std::strlen(colon + 1));
}

void link_set_error(SerialLink *link, const char *call, const char *reason) {
    std::snprintf(link->error, sizeof link->error, "%s: %s", call, reason);
}

int byte_timeout_ms(int baud_rate) {
    const int line_ms = (kBitsPerByte * 1000 + baud_rate - 1) / baud_rate;
    const int base_ms = 10 * 1 + 50;
    return line_ms + 50 > base_ms ? line_ms + 50 : base_ms;
}

int drain_timeout_ms(int baud_rate, std::size_t frame_bytes) {
    const long long bits = static_cast<long long>(frame_bytes) * kBitsPerByte;
    const long long line_ms = (bits * 1000 + baud_rate - 1) / baud_rate;
    return static_cast<int>(2 * line_ms + 2000);
}

int open_serial_port(int *configure_failed) {
    SerialLink *link = &serial_link;
    *configure_failed = 0;
    link->is_open = false;
    link->bytes_written = 0;
    link->error[0] = '\0';
    if (!resolve_device(link)) {
        return 0;
    }
    if (std::strncmp(link->device, kTcpPrefix, sizeof kTcpPrefix - 1) == 0) {
        link->kind = LinkKind::kTcp;
        return tcp_open(link);
    }
    link->kind = LinkKind::kSerial;
    return serial_open(link, configure_failed);
}

int port_discard_input(SerialLink *link) {
    return link->kind == LinkKind::kTcp ? tcp_discard_input(link) : serial_discard_input(link);
}

int port_write_bytes(SerialLink *link, const unsigned char *bytes, std::size_t count) {
    return link->kind == LinkKind::kTcp ? tcp_write_bytes(link, bytes, count)
                                        : serial_write_bytes(link, bytes, count);
}

int port_drain(SerialLink *link, std::size_t frame_bytes) {
    // A TCP send is complete once the kernel has taken the bytes.
    return link->kind == LinkKind::kTcp ? 1 : serial_drain(link, frame_bytes);
}

void close_serial_port() {
    SerialLink *link = &serial_link;
    if (!link->is_open) {
        return;
    }
    if (link->kind == LinkKind::kTcp) {
        tcp_close(link);
    } else {
        serial_close(link);
    }
    link->is_open = false;
}
