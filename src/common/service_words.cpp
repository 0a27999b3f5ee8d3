// Which key of a service's configuration each word came from.
#include "common/service_words.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr char kFrom[] = "--from";

// The key a `--from` at `index` names (as --from=KEY or --from KEY), or
// nullptr when the word is no --from. `*skip` is 1 when the key is the
// next word.
const char *from_key(const ServiceWords &w, int index, int *skip) {
    const char *word = w.argv[index];
    const std::size_t n = sizeof kFrom - 1;
    *skip = 0;
    if (std::strncmp(word, kFrom, n) != 0) {
        return nullptr;
    }
    if (word[n] == '=') {
        return word + n + 1;
    }
    if (word[n] == '\0' && index + 1 < w.argc) {
        *skip = 1;
        return w.argv[index + 1];
    }
    return nullptr;
}

bool copy_key(const char *from, std::size_t length, char (&key)[kServiceKeyCapacity]) {
    if (length == 0) {
        return false;
    }
    const int shown =
        static_cast<int>(length < kServiceKeyCapacity - 1 ? length : kServiceKeyCapacity - 1);
    std::snprintf(key, sizeof key, "%.*s", shown, from);
    return true;
}

}  // namespace

ServiceWords service_words(const char *file, int argc, char **argv) {
    return ServiceWords{file, argc, argv};
}

bool service_key_of_word(const ServiceWords &w, int index, char (&key)[kServiceKeyCapacity]) {
    if (w.file == nullptr) {
        return false;
    }
    const char *in_force = nullptr;
    for (int i = 1; i < index && i < w.argc; ++i) {
        int skip = 0;
        if (const char *k = from_key(w, i, &skip); k != nullptr) {
            in_force = k;
            i += skip;
        }
    }
    return in_force != nullptr && copy_key(in_force, std::strlen(in_force), key);
}

bool service_key_of_option(const ServiceWords &w, const char *name, int first_argument,
                           char (&key)[kServiceKeyCapacity]) {
    const std::size_t n = std::strlen(name);
    int last = -1;
    for (int i = 1; i < first_argument && i < w.argc; ++i) {
        const char *word = w.argv[i];
        if (std::strncmp(word, name, n) == 0 && (word[n] == '\0' || word[n] == '=')) {
            last = i;
        }
    }
    return last > 0 && service_key_of_word(w, last, key);
}

bool service_key_of_argument(const ServiceWords &w, const char *argument_keys, int number,
                             char (&key)[kServiceKeyCapacity]) {
    if (w.file == nullptr || argument_keys == nullptr) {
        return false;
    }
    const char *at = argument_keys;
    for (int i = 1; i < number; ++i) {
        at = std::strchr(at, ',');
        if (at == nullptr) {
            return false;
        }
        ++at;
    }
    const char *end = std::strchr(at, ',');
    return copy_key(at, end != nullptr ? static_cast<std::size_t>(end - at) : std::strlen(at), key);
}
