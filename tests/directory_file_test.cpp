// The directory file on in-memory images: reads at every length, writes that
// touch only their own record, and faults of the operating system.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "directory/directory.h"
#include "support/test_platform.h"
#include "support/testing.h"

namespace tambrix {
namespace {

using test::Bytes;
using test::platform;
using test::record_of;

// An image whose every byte tells where it stands, never zero.
Bytes patterned(std::size_t length) {
  Bytes bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(1 + (i * 7 + i / 128) % 254);
  return bytes;
}

Bytes buffer_of(const DirectoryFile& file) { return Bytes(file.record_buffer, file.record_buffer + kRecordSize); }

class DirectoryFileTest : public ::testing::Test {
 protected:
  void SetUp() override { test::reset_platform(); }
  void TearDown() override {
    if (file.is_open) {
      file.error.trap = true;
      close(file);
    }
  }
  // Opens `name` the way the program does, with failures trapped.
  void open_named(const char* name, std::uint16_t record_length = kRecordSize) {
    set_up(file, record_length);
    file.access_mode = AccessMode::direct;
    file.error.trap = true;
    assign_name(file, name, std::strlen(name));
    open(file);
  }
  // Opens `image` as tambrix.dir.
  void open_image(const Bytes& image) {
    test::reset_platform();
    platform().files["tambrix.dir"] = image;
    open_named("tambrix.dir");
    ASSERT_EQ(file.error.status, 0);
  }
  void read(std::uint32_t record) {
    seek_record(file, record);
    read_record(file);
  }
  void write(std::uint32_t record, std::uint8_t fill) {
    seek_record(file, record);
    std::memset(file.record_buffer, fill, kRecordSize);
    write_record(file);
  }
  Bytes stored() { return platform().files["tambrix.dir"]; }

  // All a read may change: the file object, the file and the calls made.
  struct FileState {
    Bytes buffer, cache, stored;
    bool position_valid, has_block, cache_changed, cache_past_end;
    std::uint16_t position;
    std::uint32_t cached_block;
    std::uint8_t status;
    int reads, writes;
    bool operator==(const FileState&) const = default;
  };
  FileState state_of_file() {
    return FileState{buffer_of(file),
                     Bytes(file.cache, file.cache + kBlockSize),
                     stored(),
                     file.position_valid,
                     file.has_block,
                     file.cache_changed,
                     file.cache_past_end,
                     file.position,
                     file.cached_block,
                     file.error.status,
                     platform().calls.reads_at,
                     platform().calls.writes_at};
  }

