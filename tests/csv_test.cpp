// The CSV library on its own: field texts, the editor's storing rules, the
// round trip as a property, and the plan's refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "csv/directory_csv.h"
#include "sample/sample_directory.h"

namespace tambrix::csv {
namespace {

Entries sample_entries(std::size_t length = kSampleImageLength) {
  const std::vector<std::uint8_t> image = sample_directory_image(length);
  Entries entries{};
  for (std::size_t e = 0; e < kEntryCount; ++e) {
    const std::size_t start = (e + kRecordsBeforeEntries) * kRecordSize;
    for (std::size_t i = 0; i < kRecordSize && start + i < image.size(); ++i) entries[e][i] = image[start + i];
  }
  return entries;
}

Plan import_text(const std::string& text, const Entries& current) {
  std::vector<Row> rows;
  std::vector<Problem> problems = parse_text(text, rows);
  Plan plan = plan_import(rows, current);
  plan.problems.insert(plan.problems.begin(), problems.begin(), problems.end());
  return plan;
}

// Export, then import of that output against the same entries, changes nothing.
void expect_round_trip(const Entries& entries, const std::string& what) {
  const Plan plan = import_text(export_text(entries), entries);
  ASSERT_TRUE(plan.problems.empty()) << what << ": line " << plan.problems[0].line << ": " << plan.problems[0].message;
  EXPECT_TRUE(plan.changes.empty()) << what << ": entry " << plan.changes[0].entry << " would change";
}

TEST(CsvExport, FieldsAsTheTerminalShowsThemWithoutPadding) {
  Record record{};
  std::memset(record.data(), ' ', kRecordSize);
  std::memcpy(record.data(), "Bob", 3);
  std::memcpy(record.data() + kPhoneNumberOffset, "\0 55,5 \x82\0", 9);
  std::memcpy(record.data() + kBaudRateOffset, " 300", 4);
  record[kParityOffset] = 0;
  record[kDataBitsOffset] = 0x01;
  EXPECT_EQ(field_text(record, Column::name), "Bob");
  EXPECT_EQ(field_text(record, Column::phone_number), "55,5 \xC3\xA9");  // 82h is é; the blank inside stays
  EXPECT_EQ(field_text(record, Column::baud_rate), "300");
  EXPECT_EQ(field_text(record, Column::parity), "");
  EXPECT_EQ(field_text(record, Column::data_bits), "\xE2\x98\xBA");
  EXPECT_EQ(field_text(record, Column::record).substr(0, 8), "426F6220");

  Entries entries{};
  entries[0] = record;
  const std::string text = export_text(entries);
  EXPECT_EQ(text.substr(0, text.find("\r\n") + 2),
            "entry,name,phone_number,baud_rate,parity,data_bits,stop_bits,record\r\n");
  EXPECT_NE(text.find("\r\n1,Bob,\"55,5 \xC3\xA9\",300,,\xE2\x98\xBA,,426F6220"), std::string::npos);
  EXPECT_NE(text.find("\r\n56,,,,,,,0000"), std::string::npos);
}

TEST(CsvRoundTrip, SampleAndFilesCutAtManyLengths) {
  for (std::size_t length = 0; length <= kSampleImageLength; length += 37) {
    expect_round_trip(sample_entries(length), "length " + std::to_string(length));
  }
}

// Every byte value at every position of every field, next to blanks and 00h
// and to each other, so that padding and glyphs that look alike are tried.
TEST(CsvRoundTrip, EveryByteValueInEveryField) {
  for (unsigned value = 0; value < 256; ++value) {
    Entries entries{};
    for (std::size_t e = 0; e < kEntryCount; ++e) {
      for (std::size_t i = 0; i < kRecordSize; ++i) {
        const unsigned pick = static_cast<unsigned>((e + i) % 4);
        entries[e][i] = static_cast<std::uint8_t>(pick == 0 ? value : pick == 1 ? 0x20 : pick == 2 ? 0 : value ^ i);
      }
    }
    expect_round_trip(entries, "value " + std::to_string(value));
  }
  std::mt19937 random(7);
  for (int image = 0; image < 200; ++image) {
    Entries entries{};
    for (Record& record : entries) {
      for (std::uint8_t& byte : record) byte = static_cast<std::uint8_t>(random() % 4 == 0 ? ' ' : random());
    }
    expect_round_trip(entries, "random image " + std::to_string(image));
  }
}

// A field column that differs from the export is stored as the editor stores a typed answer.
TEST(CsvImport, ChangedFieldsStoredAsTheEditorStoresAnswers) {
  struct Case {
    Column column;
    std::string text;
    std::string stored;  // the field's bytes afterwards
  };
  const Case cases[] = {
      {Column::name, "Bob", "Bob" + std::string(21, ' ')},
      {Column::name, "", std::string(24, ' ')},
      {Column::name, "  Al", "  Al" + std::string(20, ' ')},
      {Column::name, "Caf\xC3\xA9 \xE2\x94\x80", "Caf\x82 \xC4" + std::string(18, ' ')},
      {Column::name, std::string(24, 'x'), std::string(24, 'x')},
      {Column::phone_number, "555-1234", "      555-1234"},
      {Column::phone_number, " 55 12   ", std::string(9, ' ') + "55 12"},
      {Column::phone_number, "", std::string(14, ' ')},
      {Column::baud_rate, "300", " 300"},
      {Column::baud_rate, "   ", "    "},
      {Column::parity, "e", "E"},
      {Column::parity, "O", "O"},
      {Column::parity, "n", "N"},
      {Column::parity, "", " "},
      {Column::data_bits, "7", "7"},
      {Column::data_bits, "", " "},
      {Column::stop_bits, "\xE2\x99\xA5", "\x03"},
  };
  Entries current = sample_entries();
  // Fields unlike every text above, so that each one is a change.
  for (std::size_t i = 0; i < kRecordSize; ++i) {
    if (is_field_byte(i)) current[8][i] = 'z';
  }
  for (const Case& c : cases) {
    const std::string text = std::string("entry,") + column_name(c.column) + "\n9,\"" + c.text + "\"\n";
    const Plan plan = import_text(text, current);
    ASSERT_TRUE(plan.problems.empty()) << c.text << ": " << plan.problems[0].message;
    ASSERT_EQ(plan.changes.size(), 1u) << c.text;
    const Change& change = plan.changes[0];
    EXPECT_EQ(change.entry, 9u);
    Record expected = current[8];
    Field field = Field::name;
    ASSERT_TRUE(column_field(c.column, field));
    const std::size_t offset = field_span(field).offset;
    std::memcpy(expected.data() + offset, c.stored.data(), c.stored.size());
    EXPECT_EQ(change.after, expected) << c.text;
  }
}

// The export's own text keeps the stored bytes, padding and all; the record column carries the entry whole.
TEST(CsvImport, BaseRecordAndUnchangedTexts) {
  Entries current = sample_entries();
  current[2][kNameWidth - 1] = 0;  // padding of 00h the export leaves out
  const std::string name = field_text(current[2], Column::name);
  Plan plan = import_text("name,entry\n\"" + name + "\",3\n", current);
  EXPECT_TRUE(plan.problems.empty());
  EXPECT_TRUE(plan.changes.empty());

  // Entry 4 takes entry 10's record whole, and then the new name.
  plan = import_text("entry,record,name\n4," + field_text(current[9], Column::record) + ",Zed\n", current);
  ASSERT_EQ(plan.changes.size(), 1u);
  Record expected = current[9];
  std::memcpy(expected.data(), "Zed", 3);
  std::memset(expected.data() + 3, ' ', kNameWidth - 3);
  EXPECT_EQ(plan.changes[0].after, expected);
  const std::vector<std::string> lines = describe_change(plan.changes[0]);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "entry 4 name: \"" + field_text(current[3], Column::name) + "\" -> \"Zed\"");
  EXPECT_EQ(lines.back().rfind("entry 4 record: \"", 0), 0u);
}

// Every bad row is found, each with its line, and the plan then changes nothing.
TEST(CsvImport, EveryBadRowReported) {
  const Plan plan = import_text(
      "\xEF\xBB\xBF"
      "entry,name,parity\r\n"
      "1,Good,N\r\n"
      "2,\"multi\r\nline\",Q\r\n"
      "3,\"Bob\"x,N\r\n"
      "4,Fine,e\r\n"
      "1,Again,N\r\n",
      sample_entries());
  EXPECT_TRUE(plan.changes.empty());
  std::vector<std::string> found;
  for (const Problem& problem : plan.problems) found.push_back(std::to_string(problem.line) + ": " + problem.message);
  EXPECT_EQ(found, (std::vector<std::string>{
                       "5: malformed quoting",
                       "3: column name: \"multi\\x0D\\x0Aline\": character U+000D has no code page 437 byte",
                       "3: column parity: \"Q\": not N, E or O",
                       "7: entry 1 is named again, first on line 2",
                   }));
}

}  // namespace
}  // namespace tambrix::csv
