// Link output: the AX.25 UI frame, its KISS framing, and the port it leaves on.
//
// One module-level `frame_image` is rebuilt for every frame and read by the
// sender before the next one is built; one module-level `serial_link` holds
// the port from open_serial_port() to close_serial_port().
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------- AX.25 frame

constexpr std::size_t kFrameImageEntries = 1025;
constexpr std::size_t kAddressLength = 7;  // six callsign bytes and the SSID byte
constexpr std::size_t kCallsignCharsMax = 6;
constexpr int kSsidDigitsMax = 2;

constexpr unsigned char kKissCommandData = 0x00;  // data frame, TNC port 0
constexpr unsigned char kAx25ControlUi = 0x03;    // UI frame, poll/final clear
constexpr unsigned char kAx25PidVelmora = 0x77;

// Flag bits of the SSID byte.
constexpr unsigned char kSsidMask = 0x1E;
constexpr unsigned char kSsidReservedBits = 0x60;
constexpr unsigned char kSsidCommandBit = 0x80;    // destination: command frame
constexpr unsigned char kSsidRepeatedBit = 0x80;   // digipeater: has been repeated
constexpr unsigned char kSsidExtensionBit = 0x01;  // last address of the field
constexpr unsigned char kCallsignPad = 0x40;       // a blank shifted left

// Entries of a frame with n digipeaters: command byte, destination (1-7),
// source (8-14), n digipeaters, control, PID, 13 element bytes.
constexpr std::size_t kFrameFixedEntries = 1 + 2 * kAddressLength + 2 + 13;  // 30

struct FrameImage {
    std::int32_t entries[kFrameImageEntries];
    std::int32_t length;
};

extern FrameImage frame_image;

void clear_frame_image();
bool is_decimal_digit(char c);

// Encodes one address of the header text at `text` into entries k .. k+6 and
// returns the position just after what it consumed. See ax25.cpp.
const char *encode_address(const char *text, std::size_t k);

// Copies the 13 element bytes at `element` into entries k .. k+12 and
// returns k + 13.
std::size_t append_element(std::size_t k, const unsigned char *element);

// Builds `frame_image` from the rebuilt frame text: the header
// SOURCE>DEST[,PATH]: followed by the 13 element bytes.
void encode_ax25_frame(const char *frame_text);

// True when a header field is something one AX.25 address can hold: at most
// six callsign characters (none of - , : * >), then optionally "-" and at
// most two digits, then, for a digipeater, optionally one "*".
int is_encodable_address(const char *field, int is_digipeater);

// True when source, destination and every comma-separated path entry are
// encodable (an empty path means no digipeaters).
int is_encodable_header(const char *source, const char *destination, const char *path);

// ---------------------------------------------------------------- KISS

constexpr unsigned char FEND = 0xC0;
constexpr unsigned char FESC = 0xDB;
constexpr unsigned char TFEND = 0xDC;
constexpr unsigned char TFESC = 0xDD;

// Worst case: every entry escaped, plus the opening and closing FEND.
constexpr std::size_t kKissFrameCapacity = 2 * kFrameImageEntries + 2;

// Writes `image` KISS-framed into `out` (FEND, escaped entries, FEND).
// Returns the byte count, or 0 when `capacity` is too small for it.
std::size_t kiss_encode_frame(const FrameImage &image, unsigned char *out, std::size_t capacity);

// ---------------------------------------------------------------- the port

constexpr std::size_t kPortNameCapacity = 12;    // "Com1" .. "Com4"
constexpr std::size_t kDeviceCapacity = 1024;    // a device path or tcp:HOST:PORT
constexpr std::size_t kLinkErrorCapacity = 256;  // the failed call and its reason

enum class LinkKind { kSerial, kTcp };

struct SerialLink {
    char port_name[kPortNameCapacity];
    std::int32_t baud_rate;
    char device[kDeviceCapacity];  // what the port name means on this system
    LinkKind kind;
    std::intptr_t handle;  // a file descriptor, a socket or a Win32 HANDLE
    bool is_open;
    std::uint32_t bytes_written;     // bytes handed to the port in this run
    char error[kLinkErrorCapacity];  // why the last failed call failed
};

extern SerialLink serial_link;

// Opens the port named in `serial_link` at its baud rate. Returns 1, or 0
// with `serial_link.error` saying why; `serial_link.device` names what was
// tried. On 0 from configuring rather than opening, `*configure_failed` is set.
int open_serial_port(int *configure_failed);

// Writes `frame_image` as one KISS frame and waits until it has left the
// port. Returns 1, or 0 with `serial_link.error` saying why.
int send_kiss_frame();

void close_serial_port();