  DirectoryFile file;
};

TEST_F(DirectoryFileTest, ReadsEveryRecordOfAnImageCutAtAnyLength) {
  // Within the file a record reads as stored, the missing bytes of a partial
  // last block as zeros; a block wholly past the end transfers nothing.
  // Every length up to a few bytes into block 8, so that every partial block
  // and every record boundary is cut; the records read run a block past it.
  constexpr std::size_t kLongest = 8 * kBlockSize + 3;
  constexpr std::uint32_t kLastRecord = (kLongest / kBlockSize + 2) * (kBlockSize / kRecordSize);
  for (std::size_t length = 0; length <= kLongest; ++length) {
    SCOPED_TRACE(length);
    Bytes image = patterned(length);
    open_image(image);
    Bytes expected(kRecordSize, 0);  // the buffer's bytes at the start of the run
    for (std::uint32_t record = 1; record <= kLastRecord; ++record) {
      if (block_of_record(record) * std::uint64_t{kBlockSize} < length) expected = record_of(image, record);
      read(record);
      ASSERT_EQ(buffer_of(file), expected) << "record " << record;
    }
    close(file);
    EXPECT_EQ(stored(), image);
    EXPECT_EQ(platform().calls.writes_at, 0);
  }
}

// The one-step read of the listing leaves the file object and the file as a
// seek and a read do: within the block held, into another, past the end of a
// short file, at record 0, with a change pending and after a failed read.
TEST_F(DirectoryFileTest, AReadByNumberIsASeekAndARead) {
  struct Step {
    std::uint32_t record;  // 0 also stands for itself
    std::uint8_t fill;     // not 0: write this record full of `fill` first
    bool fail_next_read;
  };
  const std::vector<Step> steps = {
      {5, 0, false},  {6, 0, false},     {8, 0, false},  {9, 0, false},  {9, 0, false},
      {4, 0, false},  {13, 0x11, false}, {14, 0, false}, {2, 0, false},  {0, 0, false},
      {3, 0, false},  {7, 0, false},     {30, 0, false}, {31, 0, false}, {61, 0, false},
      {60, 0, false}, {12, 0x22, false}, {17, 0, true},  {18, 0, false},
  };
  using State = FileState;
  auto play = [&](const Bytes& image, bool one_step) {
    open_image(image);
    std::vector<State> states;
    for (const Step& step : steps) {
      if (step.fill != 0) write(step.record, step.fill);
      if (step.fail_next_read) platform().fail_read_call = platform().calls.reads_at + 1;
      if (one_step) {
        read_record_at(file, step.record);
      } else {
        read(step.record);
      }
      states.push_back(state_of_file());
    }
    close(file);
    return states;
  };
  for (std::size_t length : {std::size_t{7680}, std::size_t{3 * kBlockSize + 200}, std::size_t{0}}) {
    SCOPED_TRACE(length);
    const Bytes image = patterned(length);
    const std::vector<State> two_steps = play(image, false);
    const std::vector<State> one_step = play(image, true);
    for (std::size_t i = 0; i < steps.size(); ++i) EXPECT_TRUE(one_step[i] == two_steps[i]) << "step " << i;
  }
}

// A run of records read in place gives the bytes, and leaves the file
// object and the file, as reads one by one do: it ends with its block, or at
// the number asked for; a block that is not held, lies past the end of a
// short file or fails to load gives the one record in the buffer.
TEST_F(DirectoryFileTest, ARunOfRecordsReadInPlaceIsReadsOneByOne) {
  struct Step {
    std::uint32_t first, most;
    std::uint8_t fill;  // not 0: write record `first` full of `fill` first
    bool fail_next_read;
  };
  const std::vector<Step> steps = {
      {5, 22, 0, false},    {6, 22, 0, false},    {9, 2, 0, false}, {10, 1, 0, false},  {12, 9, 0, false},
      {13, 4, 0x11, false}, {2, 3, 0, false},     {0, 5, 0, false}, {27, 22, 0, false}, {31, 8, 0, false},
      {49, 12, 0, false},   {57, 4, 0x22, false}, {17, 4, 0, true}, {18, 3, 0, false},
  };
  struct State {
    std::vector<Bytes> records;  // each record of the run, as read
    FileState file;
    bool operator==(const State&) const = default;
  };
  // In place when `counts` is empty (and then it takes each run's count),
  // else one by one, as many as the run had.
  auto play = [&](const Bytes& image, std::vector<std::uint32_t>& counts) {
    const bool in_place = counts.empty();
    open_image(image);
    std::vector<State> states;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const Step& step = steps[i];
      if (step.fill != 0) write(step.first, step.fill);
      if (step.fail_next_read) platform().fail_read_call = platform().calls.reads_at + 1;
      State state{};
      if (in_place) {
        const RecordRun run = read_records_at(file, step.first, step.most);
        EXPECT_GE(run.count, 1u);
        EXPECT_LE(run.count, step.most);
        counts.push_back(run.count);
        for (std::uint32_t r = 0; r < run.count; ++r) {
          state.records.emplace_back(run.bytes + r * run.stride, run.bytes + r * run.stride + kRecordSize);
        }
      } else {
        for (std::uint32_t r = 0; r < counts[i]; ++r) {
          read_record_at(file, step.first + r);
          state.records.push_back(buffer_of(file));
        }
      }
      state.file = state_of_file();
      states.push_back(state);
    }
    close(file);
    return states;
  };
  for (std::size_t length : {std::size_t{7680}, std::size_t{3 * kBlockSize + 200}, std::size_t{0}}) {
    SCOPED_TRACE(length);
    const Bytes image = patterned(length);
    std::vector<std::uint32_t> counts;
    const std::vector<State> in_place = play(image, counts);
    const std::vector<State> one_by_one = play(image, counts);
    for (std::size_t i = 0; i < steps.size(); ++i) EXPECT_TRUE(in_place[i] == one_by_one[i]) << "step " << i;
    if (length == 7680) {
      // Runs end with their block, or at the number asked for.
      EXPECT_EQ(counts, (std::vector<std::uint32_t>{4, 3, 2, 1, 1, 4, 3, 1, 2, 2, 4, 4, 1, 1}));
    }
  }
}

TEST_F(DirectoryFileTest, ShortFilesKeepTheBufferOfTheLastRecordRead) {
  struct Case {
    std::size_t length;
    std::uint32_t last_transferring_record;
  };
  for (Case c : {Case{3840, 32}, Case{3584, 28}, Case{0, 0}}) {
    SCOPED_TRACE(c.length);
    Bytes image = patterned(c.length);
    open_image(image);
    Bytes last(kRecordSize, 0);
    for (std::uint32_t record = 5; record <= 60; ++record) {
      read(record);
      if (record <= c.last_transferring_record) last = buffer_of(file);
      ASSERT_EQ(buffer_of(file), last) << record;
    }
    EXPECT_EQ(last,
              c.last_transferring_record == 0 ? Bytes(kRecordSize, 0) : record_of(image, c.last_transferring_record));
    close(file);
  }
}

TEST_F(DirectoryFileTest, AWrittenRecordReachesTheFileOnlyInItsOwnBlock) {
  struct Case {
    std::size_t length;
    std::uint32_t record;
    std::size_t length_after;
  };
  for (Case c : {Case{7680, 5, 7680}, Case{7680, 60, 7680}, Case{3900, 31, 4096}, Case{7680, 61, 8192},
                 Case{0, 5, 1024}, Case{7168, 60, 7680}, Case{100, 1, 512}}) {
    SCOPED_TRACE(::testing::Message() << c.length << " record " << c.record);
    Bytes image = patterned(c.length);
    open_image(image);
    write(c.record, 0xA5);
    // Read back from the cache before the block has reached the file.
    read(c.record);
    EXPECT_EQ(buffer_of(file), Bytes(kRecordSize, 0xA5));
    EXPECT_EQ(platform().calls.writes_at, 0);
    close(file);
    Bytes after = stored();
    ASSERT_EQ(after.size(), c.length_after);
    const std::uint64_t start = record_offset(c.record);
    for (std::size_t i = 0; i < after.size(); ++i) {
      std::uint8_t want = (i >= start && i < start + kRecordSize) ? 0xA5 : (i < image.size() ? image[i] : 0);
      ASSERT_EQ(after[i], want) << "byte " << i;
    }
    EXPECT_EQ(platform().calls.writes_at, 1);
    EXPECT_EQ(platform().calls.syncs, 1);
  }
}

TEST_F(DirectoryFileTest, MovingToAnotherBlockWritesTheChangedOneBackOnce) {
  open_image(patterned(7680));
  write(5, 1);
  write(6, 2);  // same block: still nothing written
  EXPECT_EQ(platform().calls.writes_at, 0);
  read(9);
  EXPECT_EQ(platform().calls.writes_at, 1);
  EXPECT_EQ(test::write_offsets(), (std::vector<std::uint64_t>{512}));
  read(5);  // back to the clean block: read again, nothing written
  EXPECT_EQ(buffer_of(file), Bytes(kRecordSize, 1));
  close(file);
  EXPECT_EQ(platform().calls.writes_at, 1);
  EXPECT_EQ(platform().calls.syncs, 1);
  EXPECT_EQ(platform().open_handles, 0);
}

TEST_F(DirectoryFileTest, ConsecutiveRecordsRunOnIntoTheNextBlock) {
  Bytes image = patterned(7680);
  open_image(image);
  seek_record(file, 4);
  read_record(file);
  read_record(file);  // record 5, from block 1
  EXPECT_EQ(buffer_of(file), record_of(image, 5));
  EXPECT_EQ(platform().calls.reads_at, 2);

  // Writes move on in the same way: records 8 and 9, the second in block 2.
  write(8, 0x81);
  std::memset(file.record_buffer, 0x82, kRecordSize);
  write_record(file);
  close(file);
  Bytes expected = image;
  std::memset(expected.data() + record_offset(8), 0x81, kRecordSize);
  std::memset(expected.data() + record_offset(9), 0x82, kRecordSize);
  EXPECT_EQ(stored(), expected);
}

TEST_F(DirectoryFileTest, AReadThatFailsLeavesTheBufferAsItWas) {
  // Whether the block comes with the first transfer after the open or as the
  // next one after a block's last record, a failed read transfers nothing.
  const Bytes image = patterned(7680);
  open_image(image);
  std::memset(file.record_buffer, 0xEE, kRecordSize);
  platform().fail_read_call = 1;
  read_record(file);
  EXPECT_EQ(file.error.status, kStatusHardData);
  EXPECT_EQ(buffer_of(file), Bytes(kRecordSize, 0xEE));
  close(file);

  open_image(image);
  read(4);
  platform().fail_read_call = platform().calls.reads_at + 1;
  read_record(file);  // record 5 needs block 1
  EXPECT_EQ(file.error.status, kStatusHardData);
  EXPECT_EQ(buffer_of(file), record_of(image, 4));
}

TEST_F(DirectoryFileTest, RecordZeroAndRecordsPastTheLimitTransferNothing) {
  // Record 65536 is the last whose bytes start below 2^23;
  // the next is past the limit.
  for (std::uint32_t record : {0u, 65537u, 70000u}) {
    SCOPED_TRACE(record);
    open_image(patterned(7680));
    read(7);
    Bytes before = buffer_of(file);
    const int reads = platform().calls.reads_at;
    seek_record(file, record);
    read_record(file);
    EXPECT_EQ(buffer_of(file), before);
    std::memset(file.record_buffer, 0xEE, kRecordSize);
    write_record(file);
    EXPECT_EQ(file.error.status, 0);
    EXPECT_EQ(platform().calls.reads_at, reads);
    close(file);
    EXPECT_EQ(stored(), patterned(7680));
  }
  open_image(patterned(7680));
  write(65536, 0x44);
  close(file);
  ASSERT_EQ(stored().size(), 65536 * kRecordSize);
  EXPECT_EQ(record_of(stored(), 65536), Bytes(kRecordSize, 0x44));
}

TEST_F(DirectoryFileTest, AFirstTransferWithoutPositioningTakesRecordOne) {
  Bytes image = patterned(700);
  open_image(image);
  read_record(file);
  EXPECT_EQ(buffer_of(file), record_of(image, 1));
}

TEST_F(DirectoryFileTest, OpenFailsForAMissingOrRefusedFileAndCreatesNothing) {
  open_named("tambrix.dir   ");
  EXPECT_EQ(file.error.status, kStatusFileNotFound);
  EXPECT_FALSE(file.is_open);
  close(file);
  EXPECT_TRUE(platform().files.empty());

  platform().files["tambrix.dir"] = patterned(10);
  platform().unopenable.push_back("tambrix.dir");
  open_named("tambrix.dir");
  EXPECT_EQ(file.error.status, kStatusFileNotFound);
  EXPECT_EQ(file.error.code, 0);

  // Once the file is there, a second try opens it.
  platform().unopenable.clear();
  open(file);
  EXPECT_EQ(file.error.status, 0);
  EXPECT_TRUE(file.is_open);
  close(file);

  // Without the trap the failed open ends the run with the report.
  test::reset_platform();
  set_up(file, kRecordSize);
  assign_name(file, "tambrix.dir", std::strlen("tambrix.dir"));
  EXPECT_THROW(open(file), test::ProcessExit);
  EXPECT_EQ(platform().output, test::report("File not found error in file tambrix.dir", 0));
}

TEST_F(DirectoryFileTest, WithoutTheTrapEachOperationReportsItsOwnFailure) {
  const std::string hard_data = test::report("Hard data error in file tambrix.dir", kCodeReadFailed);
  const std::string device_full = test::report(test::kDeviceFull, kCodeWriteBackFailed);
  struct Case {
    const char* what;
    int fail_read;  // counted from the reads made before the operation
    int fail_write;
    void (*operation)(DirectoryFile&);
    const std::string& report;
  };
  const Case cases[] = {
      {"seek, its block unreadable", 1, 0, [](DirectoryFile& f) { seek_record(f, 13); }, hard_data},
      {"seek, the block left not written", 0, 1, [](DirectoryFile& f) { seek_record(f, 13); }, device_full},
      {"read on into the next block", 1, 0, [](DirectoryFile& f) { read_record(f); }, hard_data},
      {"write on into the next block", 1, 0, [](DirectoryFile& f) { write_record(f); }, hard_data},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    open_image(patterned(7680));
    write(5, 0x77);  // block 1 changed
    seek_record(file, 8);
    read_record(file);  // block 1's last record: the next transfer needs block 2
    file.error.trap = false;
    platform().fail_read_call = c.fail_read == 0 ? 0 : platform().calls.reads_at + c.fail_read;
    platform().fail_write_call = c.fail_write;
    const std::size_t before = platform().output.size();
    EXPECT_THROW(c.operation(file), test::ProcessExit);
    EXPECT_EQ(platform().output.substr(before), c.report);
    EXPECT_FALSE(file.is_open);  // the end of the run closed it
  }
}

TEST_F(DirectoryFileTest, TheNameIsAtMost21CharactersWithoutTrailingBlanks) {
  // A name comes as a count of characters, as out of a
  // field padded with blanks.
  struct Case {
    const char* what;
    std::string chars;
    std::size_t from;
    std::string name;
  };
  for (const Case& c : {Case{"trailing blanks", "tambrix.dir   ", 0, "tambrix.dir"},
                        Case{"blanks alone, the tail of a longer run", std::string(40, ' '), 20, ""},
                        Case{"longer than 21", "abcdefghijklmnopqrstuvwxyz", 0, "abcdefghijklmnopqrstu"},
                        Case{"21 and blanks", "abcdefghijklmnopqrstu    ", 0, "abcdefghijklmnopqrstu"}}) {
    SCOPED_TRACE(c.what);
    FileError error;
    set_file_name(error, c.chars.data() + c.from, c.chars.size() - c.from);
    EXPECT_EQ(std::string(error.name, error.name_length), c.name);
  }

  platform().files["tambrix.dir"] = patterned(700);
  platform().files[" "] = patterned(700);
  open_named("tambrix.dir   ");
  ASSERT_EQ(file.error.status, 0);
  EXPECT_EQ(std::string(file.error.name, file.error.name_length), "tambrix.dir");
  close(file);
  // A name of blanks alone is empty, so it names no file.
  open_named("  ");
  EXPECT_EQ(file.error.status, kStatusFileNotFound);
  EXPECT_EQ(file.error.name_length, 0);
}

TEST_F(DirectoryFileTest, OpeningAnOpenFileAgainChangesNothing) {
  open_image(patterned(7680));
  write(5, 0x55);
  open(file);
  EXPECT_EQ(platform().calls.opens, 1);
  EXPECT_EQ(platform().open_handles, 1);
  close(file);
  EXPECT_EQ(record_of(stored(), 5), Bytes(kRecordSize, 0x55));
  EXPECT_EQ(platform().open_handles, 0);
}

TEST_F(DirectoryFileTest, AClosedFileTransfersNothing) {
  const Bytes image = patterned(7680);
  open_image(image);
  read(5);
  close(file);
  EXPECT_FALSE(file.is_open);
  const test::Calls before = platform().calls;
  std::memset(file.record_buffer, 0xEE, kRecordSize);
  read(9);
  write(9, 0x11);
  flush_file(file);
  close(file);
  EXPECT_EQ(file.error.status, 0);
  EXPECT_EQ(platform().calls.reads_at, before.reads_at);
  EXPECT_EQ(platform().calls.writes_at, before.writes_at);
  EXPECT_EQ(platform().calls.syncs, before.syncs);
  EXPECT_EQ(platform().calls.closes, before.closes);
  EXPECT_EQ(stored(), image);
}

TEST_F(DirectoryFileTest, EndingTheRunWritesBackTheFileHoweverOthersOpenedAndClosedAroundIt) {
  // Each close takes just its own file off the list that the end of the run
  // closes, wherever it stands there: files closed before never crowd out the
  // one still open, and closing another never takes that one off instead.
  platform().files["tambrix.dir"] = patterned(7680);
  DirectoryFile before[8], around[2];
  auto open_other = [](DirectoryFile& other) {
    set_up_directory(other, "tambrix.dir", std::strlen("tambrix.dir"), true);
    open(other);
    ASSERT_EQ(other.error.status, 0);
  };
  for (std::size_t i = 0; i < 8; i += 2) {
    open_other(before[i]);
    open_other(before[i + 1]);
    close(before[i + 1]);
    close(before[i]);
  }
  open_other(around[0]);
  open_named("tambrix.dir");
  open_other(around[1]);
  close(around[1]);
  close(around[0]);
  write(5, 0x66);
  EXPECT_THROW(end_run(), test::ProcessExit);
  EXPECT_FALSE(file.is_open);
  EXPECT_EQ(record_of(stored(), 5), Bytes(kRecordSize, 0x66));
  EXPECT_EQ(platform().open_handles, 0);
}

TEST_F(DirectoryFileTest, ANameInOtherLetterCaseIsFoundWhenTheExactOneIsMissing) {
  platform().files["Tambrix.Dir"] = patterned(600);
  platform().files["TAMBRIX.DIR"] = patterned(700);
  platform().files["tambrix.dirx"] = patterned(800);
  open_named("tambrix.dir");
  ASSERT_EQ(file.error.status, 0);
  EXPECT_EQ(std::string(file.error.name, file.error.name_length), "TAMBRIX.DIR");  // first in byte order
  write(1, 9);
  close(file);
  EXPECT_EQ(platform().files["TAMBRIX.DIR"].size(), 700u);
  EXPECT_EQ(platform().files["TAMBRIX.DIR"][0], 9);
  EXPECT_EQ(platform().files["Tambrix.Dir"], patterned(600));

  // The longest name a file object carries is found in other letter case too.
  test::reset_platform();
  platform().files["ABCDEFGHIJ-TAMBRIX.DIR"] = patterned(600);  // 22 characters: never found
  platform().files["ABCDEFGHI-TAMBRIX.DIR"] = patterned(700);   // 21 characters
  open_named("abcdefghi-tambrix.dir");
  ASSERT_EQ(file.error.status, 0);
  EXPECT_EQ(std::string(file.error.name, file.error.name_length), "ABCDEFGHI-TAMBRIX.DIR");
}

TEST_F(DirectoryFileTest, AnExactNameThatCannotBeOpenedIsNotReplacedByAnother) {
  platform().files["TAMBRIX.DIR"] = patterned(700);
  platform().files["tambrix.dir"] = patterned(10);
  platform().unopenable.push_back("tambrix.dir");
  open_named("tambrix.dir");
  EXPECT_EQ(file.error.status, kStatusFileNotFound);
  EXPECT_FALSE(file.is_open);
}

TEST_F(DirectoryFileTest, ALockHeldElsewhereIsFileInUseAndNoOtherNameStandsIn) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::vector<std::string> locked;
    std::uint8_t status;
    int opens;
  };
  for (const Case& c : {Case{"the exact name locked", {"tambrix.dir"}, {"tambrix.dir"}, kStatusFileInUse, 1},
                        Case{"the exact name locked, capitals beside",
                             {"TAMBRIX.DIR", "tambrix.dir"},
                             {"tambrix.dir"},
                             kStatusFileInUse,
                             1},
                        Case{"only capitals, locked", {"TAMBRIX.DIR"}, {"TAMBRIX.DIR"}, kStatusFileInUse, 2},
                        Case{"another name locked", {"tambrix.dir", "TAMBRIX.DIR"}, {"TAMBRIX.DIR"}, 0, 1}}) {
    SCOPED_TRACE(c.name);
    test::reset_platform();
    for (const std::string& name : c.files) platform().files[name] = patterned(700);
    platform().locked = c.locked;
    open_named("tambrix.dir");
    EXPECT_EQ(file.error.status, c.status);
    EXPECT_EQ(file.is_open, c.status == 0);
    EXPECT_EQ(platform().calls.opens, c.opens);
    close(file);
    EXPECT_EQ(platform().open_handles, 0);
    EXPECT_EQ(platform().calls.reads_at + platform().calls.writes_at, 0);
  }
}

