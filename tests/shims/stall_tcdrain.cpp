// A serial line that never finishes sending, for the drain bound's test:
// loaded with LD_PRELOAD, this tcdrain waits until a signal interrupts it,
// as tcdrain does on a line whose flow control never lets the last byte go.
#include <errno.h>
#include <unistd.h>

extern "C" int tcdrain(int /*fd*/) {
    pause();
    errno = EINTR;
    return -1;
}
