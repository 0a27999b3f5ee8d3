// The channel's pure parts: the rate limit's windows, the table of frames
// sent lately, and a frame's time on the air, each on a table of cases.
#include "run/channel/channel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "run/channel/airtime.h"
#include "run/channel/dedupe.h"
#include "run/channel/rate_limit.h"

namespace {

// ------------------------------------------------------------ the windows

TEST(RateLimit, ReadsOneOrTwoWindowsAndRefusesTheRest) {
    const struct {
        const char *text;
        bool accepted;
        std::vector<RateWindow> windows;
    } cases[] = {
        {"6/60", true, {{6, 60}}},
        {"6/60,10/300", true, {{6, 60}, {10, 300}}},
        {"1/1", true, {{1, 1}}},
        {"1000/86400", true, {{1000, 86400}}},
        {"6/60,10/300,1/1", false, {}},
        {"0/60", false, {}},
        {"6/0", false, {}},
        {"1001/60", false, {}},
        {"6/86401", false, {}},
        {"6", false, {}},
        {"6/", false, {}},
        {"/60", false, {}},
        {"6/60,", false, {}},
        {",6/60", false, {}},
        {" 6/60", false, {}},
        {"6/60s", false, {}},
        {"6//60", false, {}},
        {"", false, {}},
    };
    for (const auto &c : cases) {
        RateLimit limit{};
        limit.count = 7;  // left as it was when refused
        char reason[kRateReasonCapacity];
        reason[0] = '\0';
        const Result r = parse_rate_limit(c.text, &limit, reason);
        ASSERT_EQ(r == Result::kOk, c.accepted) << c.text;
        if (!c.accepted) {
            EXPECT_EQ(limit.count, 7) << c.text;
            EXPECT_STREQ(reason,
                         "N/SECONDS, N 1 to 1000, SECONDS 1 to 86400, at most 2 separated by a "
                         "comma")
                << c.text;
            continue;
        }
        ASSERT_EQ(limit.count, static_cast<int>(c.windows.size())) << c.text;
        for (int i = 0; i < limit.count; ++i) {
            EXPECT_EQ(limit.windows[i].frames, c.windows[i].frames) << c.text;
            EXPECT_EQ(limit.windows[i].seconds, c.windows[i].seconds) << c.text;
        }
    }
}

// The wait for a frame at `now`, after frames sent at `sent` (ms).
TEST(RateLimit, AFrameFitsWhenFewerThanNWentInTheWindowBeforeIt) {
    const RateLimit six{{{6, 60}}, 1};
    const RateLimit two{{{6, 60}, {10, 300}}, 2};
    const struct {
        const RateLimit *limit;
        std::vector<long long> sent;
        long long now;
        long long wait;
        int window;
    } cases[] = {
        {&six, {}, 0, 0, -1},
        {&six, {0, 1000, 2000, 3000, 4000}, 5000, 0, -1},  // five in the window: room for one
        // Six in the window: the seventh fits when the first is 60 s old.
        {&six, {0, 1000, 2000, 3000, 4000, 5000}, 6000, 54000, 0},
        {&six, {0, 1000, 2000, 3000, 4000, 5000}, 59999, 1, 0},
        {&six, {0, 1000, 2000, 3000, 4000, 5000}, 60000, 0, -1},  // (now - 60 s, now]
        // The sixth latest counts, however many went before it.
        {&six, {0, 100, 200, 61000, 62000, 63000, 64000, 65000, 66000}, 67000, 54000, 0},
        // Two windows: the longer holds once the shorter lets go.
        {&two,
         {0, 10000, 20000, 30000, 40000, 50000, 120000, 130000, 140000, 150000},
         160000,
         140000,
         1},
        {&two, {0, 10000, 20000, 30000, 40000, 50000}, 55000, 5000, 0},
        {&two,
         {0, 10000, 20000, 30000, 40000, 50000, 120000, 130000, 140000, 150000},
         300000,
         0,
         -1},
    };
    for (const auto &c : cases) {
        SendHistory history{};
        for (const long long at : c.sent) {
            send_history_add(&history, at);
        }
        int window = 99;
        EXPECT_EQ(rate_limit_wait_ms(*c.limit, history, c.now, &window), c.wait)
            << c.now << " after " << c.sent.size();
        EXPECT_EQ(window, c.window) << c.now << " after " << c.sent.size();
    }
}

// The ring keeps the latest kRateFramesMax times: a window of that many
// frames still sees its N-th latest after the ring has wrapped.
TEST(RateLimit, TheRingKeepsTheLatestSends) {
    const RateLimit most{{{kRateFramesMax, 86400}}, 1};
    SendHistory history{};
    for (int i = 0; i < kRateFramesMax + 5; ++i) {
        send_history_add(&history, i * 1000LL);
    }
    int window = -1;
    // The N-th latest is the sixth sent (at 5 s): the next fits a day on.
    EXPECT_EQ(rate_limit_wait_ms(most, history, (kRateFramesMax + 5) * 1000LL, &window),
              5000 + 86400000LL - (kRateFramesMax + 5) * 1000LL);
    EXPECT_EQ(window, 0);
}

// ------------------------------------------------------ the frames sent

FrameKey key_of(const char *source, std::uint8_t ssid_byte, std::uint8_t first_element_byte) {
    FrameKey key{};
    std::memcpy(key.source, source, 6);
    key.source[6] = ssid_byte;
    key.element[0] = first_element_byte;
    return key;
}

TEST(Dedupe, TheSameSourceAndElementWithinTheWindowIsADuplicate) {
    const FrameKey sent = key_of("\x9c\x60\x86\x82\x98\x98", 0x60, 0x0c);
    const struct {
        FrameKey key;
        long long now;
        bool duplicate;
    } cases[] = {
        {sent, 1000, true},
        {sent, 29999, true},
        {sent, 30000, false},  // the window is 30 s: sent 30 s ago is not within it
        {key_of("\x9c\x60\x86\x82\x98\x98", 0x62, 0x0c), 1000, false},  // another SSID
        {key_of("\x9c\x60\x86\x82\x98\x98", 0x60, 0x0d), 1000, false},  // another element
        {key_of("\x9c\x60\x86\x82\x98\x9a", 0x60, 0x0c), 1000, false},  // another callsign
    };
    for (const auto &c : cases) {
        DedupeTable table{};
        dedupe_add(&table, sent, 0);
        long long at = -1;
        EXPECT_EQ(dedupe_find(table, c.key, c.now, 30000, &at), c.duplicate) << c.now;
        if (c.duplicate) {
            EXPECT_EQ(at, 0);
        }
    }
}

// A frame image's key: its source as sent, the extension bit (which only
// says whether a path follows) left out, and its element.
TEST(Dedupe, TheKeyIsTheSourceAndTheElementAsSent) {
    std::uint8_t element[kPositionElementLength];
    for (std::size_t i = 0; i < sizeof element; ++i) {
        element[i] = static_cast<std::uint8_t>(0xA0 + i);
    }
    FrameImage direct{};
    FrameImage via{};
    ASSERT_EQ(ax25_encode("N0OPR-7", "APZ001", "", element, sizeof element, &direct), Result::kOk);
    ASSERT_EQ(ax25_encode("N0OPR-7", "BEACON", "WIDE1-1", element, sizeof element, &via),
              Result::kOk);
    FrameKey a{};
    FrameKey b{};
    ASSERT_EQ(frame_key(direct, &a), Result::kOk);
    ASSERT_EQ(frame_key(via, &b), Result::kOk);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
    EXPECT_EQ(std::memcmp(a.source, "\x9c\x60\x9e\xa0\xa4\x40\x6e", kAddressLength), 0);
    EXPECT_EQ(std::memcmp(a.element, element, sizeof element), 0);
    FrameImage short_image{};
    short_image.length = 20;
    EXPECT_EQ(frame_key(short_image, &a), Result::kFailed);
}

// The latest of two sends names the age; the table's oldest entry gives
// way when it is full.
TEST(Dedupe, TheLatestSendCountsAndTheOldestGivesWay) {
    DedupeTable table{};
    const FrameKey a = key_of("AAAAAA", 0x60, 1);
    dedupe_add(&table, a, 0);
    dedupe_add(&table, a, 10000);
    long long at = -1;
    EXPECT_TRUE(dedupe_find(table, a, 15000, 30000, &at));
    EXPECT_EQ(at, 10000);
    for (std::size_t i = 0; i < kDedupeEntriesMax; ++i) {
        dedupe_add(&table, key_of("BBBBBB", 0x60, static_cast<std::uint8_t>(i)), 20000);
    }
    EXPECT_FALSE(dedupe_find(table, a, 20000, 30000, &at));
    EXPECT_EQ(table.count, kDedupeEntriesMax);
}

// ----------------------------------------------------------- the verdict

TEST(Judge, LiveInputPassesOverAListWaitsAndADuplicateIsNamed) {
    const RateLimit one{{{1, 60}}, 1};
    const FrameKey a = key_of("AAAAAA", 0x60, 1);
    const FrameKey b = key_of("BBBBBB", 0x60, 1);
    ChannelRecord record{};
    record_frame_sent(&record, a, 0);
    const struct {
        ChannelLimits limits;
        FrameKey key;
        long long now;
        bool live;
        ChannelVerdictKind kind;
        long long wait;
        long long age;
    } cases[] = {
        {{&one, 30}, a, 10000, true, ChannelVerdictKind::kDuplicate, 0, 10000},
        {{&one, 30}, b, 10000, true, ChannelVerdictKind::kOverRate, 50000, 0},
        {{&one, 0}, a, 10000, true, ChannelVerdictKind::kOverRate, 50000, 0},
        // A list's frame waits for the rate, and is judged a duplicate as
        // it would go.
        {{&one, 30}, a, 10000, false, ChannelVerdictKind::kHold, 50000, 0},
        {{&one, 90}, a, 60000, false, ChannelVerdictKind::kDuplicate, 0, 60000},
        {{&one, 30}, a, 60000, false, ChannelVerdictKind::kGo, 0, 0},
        {{nullptr, 30}, b, 1000, true, ChannelVerdictKind::kGo, 0, 0},
    };
    for (const auto &c : cases) {
        ChannelVerdict v{};
        judge_frame(c.limits, record, c.key, c.now, c.live, &v);
        EXPECT_EQ(v.kind, c.kind) << c.now << " " << c.live;
        EXPECT_EQ(v.wait_ms, c.wait) << c.now << " " << c.live;
        EXPECT_EQ(v.age_ms, c.age) << c.now << " " << c.live;
    }
    char reason[kChannelReasonCapacity];
    channel_reason(one, ChannelVerdict{ChannelVerdictKind::kOverRate, 1, 0, 0}, reason);
    EXPECT_STREQ(reason, "over the rate limit of 1 frame in 60 s");
    channel_reason(one, ChannelVerdict{ChannelVerdictKind::kDuplicate, 0, -1, 12999}, reason);
    EXPECT_STREQ(reason, "sent 12 s ago");
}

// --------------------------------------------------------------- airtime

TEST(Airtime, TheFcsIsAX25s) {
    // CRC-16/X-25, the HDLC FCS: its check value is that of "123456789".
    const char *check = "123456789";
    EXPECT_EQ(hdlc_fcs(reinterpret_cast<const std::uint8_t *>(check), 9), 0x906E);
    EXPECT_EQ(hdlc_fcs(nullptr, 0), 0x0000);
}

// Each frame's bits counted by hand: the bytes, then the FCS low byte
// first, every byte least significant bit first; a 0 after each five 1s
// in a row; two flags of 8 bits.
TEST(Airtime, AFramesBitsCountItsFlagsItsFcsAndEveryStuffedBit) {
    const struct {
        std::vector<std::uint8_t> bytes;
        long bits;
    } cases[] = {
        // No byte: the FCS is 0x0000, 16 zeros. 8 + 16 + 8 = 32.
        {{}, 32},
        // 0x7E: 0 1 1 1 1 1 1 0, a stuffed 0 after the fifth 1. FCS 0x6A81:
        // 0x81 = 1 0 0 0 0 0 0 1, 0x6A = 0 1 0 1 0 1 1 0, no run of five.
        // 8 + (24 + 1) + 8 = 41.
        {{0x7E}, 41},
        // 0xFF: eight 1s, one stuffed. FCS 0xFF00: 0x00 (eight 0s), then
        // 0xFF (eight 1s, one stuffed). 8 + (24 + 2) + 8 = 42.
        {{0xFF}, 42},
        // 0xFF 0xFF: FCS 0xFFFF, so 32 1s in a row: a 0 after each five,
        // 6 of them. 8 + (32 + 6) + 8 = 54.
        {{0xFF, 0xFF}, 54},
        // 0x82 0xA0 ("A" shifted, "P" shifted): 0 1 0 0 0 0 0 1,
        // 0 0 0 0 0 1 0 1; FCS 0x1531: 0x31 = 1 0 0 0 1 1 0 0, 0x15 =
        // 1 0 1 0 1 0 0 0. No run of five. 8 + 32 + 8 = 48.
        {{0x82, 0xA0}, 48},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(hdlc_frame_bits(c.bytes.data(), c.bytes.size()), c.bits) << c.bytes.size();
        EXPECT_LE(hdlc_least_frame_bits(c.bytes.size()), c.bits);
    }
    EXPECT_EQ(hdlc_least_frame_bits(29), 16 + 31 * 8);
}

TEST(Airtime, TheTimeIsTxDelayTheBitsAtTheRateAndTxTail) {
    const struct {
        AirSettings air;
        long bits;
        long long us;
    } cases[] = {
        {{1200, 300, 10}, 42, 310000 + 35000},  // 42 / 1200 s
        {{1200, 300, 10}, 41, 310000 + 34167},  // 34166.7 us, rounded up
        {{9600, 0, 0}, 9600, 1000000},          // a second of bits, no key-up
        {{300, 2550, 2550}, 300, 5100000 + 1000000},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(frame_airtime_us(c.air, c.bits), c.us)
            << c.bits << " at " << c.air.bits_per_second;
    }
    const struct {
        long long airtime_us;
        long long period_ms;
        long long tenths;
    } shares[] = {
        {6000000, 60000, 100},  // 6 s of 60: 10.0 %
        {60000, 60000, 1},      // 0.1 %
        {29999, 60000, 0},      // 0.04999 %: rounds to 0.0
        {30000, 60000, 1},      // 0.05 %: rounds up
        {2000, 0, 2000},        // no time at all counts as a millisecond
    };
    for (const auto &s : shares) {
        EXPECT_EQ(channel_share_tenths(s.airtime_us, s.period_ms), s.tenths) << s.airtime_us;
    }
}

TEST(Airtime, TheLeastFrameHasThePathsDigipeaters) {
    EXPECT_EQ(least_frame_length(nullptr), 29u);
    EXPECT_EQ(least_frame_length(""), 29u);
    EXPECT_EQ(least_frame_length("WIDE1-1"), 36u);
    EXPECT_EQ(least_frame_length("WIDE1-1,WIDE2-1"), 43u);
}

// What a hold says: to a tenth of a second, nothing under 0.1 s, and for
// a frame already behind its slot how far past it the wait takes it.
TEST(Channel, AHoldSaysItsWaitToATenth) {
    const struct {
        long long wait_ms;
        long long late_ms;  // -1: no slot
        const char *said;   // "": nothing
    } cases[] = {
        {1, -1, ""},
        {99, 5000, ""},
        {100, -1, "\nHeld 0.1 s: "},
        {149, 0, "\nHeld 0.1 s: "},
        {150, 99, "\nHeld 0.2 s: "},
        {2000, 40000, "\nHeld 2.0 s, 42.0 s past its slot: "},
        {8572, 100, "\nHeld 8.6 s, 8.7 s past its slot: "},
    };
    for (const auto &c : cases) {
        char out[kHeldWordsCapacity];
        const bool said = channel_held_words(c.wait_ms, c.late_ms, out);
        EXPECT_EQ(said, c.said[0] != '\0') << c.wait_ms << " " << c.late_ms;
        EXPECT_STREQ(out, c.said) << c.wait_ms << " " << c.late_ms;
    }
}

}  // namespace
