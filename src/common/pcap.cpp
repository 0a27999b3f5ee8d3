// The pcap writer.
#include "common/pcap.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The file header: magic, version 2.4, time zone 0, accuracy 0, snapshot
// length, link type; in the writer's byte order, which the magic tells.
constexpr std::uint32_t kMagic = 0xA1B2C3D4;
constexpr std::uint32_t kMagicSwapped = 0xD4C3B2A1;
constexpr std::uint32_t kSnapshotLength = 65535;
constexpr std::uint32_t kMicrosecondsPerSecond = 1000000;

// Reverses the four bytes: 0xA1B2C3D4 becomes 0xD4C3B2A1, the D4 moving up by 24 bits and the A1
// down by 24. Applying it twice gives the value back, so get32 and put32 share it.
std::uint32_t swap32(std::uint32_t v) {
    return ((v & 0xFF) << 24) | ((v & 0xFF00) << 8) | ((v >> 8) & 0xFF00) | (v >> 24);
}

// Copies with memcpy because `out` may point anywhere in a byte buffer and need not be aligned for
// a 32-bit store.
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

Result refuse(RecordFile *file, const char *why) {
    std::snprintf(file->reason, sizeof file->reason, "%s", why);
    return Result::kFailed;
}

// A new or empty file: this machine's byte order.
Result begin(PcapFile *pcap) {
    std::uint8_t *header = pcap->file.opening;
    put32(header, kMagic, false);
    put16(header + 4, 2, false);
    put16(header + 6, 4, false);
    put32(header + 8, 0, false);
    put32(header + 12, 0, false);
    put32(header + 16, kSnapshotLength, false);
    put32(header + 20, kPcapLinkTypeAx25Kiss, false);
    pcap->file.opening_length = kPcapHeaderLength;
    pcap->swapped = false;
    return record_file_begin(&pcap->file);
}

// Where the walk of a file's records stopped.
struct WalkEnd {
    long long at;     // where the last whole record ends
    RecordTail tail;  // what follows it
};

// Whether a record's header can be one this file holds: a length within
// the snapshot and at most the frame's, a fraction of a second below one.
// Zeros (what a power cut leaves) are none: no frame is empty.
bool is_record_header(const std::uint8_t *header, bool swapped, std::uint32_t snapshot) {
    const std::uint32_t included = get32(header + 8, swapped);
    const std::uint32_t original = get32(header + 12, swapped);
    return included > 0 && included <= snapshot && included <= kPcapRecordMax &&
           included <= original && get32(header + 4, swapped) < kMicrosecondsPerSecond;
}

// Walks the records after the header, reading the file in blocks (one read
// a block, not one a record): where the last whole one ends. kFailed with
// errno when a read fails.
Result walk(const PcapFile *pcap, long long size, std::uint32_t snapshot, WalkEnd *end) {
    std::uint8_t block[kRecordReadBlock];
    long long block_at = 0;
    std::size_t block_length = 0;
    long long at = static_cast<long long>(kPcapHeaderLength);
    end->tail = RecordTail::kWhole;
    while (at < size) {
        if (at + static_cast<long long>(kPcapRecordHeaderLength) > size) {
            end->tail = RecordTail::kCutOff;  // cut off in its header
            break;
        }
        if (at < block_at || at + static_cast<long long>(kPcapRecordHeaderLength) >
                                 block_at + static_cast<long long>(block_length)) {
            const int error =
                file_read_at(pcap->file.number, block, sizeof block, at, &block_length);
            if (error != 0 || block_length < kPcapRecordHeaderLength) {
                errno = error != 0 ? error : EIO;
                return Result::kFailed;
            }
            block_at = at;
        }
        const std::uint8_t *header = block + (at - block_at);
        if (!is_record_header(header, pcap->swapped, snapshot)) {
            end->tail = RecordTail::kForeign;
            break;
        }
        const long long next =
            at + static_cast<long long>(kPcapRecordHeaderLength) + get32(header + 8, pcap->swapped);
        if (next > size) {
            end->tail = RecordTail::kCutOff;  // cut off in its data
            break;
        }
        at = next;
    }
    end->at = at;
    return Result::kOk;
}

