// The list sender: its input opened, and how a read that ended it ends
// the run.
#include "run/list/list.h"

#include <cstdio>
#include <cstring>

#include "run/console_text.h"

namespace {

// Has the shape of the reader's before_wait hook; the context is the console that list_open_input
// stores, so pending output is seen before a read that may block.
void flush_console(void *context) {
    console_flush(static_cast<Console *>(context));
}

}  // namespace

void list_sender_init(ListSender *list, const Options *options, Sender *sender, Channel *channel,
                      Console *console, EventLoop *loop) {
    list->options = options;
    list->sender = sender;
    list->channel = channel;
    list->console = console;
    list->loop = loop;
    list->frame = FrameSettings{
        options->kiss_port, HeaderOverride{options->source, options->destination, options->path}};
    list->says_header =
        options->source != nullptr || options->destination != nullptr || options->path != nullptr;
    // Set once: input_open leaves this field alone, so it still serves when a later pass reopens
    // the input.
    list->input.loop = loop;
}

RunStatus list_open_input(ListSender *list, const char *name, bool say_unopenable) {
    console_flush(list->console);
    list->input_name = name;
    if (input_open(&list->input, name) != Result::kOk) {
        // A stop is said even when the caller asked for silence; only a plain open failure returns
        // quietly, its errno kept in list->input.error.
        if (!say_unopenable && !run_stopped()) {
            return RunStatus::kFailed;
        }
        return input_unopenable(list, name);
    }
    // Like the loop, the hook outlives a close and reopen between passes.
    list->input.before_wait = flush_console;
    list->input.before_wait_context = list->console;
    return RunStatus::kGoOn;
}

RunStatus input_unopenable(ListSender *list, const char *name) {
    // A stop that came while the open waited (a FIFO with no writer yet)
    // is a stop, not a failure.
    if (run_stopped()) {
        return stop_run(list->console);
    }
    console_say_formatted(list->console, console_text::kUnableToOpenInput, name);
    std::fprintf(stderr, console_text::kInputReason, name, std::strerror(list->input.error));
    return RunStatus::kFailed;
}

RunStatus end_of_pieces(ListSender *list) {
    if (list->input.failed) {
        console_say_formatted(list->console, console_text::kUnableToReadInput, list->input_name);
        return RunStatus::kFailed;
    }
    // With neither flag set, input_read_piece failed because the input simply ended, and the
    // caller goes on.
    return list->input.stopped ? stop_run(list->console) : RunStatus::kGoOn;
}
