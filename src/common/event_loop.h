// The one event loop of each program: handles (descriptors, sockets) with
// the events each waits for and a callback, timers, and a hook that runs
// before every wait (standard output written, so that what was said is seen
// before the program sleeps). The wait is bounded by the nearest timer.
//
// A stop signal is an event every wait sees at once: the signal handler
// writes a byte to a pipe (process_stop_handle) that the loop watches
// beside everything else, so a stop ends any wait without a slice.
//
//   loop_watch(handle, kLoopReadable, on_ready, context)   a descriptor
//   loop_add_timer(due_ms, on_due, context)                 a deadline
//   loop_run(loop, deadline_ms)                             wait and dispatch
//
// Nothing here allocates: the watches and timers are fixed tables. The
// waiting itself (poll, WSAPoll) is one file per system behind
// loop_poll.h.
//
// The contract
//
// - One round of loop_run: the stop and the deadline are looked at; the
//   before-wait hook runs when the wait may sleep; the wait; then the
//   callbacks of the watches that are ready, in slot order; then the
//   timers that are due, in slot order. Rounds follow one another until
//   one of the LoopExit reasons.
// - loop_run is entered from ordinary code only: never from a callback
//   (a watch's, a timer's, the before-wait hook) of a loop_run under way
//   on the same loop, nor from anything such a callback calls. The loop is
//   not reentrant (libuv's uv_run is not either): a callback that needs to
//   wait sets its state and returns, or calls loop_end so that the code
//   that entered the loop goes on. A call that breaks this is refused:
//   it returns LoopExit::kFailed at once, with loop->error saying so, and
//   a checked build (the sanitizer build) aborts there, so that a test
//   finds it.
// - A callback may watch, change and unwatch any watch, its own included;
//   add and cancel any timer (its own has gone before it is called); and
//   call loop_end. It must not block: what it reads or writes is what is
//   ready now, in a bounded amount.
// - What a callback removes is not called later in the same round, even
//   when its slot is taken again meanwhile; what it adds is called at the
//   earliest in the next round, a timer due now included.
// - loop_end ends the run after the callback that calls it returns: no
//   other callback of that round is called.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/clock.h"
#include "result.h"

// A descriptor or a socket, as the system gives it.
using LoopHandle = std::intptr_t;
constexpr LoopHandle kNoHandle = -1;

// What a watch waits for, and what its callback is told: the handle is
// readable (or closed by its peer, or failed: a read says which), or
// writable.
constexpr unsigned kLoopReadable = 1u;
constexpr unsigned kLoopWritable = 2u;

// The most handles one program watches at once, and its timers: the
// monitor has the most, a watch and a timer for each of its 16 senders and
// its map's 72 clients (and 8 answered 503), its listeners, a connect and
// a lookup (monitor.h counts them and checks that they fit).
constexpr std::size_t kLoopWatchesMax = 192;
constexpr std::size_t kLoopTimersMax = 128;
constexpr std::size_t kLoopErrorCapacity = 128;

// No deadline: loop_run waits until a callback ends it or a stop.
constexpr long long kNoDeadline = -1;

struct EventLoop;
using LoopWatchCallback = void (*)(EventLoop *loop, void *context, unsigned ready);
using LoopTimerCallback = void (*)(EventLoop *loop, void *context);

// Names a watch or a timer; a name whose watch or timer has gone (removed,
// fired) names nothing, even when its slot has been taken again since.
struct LoopId {
    int slot;  // -1: none
    unsigned serial;
};
constexpr LoopId kNoLoopId = {-1, 0};

struct LoopWatch {
    LoopHandle handle;
    unsigned wanted;
    LoopWatchCallback on_ready;
    void *context;
    unsigned serial;  // 0: the slot is free
};

struct LoopTimer {
    long long due_ms;  // on the loop's monotonic clock
    LoopTimerCallback on_due;
    void *context;
    unsigned serial;  // 0: the slot is free
};

struct EventLoop {
    Clock clock;
    void (*before_wait)(void *context);  // nullptr: nothing to do
    void *before_wait_context;
    bool ended;                      // loop_end was called in this run
    bool running;                    // a loop_run is under way (see the contract)
    unsigned next_serial;            // never 0
    char error[kLoopErrorCapacity];  // after LoopExit::kFailed: "poll: REASON"
    LoopWatch watches[kLoopWatchesMax];
    LoopTimer timers[kLoopTimersMax];
};

// Readies an empty loop on `clock`.
void loop_init(EventLoop *loop, const Clock &clock);

// Calls `hook(context)` before every wait that may sleep; a hook that calls
// loop_end (its output has failed) ends the run before the wait.
void loop_before_wait(EventLoop *loop, void (*hook)(void *context), void *context);

// Watches `handle` for `wanted` (kLoopReadable, kLoopWritable or both; 0
// keeps the watch but waits for nothing). kNoLoopId when the table is full.
LoopId loop_watch(EventLoop *loop, LoopHandle handle, unsigned wanted, LoopWatchCallback on_ready,
                  void *context);
void loop_change_watch(EventLoop *loop, LoopId id, unsigned wanted);
// Forgets the watch; a callback may forget any watch, its own included.
void loop_unwatch(EventLoop *loop, LoopId *id);

// A timer at `due_ms` on the loop's monotonic clock, called once.
LoopId loop_add_timer(EventLoop *loop, long long due_ms, LoopTimerCallback on_due, void *context);
void loop_cancel_timer(EventLoop *loop, LoopId *id);
bool loop_timer_pending(const EventLoop *loop, LoopId id);

// Ends the loop_run under way once the callback that calls it returns.
void loop_end(EventLoop *loop);

// The loop's clocks (the tests give a fake one).
long long loop_now_ms(const EventLoop *loop);
long long loop_utc_ms(const EventLoop *loop);

enum class LoopExit {
    kEnded,     // a callback called loop_end
    kStopped,   // a stop signal came (process_stop_signal)
    kDeadline,  // `deadline_ms` passed
    kFailed,    // the wait itself failed: loop->error says why
};

// Waits and dispatches until one of the LoopExit reasons; `deadline_ms` on
// the monotonic clock, or kNoDeadline. After a stop signal every call
// returns kStopped at once.
LoopExit loop_run(EventLoop *loop, long long deadline_ms);

// Waits `ms` on the loop, the watches and timers served meanwhile: kOk
// when the time has passed, kFailed after a stop (or a failed wait).
Result loop_pause(EventLoop *loop, long long ms);
