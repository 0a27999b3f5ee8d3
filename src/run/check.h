// --check: one pass over the input, no port, no pause; each piece's verdict
// in the form compilers use (FILE:LINE: ...), then a count.
#pragma once

#include "run/run.h"

// kDone when no line is malformed and one gives a frame; kCheckFailed
// when a line is malformed or none gives a frame; kFailed after a read or
// console failure; kStopped after a stop.
RunStatus check_input(Run *run);
