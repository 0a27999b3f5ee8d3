// The event loop's rounds on a fake clock: which callbacks a round calls
// when the callbacks before them remove, add or replace watches and timers,
// the names of what has gone, and the loop refusing to be entered from its
// own callbacks.
#include "common/event_loop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "fake_clock.h"

namespace {

using test_support::fake_clock;
using test_support::FakeTime;

// A pipe with a byte in it: always readable.
struct ReadablePipe {
    int fds[2] = {-1, -1};
    ReadablePipe() {
        if (pipe(fds) == 0) {
            static_cast<void>(write(fds[1], "x", 1));
        }
    }
    ~ReadablePipe() {
        close(fds[0]);
        close(fds[1]);
    }
};

// Named callbacks on one loop, each recording its name when called and
// then doing what the case gives it to do.
struct Script {
    FakeTime time{1000, 1000};
    EventLoop loop{};
    std::vector<std::string> called;
    struct Entry {
        Script *script;
        std::string name;
        LoopId id;
        std::function<void()> then;
    };
    std::vector<Entry> entries;  // reserved up front: callbacks keep pointers into it
    ReadablePipe pipes[3];

    Script() {
        entries.reserve(16);
        loop_init(&loop, fake_clock(&time));
    }

    Entry &entry(const std::string &name) {
        for (Entry &e : entries) {
            if (e.name == name) {
                return e;
            }
        }
        entries.push_back(Entry{this, name, kNoLoopId, {}});
        return entries.back();
    }

    static void fired(Entry *e) {
        e->script->called.push_back(e->name);
        if (e->then) {
            e->then();
        }
    }

    // A timer `name` due `after_ms` from now.
    LoopId &timer(const std::string &name, long long after_ms) {
        Entry &e = entry(name);
        e.id = loop_add_timer(
            &loop, time.monotonic_ms + after_ms,
            [](EventLoop *, void *c) { fired(static_cast<Entry *>(c)); }, &e);
        return e.id;
    }

    // A watch `name` on pipe `pipe`, which is readable.
    LoopId &watch(const std::string &name, int pipe) {
        Entry &e = entry(name);
        e.id = loop_watch(
            &loop, pipes[pipe].fds[0], kLoopReadable,
            [](EventLoop *, void *c, unsigned) { fired(static_cast<Entry *>(c)); }, &e);
        return e.id;
    }

    void then(const std::string &name, std::function<void()> action) {
        entry(name).then = std::move(action);
    }

