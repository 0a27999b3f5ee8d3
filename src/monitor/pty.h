// Whether this system can make the pseudo-terminal of --pty, one file per
// system behind this header: pty_posix.cpp makes it (monitor_run_pty),
// pty_win32.cpp says there is none, since Windows has no pseudo-terminals.
#pragma once

bool monitor_has_pty();
