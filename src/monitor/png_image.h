// A PNG image of palette indices: 8 bits a pixel (colour type 3), the
// palette with its alpha values (a tRNS chunk), the pixels in deflate's
// stored blocks. The map's symbol sheet is made once at the start and
// served as it is: compressing it would save a few tens of kilobytes on
// the loopback or the local network, and would need a compression library
// that the static cross-builds do not have for their targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct PngColour {
    std::uint8_t red;
    std::uint8_t green;
    std::uint8_t blue;
    std::uint8_t alpha;  // 0: transparent
};

// The most colours a palette of 8-bit indices holds.
constexpr std::size_t kPngPaletteMax = 256;

// `pixels` holds `height` rows of `width` indices into `palette`
// (`colours` of them, at most kPngPaletteMax); the image replaces `*out`.
void png_write_indexed(const std::uint8_t *pixels, std::uint32_t width, std::uint32_t height,
                       const PngColour *palette, std::size_t colours, std::string *out);
