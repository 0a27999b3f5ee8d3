// AX.25 UI frame encoder and decoder; the layout is drawn in ax25.h.
#include "link/ax25.h"

#include <cstring>

namespace {

constexpr int kSsidDigitsMax = 2;
constexpr int kSsidMax = 15;
constexpr std::size_t kFirstDigipeaterAt = 1 + 2 * kAddressLength;

bool is_decimal_digit(char c) {
    return c >= '0' && c <= '9';
}

// Characters that end a callsign in TNC2 text.
bool is_callsign_end(char c) {
    return c == '\0' || c == '-' || c == ',' || c == ':' || c == '*' || c == '>';
}

// Encodes the address at `text` into `out` (seven entries: six callsign
// characters, padded, and the SSID bits without flags) and returns the
// position after it: after the callsign, "-" and SSID digits, and for a
// digipeater a "*", whose has-been-repeated bit is set. nullptr when the
// callsign is longer than six characters or the SSID above 15.
const char *encode_address(const char *text, bool is_digipeater, std::uint8_t *out) {
    std::size_t copied = 0;
    for (; !is_callsign_end(*text); ++text) {
        if (copied == kCallsignCharsMax) {
            return nullptr;
        }
        out[copied++] = static_cast<std::uint8_t>((static_cast<unsigned char>(*text) & 0x7F) << 1);
    }
    for (; copied < kCallsignCharsMax; ++copied) {
        out[copied] = kCallsignPad;
    }
    int ssid = 0;
    if (*text == '-') {
        ++text;
        for (int digits = 0; digits < kSsidDigitsMax && is_decimal_digit(*text); ++digits) {
            ssid = ssid * 10 + (*text - '0');
            ++text;
        }
    }
    if (ssid > kSsidMax) {
        return nullptr;  // another station's SSID modulo 16
    }
    std::uint8_t ssid_byte = static_cast<std::uint8_t>(ssid << 1);
    if (is_digipeater && *text == '*') {
        ssid_byte |= kSsidRepeatedBit;
        ++text;
    }
    out[kCallsignCharsMax] = ssid_byte;
    return text;
}

}  // namespace

Result ax25_encode(const char *source, const char *destination, const char *path,
                   const std::uint8_t *information, std::size_t information_length,
                   FrameImage *image) {
    // Built aside first, so a refused header leaves the image as it was.
    std::uint8_t frame[kFrameImageCapacity];
    frame[0] = kKissDataCommand;
    const char *end = encode_address(destination, false, frame + 1);
    if (end == nullptr || *end != '\0') {
        return Result::kFailed;
    }
    frame[kAddressLength] |= kSsidCommandBit | kSsidReservedBits;
    end = encode_address(source, false, frame + 1 + kAddressLength);
    if (end == nullptr || *end != '\0') {
        return Result::kFailed;
    }
    frame[2 * kAddressLength] |= kSsidReservedBits;

    std::size_t k = kFirstDigipeaterAt;
    if (*path != '\0') {
        for (const char *entry = path;; ++entry) {  // steps over the "," between entries
            if (k == kFirstDigipeaterAt + kAx25DigipeatersMax * kAddressLength) {
                return Result::kFailed;  // more digipeaters than AX.25 holds
            }
            entry = encode_address(entry, true, frame + k);
            if (entry == nullptr || (*entry != ',' && *entry != '\0')) {
                return Result::kFailed;
            }
            frame[k + kCallsignCharsMax] |= kSsidReservedBits;
            k += kAddressLength;
            if (*entry == '\0') {
                break;
            }
        }
    }
    frame[k - 1] |= kSsidExtensionBit;

    if (information_length > sizeof frame - k - 2) {
        return Result::kFailed;
    }
    frame[k] = kAx25ControlUi;
    frame[k + 1] = kAx25PidVelmora;
    std::memcpy(frame + k + 2, information, information_length);
    const std::size_t length = k + 2 + information_length;

    // Entries beyond the new length that the last frame used become zero.
    if (image->length > length) {
        std::memset(image->bytes + length, 0, image->length - length);
    }
    std::memcpy(image->bytes, frame, length);
    image->length = length;
    return Result::kOk;
}

Result ax25_decode(const std::uint8_t *image, std::size_t length, Ax25Frame *frame) {
    frame->address_count = 0;
    if (length == 0) {
        frame->fault = "empty";
        return Result::kFailed;
    }
    frame->kiss_command = image[0];
    const std::uint8_t *ax25 = image + 1;
    const std::size_t ax25_length = length - 1;
    bool ended = false;
    std::size_t at = 0;
    while (!ended && at + kAddressLength <= ax25_length) {
        const std::uint8_t *a = ax25 + at;
        Ax25Address &address = frame->addresses[frame->address_count++];
        std::size_t chars = kCallsignCharsMax;
        for (std::size_t i = 0; i < kCallsignCharsMax; ++i) {
            if ((a[i] & kSsidExtensionBit) != 0) {
                frame->fault = "extension bit inside a callsign";
                return Result::kFailed;
            }
            address.callsign[i] = static_cast<std::uint8_t>(a[i] >> 1);
        }
        while (chars > 0 && address.callsign[chars - 1] == ' ') {
            --chars;
        }
        address.callsign_length = chars;
        address.ssid = (a[kCallsignCharsMax] & kSsidMask) >> 1;
        address.high_bit = (a[kCallsignCharsMax] & 0x80) != 0;
        ended = (a[kCallsignCharsMax] & kSsidExtensionBit) != 0;
        at += kAddressLength;
    }
    if (!ended) {
        frame->fault = "address field not ended";
        return Result::kFailed;
    }
    if (frame->address_count < 2) {
        frame->fault = "fewer than two addresses";
        return Result::kFailed;
    }
    if (ax25_length < at + 2) {
        frame->fault = "no control and PID after the addresses";
        return Result::kFailed;
    }
    frame->control = ax25[at];
    frame->pid = ax25[at + 1];
    frame->information = ax25 + at + 2;
    frame->information_length = ax25_length - at - 2;
    return Result::kOk;
}
