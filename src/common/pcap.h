// A pcap capture of KISS frames, as Wireshark and tshark read them: link
// type LINKTYPE_AX25_KISS (202), each record one frame as the KISS stream
// carries it, command byte first, unescaped. Both programs write it:
// posbeam what it sent, posbeam-monitor what it received.
//
// A file is appended to, not overwritten, so that a service that restarts
// keeps its record: a new or empty file gets the pcap header, a pcap file
// of link type 202 gets the new records after its own (in its own byte
// order), and anything else is refused. Its records are walked once, in
// blocks, to find where the last whole one ends: a file whose last record
// was cut off (a full disk, a power cut), or whose last bytes are not
// records (zeros after a power cut), goes on after its last whole record,
// the rest dropped; one with no whole record before such bytes is refused.
// The file is a record file (common/record_file.h): locked while it is
// open, written at the end it keeps, records batched until
// pcap_flush, and a file replaced or cut under its writer seen at each
// look (a cut one is begun again with its header).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/clock.h"
#include "common/frame_capacity.h"
#include "common/record_file.h"
#include "result.h"

constexpr std::uint32_t kPcapLinkTypeAx25Kiss = 202;
constexpr std::size_t kPcapReasonCapacity = kRecordReasonCapacity;
// The longest record a file may hold to be gone on with.
constexpr std::uint32_t kPcapRecordMax = 256 * 1024;
// The file's header, a record's header, and the longest record written:
// what a batch must hold at least.
constexpr std::size_t kPcapHeaderLength = 24;
constexpr std::size_t kPcapRecordHeaderLength = 16;
constexpr std::size_t kPcapRecordCapacity = kPcapRecordHeaderLength + kFrameImageCapacity;

// What is said when a file's last record was cut off and dropped; and,
// with their number, when its last bytes were not records.
inline constexpr char kRecordFileCutTail[] =
    "its last record was cut off; it goes on after the last whole one";
inline constexpr char kPcapForeignTail[] =
    "its last %lld bytes are not pcap records; it goes on after the last whole one";

struct PcapFile {
    RecordFile file;
    bool swapped;  // the file's byte order is not this machine's
};

// Readies a capture that is not open, its records batched in `batch` (at
// least kPcapRecordCapacity bytes).
void pcap_init(PcapFile *pcap, unsigned char *batch, std::size_t capacity);
bool pcap_is_open(const PcapFile *pcap);

// kFailed with why in `reason` ("No such file or directory", "not a pcap
// file of link type 202"). What was dropped of its end is in file.tail.
Result pcap_open(PcapFile *pcap, const char *path, char (&reason)[kPcapReasonCapacity]);

// One record of a frame of at most kFrameImageCapacity bytes, batched
// (the file looked at first when nothing is batched yet); kOk without a
// file. kFailed with why in file.reason: the file is closed, whole.
Result pcap_add(PcapFile *pcap, WallClock at, const std::uint8_t *frame, std::size_t length);
// What is batched, written with one call.
Result pcap_flush(PcapFile *pcap);
// A record added and written at once (posbeam's, one a frame sent).
Result pcap_write(PcapFile *pcap, WallClock at, const std::uint8_t *frame, std::size_t length);

// Writes what is batched and closes the file; a writer that must know
// whether that write failed flushes first.
void pcap_close(PcapFile *pcap);
