// The tracker: gpsd's fixes in, the station's own position out, when
// SmartBeaconing (or --every) says so.
#include "run/tracker.h"

#include <cmath>
#include <cstdio>

#include "common/text_writer.h"
#include "run/console_text.h"
#include "run/gpsd.h"
#include "run/link_session.h"
#include "run/smart_beacon.h"

namespace {

constexpr double kKmhPerMetreSecond = 3.6;
// The header of a frame (8 digipeaters) and its position in degrees.
constexpr std::size_t kAnnouncementCapacity = 256;
// A frame's destination when --destination is not given: an experimental
// tocall, as a list's example lines use.
constexpr char kDefaultDestination[] = "APZ001";

// The last fix gpsd gave, and when its report came.
struct Fix {
    bool valid;  // a 2D or 3D fix with a position
    int mode;
    double latitude;
    double longitude;
    bool has_speed;
    double speed_kmh;
    bool has_track;
    double track_deg;
    long long received_ms;
};

// What the console was last told of the fix.
enum class FixSaid { kNothing, kNoFix, kFix };

struct Tracker {
    Run *run;
    const char *address;  // gpsd's, as given
    GpsdClient gpsd;
    bool waiting;        // the tracker's own wait is under way: news ends it
    bool failed;         // gpsd cannot be reached, and trying again cannot help
    bool connected;
    bool ever_connected;
    long long connected_ms;
    bool fix_since_connect;     // the connection carried a fix: the back-off starts again
    bool report_since_connect;  // a TPV came since the connect
    int tries;                  // since the connection last held (link_retry_delay_seconds)
    LoopId retry;
    Fix fix;
    int satellites;  // used in the fix, from the last SKY report; -1: not said
    FixSaid said;
    bool said_long_line;
    bool said_bad_line;
    // The last frame: whether there was one, and the heading it went with.
    bool sent_before;
    bool last_track_known;
    double last_track_deg;
};

long long now_ms(const Tracker *t) {
    return loop_now_ms(&t->run->loop);
}

// Something the tracker's own wait should look at has happened.
void wake(Tracker *t) {
    if (t->waiting) {
        loop_end(&t->run->loop);
    }
}

RunStatus refuse(Run *run, const char *name, const char *reason) {
    console_say_formatted(&run->console, console_text::kInvalidOption, name, reason);
    for (const char *text : console_text::kUsage) {
        console_say(&run->console, text);
    }
    return RunStatus::kFailed;
}

void connect_gpsd(Tracker *t);

void on_retry(EventLoop *, void *context) {
    Tracker *t = static_cast<Tracker *>(context);
    t->retry = kNoLoopId;
    connect_gpsd(t);
}

// gpsd could not be reached, or was lost: said, and tried again after a
// wait that grows as for the port (1, 2, 4, 8, 16, then every 30 s),
// starting again from 1 s after a connection that held or carried a fix.
void try_again_later(Tracker *t, bool lost) {
    const long long held_ms = now_ms(t) - t->connected_ms;
    if (t->fix_since_connect || (lost && held_ms >= kLinkSteadySeconds * 1000LL)) {
        t->tries = 0;
    }
    const int delay = link_retry_delay_seconds(t->tries);
    if (t->tries < 5) {
        ++t->tries;
    }
    t->fix_since_connect = false;
    console_say_formatted(&t->run->console,
                          lost ? console_text::kGpsdLost : console_text::kGpsdUnreachable,
                          t->address, t->gpsd.error, delay);
    t->retry = loop_add_timer(&t->run->loop, now_ms(t) + delay * 1000LL, on_retry, t);
    if (t->retry.slot < 0) {
        t->failed = true;  // no timer to be had: nothing would ever try again
    }
    wake(t);
}

void connect_gpsd(Tracker *t) {
    if (gpsd_connect(&t->gpsd) != Result::kOk) {
        try_again_later(t, false);
    }
}

// A TPV report: the fix it gives, or the fix lost. A report without the
// speed or the heading keeps those of the one before (gpsd reports a
// cycle in parts), while the fix lasts.
void take_fix(Tracker *t, const GpsdReport &r) {
    t->report_since_connect = true;
    Fix &f = t->fix;
    if (r.mode < kGpsdMode2d) {
        f.valid = false;
        return;
    }
    if (!r.has_position) {
        return;
    }
    if (!f.valid) {
        f.has_speed = false;
        f.has_track = false;
    }
    f.valid = true;
    f.mode = r.mode;
    f.latitude = r.latitude;
    f.longitude = r.longitude;
    if (r.has_speed) {
        f.has_speed = true;
        f.speed_kmh = r.speed_mps * kKmhPerMetreSecond;
    }
    if (r.has_track) {
        f.has_track = true;
        f.track_deg = r.track_deg;
    }
    f.received_ms = now_ms(t);
    t->fix_since_connect = true;
}

void on_gpsd(void *context, GpsdEvent event, const GpsdClient *g) {
    Tracker *t = static_cast<Tracker *>(context);
    Console *console = &t->run->console;
    switch (event) {
        case GpsdEvent::kConnected:
            console_say_formatted(console,
                                  t->ever_connected ? console_text::kGpsdBack
                                                    : console_text::kGpsdConnected,
                                  t->address);
            t->connected = true;
            t->ever_connected = true;
            t->connected_ms = now_ms(t);
            t->fix_since_connect = false;
            t->report_since_connect = false;
            wake(t);
            return;
        case GpsdEvent::kUnreachable:
            // A name that does not exist, at the first try, is a wrong
            // address: the run ends. Anything else may mend.
            if (!g->may_heal && !t->ever_connected) {
                console_say_formatted(console, console_text::kGpsdFailed, t->address, g->error);
                t->failed = true;
                wake(t);
                return;
            }
            try_again_later(t, false);
            return;
        case GpsdEvent::kLost:
            t->connected = false;
            try_again_later(t, true);
            return;
        case GpsdEvent::kReport:
            if (g->report.kind == GpsdClass::kSky) {
                t->satellites = g->report.satellites_used;
            } else if (g->report.kind == GpsdClass::kTpv) {
                take_fix(t, g->report);
                wake(t);
            }
            return;
        case GpsdEvent::kLineTooLong:
            if (!t->said_long_line) {
                console_say_formatted(console, console_text::kGpsdLineTooLong,
                                      static_cast<int>(kGpsdLineCapacity - 1));
                t->said_long_line = true;
            }
            return;
        case GpsdEvent::kBadLine:
            if (!t->said_bad_line) {
                console_say(console, console_text::kGpsdBadLine);
                t->said_bad_line = true;
            }
            return;
    }
}

// The fix said when it comes and when it goes: once each time.
void say_fix_state(Tracker *t, bool current) {
    if (current) {
        if (t->said != FixSaid::kFix) {
            char satellites[32] = "";
            if (t->satellites > 0) {
                std::snprintf(satellites, sizeof satellites, console_text::kGpsSatellites,
                              t->satellites);
            }
            console_say_formatted(&t->run->console, console_text::kGpsFix,
                                  t->fix.mode == kGpsdMode3d ? "3D" : "2D", satellites);
            t->said = FixSaid::kFix;
        }
        return;
    }
    // Without a fix: said once it is lost, or once gpsd has been heard
    // (or connected for a while) without one.
    const bool heard = t->connected && (t->report_since_connect ||
                                        now_ms(t) - t->connected_ms > kFixFreshMs);
    if (t->said == FixSaid::kFix || (t->said == FixSaid::kNothing && heard)) {
        console_say(&t->run->console, console_text::kGpsNoFix);
        t->said = FixSaid::kNoFix;
    }
}

BeaconInput beacon_input(const Tracker *t) {
    const Fix &f = t->fix;
    BeaconInput in{};
    in.sent_before = t->sent_before;
    in.since_last_ms = now_ms(t) - t->run->last_frame_ms;
    in.speed_kmh = f.has_speed ? f.speed_kmh : 0.0;
    in.heading_known = f.has_track && t->last_track_known;
    in.heading_change_deg = in.heading_known ? heading_change_deg(t->last_track_deg, f.track_deg)
                                             : 0.0;
    return in;
}

// With --explain, why the frame went now.
void explain_sent(Tracker *t, const BeaconChoice &choice, const BeaconInput &in) {
    Console *console = &t->run->console;
    switch (choice.why) {
        case BeaconWhy::kFirst:
            console_say(console, console_text::kSentFirst);
            break;
        case BeaconWhy::kInterval:
            if (t->run->options.every_s > 0) {
                console_say_formatted(console, console_text::kSentEvery, t->run->options.every_s);
            } else {
                console_say_formatted(console, console_text::kSentInterval,
                                      (in.since_last_ms + 500) / 1000,
                                      static_cast<int>(std::lround(in.speed_kmh)),
                                      (choice.rate_ms + 500) / 1000);
            }
            break;
        case BeaconWhy::kCorner:
            console_say_formatted(console, console_text::kSentCorner,
                                  static_cast<int>(std::lround(in.heading_change_deg)),
                                  static_cast<int>(std::lround(choice.turn_threshold)),
                                  (in.since_last_ms + 500) / 1000);
            break;
        case BeaconWhy::kNotYet:
            break;
    }
}

// The fix as a frame: the element from its degrees at their full
// precision, the header of the options; announced as a list's frame is,
// then sent whole and recorded.
RunStatus send_fix(Tracker *t, const BeaconChoice &choice, const BeaconInput &in) {
    Run *run = t->run;
    const Options &o = run->options;
    std::int32_t latitude = 0;
    std::int32_t longitude = 0;
    PositionElement element;
    Ax25Frame frame;
    if (coordinate_integer(t->fix.latitude, &latitude) != Result::kOk ||
        coordinate_integer(t->fix.longitude, &longitude) != Result::kOk) {
        t->fix.valid = false;  // cannot be: gpsd's degrees were checked within range
        return RunStatus::kGoOn;
    }
    encode_position_element(latitude, longitude, &element);
    if (ax25_encode(o.source, o.destination != nullptr ? o.destination : kDefaultDestination,
                    o.path != nullptr ? o.path : "", element.bytes, sizeof element.bytes,
                    &run->image) != Result::kOk ||
        kiss_encode(run->image, o.kiss_port, &run->kiss) != Result::kOk ||
        ax25_decode(run->image.bytes, run->image.length, &frame) != Result::kOk) {
        return RunStatus::kFailed;  // cannot be: the options' addresses were checked
    }
    char text[kAnnouncementCapacity];
    TextWriter w = text_writer(text, sizeof text);
    ax25_put_header(&w, frame);
    put_text(&w, console_text::kGpsAt);
    put_degrees(&w, latitude);
    put_char(&w, ' ');
    put_degrees(&w, longitude);
    console_announce_piece(&run->console, text, w.used);
    console_show_element(&run->console, element);
    if (o.explain) {
        explain_sent(t, choice, in);
    }
    // Nothing goes to the TNC that the console could not show.
    console_flush(&run->console);
    if (run_stopped()) {
        return stop_run(run);
    }
    if (run->console.error != 0) {
        return RunStatus::kFailed;
    }
    if (send_whole(run, run->kiss) != Result::kOk) {
        return run_stopped() ? stop_run(run) : RunStatus::kFailed;
    }
    record_frame(run);
    run->last_frame_ms = now_ms(t);
    t->sent_before = true;
    t->last_track_known = t->fix.has_track;
    t->last_track_deg = t->fix.track_deg;
    console_flush(&run->console);
    return RunStatus::kGoOn;
}

// Until a stop: each time something has happened (a report, a connect) or
// a frame may be due, the fix is looked at and a frame sent when the
// decision says so; then the loop waits for the next of these.
RunStatus track(Tracker *t) {
    Run *run = t->run;
    for (;;) {
        if (run_stopped()) {
            return stop_run(run);
        }
        if (t->failed || run->console.error != 0) {
            return RunStatus::kFailed;
        }
        const long long now = now_ms(t);
        const bool current = t->fix.valid && now - t->fix.received_ms <= kFixFreshMs;
        say_fix_state(t, current);
        long long deadline = kNoDeadline;
        if (current) {
            const BeaconInput in = beacon_input(t);
            const BeaconChoice choice = smart_beacon_decide(
                run->options.smart, run->options.every_s, run->settings.pause_ms, in);
            if (choice.why != BeaconWhy::kNotYet) {
                const RunStatus status = send_fix(t, choice, in);
                if (status != RunStatus::kGoOn) {
                    return status;
                }
                continue;
            }
            // The frame due, or the fix grown too old, whichever comes first.
            deadline = now + choice.wait_ms;
            const long long stale = t->fix.received_ms + kFixFreshMs + 1;
            if (stale < deadline) {
                deadline = stale;
            }
        } else if (t->connected && t->said == FixSaid::kNothing) {
            deadline = t->connected_ms + kFixFreshMs + 1;  // to say there is no fix
        }
        t->waiting = true;
        const LoopExit exit = loop_run(&run->loop, deadline);
        t->waiting = false;
        if (exit == LoopExit::kStopped) {
            return stop_run(run);
        }
        if (exit == LoopExit::kFailed) {
            std::fprintf(stderr, "posbeam: %s\n", run->loop.error);
            return RunStatus::kFailed;
        }
    }
}

// The rates against the pause the arguments gave: none below it.
RunStatus check_rates(Run *run) {
    const Options &o = run->options;
    const int pause_s = run->settings.pause_ms / 1000;
    char reason[kOptionErrorCapacity];
    if (o.every_s > 0 && o.every_s < pause_s) {
        std::snprintf(reason, sizeof reason, "%d to %d (not below the pause)", pause_s,
                      kTrackerRateMaxSeconds);
        return refuse(run, "--every", reason);
    }
    const struct {
        const char *name;
        int rate_s;
    } rates[] = {{"--smart-fast", o.smart.fast_rate_s}, {"--smart-slow", o.smart.slow_rate_s}};
    for (const auto &r : rates) {
        if (r.rate_s < pause_s) {
            std::snprintf(reason, sizeof reason, "a rate of %d to %d s (not below the pause)",
                          pause_s, kTrackerRateMaxSeconds);
            return refuse(run, r.name, reason);
        }
    }
    return RunStatus::kGoOn;
}

}  // namespace

