// The tracker: gpsd's fixes in, the station's own position out, when
// SmartBeaconing (or --every) says so.
#include "run/tracker/tracker.h"

#include <cmath>
#include <cstdio>

#include "common/text_writer.h"
#include "run/console_text.h"

namespace {

constexpr double kKmhPerMetreSecond = 3.6;
// The header of a frame (8 digipeaters) and its position in degrees.
constexpr std::size_t kAnnouncementCapacity = 256;
// A frame's destination when --destination is not given: an experimental
// tocall, as a list's example lines use.
constexpr char kDefaultDestination[] = "APZ001";

long long now_ms(const Tracker *t) {
    return loop_now_ms(t->loop);
}

// Something the tracker's own wait should look at has happened.
void wake(Tracker *t) {
    if (t->waiting) {
        loop_end(t->loop);
    }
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
    const int delay = backoff_next_seconds(&t->backoff, now_ms(t));
    console_say_formatted(t->console,
                          lost ? console_text::kGpsdLost : console_text::kGpsdUnreachable,
                          t->address, t->gpsd.error, delay);
    t->retry = loop_add_timer(t->loop, now_ms(t) + delay * 1000LL, on_retry, t);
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

// The heading that turns are measured from, when the last frame went
// without one: the first report with a heading above the slow speed,
// where SmartBeaconing counts turns (gpsd's first reports from a device
// carry a position before its speed and track).
void take_heading_reference(Tracker *t) {
    const Fix &f = t->fix;
    if (t->due_before && !t->last_track_known && f.has_track && f.has_speed &&
        f.speed_kmh > t->options->smart.slow_kmh) {
        t->last_track_known = true;
        t->last_track_deg = f.track_deg;
    }
}

// A TPV report: the fix it gives, or the fix lost. A report without the
// speed or the heading keeps those of the one before (gpsd reports a
// cycle in parts), while the fix lasts. A fix that returns (after one
// lost, or after none for longer than kFixFreshMs) starts afresh: nothing
// of the fix before it, the satellites nor the heading to measure turns
// from, is taken for its own.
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
    if (!f.valid || now_ms(t) - f.received_ms > kFixFreshMs) {
        f.has_speed = false;
        f.has_track = false;
        t->satellites = -1;
        t->last_track_known = false;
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
    backoff_carried(&t->backoff);
    take_heading_reference(t);
}

// A SKY report: the satellites used in the fix. A fix that was said
// before gpsd counted them has them said now, once.
void take_satellites(Tracker *t, const GpsdReport &r) {
    t->satellites = r.satellites_used;
    if (t->said == FixSaid::kFix && !t->satellites_said && t->satellites > 0) {
        console_say_formatted(t->console, console_text::kGpsSatellitesLater, t->satellites);
        t->satellites_said = true;
    }
}

void on_gpsd(void *context, GpsdEvent event, const GpsdClient *g) {
    Tracker *t = static_cast<Tracker *>(context);
    Console *console = t->console;
    switch (event) {
        case GpsdEvent::kConnected:
            console_say_formatted(
                console, t->ever_connected ? console_text::kGpsdBack : console_text::kGpsdConnected,
                t->address);
            t->connected = true;
            t->ever_connected = true;
            t->connected_ms = now_ms(t);
            backoff_up(&t->backoff, t->connected_ms);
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
                take_satellites(t, g->report);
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
            console_say_formatted(t->console, console_text::kGpsFix,
                                  t->fix.mode == kGpsdMode3d ? "3D" : "2D", satellites);
            t->said = FixSaid::kFix;
            t->satellites_said = t->satellites > 0;
        }
        return;
    }
    // Without a fix: said once it is lost, or once gpsd has been heard
    // (or connected for a while) without one.
    const bool heard =
        t->connected && (t->report_since_connect || now_ms(t) - t->connected_ms > kFixFreshMs);
    if (t->said == FixSaid::kFix || (t->said == FixSaid::kNothing && heard)) {
        console_say(t->console, console_text::kGpsNoFix);
        t->said = FixSaid::kNoFix;
    }
}

BeaconInput beacon_input(const Tracker *t) {
    const Fix &f = t->fix;
    BeaconInput in{};
    in.sent_before = t->due_before;
    in.since_last_ms = now_ms(t) - t->last_due_ms;
    in.speed_kmh = f.has_speed ? f.speed_kmh : 0.0;
    in.heading_known = f.has_track && t->last_track_known;
    in.heading_change_deg =
        in.heading_known ? heading_change_deg(t->last_track_deg, f.track_deg) : 0.0;
    return in;
}

// The longest note of --explain: its text with its numbers.
constexpr std::size_t kNoteCapacity = 160;

// With --explain, why the frame goes now, into `note` ("" when nothing is
// said).
void explain_due(const Tracker *t, const BeaconChoice &choice, const BeaconInput &in,
                 char (&note)[kNoteCapacity]) {
    note[0] = '\0';
    switch (choice.why) {
        case BeaconWhy::kFirst:
            std::snprintf(note, sizeof note, "%s", console_text::kSentFirst);
            break;
        case BeaconWhy::kInterval:
            if (t->options->every_s > 0) {
                std::snprintf(note, sizeof note, console_text::kSentEvery, t->options->every_s);
            } else {
                std::snprintf(
                    note, sizeof note, console_text::kSentInterval, (in.since_last_ms + 500) / 1000,
                    static_cast<int>(std::lround(in.speed_kmh)), (choice.rate_ms + 500) / 1000);
            }
            break;
        case BeaconWhy::kCorner:
            std::snprintf(note, sizeof note, console_text::kSentCorner,
                          static_cast<int>(std::lround(in.heading_change_deg)),
                          static_cast<int>(std::lround(choice.turn_threshold)),
                          (in.since_last_ms + 500) / 1000);
            break;
        case BeaconWhy::kNotYet:
            break;
    }
}

// The fix as a frame: the element from its degrees at their full
// precision, the header of the options; announced with its header and
// position, and handed to the send path. A frame the channel passes over
// counts as one due: the next is due as after one sent.
RunStatus send_fix(Tracker *t, const BeaconChoice &choice, const BeaconInput &in) {
    const Options &o = *t->options;
    Sender *s = t->sender;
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
                    &s->image) != Result::kOk ||
        kiss_encode(s->image, o.kiss_port, &s->kiss) != Result::kOk ||
        ax25_decode(s->image.bytes, s->image.length, &frame) != Result::kOk) {
        return RunStatus::kFailed;  // cannot be: the options' addresses were checked
    }
    char text[kAnnouncementCapacity];
    TextWriter w = text_writer(text, sizeof text);
    ax25_put_header(&w, frame);
    put_text(&w, console_text::kGpsAt);
    put_degrees(&w, latitude);
    put_char(&w, ' ');
    put_degrees(&w, longitude);
    char note[kNoteCapacity] = "";
    if (o.explain) {
        explain_due(t, choice, in, note);
    }
    SendOutcome outcome = SendOutcome::kPassedOver;
    const RunStatus status =
        send_frame(s, element, FrameWords{text, w.used, note[0] != '\0' ? note : nullptr, false},
                   kNoSlot, &outcome);
    if (status != RunStatus::kGoOn || outcome == SendOutcome::kCut) {
        return status;  // a cut frame is due again at once, from the newest fix
    }
    t->due_before = true;
    t->last_due_ms = now_ms(t);
    t->last_track_known = t->fix.has_track;
    t->last_track_deg = t->fix.track_deg;
    return RunStatus::kGoOn;
}

