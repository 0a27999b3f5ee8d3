// --help's paragraph on which device each port opens, with examples a
// user of this system can type: a shell's on POSIX systems, cmd.exe's and
// PowerShell's on Windows. One file a system defines it.
#pragma once

extern const char kHelpDevices[];