TEST_F(DirectoryFileTest, ShortReadsBeforeTheEndStillFillTheWholeBlock) {
  // 3,900 bytes: block 7 holds records 29 to 31 in part, its last
  // 196 bytes lie past the end.
  const Bytes image = patterned(3900);
  for (std::size_t chunk : {std::size_t{1}, std::size_t{100}, std::size_t{511}}) {
    SCOPED_TRACE(chunk);
    open_image(image);
    platform().read_chunk = chunk;
    for (std::uint32_t record = 1; record <= 32; ++record) {
      read(record);
      ASSERT_EQ(buffer_of(file), record_of(image, record)) << "record " << record;
    }
    EXPECT_GT(platform().calls.reads_at, 8);
    write(30, 0xA5);
    read(1);  // block 7 goes back whole
    close(file);
    Bytes expected = image;
    expected.resize(4096, 0);
    std::memset(expected.data() + record_offset(30), 0xA5, kRecordSize);
    EXPECT_EQ(stored(), expected);
  }
}

TEST_F(DirectoryFileTest, AFailedReadIsAnErrorNeverAnEndOfFile) {
  Bytes image = patterned(7680);
  open_image(image);
  write(5, 0x11);
  platform().fail_read_call = platform().calls.reads_at + 1;
  read(9);  // writes block 1 back, then the read of block 2 fails
  EXPECT_EQ(file.error.status, kStatusHardData);
  EXPECT_EQ(file.error.code, kCodeReadFailed);
  // Nothing can be written over the records of the block that failed.
  write(9, 0x22);
  Bytes before = buffer_of(file);
  read(10);
  EXPECT_EQ(buffer_of(file), before);
  close(file);
  Bytes after = stored();
  EXPECT_EQ(record_of(after, 5), Bytes(kRecordSize, 0x11));
  EXPECT_EQ(record_of(after, 9), record_of(image, 9));
  EXPECT_EQ(file.error.status, 0);
}

