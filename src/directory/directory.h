// The directory file: its record layout and the file object through which
// single records are read and written by number.
//
// The file is a plain sequence of 128-byte records; record n (from 1) lies at
// byte (n - 1) * 128. Records 1 to 4 are never interpreted; records 5 to 60
// are the 56 entries (entry e is record e + 4). A record holds six fields at
// the places kFieldSpans gives; the bytes between and after them are not
// interpreted.
//
// Fields are fixed-width bytes without terminator; every byte not
// interpreted is carried through, since records are read and written whole.
// For access the file is divided into 512-byte blocks of four records each;
// one block is held in memory and written back whole when it changed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "failure/failure.h"
#include "platform/platform.h"

namespace tambrix {

inline constexpr std::size_t kRecordSize = 128;
inline constexpr std::size_t kBlockSize = 512;
inline constexpr std::uint16_t kFirstEntryRecord = 5;
inline constexpr std::uint16_t kLastEntryRecord = 60;
inline constexpr std::uint16_t kRecordsBeforeEntries = kFirstEntryRecord - 1;
inline constexpr std::uint16_t kEntryCount = kLastEntryRecord - kRecordsBeforeEntries;
static_assert(kBlockSize % kRecordSize == 0, "a block holds whole records");

// How a typed answer goes into a field: left-justified and padded with
// blanks (the name), right-justified after blanks (phone number, baud rate),
// or as its single character (parity, data bits, stop bits).
enum class Justify : std::uint8_t { left, right, single };

// Where a field lies in a record and how an answer goes into it.
struct FieldSpan {
  std::size_t offset;
  std::size_t width;
  Justify justify;
};

// The six fields, in record order; a Field indexes kFieldSpans, the one
// statement of the record's layout: every offset, width and gap below, and
// DirectoryEntry, follow from it.
enum class Field : std::uint8_t { name, phone_number, baud_rate, parity, data_bits, stop_bits };
inline constexpr std::size_t kFieldCount = 6;
inline constexpr FieldSpan kFieldSpans[kFieldCount] = {
    {0, 24, Justify::left},    // name
    {46, 14, Justify::right},  // phone_number
    {62, 4, Justify::right},   // baud_rate
    {66, 1, Justify::single},  // parity
    {67, 1, Justify::single},  // data_bits
    {68, 1, Justify::single},  // stop_bits
};

// Returns the span of `field`.
constexpr const FieldSpan& field_span(Field field) { return kFieldSpans[static_cast<std::size_t>(field)]; }

// Returns how many bytes that are not interpreted follow `field`, up to the
// next field or the end of the record.
constexpr std::size_t gap_after(Field field) {
  const auto next = static_cast<std::size_t>(field) + 1;
  const std::size_t end = next < kFieldCount ? kFieldSpans[next].offset : kRecordSize;
  return end - field_span(field).offset - field_span(field).width;
}

// Field offsets and widths within a record, and of the bytes after a field
// that are not interpreted.
inline constexpr std::size_t kNameOffset = field_span(Field::name).offset, kNameWidth = field_span(Field::name).width;
inline constexpr std::size_t kAfterNameOffset = kNameOffset + kNameWidth, kAfterNameWidth = gap_after(Field::name);
inline constexpr std::size_t kPhoneNumberOffset = field_span(Field::phone_number).offset,
                             kPhoneNumberWidth = field_span(Field::phone_number).width;
inline constexpr std::size_t kAfterPhoneNumberOffset = kPhoneNumberOffset + kPhoneNumberWidth,
                             kAfterPhoneNumberWidth = gap_after(Field::phone_number);
inline constexpr std::size_t kBaudRateOffset = field_span(Field::baud_rate).offset,
                             kBaudRateWidth = field_span(Field::baud_rate).width;
inline constexpr std::size_t kParityOffset = field_span(Field::parity).offset;
inline constexpr std::size_t kDataBitsOffset = field_span(Field::data_bits).offset;
inline constexpr std::size_t kStopBitsOffset = field_span(Field::stop_bits).offset;
inline constexpr std::size_t kAfterStopBitsOffset = kStopBitsOffset + field_span(Field::stop_bits).width,
                             kAfterStopBitsWidth = gap_after(Field::stop_bits);

// Returns whether byte `offset` (0 to 127) of a record belongs to one of the
// six fields; false for every byte that is not interpreted.
constexpr bool is_field_byte(std::size_t offset) {
  for (const FieldSpan& span : kFieldSpans) {
    if (offset >= span.offset && offset < span.offset + span.width) return true;
  }
  return false;
}

// Returns where record `record_number` (from 1) starts in the file, with
// records of `record_length` bytes (the program's are 128), computed exactly.
constexpr std::uint64_t record_offset(std::uint32_t record_number, std::uint16_t record_length = kRecordSize) {
  return (std::uint64_t{record_number} - 1) * record_length;
}

// Returns the record number (from 1) of entry `entry_number` (1 to 56), in
// 16-bit unsigned arithmetic as the editor computes it.
constexpr std::uint16_t record_of_entry(std::uint16_t entry_number) {
  return static_cast<std::uint16_t>(entry_number + kRecordsBeforeEntries);
}

// Returns the entry number that record `record_number` (5 to 60) holds.
constexpr std::uint16_t entry_of_record(std::uint16_t record_number) {
  return static_cast<std::uint16_t>(record_number - kRecordsBeforeEntries);
}

// Returns the 512-byte block (from 0) that holds record
// `record_number` (from 1).
constexpr std::uint32_t block_of_record(std::uint32_t record_number) {
  return static_cast<std::uint32_t>(record_offset(record_number) / kBlockSize);
}

// Returns where record `record_number` (from 1) starts within its block.
constexpr std::size_t offset_in_block(std::uint32_t record_number) {
  return static_cast<std::size_t>(record_offset(record_number) % kBlockSize);
}

// One record, field by field, the uninterpreted bytes kept as they are: the
// record's own layout, byte for byte, so that decoding and encoding are copies
// of the whole record.
struct DirectoryEntry {
  char name[kNameWidth];
  char after_name[kAfterNameWidth];
  char phone_number[kPhoneNumberWidth];
  char after_phone_number[kAfterPhoneNumberWidth];
  char baud_rate[kBaudRateWidth];
  char parity;
  char data_bits;
  char stop_bits;
  char after_stop_bits[kAfterStopBitsWidth];
};
static_assert(sizeof(DirectoryEntry) == kRecordSize, "an entry is one record, without padding");
static_assert(offsetof(DirectoryEntry, phone_number) == kPhoneNumberOffset &&
                  offsetof(DirectoryEntry, baud_rate) == kBaudRateOffset &&
                  offsetof(DirectoryEntry, parity) == kParityOffset &&
                  offsetof(DirectoryEntry, data_bits) == kDataBitsOffset &&
                  offsetof(DirectoryEntry, stop_bits) == kStopBitsOffset,
              "each field of an entry lies where kFieldSpans puts it");

// Returns the first character of `field` in `entry`;
// kFieldSpans gives its width.
inline char* field_chars(DirectoryEntry& entry, Field field) {
  switch (field) {
    case Field::name: return entry.name;
    case Field::phone_number: return entry.phone_number;
    case Field::baud_rate: return entry.baud_rate;
    case Field::parity: return &entry.parity;
    case Field::data_bits: return &entry.data_bits;
    case Field::stop_bits: return &entry.stop_bits;
  }
  return entry.name;
}

// Copies the 128 bytes of `record` into `entry`.
void decode_entry(const std::uint8_t* record, DirectoryEntry& entry);
// Copies `entry` into the 128 bytes of `record`.
void encode_entry(const DirectoryEntry& entry, std::uint8_t* record);

enum class AccessMode : std::uint8_t { none, direct };

// The file object. The caller sets access_mode and error.trap directly, reads
// error.status directly and copies records into and out of record_buffer; the
// other fields are the object's own, reached through the functions below.
struct DirectoryFile {
  std::uint16_t record_length = 0;
  AccessMode access_mode = AccessMode::none;
  bool read_only = false;  // set before open: read without a lock, never write
  FileError error;
  bool is_open = false;
  int handle = -1;
  int open_errno = 0;  // after a failed open: ENOENT if not found, else why it was refused (0: no regular file)
  std::uint8_t record_buffer[kRecordSize] = {};