// Until a stop: each time something has happened (a report, a connect) or
// a frame may be due, the fix is looked at and a frame sent when the
// decision says so; then the loop waits for the next of these.
RunStatus track(Tracker *t) {
    for (;;) {
        if (run_stopped()) {
            return stop_run(t->console);
        }
        if (t->failed || t->console->error != 0) {
            return RunStatus::kFailed;
        }
        const long long now = now_ms(t);
        const bool current = t->fix.valid && now - t->fix.received_ms <= kFixFreshMs;
        say_fix_state(t, current);
        long long deadline = kNoDeadline;
        if (current) {
            const BeaconInput in = beacon_input(t);
            const BeaconChoice choice =
                smart_beacon_decide(t->options->smart, t->options->every_s, t->pause_ms, in);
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
        const LoopExit exit = loop_run(t->loop, deadline);
        t->waiting = false;
        if (exit == LoopExit::kStopped) {
            return stop_run(t->console);
        }
        if (exit == LoopExit::kFailed) {
            std::fprintf(stderr, "posbeam: %s\n", t->loop->error);
            return RunStatus::kFailed;
        }
    }
}

}  // namespace

Result tracker_init(Tracker *tracker, const Options *options, int pause_ms, Sender *sender,
                    Console *console, EventLoop *loop) {
    Tracker &t = *tracker;
    t.options = options;
    t.pause_ms = pause_ms;
    t.sender = sender;
    t.console = console;
    t.loop = loop;
    t.address = options->gps;
    t.retry = kNoLoopId;
    t.satellites = -1;
    // After the port comes back, a cut frame's position is old: the next
    // frame takes the newest fix, or none goes until a fix is fresh.
    sender_give_up_cut_frames(sender, console_text::kGpsCutFrameGivenUp);
    return gpsd_init(&t.gpsd, loop, t.address, on_gpsd, &t);
}

RunStatus tracker_run(Tracker *tracker) {
    connect_gpsd(tracker);
    return track(tracker);
}

void tracker_release(Tracker *tracker) {
    loop_cancel_timer(tracker->loop, &tracker->retry);
    gpsd_release(&tracker->gpsd);
}
