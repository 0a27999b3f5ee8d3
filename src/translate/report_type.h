// Within translation: the report-type characters that may give an element,
// the first character of a report's information. The quick look of the
// pipeline, the classifier and the reasons all go by these.
#pragma once

constexpr char kTypePosition = '!';                      // no timestamp, no messaging
constexpr char kTypePositionMessaging = '=';             // no timestamp, messaging
constexpr char kTypeTimestampedPosition = '/';           // timestamp, no messaging
constexpr char kTypeTimestampedPositionMessaging = '@';  // timestamp, messaging
constexpr char kTypeRelayed = '}';                       // a whole TNC2 line follows

// True when an information text that begins with `c` may be a report that
// gives an element: a position or a relayed report.
constexpr bool may_give_an_element(char c) {
    return c == kTypePosition || c == kTypePositionMessaging || c == kTypeTimestampedPosition ||
           c == kTypeTimestampedPositionMessaging || c == kTypeRelayed;
}
