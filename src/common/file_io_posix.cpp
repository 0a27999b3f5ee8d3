// The record files' calls on POSIX systems: pread, pwrite, flock, stat.
#if !defined(_WIN32)

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/file_io.h"

namespace {

// Turns the system's file calls into ones that give 0 or the errno value of the failure. The
// descriptor that file_open hands out serves the other calls until file_close. Both identity calls
// fill their answer here, so one file gives the same device and inode whether it is asked for by
// descriptor or by path. Reads and writes loop over short transfers and carry their own offset.
void identity_of(const struct stat &status, FileIdentity *identity) {
    identity->device = static_cast<std::uint64_t>(status.st_dev);
    identity->inode = static_cast<std::uint64_t>(status.st_ino);
    identity->size = static_cast<long long>(status.st_size);
}

}  // namespace

int file_open(const char *path, FileNumber *file) {
    const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        return errno;
    }
    *file = fd;
    return 0;
}

int file_lock(FileNumber file) {
    return flock(file, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
}

int file_identity(FileNumber file, FileIdentity *identity) {
    struct stat status;
    if (fstat(file, &status) != 0) {
        return errno;
    }
    identity_of(status, identity);
    return 0;
}

int path_identity(const char *path, FileIdentity *identity) {
    struct stat status;
    // stat follows symbolic links, so the answer is about the file a link leads to, the one
    // file_open would open.
    if (stat(path, &status) != 0) {
        return errno;
    }
    identity_of(status, identity);
    return 0;
}

int file_write_at(FileNumber file, const void *bytes, std::size_t count, long long at) {
    const char *next = static_cast<const char *>(bytes);
    while (count > 0) {
        const ssize_t n = pwrite(file, next, count, static_cast<off_t>(at));
        // A signal came before any byte moved: the same call is made again, with nothing advanced.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A count of 0 sets no errno, so EIO stands for it; a stale errno of 0 would read as
            // success.
            return n == 0 ? EIO : errno;
        }
        // A short write goes on where it stopped: of 100 bytes at 24, 60 taken leave 40 to write
        // at 84.
        next += n;
        count -= static_cast<std::size_t>(n);
        at += n;
    }
    return 0;
}

int file_read_at(FileNumber file, void *bytes, std::size_t count, long long at, std::size_t *got) {
    char *next = static_cast<char *>(bytes);
    *got = 0;
    while (*got < count) {
        const ssize_t n = pread(file, next + *got, count - *got, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return errno;
        }
        // The end of the file is no failure: the result is 0, and *got alone tells the caller that
        // fewer bytes came.
        if (n == 0) {
            break;
        }
        *got += static_cast<std::size_t>(n);
        at += n;
    }
    return 0;
}

int file_cut(FileNumber file, long long size) {
    return ftruncate(file, static_cast<off_t>(size)) == 0 ? 0 : errno;
}

void file_close(FileNumber file) {
    close(file);
}

#endif  // !_WIN32
