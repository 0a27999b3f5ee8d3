// The pcap writer.
#include "common/pcap.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/file.h>
#include <unistd.h>
#endif

namespace {

// The file header: magic, version 2.4, time zone 0, accuracy 0, snapshot
// length, link type; in the writer's byte order, which the magic tells.
constexpr std::uint32_t kMagic = 0xA1B2C3D4;
constexpr std::uint32_t kMagicSwapped = 0xD4C3B2A1;
constexpr std::uint32_t kSnapshotLength = 65535;
constexpr std::size_t kHeaderLength = 24;
constexpr std::size_t kRecordHeaderLength = 16;

std::uint32_t swap32(std::uint32_t v) {
    return ((v & 0xFF) << 24) | ((v & 0xFF00) << 8) | ((v >> 8) & 0xFF00) | (v >> 24);
}

void put32(std::uint8_t *out, std::uint32_t value, bool swapped) {
    value = swapped ? swap32(value) : value;
    std::memcpy(out, &value, sizeof value);
}

void put16(std::uint8_t *out, std::uint16_t value, bool swapped) {
    if (swapped) {
        value = static_cast<std::uint16_t>((value << 8) | (value >> 8));
    }
    std::memcpy(out, &value, sizeof value);
}

std::uint32_t get32(const std::uint8_t *in, bool swapped) {
    std::uint32_t value = 0;
    std::memcpy(&value, in, sizeof value);
    return swapped ? swap32(value) : value;
}

// Positions in the file as 64-bit numbers on every system (long is 32
// bits on Windows and on 32-bit ARM).
long long tell(std::FILE *file) {
#ifdef _WIN32
    return _ftelli64(file);
#else
    return static_cast<long long>(ftello(file));
#endif
}

bool seek(std::FILE *file, long long at, int whence) {
#ifdef _WIN32
    return _fseeki64(file, at, whence) == 0;
#else
    return fseeko(file, static_cast<off_t>(at), whence) == 0;
#endif
}

// Cuts the file to `size` bytes.
bool cut(std::FILE *file, long long size) {
#ifdef _WIN32
    return _chsize_s(_fileno(file), size) == 0;
#else
    return ftruncate(fileno(file), static_cast<off_t>(size)) == 0;
#endif
}

// Takes the file's lock for as long as it is open, without waiting: false
// when another program holds it. On Windows the lock is on one byte far
// past any end, so that it bars no read or write of the file itself.
bool lock(std::FILE *file) {
#ifdef _WIN32
    OVERLAPPED at{};
    at.Offset = 0xFFFFFFF0u;
    at.OffsetHigh = 0x7FFFFFFFu;
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        return true;
    }
    errno = GetLastError() == ERROR_LOCK_VIOLATION ? EWOULDBLOCK : EIO;
    return false;
#else
    return flock(fileno(file), LOCK_EX | LOCK_NB) == 0;
#endif
}

Result flushed(std::FILE *file) {
    return std::fflush(file) == 0 && std::ferror(file) == 0 ? Result::kOk : Result::kFailed;
}

Result refuse(PcapFile *pcap, char (&reason)[kPcapReasonCapacity], const char *why) {
    std::snprintf(reason, sizeof reason, "%s", why);
    if (pcap->file != nullptr) {
        std::fclose(pcap->file);
        pcap->file = nullptr;
    }
    return Result::kFailed;
}

}  // namespace

Result record_file_lock(std::FILE *file, char (&reason)[kPcapReasonCapacity]) {
    if (lock(file)) {
        return Result::kOk;
    }
    std::snprintf(reason, sizeof reason, "%s",
                  errno == EWOULDBLOCK ? kRecordFileInUse : std::strerror(errno));
    return Result::kFailed;
}

namespace {

// Walks the records after the header: kOk with `*end` where the last whole
// one ends (the file's size, or less when its last record was cut off);
// kFailed when a record's length cannot be one of this file's.
Result find_end(std::FILE *file, long long size, bool swapped, std::uint32_t snapshot,
                long long *end) {
    long long at = static_cast<long long>(kHeaderLength);
    std::uint8_t header[kRecordHeaderLength];
    while (at + static_cast<long long>(kRecordHeaderLength) <= size) {
        if (!seek(file, at, SEEK_SET) ||
            std::fread(header, 1, sizeof header, file) != sizeof header) {
            return Result::kFailed;
        }
        const std::uint32_t included = get32(header + 8, swapped);
        if (included > snapshot || included > kPcapRecordMax) {
            return Result::kFailed;
        }
        const long long next = at + static_cast<long long>(kRecordHeaderLength) + included;
        if (next > size) {
            break;  // cut off in its data
        }
        at = next;
    }
    *end = at;
    return Result::kOk;
}

}  // namespace

