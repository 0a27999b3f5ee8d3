/*
 * Turns a KISS byte stream into frames and a frame into a line of monitor text. Bytes go one at a
 * time through kiss_decoder_push, which undoes the escapes, gathers the frame in the decoder and
 * reports it when the closing FEND comes; kiss_decoder_finish reports what the end of the stream
 * cut off. A finished frame stays in the decoder only until the next byte is pushed, so it has to
 * be formatted or copied before that. format_monitor_line keeps no state: it checks the frame's
 * structure first and only then writes the text through a LineWriter.
 */
#include "monitor/kiss_decoder.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "translate/translate.h"

void kiss_decoder_reset(KissDecoder *decoder) {
    decoder->length = 0;
    decoder->in_frame = false;
    decoder->escape = false;
    decoder->delivered = false;
    decoder->fault = nullptr;
}

namespace {

void store(KissDecoder *d, unsigned char byte) {
    if (d->fault != nullptr) {
        return;  // skip to the next FEND
    }
    // The first byte that does not fit sets the fault, so a frame of exactly the capacity is still
    // good.
    if (d->length == sizeof d->frame) {
        d->fault = "longer than 1025 bytes";
        return;
    }
    d->frame[d->length++] = byte;
}

}  // namespace

KissEvent kiss_decoder_push(KissDecoder *d, unsigned char byte) {
    if (d->delivered) {
        // The frame reported by the last FEND has been read: start afresh.
        d->length = 0;
        d->escape = false;
        d->fault = nullptr;
        d->delivered = false;
    }
    if (byte == FEND) {
        if (!d->in_frame) {
            d->in_frame = true;  // everything before the first FEND was noise
            return KissEvent::kNone;
        }
        if (d->escape && d->fault == nullptr) {
            d->fault = "FESC followed by FEND";
        }
        if (d->length == 0 && d->fault == nullptr) {
            return KissEvent::kNone;  // FEND FEND: nothing between two frames
        }
        // This FEND also opens the next frame, as in_frame stays true; one FEND between two frames
        // is enough.
        d->delivered = true;
        return d->fault != nullptr ? KissEvent::kBadFrame : KissEvent::kFrame;
    }
    if (!d->in_frame) {
        return KissEvent::kNone;
    }
    if (d->escape) {
        d->escape = false;
        if (byte == TFEND) {
            store(d, FEND);
        } else if (byte == TFESC) {
            store(d, FESC);
        } else if (d->fault == nullptr) {
            d->fault = "FESC not followed by TFEND or TFESC";
        }
        return KissEvent::kNone;
    }
    if (byte == FESC) {
        d->escape = true;
        return KissEvent::kNone;
    }
    store(d, byte);
    return KissEvent::kNone;
}

KissEvent kiss_decoder_finish(KissDecoder *d) {
    // An open frame with nothing in it is a normal end, as the last FEND has already opened it.
    // Stored bytes, a pending escape or a fault make it a cut frame.
    const bool cut =
        d->in_frame && !d->delivered && (d->length > 0 || d->escape || d->fault != nullptr);
    d->in_frame = false;
    if (!cut) {
        return KissEvent::kNone;
    }
    d->fault = "cut off by the end of the stream";
    return KissEvent::kBadFrame;
}

