// Name lookups on a thread of their own, reported to the event loop.
#include "link/resolver.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "common/loop_poll.h"
#include "common/thread.h"
#include "link/port_backend.h"

// Runs one name lookup at a time per resolver without blocking the loop. resolver_start fills a
// heap Lookup, watches one end of its wake pair and starts a detached thread; look_up stores the
// answer and wakes the loop, where on_answer passes it to `done`. Caller and thread each hold the
// Lookup, so a cancel can let go while the thread still runs.
struct Lookup {
    char host[kTcpHostCapacity];
    char service[kTcpServiceCapacity];
    LookupResult result;
    LoopHandle wake[2];
    // The caller and the thread; the last to let go frees the lookup.
    std::atomic<int> holders;
};

namespace {

void release(Lookup *lookup) {
    // fetch_sub returns the count from before: the first of two releases sees 2 and frees nothing,
    // the second sees 1.
    if (lookup->holders.fetch_sub(1) == 1) {
        socket_free_addresses(lookup->result.addresses);
        loop_wake_close(lookup->wake);
        delete lookup;
    }
}

void look_up(void *argument) {
    Lookup *lookup = static_cast<Lookup *>(argument);
    LookupResult &r = lookup->result;
    r.found = socket_lookup(lookup->host, lookup->service, &r.addresses, r.error, sizeof r.error,
                            &r.may_heal);
    // Wakes only once the result is complete, as on_answer reads it without a lock, and before the
    // release, which may close the pair.
    loop_wake(lookup->wake[1]);
    release(lookup);
}

void on_answer(EventLoop *loop, void *context, unsigned) {
    Resolver *resolver = static_cast<Resolver *>(context);
    Lookup *lookup = resolver->lookup;
    loop_unwatch(loop, &resolver->watch);
    // Cleared before `done` runs, so that a resolver_start from there does not release this lookup
    // again.
    resolver->lookup = nullptr;
    // Copied out because the release below may free the lookup.
    LookupResult result = lookup->result;
    lookup->result.addresses = nullptr;  // the callee's now
    release(lookup);
    resolver->done(resolver->context, &result);
}

}  // namespace

void resolver_init(Resolver *resolver) {
    *resolver = Resolver{nullptr, kNoLoopId, nullptr, nullptr, nullptr};
}

Result resolver_start(Resolver *resolver, EventLoop *loop, const char *host, const char *service,
                      void (*done)(void *context, LookupResult *result), void *context, char *error,
                      std::size_t capacity) {
    // Needs an initialised resolver; drops the earlier lookup even if this start then fails.
    resolver_cancel(resolver);
    if (std::strlen(host) >= kTcpHostCapacity || std::strlen(service) >= kTcpServiceCapacity) {
        std::snprintf(error, capacity, "getaddrinfo: name too long");
        return Result::kFailed;
    }
    Lookup *lookup = new Lookup{};
    std::memcpy(lookup->host, host, std::strlen(host) + 1);
    std::memcpy(lookup->service, service, std::strlen(service) + 1);
    // Counts the thread's hold before it starts, as it may finish at once.
    lookup->holders = 2;
    if (loop_wake_pair(lookup->wake) != Result::kOk) {
        std::snprintf(error, capacity, "pipe: no descriptor for a name lookup");
        delete lookup;
        return Result::kFailed;
    }
    resolver->watch = loop_watch(loop, lookup->wake[0], kLoopReadable, on_answer, resolver);
    if (resolver->watch.slot < 0) {
        std::snprintf(error, capacity, "getaddrinfo: too many waits at once");
        loop_wake_close(lookup->wake);
        delete lookup;
        return Result::kFailed;
    }
    resolver->lookup = lookup;
    resolver->loop = loop;
    resolver->done = done;
    resolver->context = context;
    if (thread_start_detached(look_up, lookup) != Result::kOk) {
        std::snprintf(error, capacity, "getaddrinfo: no thread for a name lookup");
        loop_unwatch(loop, &resolver->watch);
        resolver->lookup = nullptr;
        loop_wake_close(lookup->wake);
        // Deleted outright: with no thread to let go, one release would leave the count at 1.
        delete lookup;
        return Result::kFailed;
    }
    return Result::kOk;
}

void resolver_cancel(Resolver *resolver) {
    if (resolver->lookup == nullptr) {
        return;
    }
    loop_unwatch(resolver->loop, &resolver->watch);
    // Frees the lookup here only if the thread has already let go.
    release(resolver->lookup);
    resolver->lookup = nullptr;
}
