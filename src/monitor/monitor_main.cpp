// posbeam-monitor: receives a KISS byte stream and prints each frame it
// decodes, one line per frame, in TNC2 monitor form.
//
//   posbeam-monitor [OPTION]... --pty                a virtual TNC: prints its device first
//   posbeam-monitor [OPTION]... --device PATH [--baud N]
//   posbeam-monitor [OPTION]... --listen [HOST:]PORT KISS over TCP, up to 16 senders at once
//   posbeam-monitor [OPTION]... FILE | -             a captured stream
//
// Options: --count N (stop after N good frames), --idle SECONDS (listen:
// close a connection idle that long), --pcap FILE, --geojson FILE, --gpx FILE.
#include <fcntl.h>
#include <getopt.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "link/kiss.h"
#include "link/port.h"
#include "monitor/monitor_line.h"
#include "monitor/monitor_output.h"

namespace {

// Set by SIGINT and SIGTERM: a signal handler can reach nothing else.
volatile sig_atomic_t stop_requested = 0;

void on_signal(int) {
    stop_requested = 1;
}

// Printed on standard output for --help and on standard error with a refused command line, so a
// new option has to be added here as well as in parse's table.
const char kUsage[] =
    "Usage: posbeam-monitor [--count N] [--idle SECONDS] [--pcap FILE] [--geojson FILE]\n"
    "                       [--gpx FILE]\n"
    "                       (--pty | --device PATH [--baud N] | --listen [HOST:]PORT |\n"
    "                        FILE | -)\n";

constexpr int kUsageStatus = 2;
// Both capacities are also the array sizes in listen_address's parameter types, so a caller's
// buffers must have exactly these sizes to compile.
constexpr std::size_t kListenHostCapacity = 256;
constexpr std::size_t kListenServiceCapacity = 64;
constexpr std::size_t kPeerCapacity = 64;  // "[v6 address]:port"
// The messages spell these limits out as literals: "16 connections" in accept_one, "every 1 s" for
// kAcceptRetryMs, and the ranges in parse's usage errors. Change the text together with the
// constant.
constexpr int kConnectionsMax = 16;
constexpr int kIdleDefaultSeconds = 300;
constexpr int kIdleMaxSeconds = 86400;
constexpr int kBaudMax = 4000000;
constexpr int kAcceptRetryMs = 1000;
// The longest a wait lasts before done() is looked at again. A signal that lands between that
// check and poll does not interrupt the poll, so this bound is what ends the wait.
constexpr int kPollMs = 200;
constexpr char kLoopback[] = "127.0.0.1";

// One sender on the listening socket, with its own decoder, so that frames
// from two senders never mix.
struct Connection {
    int fd;  // -1: a free slot
    KissDecoder decoder;
    long long last_heard_ms;
    char peer[kPeerCapacity];
};

// What one run of the monitor holds.
struct Monitor {
    // Bytes of one frame may be spread over several reads, so the decoder lives here and not in
    // decode_stream's loop. Listening connections use their own instead.
    KissDecoder decoder;  // the stream of --pty, --device or a file
    // Scratch space for report alone, overwritten by each frame; say prints it before the next one
    // is formatted.
    char line[kMonitorLineCapacity];
    MonitorPosition position;
    long good_frames;
    long frames_wanted;  // 0: no limit
    // The --idle time in milliseconds; parse sets it on every path that goes on to a run, with 300
    // s as the default.
    int idle_ms;
    // Set when standard output or a record file cannot be written. It ends the run through done(),
    // silences say, and makes finish return 1.
    bool output_failed;
    CaptureFile capture;
    MapFile geojson;
    MapFile gpx;
    Connection connections[kConnectionsMax];
};

// Milliseconds on the monotonic clock, which setting the wall clock does not move, so idle times
// and the accept pause stay right. Good for differences, not for a time of day.
long long now_ms() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The one test for the end of a run, asked before each wait and each byte. A count of 0 means no
// limit, hence the check that frames_wanted is positive before the comparison.
bool done(const Monitor *m) {
    return stop_requested != 0 || m->output_failed ||
           (m->frames_wanted > 0 && m->good_frames >= m->frames_wanted);
}

// One line on standard output; a line that cannot be written ends the run.
void say(Monitor *m, const char *peer, const char *text) {
    if (m->output_failed) {
        return;
    }
    const int written =
        peer != nullptr ? std::printf("[%s] %s\n", peer, text) : std::printf("%s\n", text);
    // Standard output is block-buffered when it is a pipe or a file, so without the flush a reader
    // would get lines late, and a full disk would go unnoticed until some later write.
    if (written < 0 || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "posbeam-monitor: cannot write to standard output: %s\n",
                     std::strerror(errno));
        m->output_failed = true;
    }
}

