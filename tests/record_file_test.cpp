// Record files under their writer (common/record_file.h), of each kind: a
// file replaced, moved or removed is followed to its path, and one cut
// under the writer (before its look, or between the look and the write)
// is begun again from its opening; each file whole after each write, none
// of a batch lost or doubled.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "common/pcap.h"
#include "monitor/position_file.h"
#include "record_support.h"
#include "test_support.h"

namespace {

enum class Kind { kPcap, kGeoJson, kGpx };

const char *name_of(Kind kind) {
    return kind == Kind::kPcap ? "pcap" : kind == Kind::kGeoJson ? "geojson" : "gpx";
}

// A writer of one kind of record file, as a program keeps one.
class Writer {
  public:
    explicit Writer(Kind kind) : kind_(kind) { pcap_init(&pcap_, batch_, sizeof batch_); }
    ~Writer() { close(); }
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    Result open(const std::string &path) {
        path_ = path;
        char reason[kRecordReasonCapacity];
        return kind_ == Kind::kPcap
                   ? pcap_open(&pcap_, path_.c_str(), reason)
                   : position_file_open(
                         &map_, path_.c_str(),
                         kind_ == Kind::kGeoJson ? PositionFormat::kGeoJson : PositionFormat::kGpx,
                         reason);
    }
    // An entry received at `second`, batched.
    Result add(long long second) {
        const WallClock at{second, 0};
        if (kind_ == Kind::kPcap) {
            return pcap_add(&pcap_, at, reinterpret_cast<const std::uint8_t *>(frame_.data()),
                            frame_.size());
        }
        MonitorPosition p{};
        std::snprintf(p.source, sizeof p.source, "N0CALL");
        std::snprintf(p.destination, sizeof p.destination, "APZ001");
        p.latitude_units = 1 << 28;
        p.longitude_units = -(1 << 29);
        return position_file_add(&map_, p, at);
    }
    Result flush() {
        return kind_ == Kind::kPcap ? pcap_flush(&pcap_) : position_file_flush(&map_);
    }
    void close() {
        if (kind_ == Kind::kPcap) {
            pcap_close(&pcap_);
        } else {
            position_file_close(&map_);
        }
    }
    RecordFile &file() { return kind_ == Kind::kPcap ? pcap_.file : map_.file; }
    // The entries' times in the file at `path`, which must be whole.
    std::vector<std::string> held(const std::string &path) const {
        const record_support::Held h = kind_ == Kind::kPcap ? record_support::pcap_held(path)
                                       : kind_ == Kind::kGeoJson
                                           ? record_support::geojson_held(path)
                                           : record_support::gpx_held(path);
        EXPECT_EQ(h.why, "") << name_of(kind_) << " " << path << ":\n"
                             << test_support::read_file(path);
        return h.times;
    }
    // An entry's time as held() gives it.
    std::string time_of(long long second) const {
        if (kind_ == Kind::kPcap) {
            return std::to_string(second);
        }
        char iso[kIsoTimeLength + 1];
        format_utc(second, iso);
        return iso;
    }