TEST_F(DirectoryFileTest, AFailedWriteBackStopsEveryLaterTransfer) {
  Bytes image = patterned(7680);
  open_image(image);
  read(13);
  write(5, 0x33);
  platform().fail_write_call = 1;
  const int reads = platform().calls.reads_at;
  read(13);
  EXPECT_EQ(file.error.status, kStatusDeviceFull);
  EXPECT_EQ(file.error.code, kCodeWriteBackFailed);
  EXPECT_EQ(buffer_of(file), Bytes(kRecordSize, 0x33));  // the read did nothing
  read(1);
  read(60);
  EXPECT_EQ(platform().calls.reads_at, reads);  // nor did it or any later one ask for a block
  EXPECT_EQ(buffer_of(file), Bytes(kRecordSize, 0x33));
  close(file);
  EXPECT_EQ(platform().calls.writes_at, 1);  // no second try at close
  EXPECT_EQ(file.error.status, 0);
  EXPECT_FALSE(file.error.trap);
}

TEST_F(DirectoryFileTest, AFailedFlushToDiskCountsAsAFailedWriteBack) {
  open_image(patterned(7680));
  write(5, 1);
  platform().fail_sync = true;
  file.error.trap = true;
  // Trapped here, so close only records it; the program's close reports it.
  close(file);
  EXPECT_EQ(platform().calls.syncs, 1);
  EXPECT_EQ(platform().open_handles, 0);
}