bool tracker_options_refused(Run *run) {
    const Options &o = run->options;
    if (o.gps == nullptr) {
        if (o.every_s > 0) {
            return refuse(run, "--every", "only with --gps") == RunStatus::kFailed;
        }
        if (o.smart_option != nullptr) {
            return refuse(run, o.smart_option, "only with --gps") == RunStatus::kFailed;
        }
        return false;
    }
    const struct {
        bool given;
        const char *name;
    } alone[] = {{o.check, "--check"},
                 {o.cycle_s > 0, "--cycle"},
                 {o.offset_s != kNotGiven, "--offset"},
                 {o.repeat, "--repeat"}};
    for (const auto &a : alone) {
        if (a.given) {
            return refuse(run, a.name, "not with --gps") == RunStatus::kFailed;
        }
    }
    if (o.source == nullptr) {
        return refuse(run, "--gps", "needs --source CALL, your own callsign") ==
               RunStatus::kFailed;
    }
    if (o.every_s > 0 && o.smart_option != nullptr) {
        return refuse(run, o.smart_option, "not with --every") == RunStatus::kFailed;
    }
    char reason[kOptionErrorCapacity];
    if (o.smart.fast_kmh <= o.smart.slow_kmh) {
        std::snprintf(reason, sizeof reason, "the fast speed must be above the slow one (%d km/h)",
                      o.smart.slow_kmh);
        return refuse(run, "--smart-fast", reason) == RunStatus::kFailed;
    }
    if (o.smart.fast_rate_s > o.smart.slow_rate_s) {
        std::snprintf(reason, sizeof reason,
                      "the fast rate must not be longer than the slow one (%d s)",
                      o.smart.slow_rate_s);
        return refuse(run, "--smart-fast", reason) == RunStatus::kFailed;
    }
    return false;
}

