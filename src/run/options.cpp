// Option parsing: strict, whole-text values, one table of options.
#include "run/options.h"

#include <cstdio>
#include <cstring>

namespace {

enum class Kind { kFlag, kNumber, kText };

enum Id {
    kOptKissPort,
    kOptTxDelay,
    kOptPersist,
    kOptSlotTime,
    kOptTxTail,
    kOptFullDuplex,
    kOptHalfDuplex,
    kOptInit,
    kOptSettle,
    kOptExitKiss,
    kOptRtsCts,
    kOptReconnect,
    kOptRepeat,
    kOptHelp,
    kOptVersion,
};

struct OptionSpec {
    const char *name;
    Id id;
    Kind kind;
    int max;               // numbers: the largest value
    int step;              // numbers: the value must be a multiple of this
    const char *accepted;  // what a value must be, for the error message
};

constexpr OptionSpec kOptions[] = {
    {"--kiss-port", kOptKissPort, Kind::kNumber, kKissPortMax, 1, "0 to 15"},
    {"--txdelay", kOptTxDelay, Kind::kNumber, kKissTimeMsMax, 10, "0 to 2550 ms in steps of 10"},
    {"--persist", kOptPersist, Kind::kNumber, kKissPersistMax, 1, "0 to 255"},
    {"--slottime", kOptSlotTime, Kind::kNumber, kKissTimeMsMax, 10, "0 to 2550 ms in steps of 10"},
    {"--txtail", kOptTxTail, Kind::kNumber, kKissTimeMsMax, 10, "0 to 2550 ms in steps of 10"},
    {"--full-duplex", kOptFullDuplex, Kind::kFlag, 0, 0, nullptr},
    {"--half-duplex", kOptHalfDuplex, Kind::kFlag, 0, 0, nullptr},
    {"--init", kOptInit, Kind::kText, 0, 0, nullptr},
    {"--settle", kOptSettle, Kind::kNumber, kSettleMsMax, 1, "0 to 10000 ms"},
    {"--exit-kiss", kOptExitKiss, Kind::kFlag, 0, 0, nullptr},
    {"--rtscts", kOptRtsCts, Kind::kFlag, 0, 0, nullptr},
    {"--reconnect", kOptReconnect, Kind::kFlag, 0, 0, nullptr},
    {"--repeat", kOptRepeat, Kind::kFlag, 0, 0, nullptr},
    {"--help", kOptHelp, Kind::kFlag, 0, 0, nullptr},
    {"--version", kOptVersion, Kind::kFlag, 0, 0, nullptr},
};

// Decimal digits only, the whole text, at most `max`; no sign, no blank.
bool parse_strict(const char *text, int max, int *value) {
    if (*text == '\0') {
        return false;
    }
    long number = 0;
    for (const char *c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') {
            return false;
        }
        number = number * 10 + (*c - '0');
        if (number > max) {
            return false;
        }
    }
    *value = static_cast<int>(number);
    return true;
}

