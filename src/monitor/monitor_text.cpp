// How the monitor says a failure: on standard error, at once.
#include "monitor/monitor_text.h"

#include <cstdarg>
#include <cstdio>

#include "common/text_writer.h"

void monitor_complain(const char *format, ...) {
    // One write of the whole line, so that two processes' lines never mix.
    char line[2048];
    TextWriter w = text_writer(line, sizeof line - 1);
    put_text(&w, monitor_text::kProgramPrefix);
    va_list arguments;
    va_start(arguments, format);
    const int n = std::vsnprintf(line + w.used, sizeof line - 1 - w.used, format, arguments);
    va_end(arguments);
    std::size_t used = w.used + (n < 0 ? 0 : static_cast<std::size_t>(n));
    if (used > sizeof line - 2) {
        used = sizeof line - 2;  // cut, as a line of its own
    }
    line[used++] = '\n';
    std::fwrite(line, 1, used, stderr);
}
