// posbeam-monitor's entry point: the steps of one run, and the exit status
// they come to (0 at the end, 1 after a failure, 2 for a wrong command
// line; SIGPIPE ends it when the reader of its output goes away).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/const_text.h"
#include "common/output.h"
#include "common/process.h"
#include "common/version.h"
#include "monitor/monitor.h"

namespace {

Result run_source(Monitor *m) {
    switch (m->settings.source) {
        case MonitorSource::kPty:
            return monitor_run_pty(m);
        case MonitorSource::kDevice:
            return monitor_run_device(m);
        case MonitorSource::kListen:
            return monitor_run_listen(m);
        case MonitorSource::kConnect:
            return monitor_run_connect(m);
        case MonitorSource::kFile:
            return monitor_run_file(m);
        case MonitorSource::kNone:
            break;
    }
    return Result::kFailed;
}

int run(Monitor *m, int argc, char **argv) {
    if (monitor_parse_options(argc, argv, m) != Result::kOk) {
        return kMonitorUsageStatus;
    }
    if (m->settings.help || m->settings.version) {
        if (m->settings.help) {
            monitor_print_help(m);
        } else {
            monitor_say(m, nullptr, monitor_text::kVersionLine.text);
        }
        return monitor_flush(m) == Result::kOk ? 0 : kMonitorFailureStatus;
    }
    Result ran = monitor_open_files(m) == Result::kOk && monitor_start_map(m) == Result::kOk
                     ? Result::kOk
                     : Result::kFailed;
    if (ran == Result::kOk) {
        if (m->settings.source != MonitorSource::kPty) {
            monitor_announce_map(m);
        }
        ran = run_source(m);
    }
    // The map stays up after its source has ended (a file read, a device
    // unplugged), served by the same loop until a signal stops the
    // monitor: not after the frames asked for, nor after a failure.
    if (ran == Result::kOk && m->settings.http && !monitor_done(m)) {
        monitor_say(m, nullptr, monitor_text::kEndOfInput);
        ran = monitor_run_loop(m);
    }
    const Result flushed = monitor_flush(m);
    monitor_stop_map(m);
    monitor_close_files(m);
    // A record file that failed, or an output its reader did not take, is
    // a failure of a run that ended by itself; a stop's status is a stop's
    // whatever the monitor waited for (a FIFO's writer, a reader of its
    // output, which was said on standard error).
    const bool stopped = process_stop_signal() != 0;
    const bool files_failed = m->files_failed && !stopped;
    return ran == Result::kOk && (flushed == Result::kOk || stopped) && !files_failed
               ? 0
               : kMonitorFailureStatus;
}

}  // namespace

int main(int argc, char **argv) {
    if (process_open_standard_streams()) {
        monitor_complain(monitor_text::kFailedBecause, kCannotWriteOutput, std::strerror(EBADF));
        return kMonitorFailureStatus;
    }
    process_catch_stop_signals(BrokenPipe::kEndsTheProcess);
    const auto monitor = std::make_unique<Monitor>();
    monitor_init(monitor.get());
    return run(monitor.get(), argc, argv);
}