TEST_F(DirectoryFileTest, ARunThatWroteNothingDoesNotFlush) {
  open_image(patterned(7680));
  read(5);
  read(60);
  close(file);
  EXPECT_EQ(platform().calls.syncs, 0);
  EXPECT_EQ(platform().calls.writes_at, 0);
}

TEST_F(DirectoryFileTest, ALengthThatDoesNotTileABlockIsRefusedAndNothingIsOpened) {
  const Bytes image = patterned(7680);
  const std::uint16_t refused[] = {0, 3, 96, 129, 256, 512, 65535};
  for (std::uint16_t length : refused) {
    SCOPED_TRACE(length);
    test::reset_platform();
    platform().files["tambrix.dir"] = image;
    open_named("tambrix.dir", length);
    EXPECT_EQ(file.record_length, 0);
    EXPECT_EQ(file.error.status, kStatusOperation);
    EXPECT_EQ(file.error.code, kCodeBadRecordLength);
    EXPECT_FALSE(file.is_open);
    EXPECT_EQ(platform().calls.opens, 0);
    std::memset(file.record_buffer, 0xEE, kRecordSize);
    read(2);
    write(2, 0x11);
    close(file);
    EXPECT_EQ(buffer_of(file), Bytes(kRecordSize, 0x11));  // only the test's own fill
    EXPECT_EQ(platform().calls.reads_at + platform().calls.writes_at, 0);
    EXPECT_EQ(stored(), image);
  }
  // Without the trap the refusal ends the run with the report.
  set_up(file, 200);
  assign_name(file, "tambrix.dir", std::strlen("tambrix.dir"));
  EXPECT_THROW(open(file), test::ProcessExit);
  EXPECT_EQ(platform().output, test::report("Operation error in file tambrix.dir", kCodeBadRecordLength));
}

