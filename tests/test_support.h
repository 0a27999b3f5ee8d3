// Helpers shared by the tests: temporary files, pseudo-terminals, and
// running a built program with its output captured.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "text_support.h"

extern char **environ;

namespace test_support {

// The folder the tests make their temporary files and folders in: a
// folder of the build tree (POSBEAM_TEST_TMPDIR, from CMake), so that what
// a test killed by ctest's time-out leaves is there and not in /tmp. It is
// made on first use, open to every user (see as_normal_user); where the
// build tree is not reachable by every user, /tmp it is.
inline const std::string &temp_root() {
    static const std::string root = [] {
        const std::string wanted = POSBEAM_TEST_TMPDIR;
        mkdir(wanted.c_str(), 0755);
        chmod(wanted.c_str(), 0755);
        for (std::string at = wanted; !at.empty(); at = at.substr(0, at.rfind('/'))) {
            struct stat info;
            if (stat(at.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) {
                return std::string("/tmp");
            }
        }
        return wanted;
    }();
    return root;
}

// What begins a temporary name: "posbeam-" and `kind`, then the running
// test's name when there is one (Suite.Name, other characters as '_'), so
// that whatever is left behind says which test left it.
inline std::string temp_prefix(const std::string &kind) {
    std::string prefix = temp_root() + "/posbeam-" + kind;
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (test != nullptr) {
        std::string name = std::string(test->test_suite_name()) + "." + test->name();
        for (char &c : name) {
            const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                               (c >= '0' && c <= '9') || c == '.' || c == '-';
            c = plain ? c : '_';
        }
        prefix += "-" + name.substr(0, 120);
    }
    return prefix + "-";
}

// Removes `path` and everything in it; symbolic links are removed, not
// followed.
inline void remove_tree(const std::string &path) {
    nftw(
        path.c_str(),
        [](const char *name, const struct stat *, int, struct FTW *) { return std::remove(name); },
        16, FTW_DEPTH | FTW_PHYS);
}

// A fresh temporary folder, removed with everything in it when the object
// goes: a test that fails half-way (an ASSERT returns from it) leaves
// nothing behind.
class TempDir {
  public:
    TempDir() {
        std::string name = temp_prefix("test") + "XXXXXX";
        if (mkdtemp(name.data()) != nullptr) {
            path_ = name;
            // Readable by an unprivileged user too (see as_normal_user).
            chmod(path_.c_str(), 0755);
        }
    }
    ~TempDir() {
        if (!path_.empty()) {
            remove_tree(path_);
        }
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

// A file in a fresh temporary folder, removed with the object, the folder
// with it and whatever else the test put there.
class TempFile {
  public:
    explicit TempFile(const std::string &content, const char *name = "input.txt")
        : path_(folder_.path() + "/" + name) {
        std::FILE *f = std::fopen(path_.c_str(), "wb");
        if (f != nullptr) {
            std::fwrite(content.data(), 1, content.size(), f);
            std::fclose(f);
        }
        chmod(path_.c_str(), 0644);
    }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    const std::string &path() const { return path_; }

  private:
    TempDir folder_;
    std::string path_;
};

// A file of its own for a program's output, in the tests' temporary
// folder: its descriptor, and its name in `name`; -1 when none can be made.
inline int temp_output_file(const std::string &kind, std::string *name) {
    std::string pattern = temp_prefix(kind) + "XXXXXX";
    const int fd = mkstemp(pattern.data());
    *name = pattern;
    return fd;
}

// Asks `condition` every 10 ms until it holds or `timeout_ms` have passed;
// whether it held. The tests wait for what they check this way, never for
// a time that a loaded machine might outrun.
inline bool wait_until(const std::function<bool()> &condition, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (condition()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        usleep(10000);
    }
}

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
                // No more than the chunk holds: a pty's master may give
                // more than 4 KiB in one read while its other side is
                // still moving bytes in.
                char chunk[4096];
                const std::size_t want = count - bytes.size();
                const ssize_t n = read(master_, chunk, want < sizeof chunk ? want : sizeof chunk);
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

struct RunResult {
    int status = -1;
    std::string output;  // standard output, and standard error unless kept apart
    std::string errors;  // standard error, when kept apart
    double seconds = 0;
};

// How a program is started: where its standard output goes ("" to capture
// it; kClosed to start it with descriptor 1 closed), whether standard error
// is captured apart, and a command that goes first (e.g. setpriv).
struct RunOptions {
    std::vector<std::string> env;  // added to the environment, "NAME=value"
    std::string output_to;
    int output_fd = -1;  // or standard output on this descriptor
    int input_fd = -1;   // standard input on this descriptor (else /dev/null)
    bool errors_apart = false;
    std::vector<std::string> prefix;
    // Called with the child's pid once it runs, before it is waited for.
    std::function<void(pid_t)> while_running;
};

inline const char kClosed[] = "(closed)";

// The argument vector of `words` for exec, ending with a null pointer;
// valid while `words` is.
inline std::vector<char *> argv_of(std::vector<std::string> &words) {
    std::vector<char *> argv;
    for (std::string &w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    return argv;
}

inline RunResult run_with(const std::string &program, const std::vector<std::string> &args,
                          const RunOptions &options) {
    RunResult result;
    std::string out_name;
    const int out_fd = temp_output_file("out", &out_name);
    std::string err_name;
    const int err_fd = temp_output_file("err", &err_name);
    std::vector<std::string> env_strings;
    for (char **e = environ; *e != nullptr; ++e) {
        env_strings.emplace_back(*e);
    }
    for (const std::string &e : options.env) {
        env_strings.push_back(e);
    }
    std::vector<std::string> words = options.prefix;
    words.push_back(program);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv = argv_of(words);
    std::vector<char *> envp;
    for (std::string &e : env_strings) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.output_fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, options.output_fd, 1);
    } else if (options.output_to == kClosed) {
        posix_spawn_file_actions_addclose(&actions, 1);
    } else if (!options.output_to.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, options.output_to.c_str(), O_WRONLY, 0);
    } else {
        posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    }
    posix_spawn_file_actions_adddup2(&actions, options.errors_apart ? err_fd : out_fd, 2);
    if (options.input_fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, options.input_fd, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
        if (options.while_running) {
            options.while_running(pid);
        }
        int wait_status = 0;
        waitpid(pid, &wait_status, 0);
        result.status =
            WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    }
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    posix_spawn_file_actions_destroy(&actions);
    result.output = read_file(out_name);
    result.errors = read_file(err_name);
    close(out_fd);
    close(err_fd);
    unlink(out_name.c_str());
    unlink(err_name.c_str());
    return result;
}

// Runs `program` with `args`, the environment plus `env` ("NAME=value"),
// standard output captured (and standard error with it).
inline RunResult run_program(const std::string &program, const std::vector<std::string> &args,
                             const std::vector<std::string> &env = {}) {
    RunOptions options;
    options.env = env;
    return run_with(program, args, options);
}

// Runs as an unprivileged user where the tests run as root, so that what
// only root may do (open a device another program holds exclusively) does
// not hide a fault: the command words to put first, empty for a normal user.
inline std::vector<std::string> as_normal_user() {
    if (geteuid() != 0) {
        return {};
    }
    return {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
}

// A copy of a built program that the unprivileged user may run, whatever
// the folder the build lies in; removed with the object.
class RunnableCopy {
  public:
    explicit RunnableCopy(const std::string &program)
        : file_(read_file(program), program.substr(program.rfind('/') + 1).c_str()) {
        chmod(file_.path().c_str(), 0755);
    }
    const std::string &path() const { return file_.path(); }

  private:
    TempFile file_;
};

// Reads from `fd` until `count` bytes have come, it closes, or `timeout_ms`
// has passed.
inline std::string read_bytes_from(int fd, std::size_t count, int timeout_ms) {
    std::string bytes;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (bytes.size() < count && std::chrono::steady_clock::now() < deadline) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) {
            continue;
        }
        char chunk[4096];
        const ssize_t n = read(
            fd, chunk, count - bytes.size() < sizeof chunk ? count - bytes.size() : sizeof chunk);
        if (n <= 0) {
            break;
        }
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
    return bytes;
}

// Reads from `fd` until the other side closes.
inline std::string read_until_closed(int fd) {
    std::string bytes;
    char chunk[4096];
    ssize_t n = 0;
    while ((n = read(fd, chunk, sizeof chunk)) > 0) {
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
    return bytes;
}

// Calls `time_out` from a thread of its own when the object still lives
// `timeout_ms` after it was made: a run that hangs is ended (a stop signal
// raised, a process killed) rather than holding the test until ctest's
// time-out. The object's end ends the thread at once.
class Watchdog {
  public:
    Watchdog(int timeout_ms, std::function<void()> time_out)
        : thread_([this, timeout_ms, time_out = std::move(time_out)] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!woken_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                   [this] { return done_; })) {
                  time_out();
              }
          }) {}
    ~Watchdog() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        woken_.notify_one();
        thread_.join();
    }
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;

  private:
    std::mutex mutex_;
    std::condition_variable woken_;
    bool done_ = false;
    std::thread thread_;  // the last member: it starts once the others are made
};

