// The live map's server and routes in process, on a fake clock and real
// loopback sockets: a viewer whose events wait 30 s untaken is closed
// while one that reads stays; a viewer that falls behind a burst is sent
// the whole map again, not closed; a new viewer takes the place of the
// one furthest behind when every stream's place is taken.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/event_loop.h"
#include "fake_clock.h"
#include "monitor/http_server.h"
#include "monitor/map_routes.h"
#include "monitor/map_state.h"
#include "translate/translate.h"

namespace {

using test_support::fake_clock;
using test_support::FakeTime;

// A viewer: a loopback socket that asks for /events and reads when told.
struct Viewer {
    int fd = -1;
    std::string got;
    bool closed = false;

    Viewer(int port, int receive_buffer) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        if (receive_buffer > 0) {
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
        const char request[] = "GET /events HTTP/1.1\r\nHost: x\r\n\r\n";
        EXPECT_EQ(send(fd, request, sizeof request - 1, 0),
                  static_cast<ssize_t>(sizeof request - 1));
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    ~Viewer() { close(fd); }

    // The monitor has closed its end (what it sent before still unread).
    bool hung_up() const {
        pollfd p{fd, POLLRDHUP, 0};
        return poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP)) != 0;
    }

    // Takes what comes until the monitor's end of the stream arrives (it
    // sends what it held first), for up to `ms` of real time.
    bool read_until_closed(int ms) {
        for (int waited = 0; !closed && waited < ms; waited += 10) {
            pollfd p{fd, POLLIN, 0};
            poll(&p, 1, 10);
            read_all();
        }
        return closed;
    }

    // Takes what has arrived.
    void read_all() {
        char chunk[65536];
        for (;;) {
            const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
            if (n > 0) {
                got.append(chunk, static_cast<std::size_t>(n));
                continue;
            }
            closed = closed || n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
            return;
        }
    }
};

// The events of a stream as the page takes them: the map it ends with,
// each station's frames by its source, and how many replays began.
struct Seen {
    std::map<std::string, long> frames;
    int replays = 0;
    bool whole = false;  // the last replay has ended
};

Seen take_events(const std::string &stream) {
    Seen seen;
    std::map<std::string, long> before;  // the map when the replay began
    std::size_t at = stream.find("\r\n\r\n");
    at = at == std::string::npos ? stream.size() : at + 4;
    for (;;) {
        const std::size_t end = stream.find("\n\n", at);
        if (end == std::string::npos) {
            break;
        }
        const std::string event = stream.substr(at, end - at);
        at = end + 2;
        auto text_of = [&](const char *name) {
            const std::string key = std::string("\"") + name + "\":";
            const std::size_t from = event.find(key);
            if (from == std::string::npos) {
                return std::string();
            }
            std::size_t value = from + key.size();
            std::size_t stop = event.find_first_of(",}", value);
            std::string text = event.substr(value, stop - value);
            if (!text.empty() && text.front() == '"') {
                text = text.substr(1, text.size() - 2);
            }
            return text;
        };
        if (event.rfind("event: replay\n", 0) == 0) {
            ++seen.replays;
            seen.whole = false;
            before = seen.frames;
            seen.frames.clear();
        } else if (event.rfind("event: replayed\n", 0) == 0) {
            seen.whole = true;
        } else if (event.rfind("event: station\n", 0) == 0) {
            seen.frames[text_of("source")] = std::stol(text_of("frames"));
        } else if (event.rfind("event: gone\n", 0) == 0) {
            seen.frames.erase(text_of("source"));
        }
    }
    return seen;
}

class MapServer : public ::testing::Test {
  protected:
    FakeTime time{1000000, 1000000};
    EventLoop loop{};
    std::unique_ptr<MapState> state = std::make_unique<MapState>();
    std::unique_ptr<MapRoutes> routes = std::make_unique<MapRoutes>();
    std::unique_ptr<HttpServer> server = std::make_unique<HttpServer>();
    int port = 0;
    long heard = 0;

