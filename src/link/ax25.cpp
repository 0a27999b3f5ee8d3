// AX.25 UI frame encoder and decoder; the layout is drawn in ax25.h.
#include "link/ax25.h"

#include <cstring>

namespace {

// 1 + 2 * 7 = 15: after the KISS command byte, the destination and the source.
constexpr std::size_t kFirstDigipeaterAt = 1 + 2 * kAddressLength;

// The seven entries of an address: six callsign characters, padded, and
// the SSID bits without the flags.
void put_address_entries(const Ax25Address &address, std::uint8_t *out) {
    // "AB1" with SSID 7 becomes 0x82 0x84 0x62, three pads of 0x40, then 0x0E. The shift leaves
    // bit 0 clear in each entry, which ax25_decode relies on to find the end of the address field.
    std::size_t i = 0;
    for (; i < address.callsign_length; ++i) {
        out[i] = static_cast<std::uint8_t>(address.callsign[i] << 1);
    }
    for (; i < kCallsignCharsMax; ++i) {
        out[i] = kCallsignPad;
    }
    out[kCallsignCharsMax] = static_cast<std::uint8_t>(address.ssid << 1);
    // Set only by a "*", which ax25_encode accepts only in the path; the destination's command bit
    // is added by ax25_encode itself.
    if (address.high_bit) {
        out[kCallsignCharsMax] |= kSsidRepeatedBit;
    }
}

}  // namespace

Result ax25_encode(const Ax25Header &header, const std::uint8_t *information,
                   std::size_t information_length, FrameImage *image) {
    // Everything that can refuse is known before the first entry is
    // written, so a refused frame leaves the image as it was.
    if (header.digipeater_count > kAx25DigipeatersMax) {
        return Result::kFailed;
    }
    const std::size_t k = kFirstDigipeaterAt + header.digipeater_count * kAddressLength;
    if (information_length > kFrameImageCapacity - k - 2) {
        return Result::kFailed;
    }
    std::uint8_t *const frame = image->bytes;
    frame[0] = kKissDataCommand;
    put_address_entries(header.destination, frame + 1);
    frame[kAddressLength] |= kSsidCommandBit | kSsidReservedBits;
    put_address_entries(header.source, frame + 1 + kAddressLength);
    frame[2 * kAddressLength] |= kSsidReservedBits;
    for (std::size_t i = 0; i < header.digipeater_count; ++i) {
        std::uint8_t *const at = frame + kFirstDigipeaterAt + i * kAddressLength;
        put_address_entries(header.digipeaters[i], at);
        at[kCallsignCharsMax] |= kSsidReservedBits;
    }
    frame[k - 1] |= kSsidExtensionBit;
    frame[k] = kAx25ControlUi;
    frame[k + 1] = kAx25PidVelmora;
    std::memcpy(frame + k + 2, information, information_length);
    const std::size_t length = k + 2 + information_length;

    // Entries beyond the new length that the last frame used become zero.
    if (image->length > length) {
        std::memset(image->bytes + length, 0, image->length - length);
    }
    image->length = length;
    return Result::kOk;
}

Result ax25_encode(const char *source, const char *destination, const char *path,
                   const std::uint8_t *information, std::size_t information_length,
                   FrameImage *image) {
    Ax25Header header;
    Ax25AddressProblem problem;
    if (ax25_read_address(destination, std::strlen(destination), false, &header.destination,
                          &problem) != Result::kOk ||
        ax25_read_address(source, std::strlen(source), false, &header.source, &problem) !=
            Result::kOk) {
        return Result::kFailed;
    }
    header.digipeater_count = 0;
    for (const char *entry = path; *path != '\0';) {
        if (header.digipeater_count == kAx25DigipeatersMax) {
            return Result::kFailed;  // more digipeaters than AX.25 holds
        }
        const char *comma = std::strchr(entry, ',');
        const std::size_t length =
            comma != nullptr ? static_cast<std::size_t>(comma - entry) : std::strlen(entry);
        if (ax25_read_address(entry, length, true, &header.digipeaters[header.digipeater_count],
                              &problem) != Result::kOk) {
            return Result::kFailed;
        }
        ++header.digipeater_count;
        if (comma == nullptr) {
            break;
        }
        entry = comma + 1;
    }
    return ax25_encode(header, information, information_length, image);
}

// `length` must not exceed kFrameImageCapacity: the 1024 bytes after the command byte then hold at
// most 146 whole addresses, the size of `addresses`. The image must outlive `frame`, whose
// `information` points into it. After kFailed only `fault` is meant to be used, as the other
// fields may be partly filled.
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
    // Takes only whole addresses, so a field that runs out before an extension bit leaves `ended`
    // false.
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
        // Drops only trailing blanks; one inside the callsign stays and is shown as \x20. An
        // all-blank callsign gets length 0.
        while (chars > 0 && address.callsign[chars - 1] == ' ') {
            --chars;
        }
        address.callsign_length = chars;
        // An SSID byte of 0xEE gives 0x0E under the mask, so SSID 7.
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
    // Control and PID must both be there; the information after them may be empty.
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

void ax25_put_address(TextWriter *w, const Ax25Address &address) {
    for (std::size_t i = 0; i < address.callsign_length; ++i) {
        const std::uint8_t c = address.callsign[i];
        if (c > ' ' && c < 0x7F && std::strchr(">,:*-\\", c) == nullptr) {
            put_char(w, static_cast<char>(c));
        } else {
            put_text(w, "\\x");
            put_hex2(w, c, kUpperHexDigits);
        }
    }
    if (address.ssid != 0) {
        put_char(w, '-');
        put_unsigned(w, static_cast<unsigned>(address.ssid));
    }
}

void ax25_put_digipeater(TextWriter *w, const Ax25Address &address) {
    ax25_put_address(w, address);
    if (address.high_bit) {
        put_char(w, '*');
    }
}

// TNC2 text puts the source first, the frame the destination, hence index 1 before 0. Needs a
// frame that ax25_decode accepted, which guarantees both.
void ax25_put_header(TextWriter *w, const Ax25Frame &frame) {
    ax25_put_address(w, frame.addresses[1]);
    put_char(w, '>');
    ax25_put_address(w, frame.addresses[0]);
    for (std::size_t i = 2; i < frame.address_count; ++i) {
        put_char(w, ',');
        ax25_put_digipeater(w, frame.addresses[i]);
    }
}
