// Texts that name a limit, made from the limit's constant when the program
// is compiled, so the constant is the one home of the number and a message
// can never disagree with it:
//
//   constexpr auto kTooLong = text_with_number<kFrameImageCapacity>("longer than ", " bytes");
//   kTooLong.text  ->  "longer than 1025 bytes"
//
// and texts made of others, so that a text two messages share has one home:
//
//   constexpr auto kSaid = text_joined("posbeam: ", kCannotWriteOutput, ": %s\n");
#pragma once

#include <cstddef>

template <std::size_t Capacity>
struct ConstText {
    char text[Capacity];
};

constexpr std::size_t decimal_digits(unsigned long long value) {
    std::size_t digits = 1;
    while (value >= 10) {
        value /= 10;
        ++digits;
    }
    return digits;
}

// `before`, the decimal digits of Value, `after`, and a terminating zero.
template <unsigned long long Value, std::size_t Before, std::size_t After>
constexpr ConstText<Before - 1 + decimal_digits(Value) + After> text_with_number(
    const char (&before)[Before], const char (&after)[After]) {
    ConstText<Before - 1 + decimal_digits(Value) + After> out{};
    std::size_t n = 0;
    for (std::size_t i = 0; i + 1 < Before; ++i) {
        out.text[n++] = before[i];
    }
    constexpr std::size_t kDigits = decimal_digits(Value);
    unsigned long long rest = Value;
    for (std::size_t i = 0; i < kDigits; ++i) {
        out.text[n + kDigits - 1 - i] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    }
    n += kDigits;
    for (std::size_t i = 0; i < After; ++i) {
        out.text[n++] = after[i];
    }
    return out;
}

// The texts one after the other, and a terminating zero.
template <std::size_t... Lengths>
constexpr ConstText<(Lengths + ...) - sizeof...(Lengths) + 1> text_joined(
    const char (&...parts)[Lengths]) {
    ConstText<(Lengths + ...) - sizeof...(Lengths) + 1> out{};
    std::size_t n = 0;
    auto append = [&](const char *part, std::size_t length) {
        for (std::size_t i = 0; i + 1 < length; ++i) {
            out.text[n++] = part[i];
        }
    };
    (append(parts, Lengths), ...);
    out.text[n] = '\0';
    return out;
}