// Reads errno, so it has to be called straight after the write that failed. It sets the same flag
// as a failed standard output: a record file that cannot be written ends the run with status 1.
void file_failed(Monitor *m, const char *what) {
    std::fprintf(stderr, "posbeam-monitor: cannot write the %s file: %s\n", what,
                 std::strerror(errno));
    m->output_failed = true;
}

// A frame that has ended on `decoder`: its line, its capture record, its
// position on the maps.
void report(Monitor *m, const KissDecoder &decoder, KissEvent event, const char *peer) {
    // The KISS layer refused this one, so there is no frame to record: it gets a line but no
    // capture record, no map entry and no place in the count.
    if (event == KissEvent::kBadFrame) {
        std::snprintf(m->line, sizeof m->line, "bad frame: %s", decoder.fault);
        say(m, peer, m->line);
        return;
    }
    if (event != KissEvent::kFrame) {
        return;
    }
    // Taken once, so that the capture record and both map entries of a frame carry the same time,
    // and before say, which can block on a slow reader of standard output.
    const ReceivedAt at = received_now();
    const bool good =
        format_monitor_line(decoder.frame, decoder.length, m->line, sizeof m->line) == Result::kOk;
    say(m, peer, m->line);
    // Runs even when format_monitor_line refused the frame, so the capture also holds frames that
    // are malformed as AX.25. It is called without --pcap too, with the CaptureFile still zeroed
    // from main.
    if (capture_write(&m->capture, at, decoder.frame, decoder.length) != Result::kOk) {
        file_failed(m, "pcap");
    }
    if (monitor_position(decoder.frame, decoder.length, &m->position) == Result::kOk) {
        if (map_add(&m->geojson, m->position, at) != Result::kOk) {
            file_failed(m, "GeoJSON");
        }
        if (map_add(&m->gpx, m->position, at) != Result::kOk) {
            file_failed(m, "GPX");
        }
    }
    // Only well-formed frames count towards --count. With --count 2, a good, a malformed and a
    // good frame give three lines, and the run ends after the third.
    if (good) {
        ++m->good_frames;
    }
}

// Takes `count` received bytes into `decoder`, stopping once done.
void take(Monitor *m, KissDecoder *decoder, const unsigned char *bytes, ssize_t count,
          const char *peer) {
    // One read can hold many frames, so done() is asked before each byte: once the wanted count is
    // reached, the rest of the chunk is dropped undecoded.
    for (ssize_t i = 0; i < count && !done(m); ++i) {
        // The decoder goes to report by reference, so report sees it as the push left it,
        // whichever argument is evaluated first.
        report(m, *decoder, kiss_decoder_push(decoder, bytes[i]), peer);
    }
}

// Decodes from `fd` until its end, an error, the frame count or a signal;
// kFailed after a read error, which it reports.
Result decode_stream(Monitor *m, int fd) {
    unsigned char chunk[4096];
    while (!done(m)) {
        struct pollfd p = {fd, POLLIN, 0};
        const int ready = poll(&p, 1, kPollMs);
        if (ready == 0 || (ready < 0 && errno == EINTR)) {
            continue;  // nothing yet, or a signal
        }
        if (ready < 0) {
            std::fprintf(stderr, "posbeam-monitor: poll: %s\n", std::strerror(errno));
            return Result::kFailed;
        }
        // Any event leads here, a hang-up or an error included, since read then tells which it
        // was. A regular file always polls as ready, and its end shows as a read of 0 bytes.
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        // Linux answers EIO on a pty's master once no slave is open. That is taken as the end of
        // the stream and not as a failure, so the cut-off frame below is still reported.
        if (n < 0 && errno == EIO) {
            break;  // a pty whose other side has gone
        }
        if (n < 0) {
            std::fprintf(stderr, "posbeam-monitor: read: %s\n", std::strerror(errno));
            return Result::kFailed;
        }
        if (n == 0) {
            break;
        }
        take(m, &m->decoder, chunk, n, nullptr);
    }
    // A frame the stream broke off in the middle is reported here, but not when the run is already
    // over: after --count 5 is met, no further line may follow the fifth good frame's.
    if (!done(m)) {
        report(m, m->decoder, kiss_decoder_finish(&m->decoder), nullptr);
    }
    return Result::kOk;
}