TEST_F(DirectoryFileTest, ShorterRecordsThatTileABlockTransferTheirOwnLength) {
  const Bytes image = patterned(1024);
  const std::uint16_t accepted[] = {1, 64};
  for (std::uint16_t length : accepted) {
    SCOPED_TRACE(length);
    test::reset_platform();
    platform().files["tambrix.dir"] = image;
    open_named("tambrix.dir", length);
    ASSERT_EQ(file.error.status, 0);
    const auto record = static_cast<std::uint32_t>(kBlockSize / length + 2);  // in the second block
    read(record);
    Bytes expected(kRecordSize, 0);
    const std::size_t start = (record - 1) * std::size_t{length};
    std::copy(image.begin() + static_cast<long>(start), image.begin() + static_cast<long>(start + length),
              expected.begin());
    EXPECT_EQ(buffer_of(file), expected);
    close(file);
  }
}

TEST(DirectoryEntryTest, DecodesAndEncodesEveryFieldAtItsOffset) {
  std::uint8_t record[kRecordSize];
  for (std::size_t i = 0; i < kRecordSize; ++i) record[i] = static_cast<std::uint8_t>(i + 100);
  DirectoryEntry entry;
  decode_entry(record, entry);
  EXPECT_EQ(static_cast<std::uint8_t>(entry.name[0]), 100);
  EXPECT_EQ(static_cast<std::uint8_t>(entry.phone_number[0]), 146);
  EXPECT_EQ(static_cast<std::uint8_t>(entry.baud_rate[3]), 165);
  EXPECT_EQ(static_cast<std::uint8_t>(entry.parity), 166);
  EXPECT_EQ(static_cast<std::uint8_t>(entry.data_bits), 167);
  EXPECT_EQ(static_cast<std::uint8_t>(entry.stop_bits), 168);
  // Encoding fills the record's 128 bytes and not one beyond them.
  std::uint8_t again[kRecordSize + 1] = {};
  again[kRecordSize] = 0x5A;
  encode_entry(entry, again);
  EXPECT_EQ(std::memcmp(record, again, kRecordSize), 0);
  EXPECT_EQ(again[kRecordSize], 0x5A);
}

