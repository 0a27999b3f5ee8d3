// Counts the write calls a program makes to terminals other than its
// standard streams (its serial port), for the test that a frame goes in
// one: loaded with LD_PRELOAD, it writes the count into the file named by
// POSBEAM_WRITE_COUNT when the program ends.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<long> tty_writes{0};

struct Report {
    ~Report() {
        const char *path = std::getenv("POSBEAM_WRITE_COUNT");
        if (path == nullptr) {
            return;
        }
        if (std::FILE *f = std::fopen(path, "w")) {
            std::fprintf(f, "%ld\n", tty_writes.load());
            std::fclose(f);
        }
    }
} report;

}  // namespace

extern "C" ssize_t write(int fd, const void *bytes, size_t count) {
    using Write = ssize_t (*)(int, const void *, size_t);
    static const Write real = reinterpret_cast<Write>(dlsym(RTLD_NEXT, "write"));
    if (fd > 2 && isatty(fd)) {
        ++tty_writes;
    }
    return real(fd, bytes, count);
}
