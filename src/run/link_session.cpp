// The link session: the port brought up (its --init, --settle and KISS
// parameters), a frame sent whole, the port brought back with --reconnect,
// the return from KISS at the end, and the record of what left the port.
#include "run/link_session.h"

#include <cerrno>
#include <cstring>

#include "common/output.h"
#include "run/console_text.h"

namespace {

// The KISS parameter commands, in the order the options' values are kept.
constexpr std::uint8_t kParameterCommands[kKissParameters] = {
    kKissTxDelay, kKissPersistence, kKissSlotTime, kKissTxTail, kKissFullDuplex};

// The steps of bringing a port up, in order; the one that failed names
// the message. kStopped: a stop signal came while the link was being
// started; the port is open, and nothing more is sent but --exit-kiss.
enum class PortStage { kOpen, kConfigure, kStart, kStopped };

// What goes to the TNC after the port opens and before the first frame:
// the --init bytes, the settling time, then the KISS parameters given.
Result start_link(Run *run, PortStage *failed) {
    const Options &o = run->options;
    *failed = PortStage::kStart;
    if (o.init_length > 0 && port_send_frame(&run->port, o.init, o.init_length) != Result::kOk) {
        return Result::kFailed;
    }
    if (o.settle_ms > 0) {
        run_pause(run, o.settle_ms);
    }
    for (int p = 0; p < kKissParameters; ++p) {
        if (run_stopped()) {
            *failed = PortStage::kStopped;
            return Result::kFailed;
        }
        if (o.parameter[p] == kNotGiven) {
            continue;
        }
        if (kiss_encode_command(o.kiss_port, kParameterCommands[p],
                                static_cast<std::uint8_t>(o.parameter[p]),
                                &run->command) != Result::kOk ||
            port_send_frame(&run->port, run->command.bytes, run->command.length) != Result::kOk) {
            return Result::kFailed;
        }
    }
    if (run_stopped()) {
        *failed = PortStage::kStopped;
        return Result::kFailed;
    }
    return Result::kOk;
}

const char *port_failure_format(PortStage stage) {
    switch (stage) {
        case PortStage::kOpen:
            return console_text::kUnableToOpenPort;
        case PortStage::kConfigure:
            return console_text::kUnableToConfigurePort;
        case PortStage::kStart:
        case PortStage::kStopped:
            break;
    }
    return console_text::kUnableToWritePort;
}

void report_port_failure(Run *run, PortStage stage) {
    console_say_formatted(&run->console, port_failure_format(stage), run->settings.port_name,
                          run->port.device, run->port.error);
}

// Opens and configures the port the settings name and starts the link.
// kFailed with *failed the step that failed; the port is closed then (but
// after a stop), and port.device and port.error say what failed.
Result bring_up_port(Run *run, PortStage *failed) {
    const Settings &s = run->settings;
    run->port_failed = false;
    const char *device = run->options.device;
    const Result opened =
        run->port_backend != nullptr
            ? port_open_with(&run->port, run->port_backend,
                             device != nullptr ? device : s.port_name, s.baud_rate)
        : device != nullptr ? port_open_device(&run->port, device, s.baud_rate)
                            : port_open(&run->port, s.port_number, s.baud_rate);
    if (opened != Result::kOk) {
        *failed = run_stopped() ? PortStage::kStopped : PortStage::kOpen;
        run->port_failed = true;
        return Result::kFailed;
    }
    run->port.hardware_flow_control = run->options.rtscts;
    if (port_configure(&run->port) != Result::kOk) {
        *failed = PortStage::kConfigure;
    } else if (start_link(run, failed) == Result::kOk) {
        run->port_was_open = true;
        run->link_up_ms = loop_now_ms(&run->loop);
        run->link_carried_frame = false;
        return Result::kOk;
    } else if (*failed == PortStage::kStopped) {
        return Result::kFailed;  // the port stays, for --exit-kiss
    }
    run->port_failed = true;
    port_close(&run->port);
    return Result::kFailed;
}

// What a failed attempt says when --reconnect will try again: a port that
// was open is lost; one that has not been open yet could not be opened,
// configured or started.
const char *retry_format(bool lost, PortStage stage) {
    if (lost) {
        return console_text::kLostPort;
    }
    switch (stage) {
        case PortStage::kOpen:
            return console_text::kUnableToOpenPortRetry;
        case PortStage::kConfigure:
            return console_text::kUnableToConfigurePortRetry;
        case PortStage::kStart:
        case PortStage::kStopped:
            break;
    }
    return console_text::kUnableToWritePortRetry;
}

// With --reconnect: the port has failed at `stage` (port.error says why).
// It is closed and opened again, after a wait that grows, until it is up.
// kFailed when a stop signal came (nothing said), or when the port failed
// in a way that does not heal (said).
Result reconnect(Run *run, PortStage stage) {
    const Settings &s = run->settings;
    const bool lost = run->port_was_open;
    const long long held_ms = loop_now_ms(&run->loop) - run->link_up_ms;
    if (run->link_carried_frame || (lost && held_ms >= kLinkSteadySeconds * 1000LL)) {
        run->link_tries = 0;
    }
    for (;;) {
        const int delay = link_retry_delay_seconds(run->link_tries);
        if (run->link_tries < 5) {
            ++run->link_tries;
        }
        port_close(&run->port);
        console_say_formatted(&run->console, retry_format(lost, stage), s.port_name,
                              run->port.device, run->port.error, delay);
        console_flush(&run->console);
        run_pause(run, delay * 1000);
        if (run_stopped()) {
            return Result::kFailed;
        }
        if (bring_up_port(run, &stage) == Result::kOk) {
            console_say_formatted(&run->console,
                                  lost ? console_text::kPortBack : console_text::kPortOpen,
                                  s.port_name, run->port.device);
            console_flush(&run->console);
            return Result::kOk;
        }
        if (stage == PortStage::kStopped) {
            return Result::kFailed;
        }
        if (!run->port.may_heal) {
            report_port_failure(run, stage);
            return Result::kFailed;
        }
    }
}

// After a failure of the port that --reconnect does not try again: the
// message, and the port given up.
Result give_up_port(Run *run, PortStage stage) {
    report_port_failure(run, stage);
    run->port_failed = true;
    return Result::kFailed;
}

}  // namespace

