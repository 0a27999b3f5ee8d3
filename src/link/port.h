// The port a TNC listens on: a serial device, or a TCP connection to a
// software TNC. Frames go out through one table of calls per backend, so
// the sender does not know which kind of port it writes to:
//
//   serial_linux.cpp   serial devices and pseudo-terminals, with termios
//   serial_win32.cpp   COM ports, with the Win32 communications calls
//   tcp.cpp            KISS over TCP, over the socket calls of socket.h
//                      (socket_posix.cpp, socket_win32.cpp)
//
// Each build compiles the files of its system. Every call that can fail
// returns kOk, or kFailed with `port->error` naming the failed call and the
// system's reason ("open: No such file or directory").
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/byte_stream.h"
#include "common/event_loop.h"
#include "result.h"

constexpr std::size_t kDeviceCapacity = 1024;  // a device path or tcp:HOST:PORT
// What begins a device that is a TNC's KISS TCP port, in both programs.
inline constexpr char kTcpDevicePrefix[] = "tcp:";
constexpr std::size_t kPortErrorCapacity = 256;  // the failed call and its reason

// TCP port numbers, as both programs take them: decimal digits only. A
// port to connect to is 1 to 65535; a port to listen on may also be 0, for
// a free one the system picks (the line that says what is bound names it).
constexpr long kTcpPortMin = 1;
constexpr long kTcpPortMax = 65535;
constexpr long kTcpListenPortMin = 0;

// The refusal of a port outside a range, "port must be MIN-MAX", made from
// the range's own numbers.
struct PortRangeText {
    char text[32];
};

constexpr PortRangeText port_range_text(long min, long max) {
    PortRangeText out{};
    std::size_t at = 0;
    for (const char *c = "port must be "; *c != '\0'; ++c) {
        out.text[at++] = *c;
    }
    const long ends[] = {min, max};
    for (int i = 0; i < 2; ++i) {
        char digits[24]{};
        std::size_t count = 0;
        long value = ends[i];
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value > 0);
        if (i == 1) {
            out.text[at++] = '-';
        }
        while (count > 0) {
            out.text[at++] = digits[--count];
        }
    }
    return out;
}

inline constexpr PortRangeText kTcpPortRangeText = port_range_text(kTcpPortMin, kTcpPortMax);
inline constexpr PortRangeText kTcpListenPortRangeText =
    port_range_text(kTcpListenPortMin, kTcpPortMax);
inline constexpr const char *kTcpPortRange = kTcpPortRangeText.text;              // to connect
inline constexpr const char *kTcpListenPortRange = kTcpListenPortRangeText.text;  // to listen
// A TCP address's host (a name, an IPv4 or IPv6 address) and its port
// number as text, in both programs (a device, --listen, --connect, --http).
constexpr std::size_t kTcpHostCapacity = 256;
constexpr std::size_t kTcpServiceCapacity = 16;

// A write of n bytes to a serial port may take kWriteMsPerByte * n +
// kWriteMsConstant ms (the time-outs of the Windows serial calls).
constexpr int kWriteMsPerByte = 10;
constexpr int kWriteMsConstant = 50;

struct Port;

// One backend. Only the backend's own file knows what `Port::handle` is.
struct PortMethods {
    // Opens `port->device`; a serial device is locked, so that no other
    // program that locks it (posbeam, posbeam-monitor, any program taking
    // flock) can have it while the run lasts.
    Result (*open)(Port *port);
    // Sets a serial line raw, 8 data bits, no parity, one stop bit, at
    // `port->baud_rate`; nothing to do for TCP.
    Result (*configure)(Port *port);
    // Drops whatever the TNC has sent; posbeam never reads the port.
    Result (*discard_input)(Port *port);
    // Hands all `count` bytes to the port, each within its time-out;
    // `*written` says how many it took, all of them after kOk.
    Result (*write_bytes)(Port *port, const std::uint8_t *bytes, std::size_t count,
                          std::size_t *written);
    // Bytes written but not yet sent on the line; 0 when the system cannot tell.
    std::size_t (*queued_output)(Port *port);
    // Waits until the last byte written has left, at most `timeout_ms`.
    Result (*wait_sent)(Port *port, int timeout_ms);
    // Drops what was written and not yet sent, so that a frame given up on
    // does not go out later, cut, in front of the next one.
    void (*discard_output)(Port *port);
    // Releases the port (a serial device's lock included) and closes it.
    void (*close)(Port *port);
    // The call named when a frame is not sent in time.
    const char *drain_call;
    // For a program that reads the port (posbeam-monitor --device); a
    // backend without them is never read. Takes what has come, at most
    // `capacity` bytes, without waiting: `*got` is 0 when nothing has come
    // yet, and also at the end of the stream, with `port->peer_closed` set.
    Result (*read_bytes)(Port *port, std::uint8_t *bytes, std::size_t capacity,
                         std::size_t *got) = nullptr;
    // What the event loop watches to learn that the port can be read.
    LoopHandle (*event_handle)(const Port *port) = nullptr;
    // Readies the port to be read and watched; nullptr: nothing to ready.
    Result (*start_reading)(Port *port) = nullptr;
};

