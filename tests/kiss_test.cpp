#include "link/kiss.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fixtures.h"

namespace {

using test_support::hex;
using test_support::unhex;

// An image holding exactly `bytes`.
FrameImage image_of(const std::string &bytes) {
    FrameImage image{};
    // memcpy checks no bound, so the text must fit in image.bytes; the longest used here is 256
    // bytes. An empty text gives length 0.
    std::memcpy(image.bytes, bytes.data(), bytes.size());
    image.length = bytes.size();
    return image;
}

TEST(KissEncode, FramesAndEscapesOnlyFendAndFesc) {
    struct {
        const char *image;
        const char *wire;
    } cases[] = {
        {"00 41 42", "C0 00 41 42 C0"},
        {"00 C0 DB", "C0 00 DB DC DB DD C0"},
        // 0xDC and 0xDD alone are data, not escapes.
        {"00 DC DD DB DC C0 DD", "C0 00 DC DD DB DD DC DB DC DD C0"},
        {"", "C0 C0"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(hex(fixtures::kiss_bytes(image_of(unhex(c.image)))), c.wire) << c.image;
    }
}

TEST(KissEncode, RefusesAnImageLongerThanItsCapacityAndAPortPast15) {
    FrameImage image{};
    image.length = kFrameImageCapacity + 1;
    KissFrame kiss{};
    EXPECT_EQ(kiss_encode(image, 0, &kiss), Result::kFailed);
    // With a valid length again, the two refusals that follow can come only from the port.
    image.length = 1;
    EXPECT_EQ(kiss_encode(image, 16, &kiss), Result::kFailed);
    EXPECT_EQ(kiss_encode(image, -1, &kiss), Result::kFailed);
    EXPECT_EQ(kiss_encode_command(16, kKissTxDelay, 30, &kiss), Result::kFailed);
}

// The port goes into the high nibble of the command byte, which is escaped
// like the rest when it comes out as FEND (port 12).
TEST(KissEncode, PutsTheTncPortIntoTheCommandByte) {
    const struct {
        int port;
        const char *wire;
    } cases[] = {
        {0, "C0 00 82 DB DC C0"},     {1, "C0 10 82 DB DC C0"},  {3, "C0 30 82 DB DC C0"},
        {12, "C0 DB DC 82 DB DC C0"}, {15, "C0 F0 82 DB DC C0"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(hex(fixtures::kiss_bytes(image_of(unhex("00 82 C0")), c.port)), c.wire) << c.port;
    }
}

TEST(KissEncode, ParameterCommandsAndTheReturnFromKiss) {
    const struct {
        int port;
        std::uint8_t command;
        std::uint8_t value;
        const char *wire;
    } cases[] = {
        {0, kKissTxDelay, 30, "C0 01 1E C0"},          {0, kKissPersistence, 63, "C0 02 3F C0"},
        {0, kKissSlotTime, 10, "C0 03 0A C0"},         {0, kKissTxTail, 0, "C0 04 00 C0"},
        {0, kKissFullDuplex, 1, "C0 05 01 C0"},        {1, kKissTxDelay, 0xC0, "C0 11 DB DC C0"},
        {2, kKissPersistence, 0xDB, "C0 22 DB DD C0"}, {12, kKissSlotTime, 5, "C0 C3 05 C0"},
    };
    // The command byte is port * 16 + command: port 1 with kKissTxDelay gives 0x11, and its value
    // 0xC0 goes out as DB DC. Port 12 with kKissSlotTime gives 0xC3, which is not FEND and stays a
    // single byte.
    for (const auto &c : cases) {
        KissFrame kiss{};
        ASSERT_EQ(kiss_encode_command(c.port, c.command, c.value, &kiss), Result::kOk);
        EXPECT_EQ(hex(std::string(reinterpret_cast<const char *>(kiss.bytes), kiss.length)),
                  c.wire);
    }
    KissFrame kiss{};
    kiss_encode_return(&kiss);
    EXPECT_EQ(hex(std::string(reinterpret_cast<const char *>(kiss.bytes), kiss.length)),
              "C0 FF C0");
}

// Every frame that `stream` ends in `decoder`, as hexadecimal, or "bad:
// REASON"; `at_end`: the stream ends there (kiss_decoder_finish).
std::vector<std::string> feed(KissDecoder *decoder, const std::string &stream, bool at_end) {
    std::vector<std::string> frames;
    auto take = [&](KissEvent event) {
        if (event == KissEvent::kFrame) {
            frames.push_back(
                hex(std::string(reinterpret_cast<const char *>(decoder->frame), decoder->length)));
        } else if (event == KissEvent::kBadFrame) {
            frames.push_back(std::string("bad: ") + decoder->fault);
        }
    };
    for (unsigned char c : stream) {
        take(kiss_decoder_push(decoder, c));
    }
    if (at_end) {
        take(kiss_decoder_finish(decoder));
    }
    return frames;
}

// Every frame in `stream`, read to its end by a fresh decoder.
std::vector<std::string> decode(const std::string &stream) {
    KissDecoder decoder;
    kiss_decoder_reset(&decoder);
    return feed(&decoder, stream, true);
}

TEST(KissDecode, UndoesTheEscapesAndSkipsNoiseAndEmptyFrames) {
    // The leading 41 comes before any FEND and is dropped. DB DC becomes C0 and DB DD becomes DB,
    // while the bare DC DD passes through; the run of three FENDs adds no empty frame.
    EXPECT_EQ(decode(unhex("41 C0 00 DB DC DB DD DC DD C0 C0 C0 00 41 C0")),
              (std::vector<std::string>{"00 C0 DB DC DD", "00 41"}));
    // After the bad escape DB 41, the 42 is skipped up to the next FEND, so the damaged frame
    // gives one report and the next one decodes.
    EXPECT_EQ(decode(unhex("C0 00 DB 41 42 C0 C0 00 43 C0")),
              (std::vector<std::string>{"bad: FESC not followed by TFEND or TFESC", "00 43"}));
    EXPECT_EQ(decode(unhex("C0 00 DB C0")),
              (std::vector<std::string>{"bad: FESC followed by FEND"}));
    EXPECT_EQ(decode(unhex("C0 00 41")),
              (std::vector<std::string>{"bad: cut off by the end of the stream"}));
}

// A TNC that closes its connection in the middle of a frame, then is
// connected to again (the monitor's --connect): the decoder is reset for
// the new stream, which begins inside a frame the TNC was sending, and
// the first whole frame after it is decoded as sent. Whatever the cut
// frame left (its bytes, an escape, a fault), with the stream's end seen
// or not; kept, it would spoil the next frame or be given as one.
TEST(KissDecode, AResetAfterACutFrameDecodesTheNextStreamWhole) {
    const char *cuts[] = {"C0 00 41 42", "C0 00 41 DB", "C0 00 DB 41"};
    const std::string next = unhex("41 42 C0 00 43 C0");
    for (const char *cut : cuts) {
        for (const bool end_seen : {true, false}) {
            SCOPED_TRACE(std::string(cut) + (end_seen ? ", end seen" : ""));
            KissDecoder decoder{};  // zeroed: only the reset after the cut is tried
            kiss_decoder_reset(&decoder);
            feed(&decoder, unhex(cut), end_seen);
            KissDecoder kept = decoder;
            kiss_decoder_reset(&decoder);
            EXPECT_EQ(feed(&decoder, next, false), std::vector<std::string>{"00 43"});
            EXPECT_NE(feed(&kept, next, false), std::vector<std::string>{"00 43"});
        }
    }
}

// Whatever the encoder frames, the decoder gives back unchanged.
TEST(KissDecode, ReadsBackEveryByteValue) {
    std::string bytes;
    for (int v = 0; v < 256; ++v) {
        bytes += static_cast<char>(v);
    }
    // The first byte is 0, the command byte of a data frame on port 0, so it comes back as it went
    // in.
    const std::string stream = fixtures::kiss_bytes(image_of(bytes));
    EXPECT_EQ(stream.size(), 256u + 2 + 2);  // two escapes
    EXPECT_EQ(decode(stream + stream), (std::vector<std::string>{hex(bytes), hex(bytes)}));
}

}  // namespace
