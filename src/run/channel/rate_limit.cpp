// The window arithmetic of --max-rate.
#include "run/channel/rate_limit.h"

#include <cstdio>
#include <cstring>

#include "common/const_text.h"
#include "common/number.h"

namespace {

constexpr auto kFramesRange = text_with_number<kRateFramesMax>("N/SECONDS, N 1 to ", "");
constexpr auto kSecondsRange = text_with_number<kRateSecondsMax>(", SECONDS 1 to ", "");
constexpr auto kWindowsAtMost =
    text_with_number<kRateWindowsMax>(", at most ", " separated by a comma");

// Reads one "N/SECONDS" of `text` up to `end`.
Result parse_window(const char *text, const char *end, RateWindow *window) {
    const char *slash = static_cast<const char *>(std::memchr(text, '/', end - text));
    constexpr std::size_t kNumberCapacity = 16;
    if (slash == nullptr || slash - text >= static_cast<long>(kNumberCapacity) ||
        end - slash - 1 >= static_cast<long>(kNumberCapacity)) {
        return Result::kFailed;
    }
    char frames[kNumberCapacity];
    char seconds[kNumberCapacity];
    std::snprintf(frames, sizeof frames, "%.*s", static_cast<int>(slash - text), text);
    std::snprintf(seconds, sizeof seconds, "%.*s", static_cast<int>(end - slash - 1), slash + 1);
    long n = 0;
    long w = 0;
    if (parse_whole_number(frames, 1, kRateFramesMax, &n) != Result::kOk ||
        parse_whole_number(seconds, 1, kRateSecondsMax, &w) != Result::kOk) {
        return Result::kFailed;
    }
    *window = RateWindow{static_cast<int>(n), static_cast<int>(w)};
    return Result::kOk;
}

}  // namespace

Result parse_rate_limit(const char *text, RateLimit *limit, char (&reason)[kRateReasonCapacity]) {
    RateLimit read{};
    const char *at = text;
    for (;;) {
        const char *comma = std::strchr(at, ',');
        const char *end = comma != nullptr ? comma : at + std::strlen(at);
        if (read.count == kRateWindowsMax ||
            parse_window(at, end, &read.windows[read.count]) != Result::kOk) {
            std::snprintf(reason, sizeof reason, "%s%s%s", kFramesRange.text, kSecondsRange.text,
                          kWindowsAtMost.text);
            return Result::kFailed;
        }
        ++read.count;
        if (comma == nullptr) {
            break;
        }
        at = comma + 1;
    }
    *limit = read;
    return Result::kOk;
}

long long rate_limit_wait_ms(const RateLimit &limit, const SendHistory &history, long long now_ms,
                             int *window) {
    long long wait = 0;
    *window = -1;
    for (int i = 0; i < limit.count; ++i) {
        const RateWindow &w = limit.windows[i];
        if (history.count < w.frames) {
            continue;
        }
        // The N-th latest send: N places back from the next slot.
        const int slot = (history.next - w.frames + kRateFramesMax) % kRateFramesMax;
        const long long fits_at = history.at_ms[slot] + static_cast<long long>(w.seconds) * 1000;
        if (fits_at - now_ms > wait) {
            wait = fits_at - now_ms;
            *window = i;
        }
    }
    return wait;
}

void send_history_add(SendHistory *history, long long at_ms) {
    history->at_ms[history->next] = at_ms;
    history->next = (history->next + 1) % kRateFramesMax;
    if (history->count < kRateFramesMax) {
        ++history->count;
    }
}
