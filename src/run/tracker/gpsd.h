// A client of gpsd on the run's event loop: one connect (link/tcp_connect.h:
// the name looked up on a thread, a non-blocking connect), the watch
// command, then gpsd's JSON reports read line by line into a buffer of
// fixed size and each handed over as a GpsdReport. Nothing waits outside
// the loop, so a stop ends every wait at once. The client does not try
// again by itself: it says a failure, and its owner starts it again.
#pragma once

#include <cstddef>

#include "common/event_loop.h"
#include "link/port_backend.h"
#include "link/tcp_connect.h"
#include "run/tracker/gpsd_report.h"

// gpsd's own port, and where the tracker looks for it by default.
inline constexpr char kGpsdDefaultAddress[] = "localhost:2947";

// What the client tells its owner.
enum class GpsdEvent {
    kConnected,    // the watch is on
    kUnreachable,  // the connect failed (`error`, `may_heal`)
    kLost,         // the connection ended or failed (`error`)
    kReport,       // `report` holds the line just read
    kLineTooLong,  // a line longer than kGpsdLineCapacity was skipped
    kBadLine,      // a line that is no report the client can read was skipped
};

struct GpsdClient {
    EventLoop *loop;
    char host[kTcpHostCapacity];
    char service[kTcpServiceCapacity];
    TcpConnect connect;
    SocketHandle socket;  // kNoSocket unless connected
    LoopId watch;
    bool library_started;
    void (*on_event)(void *context, GpsdEvent event, const GpsdClient *client);
    void *context;
    GpsdReport report;  // after kReport
    char error[kPortErrorCapacity];
    bool may_heal;
    // The line being read, and whether the bytes coming are the rest of
    // one too long to keep (dropped up to its end).
    char line[kGpsdLineCapacity];
    std::size_t used;
    bool skipping;
};

// Readies a client of gpsd at `address` ("HOST:PORT"), which must split
// (split_host_port) into a host and a port. kFailed, with the reason in
// `error`, when it does not, or the system's sockets cannot be had.
Result gpsd_init(GpsdClient *client, EventLoop *loop, const char *address,
                 void (*on_event)(void *context, GpsdEvent event, const GpsdClient *client),
                 void *context);

// Starts connecting; every outcome comes through on_event, from the loop.
// kFailed (said in `error`) when nothing could be started.
Result gpsd_connect(GpsdClient *client);

// Ends whatever is under way (a connect, a connection); nothing more is
// told.
void gpsd_close(GpsdClient *client);

// gpsd_close, and the system's sockets given back.
void gpsd_release(GpsdClient *client);
