// A file as the record files use it, with the system's own calls, one file
// per system behind this header (file_io_posix.cpp, file_io_win32.cpp):
// opened for reading and writing, read and written at a place of the
// caller's (the file keeps no position of its own that anything relies
// on), cut, locked, and known by what names it on its system, so that a
// file replaced or cut under its writer is seen.
#pragma once

#include <cstddef>
#include <cstdint>

// A file open for reading and writing: a descriptor (on Windows the C
// runtime's, over its handle); kNoFile when none is open.
using FileNumber = int;
constexpr FileNumber kNoFile = -1;

// What names one file on its system, whatever path leads to it (the
// device and the inode; on Windows the volume's serial number and the
// file's index), and its size.
struct FileIdentity {
    std::uint64_t device;
    std::uint64_t inode;
    long long size;
};

// Each call gives 0, or the errno value of what failed.

// Opens `path` for reading and writing, creating it when it is missing
// (0666 less the umask), never cutting it; not inherited by children.
int file_open(const char *path, FileNumber *file);
// Takes the file's lock for as long as it is open, without waiting:
// EWOULDBLOCK when another program (or another open of it) holds it.
int file_lock(FileNumber file);
int file_identity(FileNumber file, FileIdentity *identity);
// The file now at `path`: ENOENT when there is none.
int path_identity(const char *path, FileIdentity *identity);
// Writes all `count` bytes at `at`.
int file_write_at(FileNumber file, const void *bytes, std::size_t count, long long at);
// Reads up to `count` bytes at `at`; fewer (0 past its end) where the file
// ends.
int file_read_at(FileNumber file, void *bytes, std::size_t count, long long at, std::size_t *got);
// Cuts the file to `size` bytes.
int file_cut(FileNumber file, long long size);
void file_close(FileNumber file);
