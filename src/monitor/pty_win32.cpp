// --pty on Windows, which has no pseudo-terminals: the option is refused
// before the run (options.cpp), so the run never comes here.
#include "monitor/monitor.h"
#include "monitor/pty.h"

bool monitor_has_pty() {
    return false;
}

Result monitor_run_pty(Monitor *) {
    return Result::kFailed;
}
