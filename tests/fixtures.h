// What many tests share: the console texts, one position report with the
// element, frame and wire bytes it gives, and a frame encoder for tables.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "link/ax25.h"
#include "link/kiss.h"
#include "link/port.h"
#include "result.h"
#include "text_support.h"

// Results print as their names in failure messages.
inline void PrintTo(Result result, std::ostream *os) {
    *os << (result == Result::kOk ? "kOk" : "kFailed");
}

namespace fixtures {

inline const std::string kBanner = "\nVelmora KISS frame generator version 0.1.0\n\n";
inline const std::string kUsage =
    "\nUsage: posbeam input_file com_port baud_rate pause_time\n\n"
    "input_file = name of file containing frames to be sent in TNC2 format\n"
    "com_port   = serial port [1..4] where the KISS frames should be sent to\n"
    "baud_rate  = speed at which the KISS frames should be sent\n"
    "pause_time = time between frames in seconds [1..60]\n\n";

// What the console shows for each piece read.
inline std::string announced(const std::string &piece) {
    return "Attempting frame:\n" + piece + "\n\n";
}

// An uncompressed position report with one digipeater, 49 03.50 N 72 01.75 W.
inline const std::string kPositionLine = "N0CALL>APZ001,WIDE2-1:!4903.50N/07201.75W-";
inline const std::string kPositionInformation = "!4903.50N/07201.75W-";
inline constexpr std::uint8_t kPositionElement[13] = {0x0C, 0x10, 0x22, 0xE2, 0xCC, 0x0A, 0xCC,
                                                      0xC7, 0x7D, 0x89, 0x0F, 0x42, 0x40};
inline const std::string kPositionElementHex = "0C 10 22 E2 CC 0A CC C7 7D 89 0F 42 40";
inline const std::string kPositionElementShown =
    "Velmora element:\nc 10 22 e2 cc a cc c7 7d 89 f 42 40 \n\n";
// The 39 bytes its frame puts on the wire, and the 32 of the same report
// without its digipeater.
inline const std::string kPositionWireHex =
    "C0 00 82 A0 B4 60 60 62 E0 9C 60 86 82 98 98 60 AE 92 88 8A 64 40 63 03 77 0C 10 22 E2 CC 0A "
    "CC C7 7D 89 0F 42 40 C0";
inline const std::string kPathlessWireHex =
    "C0 00 82 A0 B4 60 60 62 E0 9C 60 86 82 98 98 61 03 77 0C 10 22 E2 CC 0A CC C7 7D 89 0F 42 40 "
    "C0";
// What the monitor prints for each.
inline const std::string kPositionMonitorLine =
    "N0CALL>APZ001,WIDE2-1: position 49.058333 -72.029167 altitude 1000000";
inline const std::string kPathlessMonitorLine =
    "N0CALL>APZ001: position 49.058333 -72.029167 altitude 1000000";

// The entries of an image in use as hexadecimal text, after checking that
// every entry beyond its length is zero.
inline std::string image_hex(const FrameImage &image) {
    for (std::size_t i = image.length; i < kFrameImageCapacity; ++i) {
        if (image.bytes[i] != 0) {
            return "entry " + std::to_string(i) + " beyond the length is not zero";
        }
    }
    return test_support::hex(
        std::string(reinterpret_cast<const char *>(image.bytes), image.length));
}

// Encodes a frame carrying a 13-byte element; "refused" when the header is
// not one AX.25 can carry.
inline std::string encode_frame(const char *source, const char *destination, const char *path,
                                FrameImage *image, const std::uint8_t *element = kPositionElement) {
    if (ax25_encode(source, destination, path, element, 13, image) != Result::kOk) {
        return "refused";
    }
    return image_hex(*image);
}

// The KISS bytes of an image, for TNC port `tnc_port`.
inline std::string kiss_bytes(const FrameImage &image, int tnc_port = 0) {
    KissFrame kiss{};
    if (kiss_encode(image, tnc_port, &kiss) != Result::kOk) {
        return "too long";
    }
    return std::string(reinterpret_cast<const char *>(kiss.bytes), kiss.length);
}

// The KISS bytes a run sends for `lines`, worked out in process: each line
// that gives a frame, in order.
std::string wire_of_lines(const std::string &lines);

// Opens `device` at `baud` and configures it, as a run opens Com1.
inline Result open_com1(Port *port, const std::string &device, int baud) {
    Result result = port_open_device(port, device.c_str(), baud);
    if (result == Result::kOk) {
        result = port_configure(port);
    }
    return result;
}

}  // namespace fixtures
