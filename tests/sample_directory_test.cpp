/*
 * Tests the sample directory generator through its image, single records and decoded fields. The
 * image and sample_record are checked against each other first, then the filler bytes, a digest of
 * 70 records, the field layout and the text of the entries. The entry tests read records through
 * fields_of, which cuts out the six fields by their spans, so they depend on the same layout that
 * the layout test pins down with literal offsets. No state is shared between tests, and records
 * and entries are both numbered from 1.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "sample/sample_directory.h"

namespace tambrix {
namespace {

// Copies the bytes as they are, padding blanks included, so callers can check justification. The
// record must hold at least offset + width bytes, because the range is not checked.
std::string field(const std::vector<std::uint8_t>& record, std::size_t offset, std::size_t width) {
  return std::string(record.begin() + static_cast<std::ptrdiff_t>(offset),
                     record.begin() + static_cast<std::ptrdiff_t>(offset + width));
}

// An empty string counts as blank too, so the justification checks can test this first and then
// call front() or back() safely.
bool all_blank(const std::string& text) { return text.find_first_not_of(' ') == std::string::npos; }

struct Fields {
  std::string name, phone, baud, parity, data_bits, stop_bits;
};

Fields fields_of(unsigned record_number) {
  const std::vector<std::uint8_t> record = sample_record(record_number);
  auto span = [&record](Field f) { return field(record, field_span(f).offset, field_span(f).width); };
  return {span(Field::name),   span(Field::phone_number), span(Field::baud_rate),
          span(Field::parity), span(Field::data_bits),    span(Field::stop_bits)};
}

TEST(SampleDirectory, ImageHasTheLengthAskedForAndCutsTheLastRecord) {
  // Shorter images must be prefixes of this one: asking for a different length may move the cut
  // but may not change a byte before it.
  const std::vector<std::uint8_t> longest = sample_directory_image(9000);
  for (const std::size_t length : {0u, 100u, 3840u, 7680u, 9000u}) {
    const std::vector<std::uint8_t> image = sample_directory_image(length);
    // The length has to be settled first, since std::equal takes the end of the range from image
    // and would read past longest if image were larger.
    ASSERT_EQ(image.size(), length);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), longest.begin())) << length;
  }
  EXPECT_EQ(sample_directory_image().size(), 7680u);
}

TEST(SampleDirectory, RecordsAgreeWithTheImageAndRepeat) {
  constexpr unsigned kRecords = 70;
  const std::vector<std::uint8_t> image = sample_directory_image(kRecords * kRecordSize);
  for (unsigned r = 1; r <= kRecords; ++r) {
    const std::vector<std::uint8_t> record = sample_record(r);
    ASSERT_EQ(record.size(), kRecordSize);
    EXPECT_TRUE(std::equal(record.begin(), record.end(), image.begin() + static_cast<std::ptrdiff_t>(record_offset(r))))
        << "record " << r;
  }
  // Records count from 1, so number 0 names none and yields an empty vector.
  EXPECT_TRUE(sample_record(0).empty());
  EXPECT_EQ(sample_directory_image(9000), sample_directory_image(9000));
}

// A carry-through check can only see a lost, moved or swapped byte if no
// byte is 00h and neighbouring bytes, and the same byte of neighbouring
// records, differ.
TEST(SampleDirectory, UninterpretedBytesAreNonZeroAndTellPlacesApart) {
  const std::vector<std::uint8_t> image = sample_directory_image(70 * kRecordSize);
  const auto at = [&](unsigned r, std::size_t offset) { return image[record_offset(r) + offset]; };
  // Outside the entry records every byte counts as uninterpreted; inside them only the bytes
  // between and after the fields do.
  const auto uninterpreted = [](unsigned r, std::size_t offset) {
    return r < kFirstEntryRecord || r > kLastEntryRecord || !is_field_byte(offset);
  };
  for (unsigned r = 1; r <= 70; ++r) {
    for (std::size_t offset = 0; offset < kRecordSize; ++offset) {
      if (!uninterpreted(r, offset)) continue;
      ASSERT_NE(at(r, offset), 0) << "record " << r << " byte " << offset;
      // The neighbour must be uninterpreted as well, because field text may repeat a byte, as a
      // run of padding blanks does.
      if (offset > 0 && uninterpreted(r, offset - 1)) {
        EXPECT_NE(at(r, offset), at(r, offset - 1)) << "record " << r << " byte " << offset;
      }
      if (r > 1 && uninterpreted(r - 1, offset)) {
        EXPECT_NE(at(r, offset), at(r - 1, offset)) << "record " << r << " byte " << offset;
      }
    }
  }
}

// The sample is a fixture that files and notes are compared against, so its
// bytes stay the same from build to build: records 1 to 70, which take in the
// records before the entries, the entries and those after them.
TEST(SampleDirectory, ImageIsTheSameFromBuildToBuild) {
  std::uint64_t digest = 14695981039346656037u;  // FNV-1a
  // Each byte is mixed in before the multiplication, so the digest depends on the order of the
  // bytes as well as their values. The unsigned product wraps modulo 2^64, which is well defined.
  for (const std::uint8_t byte : sample_directory_image(70 * kRecordSize)) digest = (digest ^ byte) * 1099511628211u;
  EXPECT_EQ(digest, 8236548258980177575u);
}

TEST(SampleDirectory, FieldLayoutCoversTheSixFields) {
  std::size_t field_bytes = 0;
  for (std::size_t offset = 0; offset < kRecordSize; ++offset) {
    if (is_field_byte(offset)) ++field_bytes;
  }
  EXPECT_EQ(field_bytes, 24u + 14u + 4u + 3u);
  // These offsets sit at the edges of the fields: 23 ends the 24-byte name, 46 to 59 are the 14
  // phone bytes, 62 to 65 the 4 baud bytes, and 66 to 68 the three single-byte fields.
  for (const std::size_t offset : {23u, 46u, 59u, 62u, 65u, 66u, 67u, 68u}) {
    EXPECT_TRUE(is_field_byte(offset)) << offset;
  }
  for (const std::size_t offset : {24u, 45u, 60u, 61u, 69u, 127u}) {
    EXPECT_FALSE(is_field_byte(offset)) << offset;
  }
}

TEST(SampleDirectory, EntryFieldsArePrintableAndJustified) {
  for (unsigned r = kFirstEntryRecord; r <= kLastEntryRecord; ++r) {
    const Fields f = fields_of(r);
    for (const std::string& text : {f.name, f.phone, f.baud, f.parity, f.data_bits, f.stop_bits}) {
      for (const char c : text) {
        // A byte of 80h or above fails whether char is signed or not: it is either negative or
        // greater than 7Eh.
        EXPECT_TRUE(c >= 0x20 && c <= 0x7E) << "record " << r << ": \"" << text << '"';
      }
    }
    // Left-justified name; right-justified number and baud rate.
    EXPECT_TRUE(all_blank(f.name) || f.name.front() != ' ') << "record " << r << ": \"" << f.name << '"';
    EXPECT_TRUE(all_blank(f.phone) || f.phone.back() != ' ') << "record " << r << ": \"" << f.phone << '"';
    EXPECT_TRUE(all_blank(f.baud) || f.baud.back() != ' ') << "record " << r << ": \"" << f.baud << '"';
  }
}

TEST(SampleDirectory, EntriesAreVariedAndSomeAreEmpty) {
  std::set<std::string> bauds, parities, data_bits, stop_bits;
  unsigned empty = 0;
  for (unsigned entry = 1; entry <= kEntryCount; ++entry) {
    const Fields f = fields_of(record_of_entry(static_cast<std::uint16_t>(entry)));
    if (sample_entry_is_empty(entry)) {
      ++empty;
      EXPECT_TRUE(all_blank(f.name + f.phone + f.baud + f.parity + f.data_bits + f.stop_bits)) << "entry " << entry;
      continue;
    }
    EXPECT_FALSE(all_blank(f.name)) << "entry " << entry;
    // Searched for anywhere in the field, since the right-justified number can have blanks before
    // it.
    EXPECT_NE(f.phone.find("555-01"), std::string::npos) << "entry " << entry << ": " << f.phone;
    bauds.insert(f.baud);
    parities.insert(f.parity);
    data_bits.insert(f.data_bits);
    stop_bits.insert(f.stop_bits);
  }
  EXPECT_GE(empty, 1u);
  EXPECT_LE(empty, 14u);
  EXPECT_FALSE(sample_entry_is_empty(0));
  EXPECT_FALSE(sample_entry_is_empty(kEntryCount + 1));
  // Comparing whole sets demands that each value occurs at least once and that no other does. The
  // blank in " 300" is the padding to four columns.
  EXPECT_EQ(bauds, (std::set<std::string>{" 300", "1200", "2400", "9600"}));
  EXPECT_EQ(parities, (std::set<std::string>{"N", "E", "O"}));
  EXPECT_EQ(data_bits, (std::set<std::string>{"7", "8"}));
  EXPECT_EQ(stop_bits, (std::set<std::string>{"1", "2"}));
}

}  // namespace
}  // namespace tambrix
