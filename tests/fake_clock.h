// A clock of the test's own for an event loop: both its clocks move only
// when the loop waits, by the time it would have waited, so that a test
// sees every deadline at once; a test sets the wall clock (utc_ms) alone
// to step it as an NTP correction does.
#pragma once

#include "common/clock.h"

namespace test_support {

struct FakeTime {
    long long monotonic_ms;
    long long utc_ms;
};

inline Clock fake_clock(FakeTime *t) {
    return Clock{[](void *c) { return static_cast<FakeTime *>(c)->monotonic_ms; },
                 [](void *c) { return static_cast<FakeTime *>(c)->utc_ms; },
                 [](void *c, long long ms) {
                     static_cast<FakeTime *>(c)->monotonic_ms += ms;
                     static_cast<FakeTime *>(c)->utc_ms += ms;
                 },
                 t};
}

}  // namespace test_support