  private:
    Kind kind_;
    std::string path_;
    std::string frame_ =
        test_support::unhex("00 82 A0 B4 60 60 62 E0 9C 60 86 82 98 98 61 03 F0 3E 4D");
    PcapFile pcap_;
    unsigned char batch_[kPcapRecordCapacity * 4];
    PositionFile map_{};
};

constexpr Kind kKinds[] = {Kind::kPcap, Kind::kGeoJson, Kind::kGpx};
constexpr long long kFirst = 1797927200;  // 2026-12-22T08:13:20Z

// What happens at the path between two writes: logrotate's create (the
// file moved away and a new empty one made in its place), an operator's
// mv or rm, or another file of the kind put there; where the next entries
// go, and what the file moved away holds.
TEST(RecordFiles, AFileReplacedMovedOrRemovedIsFollowedToItsPath) {
    const struct {
        const char *name;
        void (*change)(const std::string &path, const std::string &aside, Kind kind);
        std::size_t aside_holds;  // entries; 0: none is there
        std::size_t path_holds;
    } cases[] = {
        {"logrotate's create",
         [](const std::string &path, const std::string &aside, Kind) {
             ASSERT_EQ(rename(path.c_str(), aside.c_str()), 0);
             const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
             ASSERT_GE(fd, 0);
             ::close(fd);
         },
         1, 1},
        {"mv",
         [](const std::string &path, const std::string &aside, Kind) {
             ASSERT_EQ(rename(path.c_str(), aside.c_str()), 0);
         },
         1, 1},
        {"rm", [](const std::string &path, const std::string &, Kind) { unlink(path.c_str()); }, 0,
         1},
        {"another file of its kind",
         [](const std::string &path, const std::string &aside, Kind kind) {
             Writer other(kind);
             ASSERT_EQ(other.open(aside), Result::kOk);
             ASSERT_EQ(other.add(kFirst + 5), Result::kOk);
             other.close();
             ASSERT_EQ(rename(aside.c_str(), path.c_str()), 0);
         },
         0, 2},
    };
    for (const Kind kind : kKinds) {
        for (const auto &c : cases) {
            const test_support::TempDir temp;
            const std::string path = temp.path() + "/heard." + name_of(kind);
            const std::string aside = path + ".1";
            Writer w(kind);
            ASSERT_EQ(w.open(path), Result::kOk) << c.name;
            ASSERT_EQ(w.add(kFirst), Result::kOk);
            ASSERT_EQ(w.flush(), Result::kOk);
            c.change(path, aside, kind);
            ASSERT_EQ(w.add(kFirst + 10), Result::kOk) << c.name;
            EXPECT_TRUE(w.file().replaced) << name_of(kind) << ", " << c.name << ": said";
            ASSERT_EQ(w.flush(), Result::kOk);
            EXPECT_EQ(w.held(path).size(), c.path_holds) << name_of(kind) << ", " << c.name;
            EXPECT_EQ(w.held(path).back(), w.time_of(kFirst + 10))
                << name_of(kind) << ", " << c.name << ": the new entry in the file at the path";
            if (c.aside_holds > 0) {
                EXPECT_EQ(w.held(aside), std::vector<std::string>{w.time_of(kFirst)})
                    << name_of(kind) << ", " << c.name << ": the file moved away, whole";
            }
            w.close();
        }
    }
}

// The path's folder replaced by a file (moved away, a file made in its
// name): the path cannot be looked at. The file open goes on, the fault
// set once to be said; once the path is there again, the file there is
// taken, and a later fault is set again.
TEST(RecordFiles, APathThatCannotBeLookedAtIsSaidOnceAndTheFileGoesOn) {
    for (const Kind kind : kKinds) {
        const test_support::TempDir temp;
        const std::string folder = temp.path() + "/records";
        const std::string moved = temp.path() + "/records.moved";
        const std::string name = std::string("/heard.") + name_of(kind);
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        Writer w(kind);
        ASSERT_EQ(w.open(folder + name), Result::kOk);
        ASSERT_EQ(w.add(kFirst), Result::kOk);
        ASSERT_EQ(w.flush(), Result::kOk);
        const auto block_the_path = [&](const std::string &to) {
            ASSERT_EQ(rename(folder.c_str(), to.c_str()), 0);
            const int fd = ::open(folder.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            ASSERT_GE(fd, 0);
            ::close(fd);
        };
        block_the_path(moved);
        for (long long second : {kFirst + 10, kFirst + 20}) {
            ASSERT_EQ(w.add(second), Result::kOk) << name_of(kind);
            ASSERT_EQ(w.flush(), Result::kOk);
            EXPECT_EQ(w.file().unseen_error, second == kFirst + 10 ? ENOTDIR : 0)
                << name_of(kind) << ": set at the first look only";
            w.file().unseen_error = 0;  // said, as a writer does
        }
        EXPECT_FALSE(w.file().replaced) << name_of(kind);
        EXPECT_EQ(w.held(moved + name).size(), 3u) << name_of(kind) << ": all in the file open";
        // The path there again: a new file at it, then the fault once more.
        ASSERT_EQ(unlink(folder.c_str()), 0);
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        ASSERT_EQ(w.add(kFirst + 30), Result::kOk);
        ASSERT_EQ(w.flush(), Result::kOk);
        EXPECT_TRUE(w.file().replaced) << name_of(kind);
        EXPECT_EQ(w.held(folder + name).size(), 1u) << name_of(kind);
        block_the_path(moved + "2");
        ASSERT_EQ(w.add(kFirst + 40), Result::kOk);
        EXPECT_EQ(w.file().unseen_error, ENOTDIR) << name_of(kind) << ": a new fault is set again";
        w.close();
    }
}

// The file cut under its writer (logrotate's copytruncate), before the
// look that precedes a batch, or between that look and the batch's write:
// begun again from its opening, the batch in it once, no hole of zeros
// where its opening was.
TEST(RecordFiles, AFileCutUnderItsWriterIsBegunAgain) {
    const struct {
        const char *name;
        bool cut_after_the_look;
        long long cut_to;  // bytes kept
    } cases[] = {
        {"cut to nothing before the look", false, 0},
        {"cut to a part before the look", false, 10},
        {"cut to nothing between the look and the write", true, 0},
    };
    for (const Kind kind : kKinds) {
        for (const auto &c : cases) {
            const test_support::TempDir temp;
            const std::string path = temp.path() + "/heard." + name_of(kind);
            Writer w(kind);
            ASSERT_EQ(w.open(path), Result::kOk);
            ASSERT_EQ(w.add(kFirst), Result::kOk);
            ASSERT_EQ(w.add(kFirst + 1), Result::kOk);
            ASSERT_EQ(w.flush(), Result::kOk);
            if (!c.cut_after_the_look) {
                ASSERT_EQ(truncate(path.c_str(), c.cut_to), 0);
            }
            ASSERT_EQ(w.add(kFirst + 10), Result::kOk) << c.name;  // the look
            if (c.cut_after_the_look) {
                ASSERT_EQ(truncate(path.c_str(), c.cut_to), 0);
            }
            ASSERT_EQ(w.add(kFirst + 11), Result::kOk);
            ASSERT_EQ(w.flush(), Result::kOk);
            EXPECT_TRUE(w.file().cut) << name_of(kind) << ", " << c.name << ": said";
            EXPECT_EQ(w.held(path),
                      (std::vector<std::string>{w.time_of(kFirst + 10), w.time_of(kFirst + 11)}))
                << name_of(kind) << ", " << c.name;
            // And it goes on as any file does.
            w.file().cut = false;
            ASSERT_EQ(w.add(kFirst + 20), Result::kOk);
            ASSERT_EQ(w.flush(), Result::kOk);
            EXPECT_FALSE(w.file().cut);
            EXPECT_EQ(w.held(path).size(), 3u) << name_of(kind) << ", " << c.name;
            w.close();
        }
    }
}

}  // namespace
