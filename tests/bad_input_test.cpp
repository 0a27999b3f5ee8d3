// Input that is not text: the run reads to the end with status 0, sends no
// frame from anything that is not a well-formed position report, and its
// memory does not grow with the input.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <random>
#include <string>

#include "test_support.h"

namespace {

using test_support::Pty;
using test_support::TempFile;

struct Outcome {
    int status = -1;
    long peak_kib = 0;
};

// Runs posbeam with its console thrown away and reports its peak memory.
Outcome run_quietly(const std::string &input, const Pty &pty) {
    Outcome outcome;
    const pid_t pid = fork();
    if (pid == 0) {
        const int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, 1);
        setenv("POSBEAM_COM1", pty.slave_path().c_str(), 1);
        execl(POSBEAM_BIN, POSBEAM_BIN, input.c_str(), "1", "9600", "1",
              static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.peak_kib = usage.ru_maxrss;
    return outcome;
}

TEST(BadInput, BinaryAndUnendedInputRunsToTheEndWithoutAFrame) {
    std::mt19937 rng(5);
    std::string binary;
    for (int i = 0; i < 200000; ++i) {
        binary += static_cast<char>(rng() % 256);
    }
    static const char kTail[] = "\0\0\0\x80\xff\r\r\rSRC>DST:\r!4903.50N/07201.75W-";
    binary += std::string(kTail, sizeof kTail - 1);
    const std::string unended(5000, 'x');  // no line end at all
    for (const std::string &content : {binary, unended}) {
        const TempFile input(content);
        Pty pty;
        const Outcome o = run_quietly(input.path(), pty);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(pty.read_all(50), "");
    }
}

TEST(BadInput, MemoryDoesNotGrowWithTheInput) {
    const std::string line = "N0CALL>APZ001:>" + std::string(4000, 'x') + "\n";
    std::string small;
    for (int i = 0; i < 16; ++i) {
        small += line;
    }
    std::string large;
    for (int i = 0; i < 16000; ++i) {  // 64 MB of long lines
        large += line;
    }
    const TempFile small_input(small);
    const TempFile large_input(large);
    large.clear();
    Pty pty;
    const Outcome a = run_quietly(small_input.path(), pty);
    const Outcome b = run_quietly(large_input.path(), pty);
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(b.status, 0);
    EXPECT_LT(b.peak_kib - a.peak_kib, 512) << a.peak_kib << " KiB vs " << b.peak_kib << " KiB";
}

}  // namespace