Result refuse(OptionError *error, const char *word, std::size_t name_length, const char *reason) {
    const int shown = static_cast<int>(
        name_length < kOptionErrorCapacity - 1 ? name_length : kOptionErrorCapacity - 1);
    std::snprintf(error->name, sizeof error->name, "%.*s", shown, word);
    std::snprintf(error->reason, sizeof error->reason, "%s", reason);
    return Result::kFailed;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

Result apply(const OptionSpec &spec, const char *value, Options *options, const char *word,
             std::size_t name_length, OptionError *error) {
    int number = 0;
    if (spec.kind == Kind::kNumber) {
        if (!parse_strict(value, spec.max, &number) || number % spec.step != 0) {
            return refuse(error, word, name_length, spec.accepted);
        }
    }
    switch (spec.id) {
        case kOptKissPort:
            options->kiss_port = number;
            break;
        case kOptTxDelay:
            options->parameter[kTxDelay] = number / 10;
            break;
        case kOptPersist:
            options->parameter[kPersistence] = number;
            break;
        case kOptSlotTime:
            options->parameter[kSlotTime] = number / 10;
            break;
        case kOptTxTail:
            options->parameter[kTxTail] = number / 10;
            break;
        case kOptFullDuplex:
            options->parameter[kFullDuplex] = 1;
            break;
        case kOptHalfDuplex:
            options->parameter[kFullDuplex] = 0;
            break;
        case kOptInit: {
            const char *reason = nullptr;
            if (parse_init_text(value, options->init, sizeof options->init, &options->init_length,
                                &reason) != Result::kOk) {
                return refuse(error, word, name_length, reason);
            }
            break;
        }
        case kOptSettle:
            options->settle_ms = number;
            break;
        case kOptExitKiss:
            options->exit_kiss = true;
            break;
        case kOptRtsCts:
            options->rtscts = true;
            break;
        case kOptReconnect:
            options->reconnect = true;
            break;
        case kOptRepeat:
            options->repeat = true;
            break;
        case kOptHelp:
            options->help = true;
            break;
        case kOptVersion:
            options->version = true;
            break;
    }
    return Result::kOk;
}

}  // namespace

Result parse_init_text(const char *text, std::uint8_t *bytes, std::size_t capacity,
                       std::size_t *length, const char **reason) {
    std::size_t n = 0;
    for (const char *c = text; *c != '\0'; ++c) {
        int byte = static_cast<unsigned char>(*c);
        if (*c == '\\') {
            ++c;
            if (*c == 'r') {
                byte = '\r';
            } else if (*c == 'n') {
                byte = '\n';
            } else if (*c == '\\') {
                byte = '\\';
            } else if (*c == 'x' && hex_digit(c[1]) >= 0 && hex_digit(c[2]) >= 0) {
                byte = hex_digit(c[1]) * 16 + hex_digit(c[2]);
                c += 2;
            } else {
                *reason = "escapes are \\r, \\n, \\\\ and \\xHH";
                return Result::kFailed;
            }
        }
        if (n == capacity) {
            *reason = "at most 256 bytes";
            return Result::kFailed;
        }
        bytes[n++] = static_cast<std::uint8_t>(byte);
    }
    *length = n;
    return Result::kOk;
}

Result parse_options(int argc, char **argv, Options *options, int *first_argument,
                     OptionError *error) {
    options->kiss_port = 0;
    for (int &p : options->parameter) {
        p = kNotGiven;
    }
    options->init_length = 0;
    options->settle_ms = 0;
    options->exit_kiss = options->rtscts = options->reconnect = options->repeat = false;
    options->help = options->version = false;
    int i = 1;
    while (i < argc && std::strncmp(argv[i], "--", 2) == 0) {
        const char *word = argv[i++];
        if (word[2] == '\0') {
            break;  // "--": what follows are the arguments
        }
        const char *equals = std::strchr(word, '=');
        const std::size_t name_length =
            equals != nullptr ? static_cast<std::size_t>(equals - word) : std::strlen(word);
        const OptionSpec *spec = nullptr;
        for (const OptionSpec &s : kOptions) {
            if (std::strlen(s.name) == name_length &&
                std::strncmp(s.name, word, name_length) == 0) {
                spec = &s;
            }
        }
        if (spec == nullptr) {
            return refuse(error, word, name_length, "unknown option");
        }
        const char *value = nullptr;
        if (spec->kind == Kind::kFlag) {
            if (equals != nullptr) {
                return refuse(error, word, name_length, "takes no value");
            }
        } else if (equals != nullptr) {
            value = equals + 1;
        } else if (i < argc) {
            value = argv[i++];
        } else {
            return refuse(error, word, name_length, "a value is missing");
        }
        if (apply(*spec, value, options, word, name_length, error) != Result::kOk) {
            return Result::kFailed;
        }
    }
    *first_argument = i;
    return Result::kOk;
}