// A TCP socket on 127.0.0.1 with a port the system chose, listening, or
// (`listening` false) only holding a port number until start(). The port
// can be taken again at once after the socket goes.
struct Listener {
    explicit Listener(bool listening = true) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int yes = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
        socklen_t size = sizeof address;
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size);
        port = ntohs(address.sin_port);
        if (listening) {
            start();
        }
    }
    ~Listener() { close(fd); }
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;
    void start() const { listen(fd, 4); }
    std::string device() const { return "tcp:127.0.0.1:" + std::to_string(port); }
    int fd = -1;
    int port = 0;
};

// A program running in the background while a test goes on. Its standard
// output (and error) goes to a file that the test reads as it grows; when
// the object goes, a program still running is ended (SIGTERM, then
// SIGKILL), so that a failing test leaves nothing running.
class Background {
  public:
    explicit Background(const std::vector<std::string> &words,
                        const std::vector<std::string> &env = {}) {
        const int fd = temp_output_file("background", &output_path_);
        std::vector<std::string> env_strings;
        for (char **e = environ; *e != nullptr; ++e) {
            env_strings.emplace_back(*e);
        }
        env_strings.insert(env_strings.end(), env.begin(), env.end());
        std::vector<std::string> argv_words = words;
        std::vector<char *> argv = argv_of(argv_words);
        std::vector<char *> envp = argv_of(env_strings);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, fd, 1);
        posix_spawn_file_actions_adddup2(&actions, fd, 2);
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(fd);
    }
    ~Background() {
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGTERM);
            if (wait(2000) < 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
            }
        }
        unlink(output_path_.c_str());
    }
    Background(const Background &) = delete;
    Background &operator=(const Background &) = delete;

    pid_t pid() const { return pid_; }
    std::string output() const { return read_file(output_path_); }

    // Waits up to `timeout_ms` for `text` in the output; true once it is there.
    bool wait_for_output(const std::string &text, int timeout_ms,
                         std::size_t occurrences = 1) const {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            const std::string out = output();
            std::size_t found = 0;
            for (std::size_t at = out.find(text); at != std::string::npos;
                 at = out.find(text, at + 1)) {
                ++found;
            }
            if (found >= occurrences) {
                return true;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            usleep(10000);
        }
    }

    // The exit status (128 + N for a signal), waiting up to `timeout_ms`;
    // -1 when it is still running then.
    int wait(int timeout_ms) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (status_ < 0 && pid_ > 0) {
            int wait_status = 0;
            const pid_t done = waitpid(pid_, &wait_status, WNOHANG);
            if (done == pid_) {
                status_ =
                    WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                return -1;
            }
            usleep(5000);
        }
        return status_;
    }

  private:
    std::string output_path_;
    pid_t pid_ = -1;
    int status_ = -1;
};

