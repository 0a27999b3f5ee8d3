// --dedupe: the frames sent lately, each as the bytes that went out (the
// AX.25 source address and the element), so that the same frame from the
// same station within the window is passed over. Pure: the table is the
// caller's, and every function takes the time it is asked about.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/ax25.h"
#include "result.h"
#include "run/arguments.h"
#include "translate/translate.h"

constexpr int kDedupeSecondsMax = 600;
// The pause is at least a second, so a window of W seconds holds at most W
// frames sent before the one being judged: the table never needs more.
constexpr std::size_t kDedupeEntriesMax = kDedupeSecondsMax / kPauseMinSeconds;

// What makes two frames the same: the source address as sent (callsign
// and SSID; the extension bit, which says only whether a path follows, is
// left out) and the element.
struct FrameKey {
    std::uint8_t source[kAddressLength];
    std::uint8_t element[kPositionElementLength];
};

struct SentFrame {
    FrameKey key;
    long long at_ms;
};

// The latest frames sent, oldest overwritten first.
struct DedupeTable {
    SentFrame entries[kDedupeEntriesMax];
    std::size_t count;
    std::size_t next;
};

// The key of a frame image (the KISS command byte first, as ax25_encode
// makes it, its information an element). kFailed when the image is too
// short to hold two addresses and an element.
Result frame_key(const FrameImage &image, FrameKey *key);

// True when a frame with `key` went out less than `window_ms` before
// `now_ms`; `*sent_at_ms` is when the latest such frame went.
bool dedupe_find(const DedupeTable &table, const FrameKey &key, long long now_ms,
                 long long window_ms, long long *sent_at_ms);

// A frame with `key` went out at `at_ms`.
void dedupe_add(DedupeTable *table, const FrameKey &key, long long at_ms);