Result pcap_open(PcapFile *pcap, const char *path, char (&reason)[kPcapReasonCapacity]) {
    pcap->swapped = false;
    pcap->path = path;
    pcap->cut_bytes = 0;
    pcap->file = std::fopen(path, "ab+");
    if (pcap->file == nullptr) {
        return refuse(pcap, reason, std::strerror(errno));
    }
    // Unbuffered: each record is one write, nothing of it waits in a buffer.
    std::setvbuf(pcap->file, nullptr, _IONBF, 0);
    // One writer at a time: two would interleave their records.
    if (record_file_lock(pcap->file, reason) != Result::kOk) {
        std::fclose(pcap->file);
        pcap->file = nullptr;
        return Result::kFailed;
    }
    std::uint8_t header[kHeaderLength];
    if (!seek(pcap->file, 0, SEEK_END)) {
        return refuse(pcap, reason, std::strerror(errno));
    }
    const long long size = tell(pcap->file);
    if (size < 0 || !seek(pcap->file, 0, SEEK_SET)) {
        return refuse(pcap, reason, std::strerror(errno));
    }
    const std::size_t got = std::fread(header, 1, sizeof header, pcap->file);
    if (got == 0 && std::ferror(pcap->file) == 0) {
        // New or empty: this machine's byte order.
        put32(header, kMagic, false);
        put16(header + 4, 2, false);
        put16(header + 6, 4, false);
        put32(header + 8, 0, false);
        put32(header + 12, 0, false);
        put32(header + 16, kSnapshotLength, false);
        put32(header + 20, kPcapLinkTypeAx25Kiss, false);
        if (std::fwrite(header, 1, sizeof header, pcap->file) != sizeof header ||
            flushed(pcap->file) != Result::kOk) {
            return refuse(pcap, reason, std::strerror(errno));
        }
        return Result::kOk;
    }
    std::uint32_t magic = 0;
    std::memcpy(&magic, header, sizeof magic);
    if (got != sizeof header || (magic != kMagic && magic != kMagicSwapped)) {
        return refuse(pcap, reason, "not a pcap file");
    }
    pcap->swapped = magic == kMagicSwapped;
    if (get32(header + 20, pcap->swapped) != kPcapLinkTypeAx25Kiss) {
        return refuse(pcap, reason, "a pcap file of another link type than 202 (KISS)");
    }
    // A record cut off at the end (a full disk, a power cut) would make
    // everything after it unreadable: the file goes on after the last
    // whole one.
    long long end = 0;
    if (find_end(pcap->file, size, pcap->swapped, get32(header + 16, pcap->swapped), &end) !=
        Result::kOk) {
        return refuse(pcap, reason, "a damaged pcap file (a record's length is not one)");
    }
    if (end < size) {
        if (!cut(pcap->file, end)) {
            return refuse(pcap, reason, std::strerror(errno));
        }
        pcap->cut_bytes = size - end;
    }
    return seek(pcap->file, 0, SEEK_END) ? Result::kOk : refuse(pcap, reason, std::strerror(errno));
}

Result pcap_write(PcapFile *pcap, WallClock at, const std::uint8_t *frame, std::size_t length) {
    if (pcap->file == nullptr) {
        return Result::kOk;
    }
    std::uint8_t record[kRecordHeaderLength + kFrameImageCapacity];
    if (length > kFrameImageCapacity) {
        errno = EMSGSIZE;
        return Result::kFailed;
    }
    put32(record, static_cast<std::uint32_t>(at.seconds), pcap->swapped);
    put32(record + 4, static_cast<std::uint32_t>(at.microseconds), pcap->swapped);
    put32(record + 8, static_cast<std::uint32_t>(length), pcap->swapped);
    put32(record + 12, static_cast<std::uint32_t>(length), pcap->swapped);
    std::memcpy(record + kRecordHeaderLength, frame, length);
    const long long before = tell(pcap->file);
    errno = 0;
    const std::size_t total = kRecordHeaderLength + length;
    if (std::fwrite(record, 1, total, pcap->file) == total && flushed(pcap->file) == Result::kOk) {
        return Result::kOk;
    }
    const int error = errno != 0 ? errno : EIO;
    if (before >= 0) {
        static_cast<void>(cut(pcap->file, before));
    }
    errno = error;
    return Result::kFailed;
}

void pcap_close(PcapFile *pcap) {
    if (pcap->file != nullptr) {
        std::fclose(pcap->file);
        pcap->file = nullptr;
    }
}
