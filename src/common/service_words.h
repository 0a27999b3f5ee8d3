// A program started by one of the package's service units (--service
// FILE): which key of the unit's configuration file each word of its
// command line came from, so that a start that retrying cannot mend names
// the key to mend. The programs cannot see where a word came from; the
// unit says it: `--from KEY` before the words that KEY gave, up to the
// next `--from` (the words before the first are the unit's own), and
// posbeam's `--argument-keys KEY,KEY,...` the keys of its arguments in
// order (an empty one for an argument of the unit's own).
//
//   posbeam --service=/etc/posbeam/club.conf --from=DEVICE --device=tcp:localhost:8001
//           --from=OPTIONS --max-rat 6/60 --argument-keys=INPUT,,RATE,PAUSE ...
//   a refusal of --max-rat names OPTIONS in /etc/posbeam/club.conf
#pragma once

#include <cstddef>

// The longest key kept.
constexpr std::size_t kServiceKeyCapacity = 32;

struct ServiceWords {
    const char *file;  // --service's FILE, or nullptr: no service
    int argc;
    char **argv;
};

// The words of `argv`, for a run whose --service FILE is `file`.
ServiceWords service_words(const char *file, int argc, char **argv);

// The key the word at `index` of argv came from: kOk-like true with the
// key in `key`, false when it is one of the unit's own (or there is no
// service).
bool service_key_of_word(const ServiceWords &words, int index, char (&key)[kServiceKeyCapacity]);

// The key of the option `name` ("--device") as the run took it: of its
// last word among the options (before `first_argument`), where a later
// word wins. False when the option was not given, or is the unit's own.
bool service_key_of_option(const ServiceWords &words, const char *name, int first_argument,
                           char (&key)[kServiceKeyCapacity]);

// The key of argument `number` (1 for the first) from --argument-keys:
// false when none is given for it (the unit's own).
bool service_key_of_argument(const ServiceWords &words, const char *argument_keys, int number,
                             char (&key)[kServiceKeyCapacity]);
