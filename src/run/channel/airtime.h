// How long a frame holds the radio channel, and what share of it a number
// of frames takes. Pure: every function takes what it needs.
//
// On the air an AX.25 frame is HDLC: an opening flag (0x7E), the frame's
// bytes (addresses, control, PID, information) and its FCS, then a closing
// flag. Each byte goes least significant bit first, and after five 1 bits
// in a row (flags apart) a 0 is sent, so that no flag appears inside. The
// transmitter keys up TXDELAY before the first flag and stays up TXTAIL
// after the last.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kAirRateDefault = 1200;  // bit/s, the APRS channel of VHF
constexpr int kAirRateMin = 100;
constexpr int kAirRateMax = 100000;
// What a TNC keys up for when it was not told otherwise (--txdelay,
// --txtail): the usual TXDELAY of a 1200 bit/s channel, and a short tail.
constexpr int kTxDelayDefaultMs = 300;
constexpr int kTxTailDefaultMs = 10;
// A schedule or a limit that lets the station take more of the channel
// than this, in percent, is warned of.
constexpr int kChannelShareWarnPercent = 10;

constexpr int kHdlcFlagBits = 8;
constexpr std::size_t kFcsLength = 2;

// The frame check sequence as AX.25 (HDLC) computes it: CRC-16 of
// polynomial x^16 + x^12 + x^5 + 1 taken bit-reversed (0x8408), from
// 0xFFFF, the result inverted. It goes out low byte first.
std::uint16_t hdlc_fcs(const std::uint8_t *bytes, std::size_t length);

// The bits one frame (its bytes without the KISS command byte, without an
// FCS) takes on the air: two flags, and the bytes with their FCS as they
// are sent, the stuffed 0s counted.
long hdlc_frame_bits(const std::uint8_t *frame, std::size_t length);

// The bits of a frame of `length` bytes without a stuffed bit: the least
// that any such frame takes.
long hdlc_least_frame_bits(std::size_t length);

struct AirSettings {
    int bits_per_second;
    int txdelay_ms;
    int txtail_ms;
};

// The time on the air of a frame of `bits`: TXDELAY, the bits at the
// channel's rate (rounded up to a microsecond), TXTAIL. In microseconds.
long long frame_airtime_us(const AirSettings &air, long bits);

// `airtime_us` as a share of `period_ms`, in tenths of a percent, rounded
// to the nearest (a period of 0 counts as 1 ms).
long long channel_share_tenths(long long airtime_us, long long period_ms);
