// Standard output: gathered in one block and written before each wait
// (and when the block is full), or said to have failed, once.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/output.h"
#include "common/process.h"
#include "monitor/monitor.h"

namespace {

void output_failed(Monitor *m, int error) {
    const bool gave_up = process_stop_signal() != 0 && error == ETIMEDOUT;
    std::fprintf(stderr, "posbeam-monitor: %s: %s\n", kCannotWriteOutput,
                 gave_up ? kOutputGaveUp.text : std::strerror(error));
    m->output.failed = true;
    m->output.used = 0;
}

}  // namespace

// Written whole; once a stop signal has come, the reader gets at most
// kOutputStopWaitMs more to take it.
Result monitor_flush(Monitor *m) {
    if (!m->output.failed && m->output.used > 0) {
        const int error = output_write(STDOUT_FILENO, m->output.block, m->output.used,
                                       &m->output.stop_deadline_ms);
        if (error != 0) {
            output_failed(m, error);
        }
    }
    m->output.used = 0;
    return m->output.failed ? Result::kFailed : Result::kOk;
}

void monitor_write(Monitor *m, const char *text, std::size_t length) {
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

void monitor_say(Monitor *m, const char *peer, const char *text) {
    if (peer != nullptr) {
        monitor_write(m, "[", 1);
        monitor_write(m, peer, std::strlen(peer));
        monitor_write(m, "] ", 2);
    }
    monitor_write(m, text, std::strlen(text));
    monitor_write(m, "\n", 1);
}
