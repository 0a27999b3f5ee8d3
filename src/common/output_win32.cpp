// Standard output on Windows: the C runtime's _write, which keeps
// the console's text mode (line ends as CR LF). Ctrl-C arrives on a thread
// of its own and does not interrupt a write; a pipe that takes nothing
// holds the run until it does.
#if defined(_WIN32)

#include <io.h>

#include <cerrno>

#include "common/output.h"

int output_write(int fd, const char *bytes, std::size_t count, long long * /*stop_deadline_ms*/) {
    while (count > 0) {
        const unsigned chunk = count < 0x40000000u ? static_cast<unsigned>(count) : 0x40000000u;
        const int n = _write(fd, bytes, chunk);
        if (n <= 0) {
            return n < 0 ? errno : EIO;
        }
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
    return 0;
}

bool output_is_terminal(int fd) {
    return _isatty(fd) != 0;
}

#endif  // _WIN32
