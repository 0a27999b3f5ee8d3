// A pcap capture of KISS frames, as Wireshark and tshark read them: link
// type LINKTYPE_AX25_KISS (202), each record one frame as the KISS stream
// carries it, command byte first, unescaped. Both programs write it:
// posbeam what it sent, posbeam-monitor what it received.
//
// A file is appended to, not overwritten, so that a service that restarts
// keeps its record: a new or empty file gets the pcap header, a pcap file
// of link type 202 gets the new records after its own (in its own byte
// order), and anything else is refused. A file whose last record was cut
// off (a full disk, a power cut) goes on after its last whole record: the
// cut one is dropped. Each record is flushed at once, so the file is whole
// at any moment and after a kill. The file is locked while it is open
// (flock; LockFileEx on Windows), so that a second writer, of either
// program, is refused rather than mixed in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "common/clock.h"
#include "common/frame_capacity.h"
#include "result.h"

constexpr std::uint32_t kPcapLinkTypeAx25Kiss = 202;
constexpr std::size_t kPcapReasonCapacity = 128;
// The longest record a file may hold to be gone on with.
constexpr std::uint32_t kPcapRecordMax = 256 * 1024;

// Why a record file (a pcap, a map file) that another program (or another
// run) has open for writing is refused.
inline constexpr char kRecordFileInUse[] = "being written by another program (locked)";
// What is said when a file's last record was cut off and dropped.
inline constexpr char kRecordFileCutTail[] =
    "its last record was cut off; it goes on after the last whole one";

struct PcapFile {
    std::FILE *file;      // null: none asked for
    const char *path;     // as given, for as long as the file is open
    bool swapped;         // the file's byte order is not this machine's
    long long cut_bytes;  // dropped at the open: a record cut off at the end
};

// Takes the lock of a record file open for writing, held until it is
// closed, without waiting: kFailed with kRecordFileInUse when another
// holds it (or the system's reason).
Result record_file_lock(std::FILE *file, char (&reason)[kPcapReasonCapacity]);

// kFailed with why in `reason` ("No such file or directory", "not a pcap
// file of link type 202").
Result pcap_open(PcapFile *pcap, const char *path, char (&reason)[kPcapReasonCapacity]);

// One record of a frame of at most kFrameImageCapacity bytes, written with
// one call; kOk without a file. kFailed with
// errno set, and the file cut back to its last whole record (a full disk
// leaves no part of a record behind).
Result pcap_write(PcapFile *pcap, WallClock at, const std::uint8_t *frame, std::size_t length);

void pcap_close(PcapFile *pcap);
