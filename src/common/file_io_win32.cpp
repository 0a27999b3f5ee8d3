// The record files' calls on Windows: the C runtime's descriptors over
// their handles, read and written at a place with ReadFile and WriteFile,
// locked with LockFileEx, known by their volume and file index.
#if defined(_WIN32)

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>

#include "common/file_io.h"

namespace {

// Gives the Windows calls the same results as their POSIX counterparts: 0 or an errno value. A
// descriptor is turned into its handle here for each system call, and a failure's GetLastError
// goes through errno_of. Transfers carry their offset in an OVERLAPPED made by place, and go in
// chunks until the count is done or, for a read, the file ends.
HANDLE handle_of(FileNumber file) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(file));
}

int errno_of(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            return EACCES;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_LOCK_VIOLATION:
            // What a lock held elsewhere gives, so that file_lock reports it with the same value
            // as flock does.
            return EWOULDBLOCK;
        default:
            // Whatever has no closer match still comes out as a failure, never as 0.
            return EIO;
    }
}

// Splits an offset into the two 32-bit halves the system takes: 0x100000005 becomes Offset 5 and
// OffsetHigh 1. The other fields stay zero, so no event is attached.
OVERLAPPED place(long long at) {
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(static_cast<unsigned long long>(at) & 0xFFFFFFFFu);
    where.OffsetHigh = static_cast<DWORD>(static_cast<unsigned long long>(at) >> 32);
    return where;
}

void identity_of(const BY_HANDLE_FILE_INFORMATION &information, FileIdentity *identity) {
    identity->device = information.dwVolumeSerialNumber;
    // The index comes in two halves; the high one is widened before the shift, which would
    // otherwise be past the width of a DWORD.
    identity->inode =
        (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    identity->size =
        static_cast<long long>((static_cast<unsigned long long>(information.nFileSizeHigh) << 32) |
                               information.nFileSizeLow);
}

// ReadFile and WriteFile count in a DWORD, while a size_t may hold more. At 1 GiB a call, 2.5 GiB
// goes in three: 1, 1 and 0.5.
constexpr DWORD kChunkMax = 0x40000000u;

}  // namespace

int file_open(const char *path, FileNumber *file) {
    int fd = -1;
    // _SH_DENYNO lets others open the file as well, so keeping two writers apart is left to
    // file_lock.
    const errno_t error = _sopen_s(&fd, path, _O_RDWR | _O_CREAT | _O_BINARY | _O_NOINHERIT,
                                   _SH_DENYNO, _S_IREAD | _S_IWRITE);
    if (error != 0) {
        return error;
    }
    *file = fd;
    return 0;
}

// The lock is on one byte far past any end, so that it bars no read or
// write of the file itself.
int file_lock(FileNumber file) {
    OVERLAPPED at = place(0x7FFFFFFFFFFFFFF0LL);
    if (LockFileEx(handle_of(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                   &at)) {
        return 0;
    }
    return errno_of(GetLastError());
}

int file_identity(FileNumber file, FileIdentity *identity) {
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(handle_of(file), &information)) {
        return errno_of(GetLastError());
    }
    identity_of(information, identity);
    return 0;
}

int path_identity(const char *path, FileIdentity *identity) {
    // Asks for the attributes only and shares everything, so that this look at the path goes
    // through beside a program that has the file open for writing.
    const HANDLE handle = CreateFileA(path, FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return errno_of(GetLastError());
    }
    BY_HANDLE_FILE_INFORMATION information;
    const BOOL known = GetFileInformationByHandle(handle, &information);
    // Taken before CloseHandle, which may set an error of its own.
    const DWORD error = GetLastError();
    CloseHandle(handle);
    if (!known) {
        return errno_of(error);
    }
    identity_of(information, identity);
    return 0;
}

int file_write_at(FileNumber file, const void *bytes, std::size_t count, long long at) {
    const char *next = static_cast<const char *>(bytes);
    while (count > 0) {
        const DWORD chunk = count < kChunkMax ? static_cast<DWORD>(count) : kChunkMax;
        OVERLAPPED where = place(at);
        DWORD written = 0;
        if (!WriteFile(handle_of(file), next, chunk, &written, &where)) {
            return errno_of(GetLastError());
        }
        // Success with nothing written would repeat the same chunk for ever.
        if (written == 0) {
            return EIO;
        }
        next += written;
        count -= written;
        at += written;
    }
    return 0;
}

int file_read_at(FileNumber file, void *bytes, std::size_t count, long long at, std::size_t *got) {
    char *next = static_cast<char *>(bytes);
    *got = 0;
    while (*got < count) {
        const std::size_t left = count - *got;
        const DWORD chunk = left < kChunkMax ? static_cast<DWORD>(left) : kChunkMax;
        OVERLAPPED where = place(at);
        DWORD read = 0;
        if (!ReadFile(handle_of(file), next + *got, chunk, &read, &where)) {
            const DWORD error = GetLastError();
            // With an offset given, a read that starts at or past the end fails with this error
            // instead of giving 0 bytes; both ways end the loop with result 0 and *got as it
            // stands.
            if (error == ERROR_HANDLE_EOF) {
                break;
            }
            return errno_of(error);
        }
        if (read == 0) {
            break;
        }
        *got += read;
        at += read;
    }
    return 0;
}

int file_cut(FileNumber file, long long size) {
    // _chsize_s gives 0 or the errno value itself, so nothing needs translating.
    return _chsize_s(file, size);
}

void file_close(FileNumber file) {
    _close(file);
}

#endif  // _WIN32