// The file's name is the one found: in its own letter case once the lookup
// found it, also when that file is then refused, and the path given as is.
TEST(DirectoryFileName, IsTheNameFoundAlsoWhenTheOpenFails) {
  test::reset_platform();
  platform().files["TAMBRIX.DIR"] = patterned(700);
  platform().files["other/x.dir"] = patterned(700);
  DirectoryFile file;
  set_up_directory(file, kDirectoryFileName, sizeof kDirectoryFileName - 1, false);
  EXPECT_EQ(file_name(file), "tambrix.dir");
  platform().locked = {"TAMBRIX.DIR"};
  open(file);
  EXPECT_FALSE(file_is_open(file));
  EXPECT_EQ(error_status(file), kStatusFileInUse);
  EXPECT_EQ(file_name(file), "TAMBRIX.DIR");
  platform().locked.clear();
  set_up_directory(file, kDirectoryFileName, sizeof kDirectoryFileName - 1, false);
  open(file);
  EXPECT_TRUE(file_is_open(file));
  EXPECT_EQ(file_name(file), "TAMBRIX.DIR");
  close(file);
  open_path(file, "other/x.dir");
  EXPECT_TRUE(file_is_open(file));
  EXPECT_EQ(file_name(file), "other/x.dir");
  close(file);
  // Nothing of that name in any letter case: the name stays as assigned.
  set_up_directory(file, "none.dir", 8, false);
  open(file);
  EXPECT_EQ(open_error(file), ENOENT);
  EXPECT_EQ(file_name(file), "none.dir");
}