// The link, before the first line: the port up, or tried again with
// --reconnect while the failure may heal. kGoOn when it is up; else the
// status the run ends with.
RunStatus bring_up_link(Run *run) {
    PortStage failed = PortStage::kOpen;
    if (bring_up_port(run, &failed) == Result::kOk) {
        return RunStatus::kGoOn;
    }
    if (failed == PortStage::kStopped) {
        return stop_run(run);
    }
    if (!run->options.reconnect || !run->port.may_heal) {
        report_port_failure(run, failed);
        return RunStatus::kFailed;
    }
    if (reconnect(run, failed) != Result::kOk) {
        return run_stopped() ? stop_run(run) : RunStatus::kFailed;
    }
    return RunStatus::kGoOn;
}

// Sends one frame (or command) whole. Without --reconnect a failure is
// reported and ends the run; with it, a failure that may heal brings the
// port back and the frame goes again from its first byte. kFailed when it
// was not sent (a stop signal, or a failure that was said).
Result send_whole(Run *run, const KissFrame &frame) {
    while (port_send_frame(&run->port, frame.bytes, frame.length) != Result::kOk) {
        run->port_failed = true;
        if (!run->options.reconnect || !run->port.may_heal) {
            return give_up_port(run, PortStage::kStart);
        }
        if (reconnect(run, PortStage::kStart) != Result::kOk) {
            return Result::kFailed;
        }
    }
    run->link_carried_frame = true;
    return Result::kOk;
}

// After a frame has left the port: its record in the capture file. A file
// that fails is said once and given up; the run goes on, and ends with
// status 1.
// A --pcap name with a date in it goes on, at the first frame of a new
// UTC day, in that day's file; one that cannot be opened is given up as a
// file that cannot be written.
Result capture_of_today(Run *run) {
    char name[kDatedNameCapacity];
    if (dated_name_make(run->options.pcap, run_utc_ms(run) / 1000, name) != Result::kOk ||
        std::strcmp(name, run->capture_name) == 0) {
        return Result::kOk;
    }
    pcap_close(&run->capture);
    std::memcpy(run->capture_name, name, sizeof name);
    char reason[kPcapReasonCapacity];
    if (pcap_open(&run->capture, run->capture_name, reason) != Result::kOk) {
        console_say_formatted(&run->console, console_text::kUnableToWriteCapture, run->capture_name,
                              reason);
        run->capture_failed = true;
        return Result::kFailed;
    }
    if (run->capture.cut_bytes > 0) {
        console_say_formatted(&run->console, console_text::kCaptureGoesOn, run->capture_name,
                              kRecordFileCutTail);
    }
    return Result::kOk;
}

void record_frame(Run *run) {
    if (run->capture.file == nullptr || capture_of_today(run) != Result::kOk) {
        return;
    }
    std::uint8_t *command = &run->image.bytes[0];
    const std::uint8_t data = *command;
    *command = static_cast<std::uint8_t>((run->options.kiss_port << 4) | data);
    const Result written =
        pcap_write(&run->capture, wall_clock_now(), run->image.bytes, run->image.length);
    *command = data;
    if (written != Result::kOk) {
        console_say_formatted(&run->console, console_text::kUnableToWriteCapture, run->capture_name,
                              std::strerror(errno));
        pcap_close(&run->capture);
        run->capture_failed = true;
    }
}

// With --exit-kiss, the return from KISS mode goes out at the end of every
// run that still has a usable port: after the input's end, a stop signal
// or a console failure, not after the port itself failed. After a stop it
// has no more than the console's time to leave. Its failure is said; the
// status stays a stop's, or becomes a failure's.
RunStatus leave_kiss(Run *run, RunStatus status) {
    if (!run->options.exit_kiss || !run->port.is_open || run->port_failed) {
        return status;
    }
    kiss_encode_return(&run->command);
    const int bound = drain_timeout_ms(run->port.baud_rate, run->command.length);
    if (port_send_frame_within(&run->port, run->command.bytes, run->command.length,
                               run_stopped() && bound > kOutputStopWaitMs ? kOutputStopWaitMs
                                                                          : bound) != Result::kOk) {
        report_port_failure(run, PortStage::kStart);
        return status == RunStatus::kDone ? RunStatus::kFailed : status;
    }
    return status;
}
