// The link session: the port brought up (its --init, --settle and KISS
// parameters), a frame sent whole, the port brought back with --reconnect,
// the return from KISS at the end.
#include "run/link_session.h"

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
Result start_link(LinkSession *link, PortStage *failed) {
    const Options &o = *link->options;
    *failed = PortStage::kStart;
    if (o.init_length > 0 && port_send_frame(&link->port, o.init, o.init_length) != Result::kOk) {
        return Result::kFailed;
    }
    if (o.settle_ms > 0) {
        static_cast<void>(loop_pause(link->loop, o.settle_ms));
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
                                &link->command) != Result::kOk ||
            port_send_frame(&link->port, link->command.bytes, link->command.length) !=
                Result::kOk) {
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

// What the port is called in a message: a TNC's KISS TCP port is no
// serial line.
bool port_is_tcp(const LinkSession *link) {
    return std::strncmp(link->port.device, kTcpDevicePrefix, sizeof kTcpDevicePrefix - 1) == 0;
}
const char *port_kind(const LinkSession *link) {
    return port_is_tcp(link) ? console_text::kTcpPortKind : console_text::kSerialPortKind;
}
const char *port_kind_first(const LinkSession *link) {
    return port_is_tcp(link) ? console_text::kTcpPortKindFirst : console_text::kSerialPortKindFirst;
}

void report_port_failure(LinkSession *link, PortStage stage) {
    console_say_formatted(link->console, port_failure_format(stage), port_kind(link),
                          link->settings->port_name, link->port.device, link->port.error);
}

// Opens and configures the port the settings name and starts the link.
// kFailed with *failed the step that failed; the port is closed then (but
// after a stop), and port.device and port.error say what failed.
Result bring_up_port(LinkSession *link, PortStage *failed) {
    const Settings &s = *link->settings;
    link->failed = false;
    const char *device = link->options->device;
    const Result opened =
        link->backend != nullptr
            ? port_open_with(&link->port, link->backend, device != nullptr ? device : s.port_name,
                             s.baud_rate)
        : device != nullptr ? port_open_device(&link->port, device, s.baud_rate)
                            : port_open(&link->port, s.port_number, s.baud_rate);
    if (opened != Result::kOk) {
        *failed = run_stopped() ? PortStage::kStopped : PortStage::kOpen;
        link->failed = true;
        return Result::kFailed;
    }
    link->port.hardware_flow_control = link->options->rtscts;
    if (port_configure(&link->port) != Result::kOk) {
        *failed = PortStage::kConfigure;
    } else if (start_link(link, failed) == Result::kOk) {
        link->was_open = true;
        backoff_up(&link->backoff, loop_now_ms(link->loop));
        return Result::kOk;
    } else if (*failed == PortStage::kStopped) {
        return Result::kFailed;  // the port stays, for --exit-kiss
    }
    link->failed = true;
    port_close(&link->port);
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
Result reconnect(LinkSession *link, PortStage stage) {
    const Settings &s = *link->settings;
    const bool lost = link->was_open;
    for (;;) {
        const int delay = backoff_next_seconds(&link->backoff, loop_now_ms(link->loop));
        port_close(&link->port);
        console_say_formatted(link->console, retry_format(lost, stage), port_kind(link),
                              s.port_name, link->port.device, link->port.error, delay);
        console_flush(link->console);
        static_cast<void>(loop_pause(link->loop, delay * 1000LL));
        if (run_stopped()) {
            return Result::kFailed;
        }
        if (bring_up_port(link, &stage) == Result::kOk) {
            console_say_formatted(link->console,
                                  lost ? console_text::kPortBack : console_text::kPortOpen,
                                  port_kind_first(link), s.port_name, link->port.device);
            console_flush(link->console);
            return Result::kOk;
        }
        if (stage == PortStage::kStopped) {
            return Result::kFailed;
        }
        if (!link->port.may_heal) {
            report_port_failure(link, stage);
            return Result::kFailed;
        }
    }
}

// After a failure of the port that --reconnect does not try again: the
// message, and the port given up.
Result give_up_port(LinkSession *link, PortStage stage) {
    report_port_failure(link, stage);
    link->failed = true;
    return Result::kFailed;
}

}  // namespace

void link_session_init(LinkSession *link, const Options *options, const Settings *settings,
                       Console *console, EventLoop *loop, const PortMethods *backend) {
    link->options = options;
    link->settings = settings;
    link->console = console;
    link->loop = loop;
    link->backend = backend;
    link->port.loop = loop;
    link->failed = false;
    link->was_open = false;
    link->backoff = Backoff{};
}

RunStatus link_bring_up(LinkSession *link) {
    PortStage failed = PortStage::kOpen;
    if (bring_up_port(link, &failed) == Result::kOk) {
        return RunStatus::kGoOn;
    }
    if (failed == PortStage::kStopped) {
        return stop_run(link->console);
    }
    if (!link->options->reconnect || !link->port.may_heal) {
        report_port_failure(link, failed);
        return RunStatus::kFailed;
    }
    if (reconnect(link, failed) != Result::kOk) {
        return run_stopped() ? stop_run(link->console) : RunStatus::kFailed;
    }
    return RunStatus::kGoOn;
}

LinkSent link_send(LinkSession *link, const KissFrame &frame, bool resend) {
    while (port_send_frame(&link->port, frame.bytes, frame.length) != Result::kOk) {
        link->failed = true;
        if (!link->options->reconnect || !link->port.may_heal) {
            static_cast<void>(give_up_port(link, PortStage::kStart));
            return LinkSent::kFailed;
        }
        if (reconnect(link, PortStage::kStart) != Result::kOk) {
            return LinkSent::kFailed;
        }
        if (!resend) {
            return LinkSent::kCut;
        }
    }
    backoff_carried(&link->backoff);
    return LinkSent::kWhole;
}

// With --exit-kiss, the return from KISS mode goes out at the end of every
// run that still has a usable port: after the input's end, a stop signal
// or a console failure, not after the port itself failed. After a stop it
// has no more than the console's time to leave. Its failure is said; the
// status stays a stop's, or becomes a failure's.
RunStatus link_leave_kiss(LinkSession *link, RunStatus status) {
    if (!link->options->exit_kiss || !link->port.is_open || link->failed) {
        return status;
    }
    kiss_encode_return(&link->command);
    const int bound = drain_timeout_ms(link->port.baud_rate, link->command.length);
    if (port_send_frame_within(&link->port, link->command.bytes, link->command.length,
                               run_stopped() && bound > kOutputStopWaitMs ? kOutputStopWaitMs
                                                                          : bound) != Result::kOk) {
        report_port_failure(link, PortStage::kStart);
        return status == RunStatus::kDone ? RunStatus::kFailed : status;
    }
    return status;
}

void link_session_close(LinkSession *link) {
    port_close(&link->port);
}
