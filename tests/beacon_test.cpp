// posbeam as a beacon station: live input from a pipe or a FIFO, the
// device named on the command line, a pcap record of what was sent, the
// texts of a port that is not there yet.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "test_support.h"

namespace {

using fixtures::kBanner;
using fixtures::kPositionLine;
using fixtures::kPositionWireHex;
using test_support::Background;
using test_support::hex;
using test_support::Listener;
using test_support::Pty;
using test_support::read_until_closed;
using test_support::RunOptions;
using test_support::RunResult;
using test_support::TempFile;

void write_all(int fd, const std::string &text) {
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

// From a FIFO whose writer stays, each line is sent as soon as it is
// written, and shown as soon as it is read; the end of the writer is the
// end of the run.
TEST(LiveInput, EachLineOfAFifoGoesOutAsItIsWritten) {
    Pty pty;
    const test_support::TempDir folder;
    const std::string fifo = folder.path() + "/input.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Background run({POSBEAM_BIN, fifo, "1", "9600", "1"}, {"POSBEAM_COM1=" + pty.slave_path()});
    const int writer = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    for (int i = 0; i < 3; ++i) {
        write_all(writer, kPositionLine + "\n");
        // On the wire, and on the console, while the writer is still there.
        EXPECT_EQ(hex(pty.read_bytes(39, 5000)), kPositionWireHex) << i;
        EXPECT_TRUE(run.wait_for_output(fixtures::kPositionElementShown, 5000, i + 1)) << i;
    }
    write_all(writer, "N0CALL>APZ001:>the last line, without a line feed");
    close(writer);
    EXPECT_EQ(run.wait(10000), 0);
    EXPECT_TRUE(run.wait_for_output(
        fixtures::announced("N0CALL>APZ001:>the last line, without a line feed"), 100));
    unlink(fifo.c_str());
}

// "-" is standard input.
TEST(LiveInput, DashIsStandardInput) {
    Pty pty;
    int in[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    write_all(in[1], kPositionLine + "\nN0CALL>APZ001:>status\n");
    close(in[1]);
    RunOptions options;
    options.env = {"POSBEAM_COM1=" + pty.slave_path()};
    options.input_fd = in[0];
    std::string wire;
    options.while_running = [&](pid_t) { wire = pty.read_bytes(39, 5000); };
    const RunResult r = test_support::run_with(POSBEAM_BIN, {"-", "1", "9600", "1"}, options);
    close(in[0]);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, kBanner + fixtures::announced(kPositionLine + "\n") +
                            fixtures::kPositionElementShown +
                            fixtures::announced("N0CALL>APZ001:>status\n"));
    EXPECT_EQ(hex(wire), kPositionWireHex);
    // --repeat, --cycle and --check-first need a file they can read again.
    for (const char *option : {"--repeat", "--cycle", "--check-first"}) {
        std::vector<std::string> args = {option, "-", "1", "9600", "1"};
        if (std::string(option) == "--cycle") {
            args.insert(args.begin() + 1, "600");
        }
        const RunResult refused = test_support::run_program(POSBEAM_BIN, args);
        EXPECT_EQ(refused.status, 1);
        const std::string said = "\nInvalid option " + std::string(option) + ":";
        EXPECT_EQ(refused.output.substr(0, kBanner.size() + said.size()), kBanner + said);
    }
}

// --check on the built program: standard input as "-", no port opened
// (the device named is not there), and a status a script can use.
TEST(Check, ReadsStandardInputAndOpensNoPort) {
    int in[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    write_all(in[1], kPositionLine + "\nN0CALL>APZ001:>status\n");
    close(in[1]);
    RunOptions options;
    options.env = {"POSBEAM_COM1=/nonexistent/tty"};
    options.input_fd = in[0];
    const RunResult r = test_support::run_with(
        POSBEAM_BIN, {"--check", "--cycle", "600", "-", "1", "9600", "5"}, options);
    close(in[0]);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, kBanner +
                            "-:1: frame: N0CALL>APZ001,WIDE2-1 at 49.058333 -72.029167\n"
                            "-:2: not sent: not a position report (status)\n"
                            "Checked 2 lines: 1 frame, 1 not sent, 0 malformed.\n");
    const TempFile bad("n0call>APZ001:!4903.50N/07201.75W-\n");
    const RunResult refused = test_support::run_program(
        POSBEAM_BIN, {"--check", bad.path(), "1", "9600", "5"}, {"POSBEAM_COM1=/nonexistent/tty"});
    EXPECT_EQ(refused.status, 3) << refused.output;
}

// --device opens the given device for the port number; the messages still
// name the port. It wins over POSBEAM_COMn.
TEST(Device, APtyOrATcpTncNamedOnTheCommandLine) {
    const TempFile input(kPositionLine + "\n");
    Pty pty;
    std::string wire;
    RunOptions options;
    options.env = {"POSBEAM_COM2=/nonexistent/tty"};
    options.while_running = [&](pid_t) { wire = pty.read_bytes(39, 5000); };
    const RunResult r = test_support::run_with(
        POSBEAM_BIN, {"--device", pty.slave_path(), input.path(), "2", "9600", "1"}, options);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(hex(wire), kPositionWireHex);

    const Listener server;
    std::string received;
    std::thread tnc([&] {
        const int c = accept4(server.fd, nullptr, nullptr, SOCK_CLOEXEC);
        received = read_until_closed(c);
        close(c);
    });
    const RunResult tcp = test_support::run_program(
        POSBEAM_BIN, {"--device=" + server.device(), input.path(), "3", "9600", "1"});
    tnc.join();
    EXPECT_EQ(tcp.status, 0) << tcp.output;
    EXPECT_EQ(hex(received), kPositionWireHex);

    const RunResult missing = test_support::run_program(
        POSBEAM_BIN, {"--device", "/nonexistent/tnc", input.path(), "4", "9600", "1"});
    EXPECT_EQ(missing.output, kBanner +
                                  "\nUnable to open serial port Com4 (/nonexistent/tnc: open: No "
                                  "such file or directory).\n");
}

// A port that is not there yet, with --reconnect: not "lost" until it has
// been open; "open" when it first is.
TEST(Device, APortNotThereYetIsOpenWhenItComes) {
    const TempFile input(kPositionLine + "\n");
    Listener server(false);  // a port number, not yet listening
    std::string received;
    Background run(
        {POSBEAM_BIN, "--reconnect", "--device", server.device(), input.path(), "1", "9600", "1"});
    ASSERT_TRUE(run.wait_for_output("); trying again in 1 s.\n", 5000)) << run.output();
    server.start();
    const int c = accept4(server.fd, nullptr, nullptr, SOCK_CLOEXEC);
    received = read_until_closed(c);
    close(c);
    EXPECT_EQ(run.wait(10000), 0);
    EXPECT_EQ(hex(received), kPositionWireHex);
    const std::string output = run.output();
    EXPECT_NE(output.find("\nUnable to open port Com1 (" + server.device() +
                          ": connect: Connection refused); trying again in 1 s.\n"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("\nPort Com1 (" + server.device() + ") is open.\n"), std::string::npos)
        << output;
    EXPECT_EQ(output.find("Lost"), std::string::npos) << output;
}

// The records of a pcap file: each frame's bytes.
std::vector<std::string> pcap_records(const std::string &file, std::uint32_t *link_type) {
    std::vector<std::string> records;
    const std::string data = test_support::read_file(file);
    if (data.size() < 24) {
        return records;
    }
    std::uint32_t magic = 0;
    std::memcpy(&magic, data.data(), 4);
    std::memcpy(link_type, data.data() + 20, 4);
    if (magic != 0xA1B2C3D4) {
        return records;
    }
    for (std::size_t at = 24; at + 16 <= data.size();) {
        std::uint32_t included = 0;
        std::uint32_t original = 0;
        std::memcpy(&included, data.data() + at + 8, 4);
        std::memcpy(&original, data.data() + at + 12, 4);
        if (included != original || at + 16 + included > data.size()) {
            records.push_back("bad record");
            break;
        }
        records.push_back(data.substr(at + 16, included));
        at += 16 + included;
    }
    return records;
}

// --pcap keeps a record of every data frame that left the port (not the
// KISS parameters), as the TNC got it unescaped; a restarted run adds to
// it; a file of another kind is refused before anything is sent.
TEST(Capture, EveryFrameSentIsRecordedAndARestartAddsToIt) {
    const std::string relay = "OUTER>APRS:}G4ABC-5>APZ001,RELAY*:!9000.00N/18000.00W#\n";
    const TempFile input(kPositionLine + "\n" + relay);
    const TempFile capture("", "sent.pcap");
    unlink(capture.path().c_str());
    Pty pty;
    for (int run = 0; run < 2; ++run) {
        RunOptions options;
        options.env = {"POSBEAM_COM1=" + pty.slave_path()};
        std::string wire;
        options.while_running = [&](pid_t) { wire = pty.read_bytes(4 + 39 + 39, 8000); };
        const RunResult r =
            test_support::run_with(POSBEAM_BIN,
                                   {"--pcap", capture.path(), "--txdelay", "300", "--kiss-port",
                                    "1", input.path(), "1", "9600", "1"},
                                   options);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(hex(wire.substr(0, 4)), "C0 11 1E C0");
    }
    std::uint32_t link_type = 0;
    const std::vector<std::string> records = pcap_records(capture.path(), &link_type);
    EXPECT_EQ(link_type, 202u);
    // The frames as the wire carried them, unescaped, command byte 0x10.
    const std::string wire = fixtures::wire_of_lines(kPositionLine + "\n" + relay);
    std::vector<std::string> frames;
    for (std::size_t at = 0; at < wire.size();) {
        const std::size_t end = wire.find('\xC0', at + 1);
        std::string frame = wire.substr(at + 1, end - at - 1);
        frame[0] = '\x10';
        frames.push_back(frame);
        at = end + 1;
    }
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(records, (std::vector<std::string>{frames[0], frames[1], frames[0], frames[1]}));
    // tshark reads the addresses out of it.
    RunOptions apart;
    apart.errors_apart = true;
    const RunResult shown = test_support::run_with(
        "tshark",
        {"-r", capture.path(), "-T", "fields", "-e", "_ws.col.Source", "-e", "_ws.col.Destination"},
        apart);
    if (shown.status == 0 || getenv("POSBEAM_QUICK") == nullptr) {
        EXPECT_EQ(shown.output,
                  "N0CALL\tAPZ001\nG4ABC-5\tAPZ001\nN0CALL\tAPZ001\nG4ABC-5\tAPZ001\n");
    }

    // Not a pcap file, or one of another link type: refused, nothing sent.
    const TempFile text("some notes\n", "notes.txt");
    std::string other = test_support::read_file(capture.path()).substr(0, 24);
    other[20] = 1;  // Ethernet
    const TempFile ethernet(other, "ethernet.pcap");
    for (const auto &[file, reason] :
         {std::pair{text.path(), std::string("not a pcap file")},
          std::pair{ethernet.path(),
                    std::string("a pcap file of another link type than 202 (KISS)")}}) {
        const RunResult r =
            test_support::run_program(POSBEAM_BIN, {"--pcap", file, input.path(), "1", "9600", "1"},
                                      {"POSBEAM_COM1=" + pty.slave_path()});
        EXPECT_EQ(r.status, 1);
        const std::string said = "\nInvalid option --pcap: " + reason + ".\n";
        EXPECT_EQ(r.output.substr(0, kBanner.size() + said.size()), kBanner + said) << r.output;
        EXPECT_EQ(pty.read_all(100), "");
    }
}

// A capture that fails later (a full disk; here the file size limit) is
// said once; every frame still goes out, and the status is 1.
TEST(Capture, AFileThatFailsLaterIsSaidAndTheRunGoesOn) {
    const TempFile input(kPositionLine + "\n" + kPositionLine + "\n");
    // A capture already near 512 bytes, the limit the shell sets below.
    std::string pcap = std::string("\xD4\xC3\xB2\xA1\x02\x00\x04\x00", 8) + std::string(8, '\0') +
                       std::string("\xFF\xFF\x00\x00\xCA\x00\x00\x00", 8);
    std::string record(16, '\0');
    record[8] = record[12] = static_cast<char>(0xCC);  // 460 bytes
    record[9] = record[13] = 0x01;
    pcap += record + std::string(460, 'x');
    const TempFile capture(pcap, "full.pcap");
    Pty pty;
    RunOptions options;
    options.env = {"POSBEAM_COM1=" + pty.slave_path()};
    std::string wire;
    options.while_running = [&](pid_t) { wire = pty.read_bytes(78, 8000); };
    const RunResult r = test_support::run_with(
        "sh",
        {"-c", std::string("trap '' XFSZ; ulimit -f 1; exec ") + POSBEAM_BIN + " --pcap " +
                   capture.path() + " " + input.path() + " 1 9600 1"},
        options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(hex(wire), kPositionWireHex + " " + kPositionWireHex);
    const std::string said = "\nUnable to write to the capture file " + capture.path() +
                             " (File too large); going on without it.\n";
    const std::size_t at = r.output.find(said);
    EXPECT_NE(at, std::string::npos) << r.output;
    EXPECT_EQ(r.output.find(said, at + 1), std::string::npos) << "said more than once";
    // The capture was cut back to its last whole record.
    std::uint32_t link_type = 0;
    EXPECT_EQ(pcap_records(capture.path(), &link_type),
              std::vector<std::string>{std::string(460, 'x')});
}

// A capture whose last record was cut off (a full disk, a power cut) goes
// on after its last whole record: the cut one is dropped and said, and
// every record after it can be read.
TEST(Capture, ACutFileGoesOnAfterItsLastWholeRecord) {
    const TempFile input(kPositionLine + "\n");
    const std::string header = std::string("\xD4\xC3\xB2\xA1\x02\x00\x04\x00", 8) +
                               std::string(8, '\0') +
                               std::string("\xFF\xFF\x00\x00\xCA\x00\x00\x00", 8);
    std::string record(16, '\0');
    record[8] = record[12] = 20;
    const std::string whole = record + std::string(20, 'x');
    for (const std::size_t cut : {std::size_t{3}, std::size_t{16}, std::size_t{30}}) {
        const TempFile capture(header + whole + whole.substr(0, cut), "cut.pcap");
        Pty pty;
        RunOptions options;
        options.env = {"POSBEAM_COM1=" + pty.slave_path()};
        options.while_running = [&](pid_t) { pty.read_bytes(39, 8000); };
        const RunResult r = test_support::run_with(
            POSBEAM_BIN, {"--pcap", capture.path(), input.path(), "1", "9600", "1"}, options);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("\nCapture file " + capture.path() +
                                ": its last record was cut off; it goes on after the last "
                                "whole one.\n"),
                  std::string::npos)
            << r.output;
        std::uint32_t link_type = 0;
        const std::vector<std::string> records = pcap_records(capture.path(), &link_type);
        ASSERT_EQ(records.size(), 2u) << "cut " << cut;
        EXPECT_EQ(records[0], std::string(20, 'x'));
        const std::string wire = fixtures::wire_of_lines(kPositionLine + "\n");
        EXPECT_EQ(records[1], wire.substr(1, wire.size() - 2)) << "the frame sent, whole";
        RunOptions apart;
        apart.errors_apart = true;
        const RunResult shown = test_support::run_with(
            "tshark", {"-r", capture.path(), "-T", "fields", "-e", "_ws.col.Source"}, apart);
        if (shown.status == 0 || getenv("POSBEAM_QUICK") == nullptr) {
            EXPECT_EQ(shown.status, 0) << shown.output;
            const std::size_t last = shown.output.rfind('\n', shown.output.size() - 2);
            EXPECT_EQ(shown.output.substr(last + 1), "N0CALL\n")
                << "tshark reads the record after the cut one: " << shown.output;
        }
    }
}

}  // namespace
