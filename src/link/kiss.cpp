// KISS framing and unframing.
#include "link/kiss.h"

#include "common/const_text.h"

namespace {

// Of static storage, because a decoder's `fault` keeps a pointer to the text.
constexpr auto kTooLong = text_with_number<kFrameImageCapacity>("longer than ", " bytes");

// Writes one or two bytes and returns the place after them, so that no FEND appears between the
// delimiters.
std::uint8_t *put_escaped(std::uint8_t value, std::uint8_t *out) {
    if (value == FEND) {
        *out++ = FESC;
        *out++ = TFEND;
    } else if (value == FESC) {
        *out++ = FESC;
        *out++ = TFESC;
    } else {
        *out++ = value;
    }
    return out;
}

// The port goes in the high four bits, the command in the low four. Port 12 with command 0 gives
// 0xC0, which is FEND, so callers pass the result through put_escaped.
std::uint8_t command_byte(int tnc_port, std::uint8_t command) {
    return static_cast<std::uint8_t>((tnc_port << 4) | (command & 0x0F));
}

}  // namespace

// Only entry 0 is changed, to carry the port; `image` itself stays as it is. An image of length 0
// gives just two FENDs, which kiss_decoder_push takes as no frame.
Result kiss_encode(const FrameImage &image, int tnc_port, KissFrame *kiss) {
    static_assert(kKissFrameCapacity >= 2 * sizeof image.bytes + 2,
                  "a whole image fits, every byte escaped");
    if (image.length > sizeof image.bytes || tnc_port < 0 || tnc_port > kKissTncPortMax) {
        return Result::kFailed;
    }
    std::uint8_t *out = kiss->bytes;
    *out++ = FEND;
    for (std::size_t i = 0; i < image.length; ++i) {
        out = put_escaped(i == 0 ? command_byte(tnc_port, image.bytes[0]) : image.bytes[i], out);
    }
    *out++ = FEND;
    kiss->length = static_cast<std::size_t>(out - kiss->bytes);
    return Result::kOk;
}

Result kiss_encode_command(int tnc_port, std::uint8_t command, std::uint8_t value,
                           KissFrame *kiss) {
    if (tnc_port < 0 || tnc_port > kKissTncPortMax) {
        return Result::kFailed;
    }
    std::uint8_t *out = kiss->bytes;
    *out++ = FEND;
    out = put_escaped(command_byte(tnc_port, command), out);
    out = put_escaped(value, out);
    *out++ = FEND;
    kiss->length = static_cast<std::size_t>(out - kiss->bytes);
    return Result::kOk;
}

// The return byte goes out whole, with no port merged into it.
void kiss_encode_return(KissFrame *kiss) {
    kiss->bytes[0] = FEND;
    kiss->bytes[1] = kKissReturn;
    kiss->bytes[2] = FEND;
    kiss->length = 3;
}

// Needed before the first byte of a stream, and again after kiss_decoder_finish, which leaves the
// length and fault in place.
void kiss_decoder_reset(KissDecoder *decoder) {
    decoder->length = 0;
    decoder->in_frame = false;
    decoder->escape = false;
    decoder->delivered = false;
    decoder->fault = nullptr;
}

namespace {

// A frame that exactly fills the buffer is accepted; one byte more sets the fault. The first fault
// is kept and the rest of the frame is dropped.
void store(KissDecoder *d, std::uint8_t byte) {
    if (d->fault != nullptr) {
        return;  // skip to the next FEND
    }
    if (d->length == sizeof d->frame) {
        d->fault = kTooLong.text;
        return;
    }
    d->frame[d->length++] = byte;
}

}  // namespace

// Takes one byte of the stream at a time, so frames may be split across reads anywhere. After
// kFrame or kBadFrame, `frame`, `length` and `fault` hold until the next push, which clears them.
KissEvent kiss_decoder_push(KissDecoder *d, std::uint8_t byte) {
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
        // `in_frame` stays true, so one FEND can both close a frame and open the next: FEND 00 41
        // FEND 00 42 FEND gives two frames.
        d->delivered = true;
        return d->fault != nullptr ? KissEvent::kBadFrame : KissEvent::kFrame;
    }
    if (!d->in_frame) {
        return KissEvent::kNone;
    }
    // Tested before FESC, so FESC FESC is a fault and not a new escape. The wrong byte is dropped,
    // and the frame is reported as bad at its closing FEND.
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
    // A stream that ends right after a delivered frame, or after FENDs alone, has lost nothing; a
    // pending escape or fault counts as a started frame even with no byte stored.
    const bool cut =
        d->in_frame && !d->delivered && (d->length > 0 || d->escape || d->fault != nullptr);
    d->in_frame = false;
    if (!cut) {
        return KissEvent::kNone;
    }
    // Replaces any earlier fault of the unfinished frame.
    d->fault = "cut off by the end of the stream";
    return KissEvent::kBadFrame;
}
