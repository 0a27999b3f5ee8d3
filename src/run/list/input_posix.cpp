// The input file on POSIX systems.
#if !defined(_WIN32)

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "run/list/input_file.h"

int input_file_open(const char *name) {
    if (name[0] == '-' && name[1] == '\0') {
        // The duplicate has its own number, so input_file_close leaves descriptor 0 itself open.
        return dup(STDIN_FILENO);  // closed at the end like a file
    }
    return open(name, O_RDONLY | O_CLOEXEC);
}

long input_file_read(int fd, unsigned char *buffer, std::size_t capacity) {
    return static_cast<long>(read(fd, buffer, capacity));
}

bool input_file_rewind(int fd) {
    // A pipe or FIFO has no position, so lseek gives -1 and the answer is false.
    return lseek(fd, 0, SEEK_SET) == 0;
}

bool input_file_is_regular(int fd) {
    struct stat status;
    // A failed fstat also answers false, and input_file_can_wait then says true.
    return fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

bool input_file_can_wait(int fd) {
    return !input_file_is_regular(fd);
}

void input_file_close(int fd) {
    close(fd);
}

#endif  // !_WIN32
