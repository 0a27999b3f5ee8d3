// Airtime: the FCS, bit stuffing, and the time and share of the channel.
#include "run/channel/airtime.h"

namespace {

constexpr std::uint16_t kFcsPolynomial = 0x8408;  // 0x1021 bit-reversed
constexpr int kStuffAfterOnes = 5;

// Counts the stuffed bits of one byte sent least significant bit first;
// `ones` is the run of 1 bits so far, carried from byte to byte.
long stuffed_bits(std::uint8_t byte, int *ones) {
    long stuffed = 0;
    for (int bit = 0; bit < 8; ++bit) {
        if ((byte >> bit) & 1) {
            if (++*ones == kStuffAfterOnes) {
                ++stuffed;
                *ones = 0;  // the stuffed 0 ends the run
            }
        } else {
            *ones = 0;
        }
    }
    return stuffed;
}

}  // namespace

std::uint16_t hdlc_fcs(const std::uint8_t *bytes, std::size_t length) {
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < length; ++i) {
        crc = static_cast<std::uint16_t>(crc ^ bytes[i]);
        for (int bit = 0; bit < 8; ++bit) {
            crc =
                static_cast<std::uint16_t>((crc & 1) != 0 ? (crc >> 1) ^ kFcsPolynomial : crc >> 1);
        }
    }
    return static_cast<std::uint16_t>(~crc);
}

long hdlc_least_frame_bits(std::size_t length) {
    return 2 * kHdlcFlagBits + static_cast<long>((length + kFcsLength) * 8);
}

long hdlc_frame_bits(const std::uint8_t *frame, std::size_t length) {
    const std::uint16_t fcs = hdlc_fcs(frame, length);
    int ones = 0;  // the opening flag ends in a 0
    long stuffed = 0;
    for (std::size_t i = 0; i < length; ++i) {
        stuffed += stuffed_bits(frame[i], &ones);
    }
    stuffed += stuffed_bits(static_cast<std::uint8_t>(fcs & 0xFF), &ones);
    stuffed += stuffed_bits(static_cast<std::uint8_t>(fcs >> 8), &ones);
    return hdlc_least_frame_bits(length) + stuffed;
}

long long frame_airtime_us(const AirSettings &air, long bits) {
    const long long rate = air.bits_per_second;
    const long long bits_us = (static_cast<long long>(bits) * 1000000 + rate - 1) / rate;
    return (static_cast<long long>(air.txdelay_ms) + air.txtail_ms) * 1000 + bits_us;
}

long long channel_share_tenths(long long airtime_us, long long period_ms) {
    const long long period_us = (period_ms > 0 ? period_ms : 1) * 1000;
    // Tenths of a percent: a thousandth of the period each.
    return (airtime_us * 1000 + period_us / 2) / period_us;
}