RunStatus run_tracker(Run *run, char **args) {
    // check_arguments reads the port, rate and pause from words 2 to 4.
    char *words[] = {nullptr, nullptr, args[1], args[2], args[3]};
    if (check_arguments(words, &run->console, &run->settings) != Result::kOk) {
        return RunStatus::kFailed;
    }
    run->settings.input_name = nullptr;
    if (check_rates(run) != RunStatus::kGoOn) {
        return RunStatus::kFailed;
    }
    if (run->options.pcap != nullptr) {
        char reason[kPcapReasonCapacity];
        if (pcap_open(&run->capture, run->options.pcap, reason) != Result::kOk) {
            return refuse(run, "--pcap", reason);
        }
    }
    // The tracker's state is as large as gpsd's longest line; it lives for
    // the run, here.
    Tracker t{};
    t.run = run;
    t.address = run->options.gps;
    t.retry = kNoLoopId;
    t.satellites = -1;
    if (gpsd_init(&t.gpsd, &run->loop, t.address, on_gpsd, &t) != Result::kOk) {
        return refuse(run, "--gps", t.gpsd.error);
    }
    console_flush(&run->console);
    if (run->console.error != 0) {
        gpsd_release(&t.gpsd);
        return RunStatus::kFailed;
    }
    RunStatus status = bring_up_link(run);
    if (status == RunStatus::kGoOn) {
        connect_gpsd(&t);
        status = track(&t);
    }
    loop_cancel_timer(&run->loop, &t.retry);
    gpsd_release(&t.gpsd);
    return leave_kiss(run, status);
}
