// AX.25 UI frame encoder.
//
// The frame text comes in TNC2 order, SOURCE>DEST[,DIGI[*],...]: followed by
// the 13 element bytes; the frame puts the addresses in AX.25 order:
//
//   entry  0      1..7          8..14        15..14+7n        then
//        +------+-------------+------------+----------------+------+------+---------+
//        | 0x00 | destination | source     | n digipeaters  | 0x03 | 0x77 | element |
//        | KISS |             |            | in path order  | ctrl | PID  | 13 bytes|
//        +------+-------------+------------+----------------+------+------+---------+
//
// One address is seven entries:
//
//   0..5  callsign characters, each (c & 0x7F) << 1, padded with 0x40
//   6     SSID byte:   bit  7   6   5   4   3   2   1   0
//                          C/H  R   R  \----SSID----/   X
//         C/H  command bit on the destination (0x80), has-been-repeated bit
//              on a digipeater marked "*" (0x80), clear on the source
//         R    reserved, always set (0x60)
//         X    extension bit, set on the last address of the field only
//
// The length is 30 + 7n; every entry at or beyond it is zero. No FCS: under
// KISS the TNC adds it.
#include <cstring>

#include "link/link.h"

FrameImage frame_image;

namespace {

bool is_address_end(char c) {
    return c == '\0' || c == '-' || c == ',' || c == ':' || c == '*' || c == '>';
}

// Walks one address of the expected form and returns the position after
// it, or nullptr when the text is not one AX.25 address.
const char *walk_address(const char *p, bool is_digipeater) {
    std::size_t callsign = 0;
    while (!is_address_end(*p)) {
        if (++callsign > kCallsignCharsMax) {
            return nullptr;
        }
        ++p;
    }
    if (*p == '-') {
        ++p;
        for (int digits = 0; digits < kSsidDigitsMax && is_decimal_digit(*p); ++digits) {
            ++p;
        }
    }
    if (is_digipeater && *p == '*') {
        ++p;
    }
    return p;
}

}  // namespace

void clear_frame_image() {
    for (std::int32_t &entry : frame_image.entries) {
        entry = 0;
    }
}

bool is_decimal_digit(char c) {
    return c >= '0' && c <= '9';
}

// Writes the six callsign entries and the SSID bits (no flag bits) of the
// address at `text` into entries k .. k+6. Returns the position just after
// the callsign and its "-" and SSID digits, if any.
const char *encode_address(const char *text, std::size_t k) {
    std::size_t copied = 0;
    while (!is_address_end(*text) && copied < kCallsignCharsMax) {
        frame_image.entries[k + copied] = (static_cast<unsigned char>(*text) & 0x7F) << 1;
        ++copied;
        ++text;
    }
    for (; copied < kCallsignCharsMax; ++copied) {
        frame_image.entries[k + copied] = kCallsignPad;
    }
    frame_image.entries[k + kCallsignCharsMax] = 0;
    if (*text != '-') {
        return text;
    }
    ++text;
    int ssid = 0;
    for (int digits = 0; digits < kSsidDigitsMax && is_decimal_digit(*text); ++digits) {
        ssid = ssid * 10 + (*text - '0');
        ++text;
    }
    frame_image.entries[k + kCallsignCharsMax] = (ssid * 2) & kSsidMask;
    return text;
}

std::size_t append_element(std::size_t k, const unsigned char *element) {
    for (std::size_t i = 0; i < 13; ++i) {
        frame_image.entries[k + i] = element[i];
    }
    return k + 13;
}

void encode_ax25_frame(const char *frame_text) {
    // Entries at or beyond the length are always zero, so clearing the ones
    // the last frame used clears the whole image.
    const std::size_t used =
        frame_image.length > 0 &&
                frame_image.length <= static_cast<std::int32_t>(kFrameImageEntries)
            ? static_cast<std::size_t>(frame_image.length)
            : kFrameImageEntries;
    for (std::size_t i = 0; i < used; ++i) {
        frame_image.entries[i] = 0;
    }
    frame_image.entries[0] = kKissCommandData;

    const char *p = encode_address(frame_text, 1 + kAddressLength);  // source
    frame_image.entries[2 * kAddressLength] += kSsidReservedBits;
    if (*p != '\0') {
        ++p;  // the ">"
    }
    p = encode_address(p, 1);  // destination
    frame_image.entries[kAddressLength] += kSsidCommandBit | kSsidReservedBits;

    std::size_t k = 1 + 2 * kAddressLength;
    // Room for one more address and the control, PID and element after it;
    // a header the splitter admits never comes near this bound.
    constexpr std::size_t kLastAddressStart = kFrameImageEntries - kAddressLength - 2 - 13;
    while (*p != ':' && *p != '\0' && k <= kLastAddressStart) {
        ++p;  // the ","
        p = encode_address(p, k);
        if (*p == '*') {
            frame_image.entries[k + kCallsignCharsMax] += kSsidRepeatedBit;
            ++p;
        }
        frame_image.entries[k + kCallsignCharsMax] += kSsidReservedBits;
        k += kAddressLength;
    }
    if (*p == ':') {
        ++p;
    }
    frame_image.entries[k - 1] += kSsidExtensionBit;
    frame_image.entries[k] = kAx25ControlUi;
    frame_image.entries[k + 1] = kAx25PidVelmora;
    const std::size_t end = append_element(k + 2, reinterpret_cast<const unsigned char *>(p));
    frame_image.length = static_cast<std::int32_t>(end);
}

int is_encodable_address(const char *field, int is_digipeater) {
    const char *end = walk_address(field, is_digipeater != 0);
    return end != nullptr && *end == '\0' ? 1 : 0;
}

int is_encodable_header(const char *source, const char *destination, const char *path) {
    if (!is_encodable_address(source, 0) || !is_encodable_address(destination, 0)) {
        return 0;
    }
    if (path[0] == '\0') {
        return 1;
    }
    const char *p = path;
    for (;;) {
        p = walk_address(p, true);
        if (p == nullptr) {
            return 0;
        }
        if (*p == '\0') {
            return 1;
        }
        if (*p != ',') {
            return 0;
        }
        ++p;
    }
}
