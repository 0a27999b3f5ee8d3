// Record file names made from a pattern and the UTC date.
#include "common/dated_name.h"

#include <cstring>

#include "common/clock.h"

namespace {

// The pattern with each %Y, %m, %d and %% put in from `iso` (an ISO 8601
// time, "2026-12-22T08:15:03Z"), or checked only when `name` is null.
Result expand(const char *pattern, const char *iso, char *name, bool *dated) {
    std::size_t used = 0;
    *dated = false;
    for (const char *p = pattern; *p != '\0'; ++p) {
        const char *piece = p;
        std::size_t length = 1;
        if (*p == '%') {
            ++p;
            switch (*p) {
                case 'Y':
                    piece = iso;
                    length = 4;
                    break;
                case 'm':
                    piece = iso + 5;
                    length = 2;
                    break;
                case 'd':
                    piece = iso + 8;
                    length = 2;
                    break;
                case '%':
                    piece = p;
                    break;
                default:
                    return Result::kFailed;
            }
            *dated = *dated || *p != '%';
        }
        if (used + length >= kDatedNameCapacity) {
            return Result::kFailed;
        }
        if (name != nullptr) {
            std::memcpy(name + used, piece, length);
        }
        used += length;
    }
    if (name != nullptr) {
        name[used] = '\0';
    }
    return Result::kOk;
}

}  // namespace

Result dated_name_check(const char *pattern, bool *dated) {
    return expand(pattern, "0000-00-00T00:00:00Z", nullptr, dated);
}

Result dated_name_make(const char *pattern, long long utc_seconds,
                       char (&name)[kDatedNameCapacity]) {
    char iso[kIsoTimeLength + 1];
    format_utc(utc_seconds, iso);
    bool dated = false;
    return expand(pattern, iso, name, &dated);
}
