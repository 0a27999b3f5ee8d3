// The one path every frame takes: the channel's verdict, the words, the
// port, the capture, the channel's record.
#include "run/send.h"

#include "run/console_text.h"

namespace {

// Says a reason between "Held N s: " or "Passed over: " and its end.
void say_reason(Sender *s, const ChannelVerdict &verdict) {
    char reason[kChannelReasonCapacity];
    channel_reason(s->channel->rate, verdict, reason);
    console_say(s->console, reason);
}

// The limits' verdict on the frame, as it would go now: a frame that is
// not live and over the rate limit is held until it fits (said), then
// judged again. kGo, or why it is passed over; after a stop, whatever the
// wait ended with.
ChannelVerdict judge(Sender *s) {
    for (;;) {
        const ChannelVerdict verdict =
            channel_judge(s->channel, s->image, loop_now_ms(s->loop), s->live);
        if (verdict.kind != ChannelVerdictKind::kHold) {
            return verdict;
        }
        console_say_formatted(s->console, console_text::kHeld, (verdict.wait_ms + 999) / 1000);
        say_reason(s, verdict);
        console_say(s->console, console_text::kHeldEnd);
        static_cast<void>(loop_pause(s->loop, verdict.wait_ms));
        if (run_stopped()) {
            return verdict;
        }
    }
}

}  // namespace

void sender_init(Sender *sender, LinkSession *link, Capture *capture, Channel *channel,
                 Console *console, EventLoop *loop, int tnc_port, bool live) {
    sender->link = link;
    sender->capture = capture;
    sender->channel = channel;
    sender->console = console;
    sender->loop = loop;
    sender->tnc_port = tnc_port;
    sender->live = live;
    sender->last_sent_ms = 0;
}

RunStatus send_frame(Sender *s, const PositionElement &element, const FrameWords &words,
                     SendOutcome *outcome) {
    *outcome = SendOutcome::kPassedOver;
    const ChannelVerdict verdict = judge(s);
    if (run_stopped()) {
        return stop_run(s->console);
    }
    console_announce_piece(s->console, words.text, words.length);
    if (verdict.kind != ChannelVerdictKind::kGo) {
        console_say(s->console, console_text::kPassedOver);
        say_reason(s, verdict);
        console_say(s->console, console_text::kPassedOverEnd);
        return RunStatus::kGoOn;
    }
    console_show_element(s->console, element);
    if (words.note != nullptr) {
        console_say(s->console, words.note);
    }
    // The frame is not begun when its text cannot be shown: what the
    // console holds goes out first, and a reader that has gone is found
    // out before the TNC gets anything.
    console_flush(s->console);
    if (run_stopped()) {
        return stop_run(s->console);
    }
    if (s->console->error != 0) {
        return RunStatus::kFailed;
    }
    if (link_send_whole(s->link, s->kiss) != Result::kOk) {
        return run_stopped() ? stop_run(s->console) : RunStatus::kFailed;
    }
    capture_record(s->capture, &s->image, s->tnc_port);
    s->last_sent_ms = loop_now_ms(s->loop);
    channel_frame_sent(s->channel, s->image, s->last_sent_ms);
    *outcome = SendOutcome::kSent;
    console_flush(s->console);  // this frame's text is seen before the next wait
    return RunStatus::kGoOn;
}
