// The translation of one piece, stage after stage: the split
// (tnc2_split), a relayed report unwrapped (here: it is only the split
// again), the header that is sent (header_check), the information
// classified (classify).
#include "translate/translate.h"

#include <cstring>

#include "translate/refusal.h"
#include "translate/report_type.h"

namespace {

bool is_line_end(char c) {
    return c == '\r' || c == '\n';
}

// The information's first character after the header that a line's first
// '>' and the first ':' after it end, or '\0' when there is none. For a
// line that splits, this is the first character of its information; a
// line that does not split gives no element whatever this says.
char quick_information_char(const char *line, std::size_t length) {
    const char *const end = line + length;
    const std::size_t source_span = length < kSourceCharsMax + 1 ? length : kSourceCharsMax + 1;
    const char *gt = static_cast<const char *>(std::memchr(line, '>', source_span));
    if (gt == nullptr) {
        return '\0';
    }
    const char *colon =
        static_cast<const char *>(std::memchr(gt + 1, ':', static_cast<std::size_t>(end - gt - 1)));
    if (colon == nullptr) {
        return '\0';
    }
    for (const char *c = colon + 1; c < end; ++c) {
        if (!is_line_end(*c)) {
            return *c;
        }
    }
    return '\0';
}

}  // namespace

Result unwrap_relayed_report(ReportFields *fields, Refusal *why) {
    // Each carried line is shorter than the one carrying it, so this loop
    // ends: one pass per relay wrapped around the report.
    while (fields->information[0] == kTypeRelayed) {
        // The text after "}" is a line of its own, copied out before its
        // split replaces the fields.
        char carried[sizeof fields->information];
        const std::size_t length = std::strlen(fields->information + 1);
        std::memcpy(carried, fields->information + 1, length);
        if (split_tnc2_line(carried, length, fields, nullptr) != Result::kOk) {
            return refuse(why, Reason::kNoHeader);
        }
    }
    return Result::kOk;
}

Result classify_report(ReportFields *fields, PositionElement *element, Refusal *why) {
    if (unwrap_relayed_report(fields, why) != Result::kOk) {
        return Result::kFailed;
    }
    return classify_information(fields->information, element, why);
}

Result translate_line(const char *line, std::size_t length, bool continues_line,
                      const HeaderOverride &header, ReportFields *fields, PositionElement *element,
                      Refusal *why) {
    if (continues_line) {
        return refuse(why, Reason::kContinuation);
    }
    // Most lines of a beacon list or a log give no element, and their
    // information's first character says so: when no reason is asked
    // for, such a line costs a look for its header's end and no copy.
    if (why == nullptr && !may_give_an_element(quick_information_char(line, length))) {
        return Result::kFailed;
    }
    if (split_tnc2_line(line, length, fields, why) != Result::kOk) {
        return Result::kFailed;
    }
    const bool relayed = fields->information[0] == kTypeRelayed;
    Result result = unwrap_relayed_report(fields, why);
    if (result == Result::kOk) {
        result = check_header(fields, header, why);
    }
    if (result == Result::kOk) {
        result = fields->information_too_long
                     ? refuse_byte(why, Reason::kInformationTooLong,
                                   quick_information_char(line, length))
                     : classify_information(fields->information, element, why);
    }
    if (result != Result::kOk && why != nullptr) {
        why->relayed = relayed;
    }
    return result;
}