    void SetUp() override {
        loop_init(&loop, fake_clock(&time));
        http_init(server.get());
        const MapPageSettings page{kDefaultTiles,      nullptr, 60, POSBEAM_LEAFLET_DIR,
                                   "/nonexistent/dir", false};
        ASSERT_EQ(map_routes_load(routes.get(), page), Result::kOk);
        ASSERT_EQ(http_start(server.get(), &loop, "127.0.0.1", "0",
                             map_routes(routes.get(), state.get(), server.get())),
                  Result::kOk);
        port = std::atoi(std::strrchr(server->where, ':') + 1);
        ASSERT_GT(port, 0);
    }
    void TearDown() override { http_stop(server.get()); }

    // The loop for `ms` of the fake clock: what is ready is served, and
    // the clock moves on.
    void run(long long ms) { loop_run(&loop, time.monotonic_ms + ms); }

    // A position from station `n` of `stations`, on the map and to every
    // stream, as a frame from the TNC is.
    void hear(int n) {
        MonitorFrame frame{};
        frame.has_position = true;
        std::snprintf(frame.position.source, sizeof frame.position.source, "N%03dXY", n);
        std::snprintf(frame.position.destination, sizeof frame.position.destination, "APZ001");
        frame.position.latitude_units = n * 1000 + static_cast<int>(++heard);
        PositionElement element;
        encode_position_element(frame.position.latitude_units, 0, &element);
        frame.information = element.bytes;
        frame.information_length = sizeof element.bytes;
        MapEviction eviction;
        const Station &s =
            map_state_add(state.get(), frame, WallClock{time.utc_ms / 1000, 0}, &eviction);
        const auto index = static_cast<std::size_t>(&s - state->stations);
        if (eviction.evicted) {
            map_station_gone(routes.get(), index, eviction.source, eviction.kind);
        }
        map_station_changed(routes.get(), index);
    }

    // The map as the page should have it.
    std::map<std::string, long> expected() const {
        std::map<std::string, long> out;
        for (std::size_t i = 0; i < state->count; ++i) {
            if (state->stations[i].used) {
                out[state->stations[i].source] = state->stations[i].frames;
            }
        }
        return out;
    }

    int streams() const {
        int n = 0;
        for (const HttpClient &c : server->clients) {
            n += c.state == HttpState::kEvents ? 1 : 0;
        }
        return n;
    }

    // The streams whose events wait for their socket.
    int waiting() const {
        int n = 0;
        for (const HttpClient &c : server->clients) {
            n += c.state == HttpState::kEvents && (c.sent < c.out.size() || c.room_wanted) ? 1 : 0;
        }
        return n;
    }
};

// A small receive buffer: a viewer that does not read soon leaves its
// events waiting at the monitor.
constexpr int kSmallBuffer = 2048;
// How long a stream's events may wait untaken, as the manual says.
constexpr long long kStallMs = 30 * 1000;

TEST_F(MapServer, AViewerWhoseEventsWait30SecondsUntakenIsClosedOneThatReadsStays) {
    for (int n = 0; n < 8; ++n) {
        hear(n);
    }
    Viewer reader(port, 0);
    Viewer stalled(port, kSmallBuffer);
    run(10);
    ASSERT_EQ(streams(), 2);
    // Positions, the reader taking its events, until the stalled one's wait.
    for (int i = 0; i < 4000 && waiting() == 0; ++i) {
        hear(i % 200);
        run(1);
        reader.read_all();
    }
    ASSERT_EQ(waiting(), 1) << "the stalled viewer's events wait";
    const long long from = time.monotonic_ms;
    run(kStallMs - 1000);
    reader.read_all();
    EXPECT_EQ(streams(), 2) << "29 s on, both streams are served";
    EXPECT_FALSE(stalled.hung_up()) << "29 s on, the stalled viewer is not closed";
    run(from + kStallMs + 1 - time.monotonic_ms);
    reader.read_all();
    EXPECT_EQ(streams(), 1) << "30 s on, the stalled viewer is closed";
    EXPECT_TRUE(stalled.read_until_closed(5000));
    EXPECT_FALSE(reader.hung_up()) << "the viewer that reads is served on";
    const Seen seen = take_events(reader.got);
    EXPECT_TRUE(seen.whole);
    EXPECT_EQ(seen.frames, expected()) << "the reader has the whole map";
}