namespace {

// Bounded text building: everything past the capacity is dropped and
// marks the line as cut, never overrunning the buffer.
struct LineWriter {
    char *out;
    std::size_t capacity;
    std::size_t used;
};

void put(LineWriter *w, const char *format, ...) __attribute__((format(printf, 2, 3)));

void put(LineWriter *w, const char *format, ...) {
    if (w->used + 1 >= w->capacity) {
        return;
    }
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(w->out + w->used, w->capacity - w->used, format, args);
    va_end(args);
    if (n > 0) {
        // vsnprintf returns the length it wanted, not what it wrote. With capacity 100 and 98
        // used, only 1 of 3 characters is written, and used stops at 99.
        const std::size_t room = w->capacity - w->used - 1;
        w->used += static_cast<std::size_t>(n) < room ? static_cast<std::size_t>(n) : room;
    }
}

int bad(char *out, std::size_t capacity, const char *reason) {
    std::snprintf(out, capacity, "bad frame: %s", reason);
    return 0;
}

// One address as TNC2 text: callsign without its padding, "-SSID" unless 0.
void put_address(LineWriter *w, const unsigned char *address) {
    std::size_t end = kCallsignCharsMax;
    // Callsign characters are sent shifted left by one, which frees the low bit for the extension
    // bit: 'A' (0x41) arrives as 0x82. Only trailing blanks are padding; one inside is printed as
    // \x20.
    while (end > 0 && (address[end - 1] >> 1) == ' ') {
        --end;
    }
    for (std::size_t i = 0; i < end; ++i) {
        const auto c = static_cast<unsigned char>(address[i] >> 1);
        if (c > ' ' && c < 0x7F) {
            put(w, "%c", c);
        } else {
            put(w, "\\x%02X", c);
        }
    }
    const int ssid = (address[kCallsignCharsMax] & kSsidMask) >> 1;
    if (ssid != 0) {
        put(w, "-%d", ssid);
    }
}

// The shifts are done unsigned, since moving a byte of 0x80 or more into the top bit of an int
// would overflow; the cast then gives negative values back.
std::int32_t be32(const unsigned char *p) {
    return static_cast<std::int32_t>((std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                                     (std::uint32_t{p[2]} << 8) | p[3]);
}

}  // namespace

int format_monitor_line(const unsigned char *frame, std::size_t length, char *out,
                        std::size_t capacity) {
    if (capacity == 0) {
        return 0;
    }
    out[0] = '\0';
    if (length == 0) {
        return bad(out, capacity, "empty");
    }
    // The low four bits are the command and the high four the port, so data frames of other ports
    // get through too.
    if ((frame[0] & 0x0F) != kKissCommandData) {
        char reason[64];
        std::snprintf(reason, sizeof reason, "KISS command 0x%02X is not a data frame", frame[0]);
        return bad(out, capacity, reason);
    }
    // Walk the address field up to the address whose extension bit is set.
    const unsigned char *ax25 = frame + 1;
    const std::size_t ax25_length = length - 1;
    std::size_t addresses = 0;
    bool ended = false;
    // A whole address must be left before it is read, so a short frame ends the loop with `ended`
    // still false.
    while (!ended && (addresses + 1) * kAddressLength <= ax25_length) {
        const unsigned char *a = ax25 + addresses * kAddressLength;
        for (std::size_t i = 0; i < kCallsignCharsMax; ++i) {
            if ((a[i] & kSsidExtensionBit) != 0) {
                return bad(out, capacity, "extension bit inside a callsign");
            }
        }
        ended = (a[kCallsignCharsMax] & kSsidExtensionBit) != 0;
        ++addresses;
    }
    if (!ended) {
        return bad(out, capacity, "address field not ended");
    }
    if (addresses < 2) {
        return bad(out, capacity, "fewer than two addresses");
    }
    const std::size_t header = addresses * kAddressLength;
    if (ax25_length < header + 2) {
        return bad(out, capacity, "no control and PID after the addresses");
    }
    LineWriter w = {out, capacity, 0};
    // AX.25 sends the destination first, while the monitor text starts with the source.
    put_address(&w, ax25 + kAddressLength);  // source
    put(&w, ">");
    put_address(&w, ax25);  // destination
    for (std::size_t i = 2; i < addresses; ++i) {
        const unsigned char *digi = ax25 + i * kAddressLength;
        put(&w, ",");
        put_address(&w, digi);
        if ((digi[kCallsignCharsMax] & kSsidRepeatedBit) != 0) {
            put(&w, "*");
        }
    }
    put(&w, ":");
    const unsigned char control = ax25[header];
    const unsigned char pid = ax25[header + 1];
    const unsigned char *info = ax25 + header + 2;
    const std::size_t info_length = ax25_length - header - 2;
    // The 13 bytes are 2 of element head, two coordinates of 4 and 3 of altitude; other contents
    // fall through to the hexadecimal dump.
    if (control == kAx25ControlUi && pid == kAx25PidVelmora && info_length == 13 &&
        info[0] == kElementByteCount && info[1] == kElementTypePosition) {
        // A signed 32-bit value spans -180 to 180 degrees: 0x40000000 gives 90, 0xC0000000 gives
        // -90. The altitude has its high byte first: 0F 42 40 is 1000000.
        const double scale = 180.0 / 2147483648.0;
        const unsigned altitude = (unsigned{info[10]} << 16) | (unsigned{info[11]} << 8) | info[12];
        put(&w, " position %.6f %.6f altitude %u", be32(info + 2) * scale, be32(info + 6) * scale,
            altitude);
        return 1;
    }
    if (control != kAx25ControlUi || pid != kAx25PidVelmora) {
        put(&w, " control 0x%02X pid 0x%02X", control, pid);
    }
    put(&w, " information");
    for (std::size_t i = 0; i < info_length; ++i) {
        put(&w, " %02x", info[i]);
    }
    return 1;
}
