// A name lookup that never blocks the event loop: getaddrinfo runs on a
// thread of its own, which reports through a wake pair the loop watches.
// (The resolver of C libraries has no non-blocking form on every target:
// getaddrinfo_a is glibc's alone, and c-ares has no static build for the
// Raspberry Pi.) A lookup its caller gives up on (a stop, a cancel) is left
// to end on its thread, which then frees it: nothing the caller owns is
// touched after resolver_cancel.
#pragma once

#include <cstddef>

#include "common/event_loop.h"
#include "link/port.h"
#include "link/socket.h"

struct Lookup;  // shared by the caller and the lookup's thread

// What a lookup gives: the addresses (the callee frees them with
// socket_free_addresses), or why there are none.
struct LookupResult {
    Result found;
    struct addrinfo *addresses;      // after kOk
    char error[kPortErrorCapacity];  // after kFailed: "getaddrinfo: REASON"
    bool may_heal;                   // a name not there yet (EAI_AGAIN) may be later
};

struct Resolver {
    Lookup *lookup;  // under way, or nullptr
    LoopId watch;
    EventLoop *loop;
    void (*done)(void *context, LookupResult *result);
    void *context;
};

// A resolver with nothing under way.
void resolver_init(Resolver *resolver);

// Starts looking `host` and `service` (a port number) up for a stream
// connection; `done` is called from the loop when the answer has come.
// kFailed, with why in `error`, when no lookup can be started.
Result resolver_start(Resolver *resolver, EventLoop *loop, const char *host, const char *service,
                      void (*done)(void *context, LookupResult *result), void *context, char *error,
                      std::size_t capacity);

// Gives the lookup under way up: `done` is not called.
void resolver_cancel(Resolver *resolver);