// posbeam-monitor on a pseudo-terminal it creates and holds open (a virtual
// TNC), as the user `prefix` names (empty: this one); the lines it printed
// for frames.
class MonitorTnc {
  public:
    explicit MonitorTnc(const std::string &monitor, const std::vector<std::string> &prefix = {},
                        const std::vector<std::string> &options = {})
        : monitor_(words(monitor, prefix, options)) {
        if (monitor_.wait_for_output("\n", 5000)) {
            const std::string text = monitor_.output();
            device_ = text.substr(0, text.find('\n'));
        }
    }
    const std::string &device() const { return device_; }
    Background &process() { return monitor_; }

    // The lines after the device's, waiting up to two seconds for
    // `at_least` of them.
    std::vector<std::string> frames(std::size_t at_least = 0) const {
        std::vector<std::string> lines;
        for (int i = 0; i < 200; ++i) {
            lines.clear();
            const std::string text = monitor_.output();
            std::size_t at = text.find('\n');
            while (at != std::string::npos && at + 1 < text.size()) {
                const std::size_t end = text.find('\n', at + 1);
                if (end == std::string::npos) {
                    break;  // a line still being written
                }
                lines.push_back(text.substr(at + 1, end - at - 1));
                at = end;
            }
            if (lines.size() >= at_least) {
                break;
            }
            usleep(10000);
        }
        return lines;
    }

  private:
    static std::vector<std::string> words(const std::string &monitor,
                                          const std::vector<std::string> &prefix,
                                          const std::vector<std::string> &options) {
        std::vector<std::string> w = prefix;
        w.push_back(monitor);
        w.insert(w.end(), options.begin(), options.end());
        w.push_back("--pty");
        return w;
    }
    Background monitor_;
    std::string device_;
};

}  // namespace test_support
