// The table of frames sent lately, for --dedupe.
#include "run/channel/dedupe.h"

#include <cstring>

namespace {

// Entry 0 of the image is the KISS command byte, then the destination,
// then the source.
constexpr std::size_t kSourceAt = 1 + kAddressLength;
constexpr std::size_t kSsidByte = kAddressLength - 1;

}  // namespace

Result frame_key(const FrameImage &image, FrameKey *key) {
    if (image.length < kSourceAt + kAddressLength + 2 + kPositionElementLength) {
        return Result::kFailed;
    }
    std::memcpy(key->source, image.bytes + kSourceAt, kAddressLength);
    key->source[kSsidByte] = static_cast<std::uint8_t>(key->source[kSsidByte] & ~kSsidExtensionBit);
    std::memcpy(key->element, image.bytes + image.length - kPositionElementLength,
                kPositionElementLength);
    return Result::kOk;
}

bool dedupe_find(const DedupeTable &table, const FrameKey &key, long long now_ms,
                 long long window_ms, long long *sent_at_ms) {
    bool found = false;
    for (std::size_t i = 0; i < table.count; ++i) {
        const SentFrame &e = table.entries[i];
        if (now_ms - e.at_ms < window_ms && std::memcmp(&e.key, &key, sizeof key) == 0 &&
            (!found || e.at_ms > *sent_at_ms)) {
            *sent_at_ms = e.at_ms;
            found = true;
        }
    }
    return found;
}

void dedupe_add(DedupeTable *table, const FrameKey &key, long long at_ms) {
    table->entries[table->next] = SentFrame{key, at_ms};
    table->next = (table->next + 1) % kDedupeEntriesMax;
    if (table->count < kDedupeEntriesMax) {
        ++table->count;
    }
}
