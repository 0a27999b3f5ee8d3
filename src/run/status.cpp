// How a run ends, and the stop any part of it may find.
#include "run/status.h"

#include "common/process.h"
#include "run/console_text.h"

int exit_status_of(RunStatus status, int signal) {
    switch (status) {
        case RunStatus::kGoOn:
        case RunStatus::kDone:
            return 0;
        case RunStatus::kFailed:
            break;
        case RunStatus::kCheckFailed:
            return 3;
        case RunStatus::kStopped:
            return 128 + signal;
    }
    return 1;
}

bool run_stopped() {
    return process_stop_signal() != 0;
}

RunStatus stop_run(Console *console) {
    console_say(console, console_text::kStoppedBySignal);
    return RunStatus::kStopped;
}
