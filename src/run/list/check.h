// --check: one pass over the input, no port, no pause; each piece's verdict
// in the form compilers use (FILE:LINE: ...), then a count.
#pragma once

#include "run/list/list.h"

// What a check says: every line's verdict and the count (--check), or,
// before a run (--check-first), the malformed lines and the count only
// when the list is unfit, nothing when it is fit.
enum class CheckSays { kEveryLine, kUnfitOnly };

// kDone (kGoOn before a run) when no line is malformed and one gives a
// frame; kCheckFailed
// when a line is malformed or none gives a frame; kFailed after a read or
// console failure; kStopped after a stop.
RunStatus check_input(ListSender *list, CheckSays says);