struct Port {
    const PortMethods *methods;
    char device[kDeviceCapacity];  // what was opened: a device path or tcp:HOST:PORT
    int baud_rate;
    bool hardware_flow_control;  // RTS/CTS; without it DTR and RTS are raised
    std::intptr_t handle;        // a file descriptor, a socket or a Win32 HANDLE
    bool is_open;
    char error[kPortErrorCapacity];  // why the last failed call failed
    // Whether that failure may go away by itself, so that --reconnect tries
    // again: a device that is missing or busy, permission that may change,
    // an I/O error, a TNC that refused, reset or stopped taking bytes, a
    // network or a name that is not there yet. Anything else (not a
    // terminal, no such port number, a rate the device refuses) will fail
    // the same way every time.
    bool may_heal;
    // The program's event loop, set by its owner before the port opens:
    // a connect waits on it, its clock bounds every time-out, and a TCP
    // port keeps reading the TNC on it while the program waits. nullptr:
    // a loop of the port's own, on the system's clock, for each wait.
    EventLoop *loop;
    LoopId watch;      // a TCP port's socket, read while the program waits
    bool peer_closed;  // the TNC closed the connection
    int peer_error;    // or the connection failed (a system error code), or 0
    // A serial port read where the loop cannot wait on it (Windows): the
    // thread that reads it for the loop, once port_start_reading has run.
    ByteStream reader;
};

// The port's clock (its loop's, or the system's): for the backends' time-outs.
long long port_now_ms(const Port *port);

// The device behind port `number` (1 to 4): POSBEAM_COMn when it is set and
// not empty, else the system's own device for that port (/dev/ttyS0 to
// /dev/ttyS3, or Com1 to Com4 on Windows). Writes `port->device`.
Result port_resolve_device(int number, Port *port);

// How the system names serial port `number` when it is past the four that
// the port argument takes ("/dev/ttyS6", "\\.\COM7"): for the hint that
// --device reaches it.
void port_device_past_four(int number, char *device, std::size_t capacity);

// Opens port `number` at `baud_rate` (see port_resolve_device), or the
// named device: a "tcp:HOST:PORT" device is a TCP connection, anything else
// a serial device. After kFailed `port->device` names what was tried, and
// the port is closed.
Result port_open(Port *port, int number, int baud_rate);
Result port_open_device(Port *port, const char *device, int baud_rate);

// Opens `device` through the given backend.
Result port_open_with(Port *port, const PortMethods *backend, const char *device, int baud_rate);

// Configures the open port, with RTS/CTS flow control when
// `port->hardware_flow_control` is set; after kFailed the caller closes it.
Result port_configure(Port *port);

// Sends one frame's bytes: discards what the TNC has sent, writes the bytes
// and waits until the port has sent them, bounded by drain_timeout_ms(). A
// frame that fails on the way is given up: what of it was not sent is
// discarded, and the reason ends with "; frame cut after K of N bytes" (or
// "; frame cut" when it failed after all its bytes were written).
Result port_send_frame(Port *port, const std::uint8_t *bytes, std::size_t count);

// The same with a drain bound of the caller's own (the tests, which need
// not wait two seconds to see a frame given up).
Result port_send_frame_within(Port *port, const std::uint8_t *bytes, std::size_t count,
                              int drain_ms);

// Waits until the port's output queue is empty and its last byte has left;
// past `timeout_ms` it fails with "frame not sent within N ms".
Result port_drain(Port *port, int timeout_ms);

void port_close(Port *port);

// Reads what the open port has received, without waiting: kOk with the
// bytes taken in `*got` (0 when nothing has come yet, or at the end of the
// stream: `port->peer_closed` says which), kFailed with "read: REASON" in
// `port->error`, and for a port of a backend that cannot be read.
Result port_read(Port *port, std::uint8_t *bytes, std::size_t capacity, std::size_t *got);

// Readies the open, configured port to be read and watched: after kFailed
// (said in `port->error`) the caller closes it.
Result port_start_reading(Port *port);

// The handle the event loop watches (kLoopReadable) to learn that
// port_read has something, or its end; kNoHandle for a port that cannot be
// watched.
LoopHandle port_event_handle(const Port *port);

// Splits "HOST:PORT" (HOST a name, an IPv4 address or [IPv6]) into `host`
// and `service`, either of which may come out empty. kFailed when the text
// has no such form or a part does not fit its buffer.
Result split_host_port(const char *text, char *host, std::size_t host_capacity, char *service,
                       std::size_t service_capacity);

// How long one byte may take to be accepted by the port: kWriteMsPerByte
// plus kWriteMsConstant (60 ms), but never less than the byte's own time
// on the line plus kWriteMsConstant.
int byte_timeout_ms(int baud_rate);

// How long a frame of `frame_bytes` may take to leave the port once
// written: twice its time on the line plus two seconds.
int drain_timeout_ms(int baud_rate, std::size_t frame_bytes);
