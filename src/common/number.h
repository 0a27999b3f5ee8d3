// Whole decimal numbers, as the options and addresses of both programs take
// them: digits only, the whole text, within a range. (posbeam's four
// arguments are read the lenient way their command line has always used:
// run/arguments.h.)
#pragma once

#include "result.h"

// kOk with *value when `text` is one or more decimal digits, nothing else
// (no sign, blank or trailing character), and its value lies in [min, max];
// kFailed otherwise, *value untouched. `max` may be as large as a long
// holds; no value past it is ever formed.
Result parse_whole_number(const char *text, long min, long max, long *value);
