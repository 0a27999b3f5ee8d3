// The block reader.
#include "run/list/input.h"

#include <cerrno>
#include <cstring>

#include "common/process.h"
#include "run/list/input_file.h"

namespace {

// The position of the block's first zero byte at or after `from`, or `end`.
std::size_t find_zero(const InputReader *r, std::size_t from) {
    const void *zero = std::memchr(r->block + from, '\0', r->end - from);
    return zero != nullptr
               ? static_cast<std::size_t>(static_cast<const unsigned char *>(zero) - r->block)
               : r->end;
}

// As find_zero, searching again only once the last zero found is passed:
// one search per stretch of the block, not one per piece.
std::size_t next_zero_from(InputReader *r, std::size_t from) {
    if (r->next_zero < from) {
        r->next_zero = find_zero(r, from);
    }
    return r->next_zero;
}

void on_input_ready(EventLoop *loop, void *, unsigned) {
    loop_end(loop);
}

// Waits on the run's loop until the input has something to read (or has
// ended): kFailed after a stop signal or a failed wait.
Result wait_for_input(InputReader *r) {
    if (r->loop == nullptr || !input_file_can_wait(r->fd)) {
        return Result::kOk;  // the read waits
    }
    LoopId watch = loop_watch(r->loop, r->fd, kLoopReadable, on_input_ready, nullptr);
    if (watch.slot < 0) {
        return Result::kOk;
    }
    const LoopExit exit = loop_run(r->loop, kNoDeadline);
    loop_unwatch(r->loop, &watch);
    if (exit == LoopExit::kStopped) {
        r->stopped = true;
        return Result::kFailed;
    }
    if (exit == LoopExit::kFailed) {
        r->failed = true;
        r->error = errno;
        return Result::kFailed;
    }
    return Result::kOk;
}

// Reads the next block, or what the input has for now (a pipe gives what
// its writer has written); false at the end of the input, after an error,
// and when a stop signal came during the wait.
bool refill(InputReader *r) {
    r->position = 0;
    r->end = 0;
    r->next_zero = 0;
    for (;;) {
        if (!r->regular && r->before_wait != nullptr) {
            r->before_wait(r->before_wait_context);
        }
        if (!r->regular && wait_for_input(r) != Result::kOk) {
            return false;
        }
        const long n = input_file_read(r->fd, r->block, sizeof r->block);
        if (n >= 0) {
            r->end = static_cast<std::size_t>(n);
            break;
        }
        if (errno == EINTR && process_stop_signal() != 0) {
            r->stopped = true;
            return false;
        }
        if (errno != EINTR) {
            r->failed = true;
            r->error = errno;
            return false;  // a read that failed delivers nothing
        }
    }
    r->next_zero = find_zero(r, 0);
    return r->end > 0;
}

// Puts together in the LineBuffer a piece that starts at the end of the
// block: its bytes in this block, then in the next ones. Returns its length.
std::size_t assemble(InputReader *r) {
    std::size_t n = 0;
    for (;;) {
        std::size_t take = r->end - r->position;
        if (take > kLineCharsMax - n) {
            take = kLineCharsMax - n;
        }
        const unsigned char *from = r->block + r->position;
        const void *line_feed = std::memchr(from, '\n', take);
        if (line_feed != nullptr) {
            take =
                static_cast<std::size_t>(static_cast<const unsigned char *>(line_feed) - from) + 1;
        }
        std::memcpy(r->line.text + n, from, take);
        n += take;
        r->position += take;
        if (line_feed != nullptr || n == kLineCharsMax || !refill(r)) {
            break;
        }
    }
    r->line.text[n] = '\0';
    return n;
}

// As if the file had just been opened: nothing read, no piece begun.
void start_afresh(InputReader *reader) {
    reader->failed = false;
    reader->error = 0;
    reader->stopped = false;
    reader->line_open = false;
    reader->position = 0;
    reader->end = 0;
    reader->next_zero = 0;
}

}  // namespace

Result input_open(InputReader *reader, const char *name) {
    reader->fd = input_file_open(name);
    const int error = errno;
    reader->is_open = reader->fd >= 0;
    reader->regular = reader->is_open && input_file_is_regular(reader->fd);
    start_afresh(reader);
    reader->error = reader->is_open ? 0 : error;
    return reader->is_open ? Result::kOk : Result::kFailed;
}

Result input_read_piece(InputReader *r, Piece *piece) {
    if (r->position == r->end && !refill(r)) {
        return Result::kFailed;
    }
    const unsigned char *from = r->block + r->position;
    const std::size_t available = r->end - r->position;
    const std::size_t limit = available < kLineCharsMax ? available : kLineCharsMax;
    const void *line_feed = std::memchr(from, '\n', limit);
    std::size_t taken = 0;
    char last = '\0';
    if (line_feed != nullptr || limit == kLineCharsMax) {
        // Whole in the block: it is used where it lies, and so is its
        // first zero byte, if it has one.
        taken =
            line_feed != nullptr
                ? static_cast<std::size_t>(static_cast<const unsigned char *>(line_feed) - from) + 1
                : limit;
        const std::size_t zero = next_zero_from(r, r->position) - r->position;
        piece->text = reinterpret_cast<const char *>(from);
        piece->length = zero < taken ? zero : taken;
        last = static_cast<char>(from[taken - 1]);
        r->position += taken;
    } else {
        taken = assemble(r);
        if (r->failed || r->stopped) {
            return Result::kFailed;
        }
        const void *zero = std::memchr(r->line.text, '\0', taken);
        piece->text = r->line.text;
        piece->length =
            zero != nullptr
                ? static_cast<std::size_t>(static_cast<const char *>(zero) - r->line.text)
                : taken;
        last = r->line.text[taken - 1];
    }
    piece->continues_line = r->line_open;
    r->line_open = taken == kLineCharsMax && last != '\n';
    return Result::kOk;
}

Result input_rewind(InputReader *reader) {
    if (!input_file_rewind(reader->fd)) {
        reader->failed = true;
        reader->error = errno;
        return Result::kFailed;
    }
    start_afresh(reader);
    return Result::kOk;
}

bool input_is_regular_file(const InputReader *reader) {
    return input_file_is_regular(reader->fd);
}

void input_close(InputReader *reader) {
    if (reader->is_open) {
        input_file_close(reader->fd);
        reader->is_open = false;
    }
}
