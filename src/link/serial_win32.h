// The Windows serial backend's line settings, apart for the tests: only
// serial_win32.cpp and the Windows tests include this header.
#pragma once

#if defined(_WIN32)
#include <windows.h>

// Amends the DCB the driver reported: `baud_rate`, 8 data bits, no parity,
// one stop bit, binary mode, no parity check, no XON/XOFF, no NUL stripping
// or error replacement, abort on error. With hardware flow control, CTS
// governs output and RTS is handshake; without it, the flow control fields
// stay as the driver reported them.
void serial_amend_dcb(DCB *dcb, int baud_rate, bool hardware_flow_control);
#endif
