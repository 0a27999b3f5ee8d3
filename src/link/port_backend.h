// What the port backends share: their method tables, which this system's
// two backend files define, and the helpers they report failures with.
#pragma once

#include <cstddef>

#include "common/clock.h"
#include "link/port.h"

// This system's serial devices, and KISS over TCP.
extern const PortMethods kSerialPort;
extern const PortMethods kTcpPort;

// The parts of a "tcp:HOST:PORT" device: a host, and a port number 1 to
// 65535 in decimal digits; kFailed, with the reason in port->error, when the
// device is not of that form.
Result split_tcp_device(Port *port, char (&host)[kTcpHostCapacity],
                        char (&service)[kTcpServiceCapacity]);

// For a TCP connection, which has no line settings and has sent what the
// system took from it: configure, queued_output, wait_sent, discard_output.
Result port_nothing_to_configure(Port *port);
std::size_t port_nothing_queued(Port *port);
Result port_sent_once_written(Port *port, int timeout_ms);
void port_nothing_to_discard(Port *port);

// The system's own device for serial port `number` (1 to 4).
Result serial_default_device(int number, char *device, std::size_t capacity);

// Writes "CALL: REASON" into port->error, bounded by its capacity, and
// returns kFailed so that a backend can end with `return port_fail(...)`.
// The failure is one that does not heal; port_fail_may_heal says one that
// may (a line that stalled, a connection the TNC closed).
Result port_fail(Port *port, const char *call, const char *reason);
Result port_fail_may_heal(Port *port, const char *call, const char *reason);

// What both write: "CALL: REASON" and whether it may heal.
void port_set_failure(Port *port, const char *call, const char *reason, bool may_heal);

// The same with the system's text for an error code: errno on POSIX; a
// Win32 or Winsock error code on Windows; whether it may heal is the
// system's kind of code (port_error_may_heal).
Result port_fail_code(Port *port, const char *call, long code);

// The system's text for an error code, and whether such a failure may go
// away by itself. Defined once per system (system_posix.cpp,
// system_win32.cpp).
void describe_error_code(long code, char *reason, std::size_t capacity);
bool port_error_may_heal(long code);

// The same for the calling thread's last error (errno, GetLastError()).
Result port_fail_last(Port *port, const char *call);