// The exit status of a run: a failed output makes it 1 even if the source itself ended well, since
// done() turns such a failure into an ordinary end of the loop.
int finish(const Monitor *m, int status) {
    return m->output_failed ? 1 : status;
}

int run_pty(Monitor *m) {
    // O_NOCTTY, here and for the slave, keeps the pty from becoming the monitor's controlling
    // terminal, which would tie its signals to it.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        std::fprintf(stderr, "posbeam-monitor: posix_openpt: %s\n", std::strerror(errno));
        return 1;
    }
    const char *name = ptsname(master);
    // Hold the slave open, raw, so the pty lives on between senders and
    // nothing is translated before the sender sets its own mode.
    const int slave = name != nullptr ? open(name, O_RDWR | O_NOCTTY) : -1;
    if (slave < 0) {
        std::fprintf(stderr, "posbeam-monitor: open slave: %s\n", std::strerror(errno));
        return 1;
    }
    struct termios raw;
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    // Said after the slave is open and raw, because a sender may open the device as soon as it
    // reads the name. If the line cannot be written, done() is true and decoding is not begun.
    say(m, nullptr, name);
    const Result decoded = done(m) ? Result::kOk : decode_stream(m, master);
    close(slave);
    close(master);
    return finish(m, decoded == Result::kOk ? 0 : 1);
}

// A serial device, opened and set up as posbeam opens its port.
int run_device(Monitor *m, const char *path, int baud) {
    Port port{};
    if (port_open_device(&port, path, baud) != Result::kOk ||
        port_configure(&port) != Result::kOk) {
        // port.error is part of the Port, so it is printed before port_close. The close is needed
        // here because port_configure can fail on a port that did open.
        std::fprintf(stderr, "posbeam-monitor: %s: %s\n", path, port.error);
        port_close(&port);
        return 1;
    }
    const Result decoded = decode_stream(m, static_cast<int>(port.handle));
    port_close(&port);
    return finish(m, decoded == Result::kOk ? 0 : 1);
}

