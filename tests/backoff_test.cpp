// The waits before a lost link is tried again (common/backoff.h): how they
// grow, and when they start again from the first.
#include "common/backoff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What happens to a link, in order, and the wait each failure gives.
enum class Step { kUp, kCarried, kFailed };

struct Event {
    Step step;
    // In milliseconds, read for kUp and kFailed only; waits_of passes no time on for kCarried, so
    // there it just shows the order.
    long long at_ms;
};

// Plays the events in order through one Backoff, so each wait depends on all that came before it.
// The result has one entry per kFailed, in seconds.
std::vector<int> waits_of(const std::vector<Event> &events) {
    // Value-initialised for each call, so no row of the table inherits another's count.
    Backoff b{};
    std::vector<int> waits;
    for (const Event &e : events) {
        switch (e.step) {
            case Step::kUp:
                backoff_up(&b, e.at_ms);
                break;
            case Step::kCarried:
                backoff_carried(&b);
                break;
            case Step::kFailed:
                waits.push_back(backoff_next_seconds(&b, e.at_ms));
                break;
        }
    }
    return waits;
}

// The hold limit is tested from both sides: up at 0 and failed at 29999 still grows the wait to 4,
// while up at 40000 and failed at 70000, exactly 30000 ms, gives 1 again.
TEST(Backoff, GrowsAndStartsAgainOnlyAfterALinkThatHeldOrCarried) {
    using S = Step;
    const struct {
        const char *what;
        std::vector<Event> events;
        // Needs one entry for each kFailed in events, since the vectors are compared whole, length
        // included.
        std::vector<int> waits;
    } cases[] = {
        {"never up: 1, 2, 4, 8, 16, then every 30 s",
         {{S::kFailed, 0},
          {S::kFailed, 0},
          {S::kFailed, 0},
          {S::kFailed, 0},
          {S::kFailed, 0},
          {S::kFailed, 0},
          {S::kFailed, 0}},
         {1, 2, 4, 8, 16, 30, 30}},
        {"up and lost at once each time: the tries count on",
         {{S::kUp, 0},
          {S::kFailed, 100},
          {S::kUp, 1200},
          {S::kFailed, 1300},
          {S::kUp, 3400},
          {S::kFailed, 3500}},
         {1, 2, 4}},
        {"a link that carried something: from 1 s again, each time",
         {{S::kUp, 0},
          {S::kCarried, 50},
          {S::kFailed, 100},
          {S::kUp, 1200},
          {S::kCarried, 1250},
          {S::kFailed, 1300}},
         {1, 1}},
        {"a link up 30 s: from 1 s again; 29.9 s is not enough",
         {{S::kFailed, 0},
          {S::kFailed, 0},
          {S::kUp, 0},
          {S::kFailed, 29999},
          {S::kUp, 40000},
          {S::kFailed, 70000}},
         {1, 2, 4, 1}},
        {"what a link carried before it failed counts once: the next failures grow",
         {{S::kUp, 0}, {S::kCarried, 10}, {S::kFailed, 20}, {S::kFailed, 30}, {S::kFailed, 40}},
         {1, 2, 4}},
    };
    for (const auto &c : cases) {
        // EXPECT_EQ lets the remaining rows run after a mismatch; what tells which row failed.
        EXPECT_EQ(waits_of(c.events), c.waits) << c.what;
    }
}

}  // namespace