// Opens the in-memory `name` as the converter does: for writing, trapped.
void open_for_writing(DirectoryFile& file, const char* name = kDirectoryFileName) {
  set_up_directory(file, name, std::strlen(name), false);
  open(file);
  ASSERT_TRUE(file_is_open(file));
}

// A block is written back from what was read only while the file's stamp says
// nobody changed it since; else it is read again, so that a record another
// program wrote meanwhile stays, as the editor's merge keeps it.
TEST(DirectoryEntries, ABlockChangedSinceItWasReadIsReadAgain) {
  for (const bool changed_meanwhile : {false, true}) {
    SCOPED_TRACE(changed_meanwhile);
    test::reset_platform();
    Bytes& image = platform().files[kDirectoryFileName];
    image = patterned(7680);
    const Bytes before = image;
    DirectoryFile file;
    open_for_writing(file);
    EntriesRead read;
    ASSERT_TRUE(read_entries(file, read));
    EXPECT_TRUE(read.stamped);
    const std::size_t other = record_offset(record_of_entry(6));
    if (changed_meanwhile) {
      image[other] = '#';
      ++platform().foreign_changes;
    }
    Entries wanted = read.entries;
    wanted[4][0] = 'Z';
    const int reads_before = platform().calls.reads_at;
    EXPECT_EQ(write_entries(file, read, wanted), 0);
    close(file);
    EXPECT_EQ(platform().calls.reads_at - reads_before, changed_meanwhile ? 1 : 0);
    EXPECT_EQ(image[record_offset(record_of_entry(5))], 'Z');
    EXPECT_EQ(image[other], changed_meanwhile ? '#' : before[other]);
    EXPECT_EQ(test::write_offsets(),
              std::vector<std::uint64_t>{block_of_record(record_of_entry(5)) * std::uint64_t{kBlockSize}});
  }
}

// Read for reading only, the entries carry no stamp, and 00h stands for
// every byte past the end of a short file.
TEST(DirectoryEntries, AReadOnlyReadTakesNoStampAndAShortFileEndsIn00h) {
  test::reset_platform();
  platform().files[kDirectoryFileName] = patterned(600);
  DirectoryFile file;
  set_up_directory(file, kDirectoryFileName, sizeof kDirectoryFileName - 1, true);
  open(file);
  EntriesRead read;
  ASSERT_TRUE(read_entries(file, read));
  close(file);
  EXPECT_FALSE(read.stamped);
  const Bytes image = patterned(600);
  for (std::size_t i = 0; i < kRecordSize; ++i) {
    const std::size_t at = record_offset(record_of_entry(1)) + i;
    EXPECT_EQ(read.entries[0][i], at < image.size() ? image[at] : 0) << i;
  }
  // The rest of the file's last block, and a block wholly past its end.
  EXPECT_EQ(read.entries[1], Record{});
  EXPECT_EQ(read.entries[4], Record{});
  EXPECT_EQ(platform().calls.writes_at, 0);
}

// A failed write names the first entry that may be lost: the first of the
// block whose write-back failed (those before it are on the disk once the
// close has flushed them), or the first of all when the flush failed.
TEST(DirectoryEntries, AFailedWriteNamesTheFirstEntryThatMayBeLost) {
  struct Case {
    const char* what;
    int fail_write_call;
    bool fail_sync;
    std::uint16_t first_lost;
  };
  const Case cases[] = {
      {"all written", 0, false, 0},
      {"the first block's write-back", 1, false, 2},
      {"the second block's write-back", 2, false, 5},
      {"the last block's write-back", 3, false, 2},
      {"the flush", 0, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::reset_platform();
    platform().files[kDirectoryFileName] = patterned(7680);
    DirectoryFile file;
    open_for_writing(file);
    EntriesRead read;
    ASSERT_TRUE(read_entries(file, read));
    platform().fail_write_call = c.fail_write_call;
    platform().fail_sync = c.fail_sync;
    Entries wanted = read.entries;
    for (const std::size_t entry : {std::size_t{2}, std::size_t{5}, std::size_t{9}}) wanted[entry - 1][0] ^= 0xFF;
    EXPECT_EQ(write_entries(file, read, wanted), c.first_lost);
    close(file);
  }
}

}  // namespace
}  // namespace tambrix
