// Counts the write calls a program makes to each regular file (write,
// pwrite), for the test that a record file is written once a read: loaded
// with LD_PRELOAD, it writes a line "COUNT PATH" a file into the file named
// by POSBEAM_FILE_WRITES when the program ends.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

constexpr int kFilesMax = 32;
constexpr std::size_t kPathCapacity = 1024;

struct Counted {
    char path[kPathCapacity];
    long writes;
};

struct Counts {
    std::mutex lock;
    Counted files[kFilesMax];
    int used = 0;
    bool reporting = false;

    void count(int fd) {
        struct stat st;
        if (fd <= 2 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            return;
        }
        char link[64];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        char path[kPathCapacity];
        const ssize_t n = readlink(link, path, sizeof path - 1);
        if (n <= 0) {
            return;
        }
        path[n] = '\0';
        const std::lock_guard<std::mutex> held(lock);
        if (reporting) {
            return;
        }
        for (int i = 0; i < used; ++i) {
            if (std::strcmp(files[i].path, path) == 0) {
                ++files[i].writes;
                return;
            }
        }
        if (used < kFilesMax) {
            std::memcpy(files[used].path, path, static_cast<std::size_t>(n) + 1);
            files[used].writes = 1;
            ++used;
        }
    }

    ~Counts() {
        const char *report = std::getenv("POSBEAM_FILE_WRITES");
        if (report == nullptr) {
            return;
        }
        {
            const std::lock_guard<std::mutex> held(lock);
            reporting = true;
        }
        if (std::FILE *f = std::fopen(report, "w")) {
            for (int i = 0; i < used; ++i) {
                std::fprintf(f, "%ld %s\n", files[i].writes, files[i].path);
            }
            std::fclose(f);
        }
    }
} counts;

template <typename Call>
Call next(const char *name) {
    return reinterpret_cast<Call>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" ssize_t write(int fd, const void *bytes, size_t count) {
    using Write = ssize_t (*)(int, const void *, size_t);
    static const Write real = next<Write>("write");
    counts.count(fd);
    return real(fd, bytes, count);
}

// pwrite and pwrite64 by their symbols' own names (the headers rename
// pwrite to pwrite64 for 64-bit offsets); the tests that load this run on
// the build machine, where both take a 64-bit offset.
extern "C" ssize_t counted_pwrite(int fd, const void *bytes, size_t count,
                                  std::int64_t at) __asm__("pwrite");
extern "C" ssize_t counted_pwrite64(int fd, const void *bytes, size_t count,
                                    std::int64_t at) __asm__("pwrite64");

using Pwrite = ssize_t (*)(int, const void *, size_t, std::int64_t);

extern "C" ssize_t counted_pwrite(int fd, const void *bytes, size_t count, std::int64_t at) {
    static const Pwrite real = next<Pwrite>("pwrite");
    counts.count(fd);
    return real(fd, bytes, count, at);
}

extern "C" ssize_t counted_pwrite64(int fd, const void *bytes, size_t count, std::int64_t at) {
    static const Pwrite real = next<Pwrite>("pwrite64");
    counts.count(fd);
    return real(fd, bytes, count, at);
}
