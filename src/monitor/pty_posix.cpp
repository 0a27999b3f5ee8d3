// --pty: a pseudo-terminal the monitor makes, a virtual TNC for a sender
// that writes to a serial device.
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/byte_stream.h"
#include "monitor/monitor.h"
#include "monitor/pty.h"

namespace {

Result say_failed(const char *call) {
    monitor_complain(monitor_text::kFailedBecause, call, std::strerror(errno));
    return Result::kFailed;
}

}  // namespace

bool monitor_has_pty() {
    return true;
}

Result monitor_run_pty(Monitor *m) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        return say_failed("posix_openpt");
    }
    const char *name = ptsname(master);
    // Hold the slave open, raw, so the pty lives on between senders and
    // nothing is translated before the sender sets its own mode.
    const int slave = name != nullptr ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    if (slave < 0) {
        close(master);
        return say_failed("open slave");
    }
    struct termios raw;
    if (tcgetattr(slave, &raw) == 0) {
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
    }
    monitor_say(m, nullptr, name);
    monitor_announce_map(m);
    ByteStream bytes;
    char reason[kByteStreamReasonCapacity];
    Result decoded = Result::kOk;
    if (!monitor_done(m)) {
        decoded = byte_stream_attach(&bytes, master, false, reason, sizeof reason) == Result::kOk
                      ? monitor_decode_stream(m, &bytes)
                      : Result::kFailed;
        byte_stream_close(&bytes);
    }
    close(slave);
    close(master);
    return decoded;
}
