// A record file under its writer: the lock, the kept end, the batch, and
// the look that sees a file replaced or cut under it.
#include "common/record_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

Result failed(RecordFile *file, int error) {
    std::snprintf(file->reason, sizeof file->reason, "%s", std::strerror(error));
    return Result::kFailed;
}

Result failed_closing(RecordFile *file, int error) {
    static_cast<void>(failed(file, error));
    record_file_close(file);
    return Result::kFailed;
}

// How a file begins after a write: with its opening's first byte; empty;
// or with anything else (a hole of zeros that a write at the old end left
// in a file cut under it).
enum class Begins { kOpening, kNothing, kOther };

Begins how_it_begins(const RecordFile *file) {
    unsigned char first = 0;
    std::size_t got = 0;
    if (file_read_at(file->number, &first, 1, 0, &got) != 0) {
        return Begins::kOpening;  // nothing known: taken as whole
    }
    return got == 0                    ? Begins::kNothing
           : first == file->opening[0] ? Begins::kOpening
                                       : Begins::kOther;
}

// Writes the batch's bytes from `from` to `to` (and the closing after
// them) at the end: 0 with the end moved on, or the errno value.
int write_batch(RecordFile *file, std::size_t from, std::size_t to) {
    if (!file->has_records && from == 0) {
        from = file->first_skip;
    }
    const std::size_t records = to - from;
    std::memcpy(file->batch + to, file->closing, file->closing_length);
    const int error =
        file_write_at(file->number, file->batch + from, records + file->closing_length, file->end);
    if (error == 0) {
        file->end += static_cast<long long>(records);
        file->has_records = file->has_records || records > 0;
    }
    return error;
}

// Cuts what was written after the end and puts the closing back (a full
// disk has room for the bytes it had).
void put_back(RecordFile *file) {
    if (file_cut(file->number, file->end) == 0) {
        static_cast<void>(
            file_write_at(file->number, file->closing, file->closing_length, file->end));
    }
}

// A batch that did not fit (a full disk): the file put back as it was,
// then the batch's records written one by one, as far as they fit. 0 when
// all did, or the error of the first that did not.
int write_what_fits(RecordFile *file) {
    put_back(file);
    std::size_t from = 0;
    for (std::size_t k = 0; k < file->records_batched; ++k) {
        // The record and the closing after it, over the next record's
        // first bytes, which are put back after.
        unsigned char saved[kRecordClosingCapacity];
        const std::size_t to = file->record_ends[k];
        std::memcpy(saved, file->batch + to, file->closing_length);
        const int error = write_batch(file, from, to);
        std::memcpy(file->batch + to, saved, file->closing_length);
        if (error != 0) {
            put_back(file);
            return error;
        }
        from = to;
    }
    return 0;
}

}  // namespace

void record_file_init(RecordFile *file, unsigned char *batch, std::size_t capacity) {
    file->open = false;
    file->number = kNoFile;
    file->path = nullptr;
    file->batch = batch;
    file->batch_capacity = capacity;
    file->batched = 0;
    file->records_batched = 0;
    file->replaced = false;
    file->cut = false;
    file->unseen_error = 0;
    file->unseen = false;
    file->tail = RecordTail::kWhole;
    file->tail_bytes = 0;
    file->reason[0] = '\0';
}

bool record_file_is_open(const RecordFile *file) {
    return file->open;
}

Result record_file_open(RecordFile *file, const char *path, RecordTake take, void *owner) {
    file->path = path;
    file->take = take;
    file->owner = owner;
    file->batched = 0;
    file->records_batched = 0;
    file->end = 0;
    file->has_records = false;
    file->opening_length = 0;
    file->closing_length = 0;
    file->first_skip = 0;
    file->tail = RecordTail::kWhole;
    file->tail_bytes = 0;
    const int opened = file_open(path, &file->number);
    if (opened != 0) {
        return failed(file, opened);
    }
    file->open = true;
    // One writer at a time: two would write over each other's records.
    const int locked = file_lock(file->number);
    if (locked != 0) {
        if (locked == EWOULDBLOCK) {
            std::snprintf(file->reason, sizeof file->reason, "%s", kRecordFileInUse);
            record_file_close(file);
            return Result::kFailed;
        }
        return failed_closing(file, locked);
    }
    const int known = file_identity(file->number, &file->identity);
    if (known != 0) {
        return failed_closing(file, known);
    }
    if (take(file, owner) != Result::kOk) {
        record_file_close(file);
        return Result::kFailed;
    }
    return Result::kOk;
}

