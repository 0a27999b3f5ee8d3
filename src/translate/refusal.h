// Within translation: how a stage refuses a piece.
#pragma once

#include "translate/translate.h"

// Sets `why` (unless it is nullptr) to `reason` with the byte and number it
// names, and gives kFailed.
inline Result refuse(Refusal *why, Reason reason, unsigned char byte = 0, int number = 0) {
    if (why != nullptr) {
        *why = Refusal{};
        why->reason = reason;
        why->byte = byte;
        why->number = number;
    }
    return Result::kFailed;
}

inline Result refuse_byte(Refusal *why, Reason reason, char byte) {
    return refuse(why, reason, static_cast<unsigned char>(byte));
}