// A socket address as "127.0.0.1:8001" or "[::1]:8001".
void address_text(const sockaddr *address, socklen_t length, char *out, std::size_t capacity) {
    char host[NI_MAXHOST];
    char service[NI_MAXSERV];
    // The numeric flags keep this from asking a name server, which could stall every connection in
    // the single poll loop while one sender connects.
    if (getnameinfo(address, length, host, sizeof host, service, sizeof service,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        std::snprintf(out, capacity, "?");
        return;
    }
    std::snprintf(out, capacity, address->sa_family == AF_INET6 ? "[%s]:%s" : "%s:%s", host,
                  service);
}

// A whole decimal number from `min` to `max`, or kFailed.
Result strict_number(const char *text, long min, long max, long *value) {
    long number = 0;
    bool digits = *text != '\0';
    for (const char *c = text; digits && *c != '\0'; ++c) {
        // Tests before multiplying, so an accepted number never passes max. For max 65535, after
        // 6553 a 5 is taken, as (65535 - 5) / 10 is 6553, while a 6 is refused, as (65535 - 6) /
        // 10 is 6552. Leading zeros are accepted; a sign or a blank is not.
        digits = *c >= '0' && *c <= '9' && number <= (max - (*c - '0')) / 10;
        number = number * 10 + (*c - '0');
    }
    // An empty text fails here as well, since digits starts out false for it. On failure *value is
    // left as it was, so a caller's default survives.
    if (!digits || number < min) {
        return Result::kFailed;
    }
    *value = number;
    return Result::kOk;
}

// The listening address: "PORT", ":PORT" (both the loopback address only)
// or "HOST:PORT"; the port 1 to 65535 in decimal digits. kFailed with the
// reason in `reason`.
Result listen_address(const char *text, char (&host)[kListenHostCapacity],
                      char (&service)[kListenServiceCapacity], const char **reason) {
    if (std::strchr(text, ':') == nullptr) {
        std::snprintf(host, sizeof host, "%s", kLoopback);
        // snprintf returns the full length, so a result of 64 or more means the text was cut. Cut
        // text could still look valid: 62 zeros followed by 8001 would keep just the first 63
        // characters and read as port 8.
        if (std::snprintf(service, sizeof service, "%s", text) >=
            static_cast<int>(sizeof service)) {
            *reason = "port must be 1-65535";
            return Result::kFailed;
        }
    } else if (split_host_port(text, host, sizeof host, service, sizeof service) != Result::kOk) {
        *reason = "expected [HOST:]PORT";
        return Result::kFailed;
    } else if (host[0] == '\0') {
        std::snprintf(host, sizeof host, "%s", kLoopback);
    }
    // The number itself is not kept; this checks the text, and open_listener hands the text on to
    // getaddrinfo.
    long number = 0;
    if (strict_number(service, 1, 65535, &number) != Result::kOk) {
        *reason = "port must be 1-65535";
        return Result::kFailed;
    }
    return Result::kOk;
}

// Returns the listening descriptor, or the exit status negated: -2 for an address that is badly
// written, -1 when the system refuses it. run_listen turns the sign round again.
int open_listener(Monitor *m, const char *text) {
    char host[kListenHostCapacity];
    char service[kListenServiceCapacity];
    const char *reason = nullptr;
    if (listen_address(text, host, service, &reason) != Result::kOk) {
        std::fprintf(stderr, "posbeam-monitor: --listen %s: %s\n%s", text, reason, kUsage);
        return -kUsageStatus;
    }
    struct addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    struct addrinfo *found = nullptr;
    const int status = getaddrinfo(host, service, &hints, &found);
    if (status != 0) {
        std::fprintf(stderr, "posbeam-monitor: --listen %s: %s\n", text, gai_strerror(status));
        return -1;
    }
    int listener = -1;
    int error = 0;
    // Tries the resolved addresses in order and stops at the first that can be bound and listened
    // on, so a name with several addresses is served on one of them.
    for (struct addrinfo *ai = found; ai != nullptr && listener < 0; ai = ai->ai_next) {
        listener = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (listener < 0) {
            // Kept in a variable because close and freeaddrinfo may change errno before the
            // message is printed. When every address fails, the last one's reason is the one said.
            error = errno;
            continue;
        }
        const int one = 1;
        // Has to come before bind. It lets a restarted monitor take the same port while
        // connections of the previous run are still in TIME_WAIT.
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(listener, ai->ai_addr, ai->ai_addrlen) != 0 || listen(listener, 8) != 0) {
            error = errno;
            close(listener);
            listener = -1;
        }
    }
    freeaddrinfo(found);
    if (listener < 0) {
        std::fprintf(stderr, "posbeam-monitor: cannot listen on %s: %s\n", text,
                     std::strerror(error));
        return -1;
    }
    struct sockaddr_storage bound;
    socklen_t length = sizeof bound;
    getsockname(listener, reinterpret_cast<sockaddr *>(&bound), &length);
    char where[kPeerCapacity];
    address_text(reinterpret_cast<sockaddr *>(&bound), length, where, sizeof where);
    char line[kPeerCapacity + 16];
    std::snprintf(line, sizeof line, "listening on %s", where);
    say(m, nullptr, line);
    return listener;
}

// Ends a connection: a frame it had begun is reported as cut off.
void drop(Monitor *m, Connection *c, const char *why) {
    if (!done(m)) {
        report(m, c->decoder, kiss_decoder_finish(&c->decoder), c->peer);
    }
    char line[128];
    std::snprintf(line, sizeof line, "closed%s%s", why[0] != '\0' ? ": " : "", why);
    say(m, c->peer, line);
    close(c->fd);
    c->fd = -1;
}

