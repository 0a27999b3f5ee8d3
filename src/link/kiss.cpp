// KISS framing and the sender.
#include "link/link.h"
#include "link/port.h"

namespace {

// The frame being sent, KISS-framed.
unsigned char kiss_frame[kKissFrameCapacity];

}  // namespace

// FEND, then each entry in order (0xC0 as FESC TFEND, 0xDB as FESC TFESC,
// any other value as itself), then FEND. Returns the byte count, or 0 when
// the image does not fit in `capacity` or its length is out of range.
std::size_t kiss_encode_frame(const FrameImage &image, unsigned char *out, std::size_t capacity) {
    if (image.length < 0 || static_cast<std::size_t>(image.length) > kFrameImageEntries) {
        return 0;
    }
    std::size_t n = 0;
    if (capacity < 2) {
        return 0;
    }
    out[n++] = FEND;
    for (std::int32_t i = 0; i < image.length; ++i) {
        const auto value = static_cast<unsigned char>(image.entries[i]);
        const bool escaped = value == FEND || value == FESC;
        if (n + (escaped ? 2 : 1) + 1 > capacity) {
            return 0;
        }
        if (value == FEND) {
            out[n++] = FESC;
            out[n++] = TFEND;
        } else if (value == FESC) {
            out[n++] = FESC;
            out[n++] = TFESC;
        } else {
            out[n++] = value;
        }
    }
    out[n++] = FEND;
    return n;
}

// Discards what the TNC has sent us, writes the frame, and waits until the
// port has transmitted it, so the pause that follows is the real time
// between frames.
int send_kiss_frame() {
    SerialLink *link = &serial_link;
    const std::size_t count = kiss_encode_frame(frame_image, kiss_frame, sizeof kiss_frame);
    if (count == 0) {
        link_set_error(link, "frame", "image length out of range");
        return 0;
    }
    if (!port_discard_input(link) || !port_write_bytes(link, kiss_frame, count) ||
        !port_drain(link, count)) {
        return 0;
    }
    return 1;
}
