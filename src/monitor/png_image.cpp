// An indexed PNG written whole: its chunks (PNG 1.2, RFC 2083) and a zlib
// stream (RFC 1950) of stored deflate blocks (RFC 1951, 3.2.4).
#include "monitor/png_image.h"

#include <array>

namespace {

// PNG's CRC-32 (ISO 3309: the reflected polynomial 0xEDB88320), by a table
// made at compile time.
constexpr std::array<std::uint32_t, 256> kCrcTable = [] {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) {
            c = (c & 1) != 0 ? 0xEDB88320U ^ (c >> 1) : c >> 1;
        }
        table[n] = c;
    }
    return table;
}();

std::uint32_t crc_of(const char *bytes, std::size_t length) {
    std::uint32_t c = 0xFFFFFFFFU;
    for (std::size_t i = 0; i < length; ++i) {
        c = kCrcTable[(c ^ static_cast<unsigned char>(bytes[i])) & 0xFF] ^ (c >> 8);
    }
    return c ^ 0xFFFFFFFFU;
}

// zlib's Adler-32 of the uncompressed bytes.
constexpr std::uint32_t kAdlerBase = 65521;

void put_u32(std::string *out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out->push_back(static_cast<char>((value >> shift) & 0xFF));
    }
}

// A chunk: its length, its type, its data and the CRC of type and data.
void put_chunk(std::string *out, const char (&type)[5], const std::string &data) {
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t from = out->size();
    out->append(type, 4);
    out->append(data);
    put_u32(out, crc_of(out->data() + from, out->size() - from));
}

// A stored deflate block holds at most this many bytes.
constexpr std::size_t kStoredBlockMax = 65535;

}  // namespace

void png_write_indexed(const std::uint8_t *pixels, std::uint32_t width, std::uint32_t height,
                       const PngColour *palette, std::size_t colours, std::string *out) {
    out->assign("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    put_u32(&header, width);
    put_u32(&header, height);
    // 8 bits, palette colour, deflate, the adaptive filters, no interlace.
    header.append("\x08\x03\x00\x00\x00", 5);
    put_chunk(out, "IHDR", header);
    std::string rgb;
    std::string alpha;
    for (std::size_t i = 0; i < colours && i < kPngPaletteMax; ++i) {
        rgb.push_back(static_cast<char>(palette[i].red));
        rgb.push_back(static_cast<char>(palette[i].green));
        rgb.push_back(static_cast<char>(palette[i].blue));
        alpha.push_back(static_cast<char>(palette[i].alpha));
    }
    put_chunk(out, "PLTE", rgb);
    put_chunk(out, "tRNS", alpha);
    // Each row after its filter byte, 0: none.
    std::string raw;
    raw.reserve(static_cast<std::size_t>(height) * (width + 1));
    for (std::uint32_t y = 0; y < height; ++y) {
        raw.push_back('\0');
        raw.append(reinterpret_cast<const char *>(pixels) + static_cast<std::size_t>(y) * width,
                   width);
    }
    // The zlib stream: deflate with a 32 KiB window and no dictionary
    // (0x78 0x01, a multiple of 31), the stored blocks, the Adler-32.
    std::string stream("\x78\x01", 2);
    std::size_t at = 0;
    do {
        const std::size_t length =
            raw.size() - at < kStoredBlockMax ? raw.size() - at : kStoredBlockMax;
        const bool last = at + length == raw.size();
        stream.push_back(last ? '\x01' : '\x00');
        stream.push_back(static_cast<char>(length & 0xFF));
        stream.push_back(static_cast<char>(length >> 8));
        stream.push_back(static_cast<char>(~length & 0xFF));
        stream.push_back(static_cast<char>((~length >> 8) & 0xFF));
        stream.append(raw, at, length);
        at += length;
    } while (at < raw.size());
    std::uint32_t a = 1;
    std::uint32_t b = 0;
    for (const char c : raw) {
        a = (a + static_cast<unsigned char>(c)) % kAdlerBase;
        b = (b + a) % kAdlerBase;
    }
    put_u32(&stream, (b << 16) | a);
    put_chunk(out, "IDAT", stream);
    put_chunk(out, "IEND", std::string());
}
