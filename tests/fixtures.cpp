/*
 * Cuts the text into lines, runs each through the program's own framing step with the console
 * pointed at a temporary file, and joins the KISS bytes.
 */
#include "fixtures.h"

#include <cstdio>
#include <memory>

#include "run/run.h"

namespace fixtures {

std::string wire_of_lines(const std::string &lines) {
    std::FILE *null_console = std::tmpfile();
    const auto console = std::make_unique<Console>();
    console_open(console.get(), fileno(null_console));
    FrameImage image{};
    KissFrame kiss{};
    std::string wire;
    for (std::size_t at = 0; at < lines.size();) {
        std::size_t end = lines.find('\n', at);
        // A piece keeps its newline, and an unterminated last line runs to the end: "a\nb" gives
        // pieces of 2 and 1 bytes.
        end = end == std::string::npos ? lines.size() : end + 1;
        const Piece piece{lines.data() + at, end - at, false};
        if (frame_piece_showing_element(piece, FrameSettings{}, console.get(), &image, &kiss,
                                        nullptr) == Result::kOk) {
            wire.append(reinterpret_cast<const char *>(kiss.bytes), kiss.length);
        }
        at = end;
    }
    std::fclose(null_console);
    return wire;
}

}  // namespace fixtures
