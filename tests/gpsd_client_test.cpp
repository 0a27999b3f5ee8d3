// The gpsd client against a gpsd of the test's own on the loopback
// address: the watch command it sends, reports split across reads, lines
// too long for its buffer and lines that are no report (each skipped, the
// lines after them read), a connection that ends, and one refused.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "run/tracker/gpsd.h"
#include "test_support.h"

namespace {

struct Seen {
    std::vector<GpsdEvent> events;
    std::vector<GpsdReport> reports;
    std::string error;
    bool may_heal = false;
};

void record(void *context, GpsdEvent event, const GpsdClient *client) {
    Seen *seen = static_cast<Seen *>(context);
    seen->events.push_back(event);
    if (event == GpsdEvent::kReport) {
        seen->reports.push_back(client->report);
    }
    seen->error = client->error;
    seen->may_heal = client->may_heal;
}

// Serves the loop until `count` events have come, at most `bound_ms`.
void serve_until(EventLoop *loop, const Seen &seen, std::size_t count, long long bound_ms = 10000) {
    const long long deadline = loop_now_ms(loop) + bound_ms;
    while (seen.events.size() < count && loop_now_ms(loop) < deadline) {
        loop_run(loop, loop_now_ms(loop) + 20);
    }
}

void send_text(int fd, const std::string &text) {
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

struct Client {
    EventLoop loop;
    GpsdClient gpsd;
    Seen seen;
    explicit Client(const std::string &address) {
        loop_init(&loop, system_clock());
        EXPECT_EQ(gpsd_init(&gpsd, &loop, address.c_str(), record, &seen), Result::kOk)
            << gpsd.error;
    }
    ~Client() { gpsd_release(&gpsd); }
};

TEST(GpsdClient, WatchesAndReadsReportsLineByLine) {
    test_support::Listener gpsd;
    auto client = std::make_unique<Client>("127.0.0.1:" + std::to_string(gpsd.port));
    ASSERT_EQ(gpsd_connect(&client->gpsd), Result::kOk);
    serve_until(&client->loop, client->seen, 1);
    ASSERT_EQ(client->seen.events, std::vector<GpsdEvent>{GpsdEvent::kConnected});
    const int peer = accept(gpsd.fd, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    const std::string watch = "?WATCH={\"enable\":true,\"json\":true}\n";
    EXPECT_EQ(test_support::read_bytes_from(peer, watch.size(), 5000), watch);

    const std::string tpv = R"({"class":"TPV","mode":3,"lat":49.5,"lon":-72.25,"speed":10.0})";
    const std::string sky = R"({"class":"SKY","uSat":7,"satellites":[]})";
    // A report in two pieces, with the CR LF line end.
    send_text(peer, tpv.substr(0, 20));
    serve_until(&client->loop, client->seen, 2, 300);
    EXPECT_EQ(client->seen.events.size(), 1u) << "half a line is no report";
    send_text(peer, tpv.substr(20) + "\r\n" + sky + "\n");
    serve_until(&client->loop, client->seen, 3);
    // A line too long for the buffer, arriving in many reads, then one that
    // is no report, then a report again: each skipped line is told once.
    const std::string long_line =
        R"({"class":"TPV","x":")" + std::string(3 * kGpsdLineCapacity, 'a') + R"("})" + "\n";
    for (std::size_t at = 0; at < long_line.size(); at += 1000) {
        send_text(peer, long_line.substr(at, 1000));
    }
    send_text(peer, "$GPGGA,not,json\n" + tpv + "\n");
    serve_until(&client->loop, client->seen, 6);
    // A line that fills the buffer exactly with no end is too long too.
    send_text(peer, std::string(kGpsdLineCapacity, 'b') + "\n" + sky + "\n");
    serve_until(&client->loop, client->seen, 8);
    const std::vector<GpsdEvent> expected = {
        GpsdEvent::kConnected, GpsdEvent::kReport, GpsdEvent::kReport,      GpsdEvent::kLineTooLong,
        GpsdEvent::kBadLine,   GpsdEvent::kReport, GpsdEvent::kLineTooLong, GpsdEvent::kReport,
    };
    EXPECT_EQ(client->seen.events, expected);
    ASSERT_EQ(client->seen.reports.size(), 4u);
    EXPECT_EQ(client->seen.reports[0].kind, GpsdClass::kTpv);
    EXPECT_EQ(client->seen.reports[0].latitude, 49.5);
    EXPECT_EQ(client->seen.reports[0].longitude, -72.25);
    EXPECT_EQ(client->seen.reports[1].satellites_used, 7);
    EXPECT_EQ(client->seen.reports[2].kind, GpsdClass::kTpv);
    EXPECT_EQ(client->seen.reports[3].kind, GpsdClass::kSky);

    // gpsd goes away: the connection is lost, and may come back.
    close(peer);
    serve_until(&client->loop, client->seen, 9);
    ASSERT_EQ(client->seen.events.size(), 9u);
    EXPECT_EQ(client->seen.events.back(), GpsdEvent::kLost);
    EXPECT_EQ(client->seen.error, "recv: connection closed by gpsd");
    EXPECT_TRUE(client->seen.may_heal);

    // Connected again, the client starts a line afresh.
    ASSERT_EQ(gpsd_connect(&client->gpsd), Result::kOk);
    serve_until(&client->loop, client->seen, 10);
    EXPECT_EQ(client->seen.events.back(), GpsdEvent::kConnected);
    const int again = accept(gpsd.fd, nullptr, nullptr);
    ASSERT_GE(again, 0);
    EXPECT_EQ(test_support::read_bytes_from(again, watch.size(), 5000), watch);
    send_text(again, tpv + "\n");
    serve_until(&client->loop, client->seen, 11);
    EXPECT_EQ(client->seen.events.back(), GpsdEvent::kReport);
    close(again);
}

// A read that ends in the middle of a line after a whole one: the whole
// one is a report, and the rest waits for the next read.
TEST(GpsdClient, ALineCutByTheEndOfAReadGoesOnInTheNext) {
    test_support::Listener gpsd;
    auto client = std::make_unique<Client>("127.0.0.1:" + std::to_string(gpsd.port));
    ASSERT_EQ(gpsd_connect(&client->gpsd), Result::kOk);
    serve_until(&client->loop, client->seen, 1);
    const int peer = accept(gpsd.fd, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    const std::string tpv = R"({"class":"TPV","mode":2,"lat":-33.5,"lon":151.25})";
    const std::string sky = R"({"class":"SKY","uSat":5})";
    send_text(peer, tpv + "\n" + sky.substr(0, 11));
    serve_until(&client->loop, client->seen, 2);
    serve_until(&client->loop, client->seen, 3, 300);
    ASSERT_EQ(client->seen.events.size(), 2u) << "half a line is no report";
    send_text(peer, sky.substr(11) + "\n");
    serve_until(&client->loop, client->seen, 3);
    const std::vector<GpsdEvent> expected = {GpsdEvent::kConnected, GpsdEvent::kReport,
                                             GpsdEvent::kReport};
    EXPECT_EQ(client->seen.events, expected);
    ASSERT_EQ(client->seen.reports.size(), 2u);
    EXPECT_EQ(client->seen.reports[0].latitude, -33.5);
    EXPECT_EQ(client->seen.reports[1].satellites_used, 5);
    close(peer);
}

TEST(GpsdClient, AGpsdNotUpYetIsUnreachableAndMayHeal) {
    const test_support::Listener closed(false);  // holds a port nobody listens on
    Client client("127.0.0.1:" + std::to_string(closed.port));
    ASSERT_EQ(gpsd_connect(&client.gpsd), Result::kOk);
    serve_until(&client.loop, client.seen, 1);
    ASSERT_EQ(client.seen.events, std::vector<GpsdEvent>{GpsdEvent::kUnreachable});
    EXPECT_EQ(client.seen.error, "connect: Connection refused");
    EXPECT_TRUE(client.seen.may_heal);
}

TEST(GpsdClient, RefusesAnAddressWithoutHostAndPort) {
    EventLoop loop;
    loop_init(&loop, system_clock());
    for (const char *address :
         {"localhost", ":2947", "localhost:", "localhost:0", "localhost:65536", "localhost:29x"}) {
        GpsdClient gpsd{};
        Seen seen;
        EXPECT_EQ(gpsd_init(&gpsd, &loop, address, record, &seen), Result::kFailed) << address;
        EXPECT_EQ(std::string(gpsd.error), "address: expected HOST:PORT") << address;
    }
}

}  // namespace
