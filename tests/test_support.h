// Helpers shared by the tests: temporary files, pseudo-terminals, and
// running a built program with its output captured.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "text_support.h"

extern char **environ;

namespace test_support {

// A file in a fresh temporary folder, removed with the object.
class TempFile {
  public:
    explicit TempFile(const std::string &content, const char *name = "input.txt") {
        char folder[] = "/tmp/posbeam-test-XXXXXX";
        folder_ = mkdtemp(folder);
        path_ = folder_ + "/" + name;
        std::FILE *f = std::fopen(path_.c_str(), "wb");
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
    }
    ~TempFile() {
        unlink(path_.c_str());
        rmdir(folder_.c_str());
    }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    const std::string &path() const { return path_; }

  private:
    std::string folder_;
    std::string path_;
};

// The master side of a pseudo-terminal; the program under test opens the
// slave by its path, as it would open a TNC's serial device.
class Pty {
  public:
    Pty() {
        int slave = -1;
        char name[256];
        if (openpty(&master_, &slave, name, nullptr, nullptr) == 0) {
            slave_path_ = name;
            close(slave);
            // Programs the test starts must not inherit the master: closing it
            // here has to close the TNC side for real.
            fcntl(master_, F_SETFD, FD_CLOEXEC);
        }
    }
    ~Pty() {
        if (master_ >= 0) {
            close(master_);
        }
    }
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;
    int master() const { return master_; }
    const std::string &slave_path() const { return slave_path_; }
    void close_master() {
        close(master_);
        master_ = -1;
    }

    // Everything that arrives until nothing more comes for `quiet_ms`.
    std::string read_all(int quiet_ms = 300) const {
        std::string bytes;
        for (;;) {
            struct pollfd p = {master_, POLLIN, 0};
            if (poll(&p, 1, quiet_ms) <= 0 || (p.revents & POLLIN) == 0) {
                return bytes;
            }
            char chunk[4096];
            const ssize_t n = read(master_, chunk, sizeof chunk);
            if (n <= 0) {
                return bytes;
            }
            bytes.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // Waits up to `timeout_ms` for `count` bytes; a master whose slave is
    // not open yet reports a hang-up, so poll again until the deadline.
    std::string read_bytes(std::size_t count, int timeout_ms) const {
        std::string bytes;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (bytes.size() < count && std::chrono::steady_clock::now() < deadline) {
            struct pollfd p = {master_, POLLIN, 0};
            if (poll(&p, 1, 20) > 0 && (p.revents & POLLIN) != 0) {
                char chunk[4096];
                const ssize_t n = read(master_, chunk, count - bytes.size());
                if (n > 0) {
                    bytes.append(chunk, static_cast<std::size_t>(n));
                    continue;
                }
            }
            usleep(10000);
        }
        return bytes;
    }

  private:
    int master_ = -1;
    std::string slave_path_;
};

// The whole content of a file; empty when it cannot be read.
inline std::string read_file(const std::string &path) {
    std::string text;
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return text;
    }
    char chunk[4096];
    std::size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        text.append(chunk, n);
    }
    std::fclose(f);
    return text;
}

struct RunResult {
    int status = -1;
    std::string output;
    double seconds = 0;
};

// Runs `program` with `args`, the environment plus `env` ("NAME=value"),
// standard output captured (and standard error with it).
inline RunResult run_program(const std::string &program, const std::vector<std::string> &args,
                             const std::vector<std::string> &env = {}) {
    RunResult result;
    char out_name[] = "/tmp/posbeam-out-XXXXXX";
    const int out_fd = mkstemp(out_name);
    std::vector<std::string> env_strings;
    for (char **e = environ; *e != nullptr; ++e) {
        env_strings.emplace_back(*e);
    }
    for (const std::string &e : env) {
        env_strings.push_back(e);
    }
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &a : args) {
        argv.push_back(const_cast<char *>(a.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (std::string &e : env_strings) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, out_fd, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
        int wait_status = 0;
        waitpid(pid, &wait_status, 0);
        result.status =
            WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    }
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    posix_spawn_file_actions_destroy(&actions);
    result.output = read_file(out_name);
    close(out_fd);
    unlink(out_name);
    return result;
}

}  // namespace test_support
