// The input file on Windows: the C runtime's low-level calls in binary
// mode, so that a carriage return stays part of its line.
#if defined(_WIN32)

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <sys/stat.h>

#include "run/list/input_file.h"

int input_file_open(const char *name) {
    if (name[0] == '-' && name[1] == '\0') {
        const int fd = _dup(0);  // closed at the end like a file
        if (fd >= 0) {
            _setmode(fd, _O_BINARY);
        }
        return fd;
    }
    return _open(name, _O_RDONLY | _O_BINARY);
}

long input_file_read(int fd, unsigned char *buffer, std::size_t capacity) {
    const unsigned chunk = capacity < 0x40000000u ? static_cast<unsigned>(capacity) : 0x40000000u;
    return _read(fd, buffer, chunk);
}

bool input_file_rewind(int fd) {
    return _lseek(fd, 0, SEEK_SET) == 0;
}

bool input_file_is_regular(int fd) {
    struct _stat64 status;
    return _fstat64(fd, &status) == 0 && (status.st_mode & _S_IFMT) == _S_IFREG;
}

bool input_file_can_wait(int /*fd*/) {
    return false;
}

void input_file_close(int fd) {
    _close(fd);
}

#endif  // _WIN32
