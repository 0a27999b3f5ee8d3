// The longest frame image either program handles: room for any frame
// posbeam builds (8 digipeaters and a 13-byte element need 86 bytes) and
// any frame the monitor receives. Link's encoder and decoders and common's
// pcap records all hold this many bytes.
#pragma once

#include <cstddef>

constexpr std::size_t kFrameImageCapacity = 1025;
