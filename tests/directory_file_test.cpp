// The directory file on in-memory images: reads at every length, writes that
// touch only their own record, and faults of the operating system.
#include <gtest/gtest.h>

#include <cstring>

#include "directory/directory.h"
#include "support/test_platform.h"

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
  void open_named(const char* name) {
    set_up(file, kRecordSize);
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

  DirectoryFile file;
};

TEST_F(DirectoryFileTest, ReadsEveryRecordOfAnImageCutAtAnyLength) {
  // Within the file a record reads as stored, the missing bytes of a partial
  // last block as zeros; a block wholly past the end transfers nothing.
  for (std::size_t length = 0; length <= 8 * kBlockSize + 3; length += 61) {
    SCOPED_TRACE(length);
    Bytes image = patterned(length);
    open_image(image);
    Bytes expected(kRecordSize, 0);  // the buffer's bytes at the start of the run
    for (std::uint32_t record = 1; record <= 20; ++record) {
      if ((record - 1) * kRecordSize / kBlockSize * kBlockSize < length) expected = record_of(image, record);
      read(record);
      ASSERT_EQ(buffer_of(file), expected) << "record " << record;
    }
    close(file);
    EXPECT_EQ(stored(), image);
    EXPECT_EQ(platform().calls.writes_at, 0);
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
    EXPECT_EQ(last, c.last_transferring_record == 0 ? Bytes(kRecordSize, 0)
                                                    : record_of(image, c.last_transferring_record));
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
    std::size_t start = (c.record - 1) * kRecordSize;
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
}

TEST_F(DirectoryFileTest, RecordZeroTransfersNothing) {
  open_image(patterned(7680));
  read(7);
  Bytes before = buffer_of(file);
  seek_record(file, 0);
  read_record(file);
  EXPECT_EQ(buffer_of(file), before);
  std::memset(file.record_buffer, 0xEE, kRecordSize);
  write_record(file);
  EXPECT_EQ(file.error.status, 0);
  close(file);
  EXPECT_EQ(stored(), patterned(7680));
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
}

TEST_F(DirectoryFileTest, AnExactNameThatCannotBeOpenedIsNotReplacedByAnother) {
  platform().files["TAMBRIX.DIR"] = patterned(700);
  platform().files["tambrix.dir"] = patterned(10);
  platform().unopenable.push_back("tambrix.dir");
  open_named("tambrix.dir");
  EXPECT_EQ(file.error.status, kStatusFileNotFound);
  EXPECT_FALSE(file.is_open);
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
  read(13);
  EXPECT_EQ(file.error.status, kStatusDeviceFull);
  EXPECT_EQ(file.error.code, kCodeWriteBackFailed);
  EXPECT_EQ(buffer_of(file), Bytes(kRecordSize, 0x33));  // the read did nothing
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
  std::uint8_t again[kRecordSize] = {};
  encode_entry(entry, again);
  EXPECT_EQ(std::memcmp(record, again, kRecordSize), 0);
}

}  // namespace
}  // namespace tambrix
