// No name lookup blocks a wait: with a resolver that never answers (a
// getaddrinfo that sleeps a minute, put in front of the C library's), the
// monitor's map is still served while its --connect looks its TNC up, and
// a stop ends either program at once.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>

#include <chrono>
#include <string>
#include <vector>

#include "fixtures.h"
#include "test_support.h"

namespace {

using test_support::Background;
using test_support::TempFile;

const std::vector<std::string> kSlowResolver = {"LD_PRELOAD=" POSBEAM_SLOW_GETADDRINFO,
                                                "ASAN_OPTIONS=verify_asan_link_order=0"};

double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// True once a thread of process `pid` sleeps in the resolver's nanosleep:
// the lookup is under way (waits up to `timeout_ms`).
bool looking_up(pid_t pid, int timeout_ms) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (int waited = 0; waited < timeout_ms; waited += 10) {
        DIR *dir = opendir(tasks.c_str());
        for (const dirent *e = dir != nullptr ? readdir(dir) : nullptr; e != nullptr;
             e = readdir(dir)) {
            const std::string text = test_support::read_file(tasks + "/" + e->d_name + "/syscall");
            const long number = text.empty() ? -1 : std::strtol(text.c_str(), nullptr, 10);
            if (number == SYS_clock_nanosleep
#ifdef SYS_nanosleep
                || number == SYS_nanosleep
#endif
            ) {
                closedir(dir);
                return true;
            }
        }
        if (dir != nullptr) {
            closedir(dir);
        }
        usleep(10000);
    }
    return false;
}

// GET `path` from the map on `port`: what the server answered, until it
// closed (or 5 s passed).
std::string http_get(int port, const std::string &path) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval bound = {5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    std::string reply;
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
            reply = test_support::read_until_closed(fd);
        }
    }
    close(fd);
    return reply;
}

int free_port() {
    const test_support::Listener bound(false);
    return bound.port;
}

TEST(ALookupThatNeverAnswers, LeavesTheMapServedAndAStopEndsTheMonitor) {
    const int port = free_port();
    Background monitor(
        {POSBEAM_MONITOR_BIN, "--http", std::to_string(port), "--connect", "never.invalid:8001"},
        kSlowResolver);
    const std::string map_at = "map at http://127.0.0.1:" + std::to_string(port) + "/\n";
    ASSERT_TRUE(monitor.wait_for_output(map_at, 5000)) << monitor.output();
    ASSERT_TRUE(looking_up(monitor.pid(), 5000)) << "the lookup never began";
    const double asked = now_s();
    const std::string page = http_get(port, "/");
    EXPECT_EQ(page.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << page.substr(0, 80);
    EXPECT_NE(page.find("<title>posbeam-monitor</title>"), std::string::npos);
    EXPECT_LT(now_s() - asked, 3.0) << "the map waited for the lookup";
    EXPECT_EQ(http_get(port, "/positions.geojson").rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    ASSERT_TRUE(looking_up(monitor.pid(), 10)) << "the lookup ended before the stop";
    const double signalled = now_s();
    kill(monitor.pid(), SIGTERM);
    EXPECT_EQ(monitor.wait(10000), 0) << monitor.output();
    EXPECT_LT(now_s() - signalled, 3.0) << "the stop waited for the lookup";
    EXPECT_EQ(monitor.output(), map_at) << "nothing said of a connect that never got an answer";
}

TEST(ALookupThatNeverAnswers, AStopEndsPosbeamAtOnce) {
    const TempFile input(fixtures::kPositionLine + "\n");
    Background run(
        {POSBEAM_BIN, "--device", "tcp:never.invalid:8001", input.path(), "1", "9600", "1"},
        kSlowResolver);
    ASSERT_TRUE(run.wait_for_output(fixtures::kBanner, 5000)) << run.output();
    ASSERT_TRUE(looking_up(run.pid(), 5000)) << "the lookup never began";
    const double signalled = now_s();
    kill(run.pid(), SIGTERM);
    EXPECT_EQ(run.wait(10000), 143) << run.output();
    EXPECT_LT(now_s() - signalled, 3.0) << "the stop waited for the lookup";
    EXPECT_EQ(run.output(), fixtures::kBanner + "\nStopped by signal.\n");
}

// A name the resolver does not know yet (EAI_AGAIN: the network not up, a
// service started before it) may be known later: --reconnect tries again,
// and the frame goes once the name is found; without it, one try and the
// reason, status 1.
TEST(Lookup, ANameNotThereYetIsTriedAgainWithReconnect) {
    const test_support::Listener tnc;
    const TempFile input(fixtures::kPositionLine + "\n");
    const std::string device = "tcp:later.invalid:" + std::to_string(tnc.port);
    std::vector<std::string> env = kSlowResolver;
    env.push_back("POSBEAM_COM1=" + device);
    const std::string retried = "\nUnable to open port Com1 (" + device +
                                ": getaddrinfo: Temporary failure in name resolution); trying "
                                "again in ";
    Background run({POSBEAM_BIN, "--reconnect", input.path(), "1", "9600", "1"}, env);
    const int c = accept4(tnc.fd, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(c, 0);
    const std::string received = test_support::read_bytes_from(c, 39, 10000);
    close(c);
    EXPECT_EQ(run.wait(10000), 0) << run.output();
    EXPECT_EQ(test_support::hex(received), fixtures::kPositionWireHex);
    const std::string output = run.output();
    EXPECT_NE(output.find(retried + "1 s.\n"), std::string::npos) << output;
    EXPECT_NE(output.find(retried + "2 s.\n"), std::string::npos) << output;
    EXPECT_NE(output.find("\nPort Com1 (" + device + ") is open.\n"), std::string::npos) << output;

    const test_support::RunResult once =
        test_support::run_program(POSBEAM_BIN, {input.path(), "1", "9600", "1"}, env);
    EXPECT_EQ(once.status, 1);
    EXPECT_NE(once.output.find("\nUnable to open port Com1 (" + device +
                               ": getaddrinfo: Temporary failure in name resolution).\n"),
              std::string::npos)
        << once.output;
}

}  // namespace
