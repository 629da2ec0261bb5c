/*
 * Decodes one fuzz input into a directory image, a platform fault and a CSV text, imports the text
 * and returns a message for the first property that does not hold, or an empty string. The chunked
 * and the whole reading are compared before the platform is touched. The import then runs on the
 * in-memory platform, and its recorded writes and final file are held against an image rebuilt
 * from the plan's changes. That platform is global state: it must be reset before the file and the
 * fault are put in, and its list of writes cleared before the second import.
 */
#include "support/csv_fuzz_properties.h"

#include <algorithm>
#include <cstring>

#include "csv/directory_csv.h"
#include "sample/sample_directory.h"
#include "support/test_platform.h"

namespace tambrix::fuzz {

namespace {

using test::Bytes;
using test::platform;

// Inclusive: the two length bytes are taken modulo 9,001, so 65,535 becomes 2,528.
constexpr std::size_t kImageLimit = 9000;
constexpr char kName[] = "tambrix.dir";

// The order is part of the input format: two bits of the first byte are cast straight to this
// type, so the values must stay 0 to 3.
enum class Fault : std::uint8_t { none, write, sync, no_growth };

struct Outcome {
  // Stays empty when there were problems, so the caller can treat both cases alike.
  std::vector<csv::Change> changes;
  bool had_problems = false;
  bool names_record = false;  // the header has a record column
  std::uint16_t failed = 0;   // what write_entries returned
};

// Opens the in-memory file, plans `text` (read `chunk` bytes at a time)
// against it and writes the plan.
Outcome import(const std::string& text, std::size_t chunk) {
  Outcome outcome;
  DirectoryFile file;
  set_up(file, kRecordSize);
  file.access_mode = AccessMode::direct;
  file.error.trap = true;
  // The length leaves out the terminating zero: 11 characters.
  assign_name(file, kName, sizeof kName - 1);
  open(file);
  EntriesRead read;
  // A file that does not open or read counts as a problem, so the caller then expects no write and
  // an unchanged file.
  if (file.error.status != 0 || !read_entries(file, read)) {
    close(file);
    outcome.had_problems = true;
    return outcome;
  }
  const csv::Reading reading = csv::read_csv_text(text, chunk);
  csv::Plan plan = csv::plan_import(reading.table, read.entries);
  // A problem in either stage stops the whole import; the good rows are not written on their own.
  outcome.had_problems = !reading.problems.empty() || !plan.problems.empty();
  const auto& columns = reading.table.columns;
  outcome.names_record = std::find(columns.begin(), columns.end(), csv::Column::record) != columns.end();
  if (!outcome.had_problems) {
    outcome.changes = plan.changes;
    // Starting from the entries as read keeps those without a change as they were. Entries count
    // from 1 and the array from 0, so entry 56 is at index 55.
    Entries wanted = read.entries;
    for (const csv::Change& change : plan.changes) wanted[change.entry - 1] = change.after;
    outcome.failed = write_entries(file, read, wanted);
  }
  close(file);
  return outcome;
}

csv::Entries entries_of(const Bytes& image) {
  // Zeroed first, because the loop stops at the end of a short image and leaves the remaining
  // bytes alone.
  csv::Entries entries{};
  for (std::size_t e = 0; e < kEntryCount; ++e) {
    const std::size_t start = record_offset(record_of_entry(static_cast<std::uint16_t>(e + 1)));
    for (std::size_t i = 0; i < kRecordSize && start + i < image.size(); ++i) entries[e][i] = image[start + i];
  }
  return entries;
}

// What differs between two readings of the same text, or "" when nothing does.
std::string reading_difference(const csv::Reading& pieces, const csv::Reading& whole) {
  if (pieces.table.columns != whole.table.columns) return "the header's columns differ";
  // The sizes must agree before the loop, which indexes both lists by the length of one.
  if (pieces.table.rows.size() != whole.table.rows.size()) return "the number of good rows differs";
  for (std::size_t i = 0; i < whole.table.rows.size(); ++i) {
    const csv::EntryRow& a = pieces.table.rows[i];
    const csv::EntryRow& b = whole.table.rows[i];
    if (a.line != b.line || a.entry != b.entry || a.fields != b.fields) {
      return "the row of line " + std::to_string(b.line) + " differs";
    }
  }
  if (pieces.problems.size() != whole.problems.size()) return "the number of problems differs";
  for (std::size_t i = 0; i < whole.problems.size(); ++i) {
    const csv::Problem& a = pieces.problems[i];
    const csv::Problem& b = whole.problems[i];
    if (a.line != b.line || a.message != b.message) {
      return "problem " + std::to_string(i + 1) + " is line " + std::to_string(a.line) + ": " + a.message +
             ", not line " + std::to_string(b.line) + ": " + b.message;
    }
    if (a.count != b.count) return "problem " + std::to_string(i + 1) + " is counted otherwise";
  }
  if (pieces.unlisted_lines != whole.unlisted_lines) return "the count of further lines with problems differs";
  if (pieces.read_failed != whole.read_failed) return "a failed read is seen in one reading only";
  return "";
}

}  // namespace

std::string check_csv_import(const std::uint8_t* data, std::size_t size) {
  std::size_t at = 0;
  // Gives 0 once the input is used up and never moves past its end, so short inputs are valid and
  // size - at cannot wrap.
  auto next = [&]() -> std::uint8_t { return at < size ? data[at++] : 0; };
  // Bit 0 chooses the image's source, bits 1 and 2 the fault, bits 3 to 7 the chunk size. For
  // example 0x2D takes the image from the input, fails the flush and reads 5 bytes at a time.
  const std::uint8_t choice = next();
  const bool from_input = (choice & 1) != 0;
  const auto fault = static_cast<Fault>((choice >> 1) & 3);
  // The text comes in chunks of 1 to 31 bytes, or all at once: the result may
  // not depend on where they end.
  const std::size_t chunk = (choice >> 3) == 0 ? csv::kInputChunkSize : choice >> 3;
  // Low byte first: 0x10, 0x27 is 10,000, which becomes 999.
  const std::size_t length = (next() | std::size_t{next()} << 8) % (kImageLimit + 1);
  Bytes image;
  if (from_input) {
    // When the input holds fewer bytes than the length asks for, the image takes them all and the
    // text is empty.
    const std::size_t taken = std::min(length, size - at);
    image.assign(data + at, data + at + taken);
    at += taken;
  } else {
    // The sample's bytes do not depend on its length: made once, cut to it.
    static const Bytes kSample = sample_directory_image();
    image.assign(kSample.begin(), kSample.begin() + static_cast<std::ptrdiff_t>(std::min(length, kSample.size())));
  }
  const std::string text(reinterpret_cast<const char*>(data) + at, size - at);

  // Where the chunks end may not matter: small chunks read
  // what one whole read does.
  if (chunk < text.size()) {
    const std::string differs =
        reading_difference(csv::read_csv_text(text, chunk), csv::read_csv_text(text, text.size()));
    if (!differs.empty()) return "in chunks of " + std::to_string(chunk) + " bytes " + differs;
  }

  test::reset_platform();
  platform().files[kName] = image;
  if (fault == Fault::write) platform().fail_write_call = 1;
  if (fault == Fault::sync) platform().fail_sync = true;
  // Writes inside the image still succeed; only growth fails.
  if (fault == Fault::no_growth) platform().file_size_limit = image.size();
  const Outcome outcome = import(text, chunk);
  // A reference, not a copy, so the comparisons and the export must come before the second import
  // changes the platform.
  const Bytes& after = platform().files[kName];

  // These rules hold with a fault too, so they are checked before the early returns.
  for (const test::FileWrite& write : platform().file_writes) {
    if (write.offset % kBlockSize != 0 || write.bytes.size() != kBlockSize) return "a write is not one whole block";
    if (write.offset / kBlockSize < block_of_record(kFirstEntryRecord))
      return "the block before the entries was written";
    if (write.offset / kBlockSize > block_of_record(kLastEntryRecord)) {
      return "a block after the entries was written";
    }
  }
  if (outcome.had_problems || outcome.changes.empty()) {
    if (!platform().file_writes.empty() || platform().calls.syncs != 0) return "nothing to write, yet a write";
    if (after != image) return "nothing to write, yet the file changed";
    return "";
  }
  if (fault != Fault::none) return "";  // what reached the file is the fault's; the tests look at the messages

  if (outcome.failed != 0) return "a write failed without a fault";
  if (platform().calls.syncs != 1) return "not one flush";
  // Where each byte should be now: the old image, zeros where the file
  // grew, the changed records.
  std::size_t last_block_end = 0;
  for (const csv::Change& change : outcome.changes) {
    const std::uint32_t record = record_of_entry(static_cast<std::uint16_t>(change.entry));
    // Blocks count from 0, so block 3 ends at 4 * kBlockSize.
    last_block_end = std::max(last_block_end, (std::size_t{block_of_record(record)} + 1) * kBlockSize);
  }
  Bytes expected = image;
  // Only ever grows: a longer image keeps its tail. It must come before the copies, which need
  // room for their records.
  if (expected.size() < last_block_end) expected.resize(last_block_end, 0);
  for (const csv::Change& change : outcome.changes) {
    const std::size_t record_start = record_offset(record_of_entry(static_cast<std::uint16_t>(change.entry)));
    std::copy(change.after.begin(), change.after.end(), expected.begin() + static_cast<long>(record_start));
    if (!outcome.names_record) {
      for (std::size_t i = 0; i < kRecordSize; ++i) {
        if (!is_field_byte(i) && change.after[i] != change.before[i]) {
          return "a byte outside the six fields changed without a record column";
        }
      }
    }
  }
  if (after != expected) return "the file is not the image with the changed records";

  // An export of the result, imported back, changes nothing.
  const std::string exported = csv::export_text(entries_of(after));
  // Otherwise the first import's writes would be taken for the second's. The file itself stays as
  // that import left it.
  platform().file_writes.clear();
  const Outcome again = import(exported, csv::kInputChunkSize);
  if (again.had_problems) return "the export does not import";
  if (!again.changes.empty() || !platform().file_writes.empty()) return "the export imported back changes something";
  return "";
}

}  // namespace tambrix::fuzz