Result record_file_begin(RecordFile *file) {
    unsigned char first[kRecordOpeningCapacity + kRecordClosingCapacity];
    std::memcpy(first, file->opening, file->opening_length);
    std::memcpy(first + file->opening_length, file->closing, file->closing_length);
    int error = file_cut(file->number, 0);
    if (error == 0) {
        error = file_write_at(file->number, first, file->opening_length + file->closing_length, 0);
    }
    if (error != 0) {
        return failed(file, error);  // the reason said, the file left open
    }
    file->end = static_cast<long long>(file->opening_length);
    file->has_records = false;
    return Result::kOk;
}

Result record_file_look(RecordFile *file) {
    if (!record_file_is_open(file)) {
        return Result::kOk;
    }
    // What is batched goes where the file was when it was batched (its
    // byte order, its separators).
    if (record_file_flush(file) != Result::kOk) {
        return Result::kFailed;
    }
    FileIdentity there;
    const int error = path_identity(file->path, &there);
    if (error != 0 && error != ENOENT) {
        // Nothing known of the path: the file open goes on, said once.
        if (!file->unseen) {
            file->unseen = true;
            file->unseen_error = error;
        }
        return Result::kOk;
    }
    file->unseen = false;
    if (error == ENOENT || there.device != file->identity.device ||
        there.inode != file->identity.inode) {
        // Another file at its path, or none: that one (or a new one) is
        // written from now on, and the one that was open is left whole.
        record_file_close(file);
        file->replaced = true;
        return record_file_open(file, file->path, file->take, file->owner);
    }
    if (there.size < file->end + static_cast<long long>(file->closing_length)) {
        file->cut = true;
        if (record_file_begin(file) != Result::kOk) {
            record_file_close(file);
            return Result::kFailed;
        }
    }
    return Result::kOk;
}

unsigned char *record_file_reserve(RecordFile *file, std::size_t most) {
    if ((file->batched + most + file->closing_length > file->batch_capacity ||
         file->records_batched == kRecordBatchRecordsMax) &&
        record_file_flush(file) != Result::kOk) {
        return nullptr;
    }
    if (file->batched == 0 && record_file_look(file) != Result::kOk) {
        return nullptr;
    }
    return record_file_is_open(file) ? file->batch + file->batched : nullptr;
}

void record_file_commit(RecordFile *file, std::size_t used) {
    file->batched += used;
    file->record_ends[file->records_batched++] = static_cast<std::uint32_t>(file->batched);
}

Result record_file_flush(RecordFile *file) {
    if (!record_file_is_open(file) || file->batched == 0) {
        return Result::kOk;
    }
    if (write_batch(file, 0, file->batched) != 0) {
        const int error = write_what_fits(file);
        if (error != 0) {
            return failed_closing(file, error);
        }
    }
    const Begins begins = how_it_begins(file);
    if (begins != Begins::kOpening) {
        // Cut under the write. An empty file was cut after it: what was
        // written went with the cut (or into the copy made before it). One
        // that begins with anything else was cut before it, and the batch
        // lies after a hole: the file is begun again and the batch written
        // again.
        file->cut = true;
        if (record_file_begin(file) != Result::kOk) {
            record_file_close(file);
            return Result::kFailed;
        }
        if (begins == Begins::kOther) {
            const int again = write_batch(file, 0, file->batched);
            if (again != 0) {
                return failed_closing(file, again);
            }
        }
    }
    file->batched = 0;
    file->records_batched = 0;
    return Result::kOk;
}

void record_file_close(RecordFile *file) {
    if (file->open) {
        file_close(file->number);
        file->open = false;
        file->number = kNoFile;
    }
    file->batched = 0;
    file->records_batched = 0;
}