// Takes one waiting connection into the first free slot. The two pointers are run_listen's state
// between calls: whether accept is failing, so that this is said once and not at each retry, and
// when the listener may be polled again.
void accept_one(Monitor *m, int listener, bool *accept_failing, long long *accept_again_ms) {
    struct sockaddr_storage from;
    socklen_t length = sizeof from;
    const int fd = accept4(listener, reinterpret_cast<sockaddr *>(&from), &length, SOCK_CLOEXEC);
    if (fd < 0) {
        // These three errors concern one attempt, such as a client that left before it was
        // accepted, so they are passed over without a message or a pause.
        if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) {
            if (!*accept_failing) {
                std::fprintf(stderr, "posbeam-monitor: accept: %s; trying again every 1 s\n",
                             std::strerror(errno));
            }
            *accept_failing = true;
            *accept_again_ms = now_ms() + kAcceptRetryMs;
        }
        return;
    }
    if (*accept_failing) {
        std::fprintf(stderr, "posbeam-monitor: accept works again\n");
        *accept_failing = false;
    }
    char peer[kPeerCapacity];
    address_text(reinterpret_cast<sockaddr *>(&from), length, peer, sizeof peer);
    for (Connection &c : m->connections) {
        if (c.fd < 0) {
            c.fd = fd;
            // The slot may have served another sender that stopped in the middle of a frame;
            // without the reset its remains would run into this sender's first frame.
            kiss_decoder_reset(&c.decoder);
            // The idle time starts at the connect. With the slot's old value, or the 0 it began
            // with, a sender that is slow to speak could be dropped in the same turn of the loop.
            c.last_heard_ms = now_ms();
            std::snprintf(c.peer, sizeof c.peer, "%s", peer);
            say(m, c.peer, "connected");
            return;
        }
    }
    // With all slots taken the connection is accepted and closed at once, so the client learns of
    // it instead of waiting in the listen queue.
    say(m, peer, "refused: 16 connections open already");
    close(fd);
}

// One poll loop over the listening socket and every connection.
int run_listen(Monitor *m, const char *address) {
    const int listener = open_listener(m, address);
    if (listener < 0) {
        return -listener;
    }
    bool accept_failing = false;
    long long accept_again_ms = 0;
    unsigned char chunk[4096];
    while (!done(m)) {
        struct pollfd polled[1 + kConnectionsMax];
        // Runs parallel to polled: owner[i] is the connection whose socket is polled[i], or
        // nullptr for the listener. Both are built afresh each turn, as connections come and go.
        Connection *owner[1 + kConnectionsMax];
        nfds_t count = 0;
        const long long now = now_ms();
        // After a failed accept the listener is left out until its pause is over. The connection
        // would still be waiting, so poll would return at once each time and the loop would spin.
        if (now >= accept_again_ms) {
            polled[count] = {listener, POLLIN, 0};
            owner[count++] = nullptr;
        }
        int timeout = kPollMs;
        for (Connection &c : m->connections) {
            if (c.fd < 0) {
                continue;
            }
            // The wait is shortened to the nearest idle limit. With a limit of 300000 ms and a
            // sender last heard 299950 ms ago, 50 ms are left, so poll waits 50 ms and not 200. A
            // limit already passed gives 0.
            const long long idle_left = c.last_heard_ms + m->idle_ms - now;
            if (idle_left < timeout) {
                timeout = idle_left > 0 ? static_cast<int>(idle_left) : 0;
            }
            polled[count] = {c.fd, POLLIN, 0};
            owner[count++] = &c;
        }
        const int ready = poll(polled, count, timeout);
        if (ready < 0 && errno != EINTR) {
            std::fprintf(stderr, "posbeam-monitor: poll: %s\n", std::strerror(errno));
            break;
        }
        // When poll fails with EINTR the revents are not to be relied on, so the loop is skipped
        // unless ready is positive. The listener, if polled, comes first: it can fill only slots
        // that were free when polled was built, so no owner entry changes hands.
        for (nfds_t i = 0; ready > 0 && i < count && !done(m); ++i) {
            if (polled[i].revents == 0) {
                continue;
            }
            if (owner[i] == nullptr) {
                accept_one(m, listener, &accept_failing, &accept_again_ms);
                continue;
            }
            Connection *c = owner[i];
            const ssize_t n = read(c->fd, chunk, sizeof chunk);
            if (n > 0) {
                c->last_heard_ms = now_ms();
                take(m, &c->decoder, chunk, n, c->peer);
            } else if (n == 0) {
                drop(m, c, "");
            } else if (errno != EINTR && errno != EAGAIN) {
                drop(m, c, std::strerror(errno));
            }
        }
        // The clock is read again because the reads above may have moved last_heard_ms past `now`.
        // Checking after them also lets bytes that were already waiting save a connection that was
        // about to be dropped.
        const long long after = now_ms();
        for (Connection &c : m->connections) {
            if (c.fd >= 0 && !done(m) && after - c.last_heard_ms >= m->idle_ms) {
                char why[64];
                std::snprintf(why, sizeof why, "idle for %d s", m->idle_ms / 1000);
                drop(m, &c, why);
            }
        }
    }
    // At the end of the run the remaining connections are closed without a "closed" line and
    // without reporting their unfinished frames, unlike in drop.
    for (Connection &c : m->connections) {
        if (c.fd >= 0) {
            close(c.fd);
            c.fd = -1;
        }
    }
    close(listener);
    return finish(m, 0);
}

