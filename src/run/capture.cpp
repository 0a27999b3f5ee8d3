// --pcap in a run: the day's capture file, a record for each frame sent.
#include "run/capture.h"

#include <cstdio>
#include <cstring>

#include "run/console_text.h"

namespace {

// What the file's last take dropped of its end, said once.
void say_tail(Capture *capture) {
    RecordFile *file = &capture->file.file;
    if (file->tail == RecordTail::kCutOff) {
        console_say_formatted(capture->console, console_text::kCaptureGoesOn, capture->name,
                              kRecordFileCutTail);
    } else if (file->tail == RecordTail::kForeign) {
        char why[kRecordReasonCapacity];
        std::snprintf(why, sizeof why, kPcapForeignTail, file->tail_bytes);
        console_say_formatted(capture->console, console_text::kCaptureGoesOn, capture->name, why);
    }
    file->tail = RecordTail::kWhole;
}

// What happened to the file under the run since it was last said: each
// once.
void say_changes(Capture *capture) {
    RecordFile *file = &capture->file.file;
    if (file->replaced) {
        console_say_formatted(capture->console, console_text::kCaptureGoesOn, capture->name,
                              kRecordFileReplaced);
        file->replaced = false;
    }
    if (file->cut) {
        console_say_formatted(capture->console, console_text::kCaptureGoesOn, capture->name,
                              kRecordFileCut);
        file->cut = false;
    }
    if (file->unseen_error != 0) {
        char why[kRecordReasonCapacity + sizeof kRecordFileUnseen];
        std::snprintf(why, sizeof why, kRecordFileUnseen, std::strerror(file->unseen_error));
        console_say_formatted(capture->console, console_text::kCaptureGoesOn, capture->name, why);
        file->unseen_error = 0;
    }
    say_tail(capture);
}

// Opens the capture under `capture->name`, and says when its end was
// dropped.
Result open_named(Capture *capture, char (&reason)[kPcapReasonCapacity]) {
    if (pcap_open(&capture->file, capture->name, reason) != Result::kOk) {
        return Result::kFailed;
    }
    say_tail(capture);
    return Result::kOk;
}

// The file failed (said once), and is given up; the run goes on.
void give_up(Capture *capture, const char *reason) {
    console_say_formatted(capture->console, console_text::kUnableToWriteCapture, capture->name,
                          reason);
    pcap_close(&capture->file);
    capture->failed = true;
}

// A name with a date in it goes on, at the first frame of a new UTC day,
// in that day's file; one that cannot be opened is given up as a file
// that cannot be written.
Result capture_of_today(Capture *capture, long long utc_ms) {
    char name[kDatedNameCapacity];
    const long long seconds = utc_ms >= 0 ? utc_ms / 1000 : -((-utc_ms + 999) / 1000);
    if (dated_name_make(capture->pattern, seconds, name) != Result::kOk ||
        std::strcmp(name, capture->name) == 0) {
        return Result::kOk;
    }
    pcap_close(&capture->file);
    std::memcpy(capture->name, name, sizeof name);
    char reason[kPcapReasonCapacity];
    if (open_named(capture, reason) != Result::kOk) {
        console_say_formatted(capture->console, console_text::kUnableToWriteCapture, capture->name,
                              reason);
        capture->failed = true;
        return Result::kFailed;
    }
    return Result::kOk;
}

}  // namespace

Result capture_open(Capture *capture, const char *pattern, Console *console, EventLoop *loop,
                    char (&reason)[kPcapReasonCapacity]) {
    capture->pattern = pattern;
    capture->console = console;
    capture->loop = loop;
    capture->failed = false;
    pcap_init(&capture->file, capture->batch, sizeof capture->batch);
    if (pattern == nullptr) {
        return Result::kOk;
    }
    if (dated_name_make(pattern, loop_utc_ms(loop) / 1000, capture->name) != Result::kOk) {
        std::snprintf(reason, sizeof reason, "%s", kDatedNameRefused);
        return Result::kFailed;
    }
    return open_named(capture, reason);
}

void capture_record(Capture *capture, FrameImage *image, int tnc_port) {
    const long long utc_ms = loop_utc_ms(capture->loop);
    if (!pcap_is_open(&capture->file) || capture_of_today(capture, utc_ms) != Result::kOk) {
        return;
    }
    std::uint8_t *command = &image->bytes[0];
    const std::uint8_t data = *command;
    *command = static_cast<std::uint8_t>((tnc_port << 4) | data);
    const Result written =
        pcap_write(&capture->file, wall_clock_at(utc_ms), image->bytes, image->length);
    *command = data;
    say_changes(capture);
    if (written != Result::kOk) {
        give_up(capture, capture->file.file.reason);
    }
}

void capture_close(Capture *capture) {
    pcap_close(&capture->file);
}