  // The one block held in memory.
  std::uint8_t cache[kBlockSize] = {};
  bool has_block = false;
  std::uint32_t cached_block = 0;
  bool cache_changed = false;
  bool cache_past_end = false;  // the block lies wholly beyond the end of the file

  bool position_valid = false;
  std::uint16_t position = 0;  // 0 to 512 within the cached block

  bool wrote_back = false;  // a block reached the file since the open or the last flush
};

// Prepares `file` for records of `record_length` bytes (the program's are
// 128): not open, no name, no block, trap off, error status 0. A length of 0,
// above 128 or not dividing the 512-byte block is refused: record_length
// stays 0 and every open fails.
void set_up(DirectoryFile& file, std::uint16_t record_length);

// The name the programs use when none is given.
inline constexpr char kDirectoryFileName[] = "tambrix.dir";

// Sets `file` up as the programs use the directory: 128-byte records, direct
// access, the trap on, named by the first `count` characters of `name`, for
// reading only (without the lock) if `read_only`. Opens nothing.
void set_up_directory(DirectoryFile& file, const char* name, std::size_t count, bool read_only);

// Names the file: the first `count` characters of `name`,
// trailing blanks dropped.
void assign_name(DirectoryFile& file, const char* name, std::size_t count);

// Opens the named existing file in the current directory for reading and
// writing under an exclusive lock (for reading only and without a lock if
// read_only is set), or, when no entry of that name exists, a name equal to
// it ignoring letter case, which becomes the file's name (also when that file
// then fails to open); creates nothing. On failure the error status becomes 12
// if another process holds the lock, else 10, and the file stays not open;
// after set_up refused the record length it becomes 3 (code 1120) and no file
// is opened.
void open(DirectoryFile& file);

// Opens the file as open does, the name looked up in `folder` (a handle of
// os_open_folder, or kCurrentFolder) instead of the current directory, which
// stays as it is.
void open_in(DirectoryFile& file, int folder);

// Opens the existing file at `path` as open does, but with `path` used byte
// for byte as given, of any length, and no lookup ignoring letter case. The
// name failure messages give is the path as assign_name would keep it.
void open_path(DirectoryFile& file, const char* path);

// The file's name: as assigned, or after an open the name found, which may
// differ from it in letter case (after open_path, the path's first 21
// characters).
std::string_view file_name(const DirectoryFile& file);

// Whether the file is open.
bool file_is_open(const DirectoryFile& file);

// The error status (0: no failure).
std::uint8_t error_status(const DirectoryFile& file);

// After a failed open: ENOENT if no file of the name was found, else the
// errno of the refusal (0: not a regular file). 0 after a successful open.
int open_error(const DirectoryFile& file);

// Takes the open file's stamp, to tell later whether it changed. Returns
// false if it cannot be taken.
bool file_stamp(const DirectoryFile& file, FileStamp& stamp);

// Writes a copy of the open file, as it is on the disk, as `name` (a path
// used as given), the way os_copy_file does. Returns 0, or the errno of the
// step that failed.
int copy_file(const DirectoryFile& file, const char* name);

// Positions at record `record_number` (from 1), loading its block and first
// writing back a changed one. Record 0 makes the position not valid. Does
// nothing while the error status is set.
void seek_record(DirectoryFile& file, std::uint32_t record_number);

// Copies the record at the position into record_buffer and moves on. Beyond the
// end of the file, or without a valid position, nothing is transferred and
// record_buffer keeps its bytes. Does nothing while the error status is set.
void read_record(DirectoryFile& file);

// Does what seek_record and then read_record do, in one step: how a listing
// reads its records, most of which lie in the block already held.
void read_record_at(DirectoryFile& file, std::uint32_t record_number);

// Records read in one step: record i of them lies at bytes + i * stride.
struct RecordRun {
  const std::uint8_t* bytes;
  std::size_t stride;
  std::uint32_t count;
};

// Does what read_record_at does for each of the records `first` on, at most
// `most` of them (at least 1), and returns where their bytes lie: read in
// place, those of first's block, when it is held and they can be
// transferred; else the one record `first`, in record_buffer. Either way the
// position and record_buffer are left as the reads one by one leave them.
RecordRun read_records_at(DirectoryFile& file, std::uint32_t first, std::uint32_t most);

// Copies record_buffer into the cached block at the position and moves on;
// the block reaches the file when another block is loaded or at close. Does
// nothing without a valid position, on a read-only file or while the error
// status is set.
void write_record(DirectoryFile& file);

// Writes back a pending change and flushes the file to disk if anything was
// written back since the open; a failure sets the error status to 8. Does
// nothing if not open or while the error status is set.
void flush_file(DirectoryFile& file);

// Writes back a pending change, flushes the file to disk if anything was
// written back since the open, and closes it. Nothing happens if not open.
void close(DirectoryFile& file);

// All the entries at once, for a program that reads them all and writes back
// those it changed.

// The bytes of one record, and the 56 entry records, entry 1 first.
using Record = std::array<std::uint8_t, kRecordSize>;
using Entries = std::array<Record, kEntryCount>;

// The entries as read_entries read them from an open file, and, for a file
// open for writing, the file's stamp from before: while the file still has
// that stamp, its blocks of entries hold what `entries` holds.
struct EntriesRead {
  Entries entries{};
  bool stamped = false;
  FileStamp stamp;
};

// Reads the 56 entries from the open `file` into `read`, bytes beyond the
// file's end as 00h; first takes its stamp if it is open for writing. Returns
// false if a read failed.
bool read_entries(DirectoryFile& file, EntriesRead& read);

// Writes into the open `file` each entry of `wanted` whose bytes differ from
// those `read` holds, in entry order and block by block as the editor writes
// them, each block once, then flushes the file to disk. A block is made from
// `read` while the file's stamp is unchanged since, and read from the file
// again otherwise, so that a record another program wrote meanwhile stays.
// `read` must come from this open of `file`. Returns 0 when every entry
// written is on the disk, else the number (1 to 56) of the first entry that
// may not be.
std::uint16_t write_entries(DirectoryFile& file, const EntriesRead& read, const Entries& wanted);

}  // namespace tambrix
