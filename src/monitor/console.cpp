// Standard output: gathered in one block and written before each wait
// (and when the block is full), or said to have failed, once.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "common/clock.h"
#include "common/output.h"
#include "common/process.h"
#include "common/text_writer.h"
#include "monitor/monitor.h"

namespace {

void output_failed(Monitor *m, int error) {
    const bool gave_up = process_stop_signal() != 0 && error == ETIMEDOUT;
    monitor_complain(monitor_text::kFailedBecause, kCannotWriteOutput,
                     gave_up ? kOutputGaveUp.text : std::strerror(error));
    m->output.failed = true;
    m->output.used = 0;
}

}  // namespace

// Written whole; once a stop signal has come, the reader gets at most
// kOutputStopWaitMs more to take it.
Result monitor_flush(Monitor *m) {
    if (!m->output.failed && m->output.used > 0) {
        const int error = output_write(kStandardOutputFd, m->output.block, m->output.used,
                                       &m->output.stop_deadline_ms);
        if (error != 0) {
            output_failed(m, error);
        }
    }
    m->output.used = 0;
    return m->output.failed ? Result::kFailed : Result::kOk;
}

namespace {

// A line that is said now, not a frame's: its stamp is the time now.
constexpr long long kSaidNow = LLONG_MIN;

// The bytes as they are, into the block (written out when it is full).
void append(Monitor *m, const char *text, std::size_t length) {
    while (!m->output.failed && length > 0) {
        if (m->output.used == sizeof m->output.block && monitor_flush(m) != Result::kOk) {
            return;
        }
        const std::size_t room = sizeof m->output.block - m->output.used;
        const std::size_t take = length < room ? length : room;
        std::memcpy(m->output.block + m->output.used, text, take);
        m->output.used += take;
        text += take;
        length -= take;
    }
}

// The text, each line that has text after the stamp of `utc_ms` (or of
// the time now) under --timestamps.
void put(Monitor *m, const char *text, std::size_t length, long long utc_ms) {
    if (!m->settings.timestamps) {
        append(m, text, length);
        return;
    }
    while (length > 0) {
        bool stamp_first = false;
        const std::size_t piece =
            line_stamp_piece(&m->output.stamp, text, length, length, &stamp_first);
        if (stamp_first) {
            if (utc_ms == kSaidNow) {
                const WallClock now = wall_clock_now();
                utc_ms = now.seconds * 1000 + now.microseconds / 1000;
            }
            append(m, line_stamp_at(&m->output.stamp, utc_ms), kLineStampLength);
        }
        append(m, text, piece);
        text += piece;
        length -= piece;
    }
}

void say(Monitor *m, long long utc_ms, const char *peer, const char *text) {
    if (peer != nullptr) {
        put(m, "[", 1, utc_ms);
        put(m, peer, std::strlen(peer), utc_ms);
        put(m, "] ", 2, utc_ms);
    }
    put(m, text, std::strlen(text), utc_ms);
    put(m, "\n", 1, utc_ms);
}

}  // namespace

void monitor_write(Monitor *m, const char *text, std::size_t length) {
    put(m, text, length, kSaidNow);
}

void monitor_say(Monitor *m, const char *peer, const char *text) {
    say(m, kSaidNow, peer, text);
}

void monitor_say_at(Monitor *m, long long utc_ms, const char *peer, const char *text) {
    say(m, utc_ms, peer, text);
}
