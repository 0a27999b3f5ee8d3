/*
 * Builds the number digit by digit and stores it only once every check has passed.
 */
#include "common/number.h"

Result parse_whole_number(const char *text, long min, long max, long *value) {
    if (*text == '\0') {
        return Result::kFailed;
    }
    long number = 0;
    for (const char *c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') {
            return Result::kFailed;
        }
        const int digit = *c - '0';
        if (number > (max - digit) / 10) {
            return Result::kFailed;
        }
        number = number * 10 + digit;
    }
    // Has to wait for the last digit: 12 is still 1 after its first.
    if (number < min) {
        return Result::kFailed;
    }
    *value = number;
    return Result::kOk;
}