// The file just opened: begun when it is empty, gone on with after its
// last whole record when it is a capture of link type 202.
Result take(RecordFile *file, void *owner) {
    PcapFile *pcap = static_cast<PcapFile *>(owner);
    const long long size = file->identity.size;
    if (size == 0) {
        return begin(pcap);
    }
    std::uint8_t *header = file->opening;
    std::size_t got = 0;
    const int error = file_read_at(file->number, header, kPcapHeaderLength, 0, &got);
    if (error != 0) {
        return refuse(file, std::strerror(error));
    }
    std::uint32_t magic = 0;
    std::memcpy(&magic, header, sizeof magic);
    if (got != kPcapHeaderLength || (magic != kMagic && magic != kMagicSwapped)) {
        return refuse(file, "not a pcap file");
    }
    pcap->swapped = magic == kMagicSwapped;
    if (get32(header + 20, pcap->swapped) != kPcapLinkTypeAx25Kiss) {
        return refuse(file, "a pcap file of another link type than 202 (KISS)");
    }
    file->opening_length = kPcapHeaderLength;
    WalkEnd end;
    if (walk(pcap, size, get32(header + 16, pcap->swapped), &end) != Result::kOk) {
        return refuse(file, std::strerror(errno));
    }
    file->end = end.at;
    file->has_records = end.at > static_cast<long long>(kPcapHeaderLength);
    if (end.tail == RecordTail::kForeign && !file->has_records) {
        return refuse(file, "a damaged pcap file (no whole record before bytes that are none)");
    }
    if (end.at < size) {
        // A record cut off, or bytes that are none, would make everything
        // after them unreadable: the file goes on after the last whole one.
        const int cut = file_cut(file->number, end.at);
        if (cut != 0) {
            return refuse(file, std::strerror(cut));
        }
        file->tail = end.tail;
        file->tail_bytes = size - end.at;
    }
    return Result::kOk;
}

}  // namespace

void pcap_init(PcapFile *pcap, unsigned char *batch, std::size_t capacity) {
    record_file_init(&pcap->file, batch, capacity);
    pcap->swapped = false;
}

bool pcap_is_open(const PcapFile *pcap) {
    return record_file_is_open(&pcap->file);
}

Result pcap_open(PcapFile *pcap, const char *path, char (&reason)[kPcapReasonCapacity]) {
    pcap->swapped = false;
    if (record_file_open(&pcap->file, path, take, pcap) != Result::kOk) {
        std::snprintf(reason, sizeof reason, "%s", pcap->file.reason);
        return Result::kFailed;
    }
    return Result::kOk;
}

Result pcap_add(PcapFile *pcap, WallClock at, const std::uint8_t *frame, std::size_t length) {
    if (!pcap_is_open(pcap)) {
        return Result::kOk;
    }
    if (length > kFrameImageCapacity) {
        std::snprintf(pcap->file.reason, sizeof pcap->file.reason, "%s", std::strerror(EMSGSIZE));
        return Result::kFailed;
    }
    const std::size_t total = kPcapRecordHeaderLength + length;
    std::uint8_t *record = record_file_reserve(&pcap->file, total);
    if (record == nullptr) {
        return Result::kFailed;
    }
    put32(record, static_cast<std::uint32_t>(at.seconds), pcap->swapped);
    put32(record + 4, static_cast<std::uint32_t>(at.microseconds), pcap->swapped);
    put32(record + 8, static_cast<std::uint32_t>(length), pcap->swapped);
    put32(record + 12, static_cast<std::uint32_t>(length), pcap->swapped);
    std::memcpy(record + kPcapRecordHeaderLength, frame, length);
    record_file_commit(&pcap->file, total);
    return Result::kOk;
}

Result pcap_flush(PcapFile *pcap) {
    return record_file_flush(&pcap->file);
}

Result pcap_write(PcapFile *pcap, WallClock at, const std::uint8_t *frame, std::size_t length) {
    return pcap_add(pcap, at, frame, length) == Result::kOk ? pcap_flush(pcap) : Result::kFailed;
}

void pcap_close(PcapFile *pcap) {
    static_cast<void>(pcap_flush(pcap));  // a failure is the flush's to say
    record_file_close(&pcap->file);
}