TEST_F(MapServer, AViewerThatFallsBehindABurstIsSentTheWholeMapAgainNotClosed) {
    for (int n = 0; n < 20; ++n) {
        hear(n);
    }
    Viewer viewer(port, kSmallBuffer);
    run(10);
    viewer.read_all();
    ASSERT_EQ(take_events(viewer.got).frames, expected()) << "the stream's start: the whole map";
    // 1,000 positions of 300 stations, all of one read from the TNC: no
    // turn of the loop between them, far more than the stream can hold.
    for (int i = 0; i < 1000; ++i) {
        hear(i % 300);
    }
    for (int i = 0; i < 2000 && !(waiting() == 0 && take_events(viewer.got).whole); ++i) {
        run(1);
        viewer.read_all();
    }
    EXPECT_FALSE(viewer.closed) << "a viewer behind a burst is not closed";
    const Seen seen = take_events(viewer.got);
    EXPECT_EQ(seen.replays, 2) << "the stream's start, and the whole map again after the burst";
    EXPECT_TRUE(seen.whole);
    EXPECT_EQ(seen.frames, expected()) << "the viewer has the whole map, each station as it is";
    EXPECT_EQ(seen.frames.size(), kMapStationsMax);
}

TEST_F(MapServer, ANewViewerTakesThePlaceOfTheStreamFurthestBehind) {
    hear(1);
    std::vector<std::unique_ptr<Viewer>> viewers;
    for (int i = 0; i < kEventStreamsMax - 1; ++i) {
        viewers.push_back(std::make_unique<Viewer>(port, 0));
        run(1);
    }
    // The last to come stops reading: its events wait.
    viewers.push_back(std::make_unique<Viewer>(port, kSmallBuffer));
    run(1);
    // The others read all that comes; the last one's events wait, and
    // more come after, so that its backlog stays waiting whatever room the
    // system finds on its full socket later (it may pack what the socket
    // holds and open its window a little).
    const auto hear_and_read = [&](int i) {
        hear(i % 200);
        run(1);
        for (std::size_t v = 0; v + 1 < viewers.size(); ++v) {
            viewers[v]->read_all();
        }
        run(1);
    };
    int heard_now = 0;
    while (heard_now < 4000 && waiting() == 0) {
        hear_and_read(heard_now++);
    }
    for (int more = 0; more < 200; ++more) {
        hear_and_read(heard_now++);
    }
    ASSERT_EQ(streams(), kEventStreamsMax);
    ASSERT_EQ(waiting(), 1);
    Viewer late(port, 0);
    run(10);
    for (auto &v : viewers) {
        v->read_all();
    }
    late.read_all();
    EXPECT_EQ(streams(), kEventStreamsMax);
    EXPECT_TRUE(viewers.back()->read_until_closed(5000))
        << "the stream furthest behind gave its place";
    EXPECT_FALSE(viewers.front()->hung_up()) << "not the oldest, which reads";
    EXPECT_EQ(take_events(late.got).frames, expected()) << "the new viewer is sent the map";
    // Every stream as far on as the others: the oldest gives its place.
    viewers.pop_back();
    Viewer later(port, 0);
    run(10);
    EXPECT_TRUE(viewers.front()->read_until_closed(5000));
    EXPECT_FALSE(viewers[1]->hung_up());
}

}  // namespace