int usage_error(const char *option, const char *accepted) {
    std::fprintf(stderr, "posbeam-monitor: %s: %s\n%s", option, accepted, kUsage);
    return kUsageStatus;
}

enum Source { kNone, kPty, kDevice, kListen, kFile };

struct Settings {
    Source source;
    const char *argument;
    long baud;
    const char *pcap;
    const char *geojson;
    const char *gpx;
};

// Reads the command line; a status to end with, or -1 to go on.
int parse(int argc, char **argv, Monitor *m, Settings *s) {
    // The values start above every character code, so none can be mistaken for the '?' that
    // getopt_long returns for an error.
    enum {
        kOptPty = 256,
        kOptDevice,
        kOptListen,
        kOptBaud,
        kOptCount,
        kOptIdle,
        kOptPcap,
        kOptGeoJson,
        kOptGpx,
        kOptHelp
    };
    static const struct option kOptions[] = {
        {"pty", no_argument, nullptr, kOptPty},
        {"device", required_argument, nullptr, kOptDevice},
        {"listen", required_argument, nullptr, kOptListen},
        {"baud", required_argument, nullptr, kOptBaud},
        {"count", required_argument, nullptr, kOptCount},
        {"idle", required_argument, nullptr, kOptIdle},
        {"pcap", required_argument, nullptr, kOptPcap},
        {"geojson", required_argument, nullptr, kOptGeoJson},
        {"gpx", required_argument, nullptr, kOptGpx},
        {"help", no_argument, nullptr, kOptHelp},
        {nullptr, 0, nullptr, 0},
    };
    long idle = kIdleDefaultSeconds;
    // Turns off getopt_long's own messages; the default case below says what is wrong in the
    // monitor's form, with the usage.
    opterr = 0;
    int option = 0;
    while ((option = getopt_long(argc, argv, "", kOptions, nullptr)) != -1) {
        long value = 0;
        switch (option) {
            case kOptPty:
                s->source = kPty;
                break;
            case kOptDevice:
                s->source = kDevice;
                s->argument = optarg;
                break;
            case kOptListen:
                s->source = kListen;
                s->argument = optarg;
                break;
            case kOptBaud:
                if (strict_number(optarg, 1, kBaudMax, &s->baud) != Result::kOk) {
                    return usage_error("--baud", "a rate from 1 to 4000000");
                }
                break;
            case kOptCount:
                if (strict_number(optarg, 1, 1000000000L, &value) != Result::kOk) {
                    return usage_error("--count", "a number of frames from 1 to 1000000000");
                }
                m->frames_wanted = value;
                break;
            case kOptIdle:
                if (strict_number(optarg, 1, kIdleMaxSeconds, &idle) != Result::kOk) {
                    return usage_error("--idle", "seconds from 1 to 86400");
                }
                break;
            case kOptPcap:
                s->pcap = optarg;
                break;
            case kOptGeoJson:
                s->geojson = optarg;
                break;
            case kOptGpx:
                s->gpx = optarg;
                break;
            case kOptHelp:
                std::fputs(kUsage, stdout);
                return 0;
            default: {
                const char *word = argv[optind - 1];
                return usage_error(word, optopt != 0 ? "needs a value" : "unknown option");
            }
        }
    }
    // Fits an int at the largest value allowed: 86400 s is 86,400,000 ms.
    m->idle_ms = static_cast<int>(idle * 1000);
    // getopt_long moves words that are not options to the end, so the file may stand before or
    // after the options. A lone "-" counts as such a word and reaches run as the argument.
    if (optind < argc) {
        if (s->source != kNone || optind + 1 < argc) {
            return usage_error(argv[optind], "one source only");
        }
        s->source = kFile;
        s->argument = argv[optind];
    }
    if (s->source == kNone) {
        std::fputs(kUsage, stderr);
        return kUsageStatus;
    }
    return -1;
}

