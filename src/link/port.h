// Port primitives behind the KISS sender.
//
// A port is a serial device (one implementation per platform:
// serial_posix.cpp, serial_win32.cpp) or a TCP connection to a software TNC
// (tcp_posix.cpp, tcp_win32.cpp). Each primitive works on the `SerialLink`
// it is given and returns 1, or 0 with `link->error` saying which call
// failed and why.
#pragma once

#include <cstddef>

#include "link/link.h"

// Serial device.
int serial_default_device(int port_number, char *out, std::size_t capacity);
int serial_open(SerialLink *link, int *configure_failed);
int serial_discard_input(SerialLink *link);
int serial_write_bytes(SerialLink *link, const unsigned char *bytes, std::size_t count);
int serial_drain(SerialLink *link, std::size_t frame_bytes);
void serial_close(SerialLink *link);

// TCP connection; `link->device` holds "tcp:HOST:PORT".
int tcp_open(SerialLink *link);
int tcp_discard_input(SerialLink *link);
int tcp_write_bytes(SerialLink *link, const unsigned char *bytes, std::size_t count);
void tcp_close(SerialLink *link);

// Shared helpers (port.cpp).

constexpr std::size_t kTcpHostCapacity = 256;
constexpr std::size_t kTcpServiceCapacity = 16;

// Splits "tcp:HOST:PORT" (HOST a name, an IPv4 address or [IPv6]) into host
// and port texts of at most kTcpHostCapacity and kTcpServiceCapacity bytes;
// false when the text has no such form or a part is empty or too long.
bool split_tcp_address(const char *device, char *host, char *service);

// The primitive of whichever kind `link` is.
int port_discard_input(SerialLink *link);
int port_write_bytes(SerialLink *link, const unsigned char *bytes, std::size_t count);
int port_drain(SerialLink *link, std::size_t frame_bytes);

// Writes "CALL: REASON" into link->error, bounded by its capacity.
void link_set_error(SerialLink *link, const char *call, const char *reason);

// How long one byte may take to be accepted by the port: 10 ms plus 50 ms,
// but never less than the byte's own time on the line plus 50 ms.
int byte_timeout_ms(int baud_rate);

// How long a frame of `frame_bytes` may take to leave the port once written:
// twice its time on the line plus two seconds.
int drain_timeout_ms(int baud_rate, std::size_t frame_bytes);
