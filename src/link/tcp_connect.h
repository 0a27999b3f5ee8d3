// One TCP connect on the event loop, for both programs (posbeam's
// tcp:HOST:PORT device, posbeam-monitor's --connect): the name looked up on
// a thread of its own (resolver.h), each address it gives tried in turn, a
// non-blocking connect bounded by kTcpConnectTimeoutMs, and the socket set
// up for frames (no Nagle delay, keep-alive). Nothing waits outside the
// loop, so a stop ends a connect at once and the loop's other work (the
// monitor's map) goes on meanwhile.
#pragma once

#include "common/event_loop.h"
#include "link/port.h"
#include "link/resolver.h"
#include "link/socket.h"

struct TcpConnect {
    EventLoop *loop;
    Resolver resolver;
    struct addrinfo *addresses;   // from the lookup
    const struct addrinfo *next;  // the address to try after this one
    SocketHandle socket;          // the connect under way, or kNoSocket
    LoopId watch;
    LoopId timer;
    bool under_way;
    void (*done)(void *context, TcpConnect *connect);
    void *context;
    // After `done`: the connected socket (the caller's now), or kNoSocket
    // with the failed call and its reason in `error`.
    SocketHandle connected;
    char error[kPortErrorCapacity];
    bool may_heal;  // whether trying again later can help
};

void tcp_connect_init(TcpConnect *connect);

// Starts connecting to `host` and `service` (a port number); `done` is
// called from the loop once it has connected or failed, never from here.
// kFailed, with the reason in connect->error, when nothing can be started.
Result tcp_connect_start(TcpConnect *connect, EventLoop *loop, const char *host,
                         const char *service, void (*done)(void *context, TcpConnect *connect),
                         void *context);

// Gives up the connect under way, if any: `done` is not called.
void tcp_connect_cancel(TcpConnect *connect);
