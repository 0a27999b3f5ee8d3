// The least program that prints what posbeam prints for lines that give no
// frame, as a yardstick for posbeam's console path: the input read in
// 64 KiB blocks, each line end found with memchr, the header split at the
// first '>' and ':', one look at the information's first byte, and each
// line's announcement ("Attempting frame:\n", the line, "\n\n") copied into
// a 64 KiB block that is written whole. Nothing is checked that posbeam
// checks (field limits, the path, zero bytes, long lines): what posbeam
// costs beyond this is the price of doing its job.
//
//   console_reference INPUT
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace {

constexpr std::size_t kBlock = 64 * 1024;
char in[kBlock + 1024];
char out[kBlock];
std::size_t used = 0;
volatile unsigned char seen = 0;  // so that the look at the type is not optimised away

void put(const char *text, std::size_t length) {
    if (used + length > sizeof out) {
        if (write(1, out, used) != static_cast<ssize_t>(used)) {
            _exit(1);
        }
        used = 0;
    }
    std::memcpy(out + used, text, length);
    used += length;
}

void line(const char *text, std::size_t length) {
    const char *gt = static_cast<const char *>(std::memchr(text, '>', length));
    if (gt != nullptr) {
        const char *colon = static_cast<const char *>(
            std::memchr(gt, ':', length - static_cast<std::size_t>(gt - text)));
        if (colon != nullptr && colon + 1 < text + length) {
            seen = static_cast<unsigned char>(seen + static_cast<unsigned char>(colon[1]));
        }
    }
    static const char kHead[] = "Attempting frame:\n";
    put(kHead, sizeof kHead - 1);
    put(text, length);
    put("\n\n", 2);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        return 2;
    }
    const int fd = open(argv[1], O_RDONLY);
    if (fd < 0) {
        return 1;
    }
    static const char kBanner[] = "\nVelmora KISS frame generator version 0.1.0\n\n";
    put(kBanner, sizeof kBanner - 1);
    std::size_t kept = 0;  // the start of a line from the block before
    for (;;) {
        const ssize_t n = read(fd, in + kept, kBlock);
        if (n <= 0) {
            break;
        }
        const char *p = in;
        const char *end = in + kept + n;
        for (;;) {
            const char *lf =
                static_cast<const char *>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
            if (lf == nullptr) {
                break;
            }
            line(p, static_cast<std::size_t>(lf + 1 - p));
            p = lf + 1;
        }
        kept = static_cast<std::size_t>(end - p);
        std::memmove(in, p, kept);
    }
    if (kept > 0) {
        line(in, kept);
    }
    if (used > 0 && write(1, out, used) != static_cast<ssize_t>(used)) {
        return 1;
    }
    return 0;
}