    void end_after(const std::string &name) {
        then(name, [this] { loop_end(&loop); });
    }
};

// Each case sets up a loop, and the first round that calls anything ends
// with the callback that calls loop_end: what it called is compared.
TEST(EventLoopRounds, WhatACallbackRemovesOrAddsWaitsForItsRound) {
    const struct {
        const char *what;
        std::function<void(Script &)> setup;
        std::vector<std::string> called;
    } cases[] = {
        {"a timer cancelled by a callback of the same round does not fire",
         [](Script &s) {
             s.timer("a", 10);
             s.timer("b", 10);
             s.timer("end", 10);
             s.then("a", [&s] { loop_cancel_timer(&s.loop, &s.entry("b").id); });
             s.end_after("end");
         },
         {"a", "end"}},
        {"a timer added for now into the slot of one that fired this round waits",
         [](Script &s) {
             s.timer("a", 10);
             s.timer("end", 10);
             s.then("a", [&s] {
                 s.timer("new", 0);
                 EXPECT_EQ(s.entry("new").id.slot, 0) << "the new timer takes a's slot";
             });
             s.end_after("end");
         },
         {"a", "end"}},
        {"a timer added for now into a free slot waits for the next round",
         [](Script &s) {
             s.timer("a", 10);
             s.timer("gone", 10);
             s.timer("end", 10);
             loop_cancel_timer(&s.loop, &s.entry("gone").id);
             s.then("a", [&s] { s.timer("new", 0); });
             s.end_after("end");
         },
         {"a", "end"}},
        {"a watch removed by a callback of the same round is not called",
         [](Script &s) {
             s.watch("a", 0);
             s.watch("b", 1);
             s.timer("end", 0);
             s.then("a", [&s] { loop_unwatch(&s.loop, &s.entry("b").id); });
             s.end_after("end");
         },
         {"a", "end"}},
        {"a watch removed and its slot taken again within a round is not called",
         [](Script &s) {
             s.watch("a", 0);
             s.watch("b", 1);
             s.timer("end", 0);
             s.then("a", [&s] {
                 loop_unwatch(&s.loop, &s.entry("b").id);
                 s.watch("new", 2);
                 EXPECT_EQ(s.entry("new").id.slot, 1) << "the new watch takes b's slot";
             });
             s.end_after("new");
             s.end_after("end");
         },
         {"a", "end"}},
        {"loop_end calls nothing more in its round",
         [](Script &s) {
             s.watch("a", 0);
             s.watch("b", 1);
             s.timer("t", 0);
             s.end_after("a");
         },
         {"a"}},
        {"the serial number's wrap past the last skips 0, which names a free slot",
         [](Script &s) {
             s.loop.next_serial = UINT_MAX;
             s.timer("last", 10);
             s.timer("wrapped", 10);
             EXPECT_NE(s.entry("wrapped").id.serial, 0u);
             EXPECT_TRUE(loop_timer_pending(&s.loop, s.entry("wrapped").id));
             s.end_after("wrapped");
         },
         {"last", "wrapped"}},
    };
    for (const auto &c : cases) {
        Script s;
        c.setup(s);
        EXPECT_EQ(loop_run(&s.loop, s.time.monotonic_ms + 1000), LoopExit::kEnded) << c.what;
        EXPECT_EQ(s.called, c.called) << c.what;
    }
}

// A name whose timer has fired or been cancelled names nothing, even once
// its slot holds another timer.
TEST(EventLoopRounds, TheNameOfAGoneTimerNamesNothing) {
    Script s;
    const LoopId fired = s.timer("fired", 10);
    s.end_after("fired");
    EXPECT_EQ(loop_run(&s.loop, s.time.monotonic_ms + 1000), LoopExit::kEnded);
    EXPECT_FALSE(loop_timer_pending(&s.loop, fired));
    LoopId later = s.timer("later", 10);
    EXPECT_EQ(later.slot, fired.slot);
    EXPECT_FALSE(loop_timer_pending(&s.loop, fired)) << "the slot's new timer is not the old";
    LoopId old = fired;
    loop_cancel_timer(&s.loop, &old);
    EXPECT_TRUE(loop_timer_pending(&s.loop, later)) << "cancelling the old name left it alone";
    loop_cancel_timer(&s.loop, &later);
    EXPECT_FALSE(loop_timer_pending(&s.loop, s.entry("later").id));
}

// The loop is not entered from its own callbacks: the inner call is
// refused (a checked build aborts there), and the outer run goes on.
void enter_from_a_callback(Script &s, LoopExit *inner) {
    s.timer("enters", 10);
    s.then("enters", [&s, inner] {
        *inner = loop_run(&s.loop, s.time.monotonic_ms + 100);
        loop_end(&s.loop);
    });
    ASSERT_EQ(loop_run(&s.loop, s.time.monotonic_ms + 1000), LoopExit::kEnded);
}

#if defined(POSBEAM_CHECKED)
constexpr bool kChecked = true;
#else
constexpr bool kChecked = false;
#endif

TEST(EventLoopContract, ALoopEnteredFromItsOwnCallbackIsRefused) {
    if (kChecked) {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        EXPECT_DEATH(
            {
                Script s;
                LoopExit inner = LoopExit::kEnded;
                enter_from_a_callback(s, &inner);
            },
            "loop_run: entered again from one of its own callbacks");
        return;
    }
    Script s;
    LoopExit inner = LoopExit::kEnded;
    enter_from_a_callback(s, &inner);
    EXPECT_EQ(inner, LoopExit::kFailed);
    EXPECT_STREQ(s.loop.error, "loop_run: entered again from one of its own callbacks");
    EXPECT_EQ(s.called, std::vector<std::string>{"enters"});
    // Entered again from ordinary code, once the first run has returned.
    s.timer("after", 10);
    s.end_after("after");
    EXPECT_EQ(loop_run(&s.loop, s.time.monotonic_ms + 1000), LoopExit::kEnded);
}

}  // namespace