// Opens the files asked for; a status to end with, or -1 to go on.
int open_outputs(Monitor *m, const Settings &s) {
    if (s.pcap != nullptr && capture_open(&m->capture, s.pcap) != Result::kOk) {
        std::fprintf(stderr, "posbeam-monitor: %s: %s\n", s.pcap, std::strerror(errno));
        return 1;
    }
    if (s.geojson != nullptr &&
        map_open(&m->geojson, s.geojson, MapFormat::kGeoJson) != Result::kOk) {
        std::fprintf(stderr, "posbeam-monitor: %s: %s\n", s.geojson, std::strerror(errno));
        return 1;
    }
    if (s.gpx != nullptr && map_open(&m->gpx, s.gpx, MapFormat::kGpx) != Result::kOk) {
        std::fprintf(stderr, "posbeam-monitor: %s: %s\n", s.gpx, std::strerror(errno));
        return 1;
    }
    return -1;
}

int run(Monitor *m, const Settings &s) {
    switch (s.source) {
        case kPty:
            return run_pty(m);
        case kDevice:
            return run_device(m, s.argument, static_cast<int>(s.baud));
        case kListen:
            return run_listen(m, s.argument);
        case kFile: {
            // "-" stands for standard input, descriptor 0. Anything else is opened as a path, so a
            // file really named "-" has to be given as "./-".
            const int fd = std::strcmp(s.argument, "-") == 0 ? 0 : open(s.argument, O_RDONLY);
            if (fd < 0) {
                std::fprintf(stderr, "posbeam-monitor: %s: %s\n", s.argument, std::strerror(errno));
                return 1;
            }
            return finish(m, decode_stream(m, fd) == Result::kOk ? 0 : 1);
        }
        // parse has already refused a command line without a source, so this case is here to
        // complete the switch.
        case kNone:
            break;
    }
    return kUsageStatus;
}

}  // namespace

int main(int argc, char **argv) {
    struct sigaction action;
    // With sa_flags 0 there is no SA_RESTART: a read blocked when the signal comes returns EINTR,
    // and the loop gets back to done().
    std::memset(&action, 0, sizeof action);
    action.sa_handler = on_signal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A reader of standard output that goes away ends the monitor.
    signal(SIGPIPE, SIG_DFL);

    Monitor monitor{};
    kiss_decoder_reset(&monitor.decoder);
    // The zeroed Monitor would have every slot at descriptor 0, which is standard input and counts
    // as in use. The slots must be -1 before run_listen looks at them.
    for (Connection &c : monitor.connections) {
        c.fd = -1;
    }
    Settings settings = {kNone, nullptr, 9600, nullptr, nullptr, nullptr};
    int status = parse(argc, argv, &monitor, &settings);
    // Below 0 means go on, so each step runs only if the one before it did not settle the exit
    // status; --help settles it with 0.
    if (status < 0) {
        status = open_outputs(&monitor, settings);
    }
    if (status < 0) {
        status = run(&monitor, settings);
    }
    // Reached on every path, a refused command line included, so the three closes also get files
    // that were never opened and are still zeroed.
    capture_close(&monitor.capture);
    map_close(&monitor.geojson);
    map_close(&monitor.gpx);
    return status;
}
