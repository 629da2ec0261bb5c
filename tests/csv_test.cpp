// The CSV library on its own: field texts, the editor's storing rules, the
// round trip as a property, and the plan's refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "csv/directory_csv.h"
#include "sample/sample_directory.h"
#include "support/csv_testing.h"
#include "support/test_platform.h"
#include "support/testing.h"

namespace tambrix::csv {
namespace {

Entries sample_entries(std::size_t length = kSampleImageLength) {
  return test::entries_of(sample_directory_image(length));
}

// Reads `text` `chunk` bytes at a time and plans it; the
// problems of both in line order.
Plan import_text(const std::string& text, const Entries& current, std::size_t chunk = kInputChunkSize) {
  Reading reading = read_csv_text(text, chunk);
  Plan plan = plan_import(reading.table, current);
  reading.problems.insert(reading.problems.end(), plan.problems.begin(), plan.problems.end());
  plan.problems = report_problems(reading.problems, reading.unlisted_lines).listed;
  return plan;
}

// Export, then import of that output against the same entries, changes nothing:
// with each separator, guarded or raw.
void expect_round_trip(const Entries& entries, const std::string& what) {
  for (const ExportOptions options :
       {ExportOptions{}, ExportOptions{',', true}, ExportOptions{';', false}, ExportOptions{'\t', true}}) {
    const Plan plan = import_text(export_text(entries, options), entries);
    const std::string how = what + ", separator " + std::to_string(options.separator) + (options.raw ? ", raw" : "");
    ASSERT_TRUE(plan.problems.empty()) << how << ": line " << plan.problems[0].line << ": " << plan.problems[0].message;
    EXPECT_TRUE(plan.changes.empty()) << how << ": entry " << plan.changes[0].entry << " would change";
  }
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

  // FFh shows as a no-break space: it is a byte of the field,
  // never padding, at either end.
  record[kNameOffset + 3] = 0xFF;
  EXPECT_EQ(field_text(record, Column::name), "Bob\xC2\xA0");
  record[kNameOffset + 3] = ' ';
  Record leading = record;
  leading[kNameOffset] = 0xFF;
  EXPECT_EQ(field_text(leading, Column::name), "\xC2\xA0ob");

  Entries entries{};
  entries[0] = record;
  const std::string text = export_text(entries);
  EXPECT_EQ(text.substr(0, text.find("\r\n") + 2),
            "entry,name,phone_number,baud_rate,parity,data_bits,stop_bits,record\r\n");
  EXPECT_NE(text.find("\r\n1,Bob,\"55,5 \xC3\xA9\",300,,\xE2\x98\xBA,,426F6220"), std::string::npos);
  EXPECT_NE(text.find("\r\n56,,,,,,,0000"), std::string::npos);
}

// A field that begins with a formula leader is exported with the guard before
// it, in every field column and whatever the separator; --raw leaves it out,
// and any other first character needs none.
TEST(CsvExport, FormulaLeadersGuardedUnlessRaw) {
  struct Case {
    std::string text;
    bool guarded;
  };
  const Case cases[] = {{"=1", true},
                        {"+1", true},
                        {"-1", true},
                        {"@1", true},
                        {"'1", false},
                        {"#1", false},
                        {"1=", false},
                        {"%1", false},
                        {"\xE2\x98\xBA"
                         "1",
                         false}};
  for (const Case& c : cases) {
    for (const Column column : {Column::name, Column::phone_number, Column::baud_rate, Column::data_bits}) {
      const std::string text = column == Column::data_bits ? c.text.substr(0, c.text.size() - 1) : c.text;
      SCOPED_TRACE(std::string(column_name(column)) + ": " + text);
      Entries entries = sample_entries();
      ASSERT_EQ(store_field(text, column, entries[2]), "");
      EXPECT_EQ(guarded_text(text), c.guarded ? "'" + text : text);
      for (const char separator : {',', ';', '\t'}) {
        for (const bool raw : {false, true}) {
          const std::vector<std::string> row =
              read_csv_text(export_text(entries, {separator, raw})).table.rows[2].fields;
          ASSERT_EQ(row.size(), kColumnCount);
          EXPECT_EQ(row[static_cast<std::size_t>(column)], c.guarded && !raw ? "'" + text : text);
          EXPECT_EQ(row[static_cast<std::size_t>(Column::record)], field_text(entries[2], Column::record));
        }
      }
    }
  }
  // A directory without leaders is exported as raw.
  EXPECT_EQ(export_text(sample_entries()), export_text(sample_entries(), {',', true}));
}

// The name's leading blanks are typed data, and exported; the padding of the
// right-justified fields is not.
TEST(CsvExport, LeadingBlanksOfANameOnly) {
  Record record{};
  std::memset(record.data(), ' ', kRecordSize);
  ASSERT_EQ(store_field("  Bob", Column::name, record), "");
  ASSERT_EQ(store_field(" 555 0101", Column::phone_number, record), "");
  ASSERT_EQ(store_field(" 300", Column::baud_rate, record), "");
  EXPECT_EQ(field_text(record, Column::name), "  Bob");
  EXPECT_EQ(field_text(record, Column::phone_number), "555 0101");
  EXPECT_EQ(field_text(record, Column::baud_rate), "300");
  // 00h before the blanks is padding still, as is a name of blanks alone.
  record[0] = 0;
  EXPECT_EQ(field_text(record, Column::name), " Bob");
  std::memset(record.data(), ' ', kNameWidth);
  EXPECT_EQ(field_text(record, Column::name), "");
}

// The separator is the first comma, semicolon or TAB of the header line outside
// quotes; fields are split by it alone, and quoted as usual.
TEST(CsvReading, TheHeaderLineTellsTheSeparator) {
  struct Case {
    std::string text;
    std::vector<std::string> fields;  // of the one row
  };
  const Case cases[] = {
      {"entry,name,phone_number\r\n3,A;B,1\t2\r\n", {"3", "A;B", "1\t2"}},
      {"entry;name;phone_number\r\n3;A,B;\"1;2\"\r\n", {"3", "A,B", "1;2"}},
      {"entry\tname\tphone_number\n3\tA,B\tC;D\n", {"3", "A,B", "C;D"}},
      {"\xEF\xBB\xBF\"entry\";\"name\";phone_number\r\n3;\"A\"\"\";\r\n", {"3", "A\"", ""}},
      {"\r\n\r\nentry;name;phone_number\r\n3;A;B\r\n", {"3", "A", "B"}},
      {"\xEF\xBB\xBF\n\r\n\rentry\tname\tphone_number\n3\tA\tB", {"3", "A", "B"}},
      {std::string(5000, '\n') + "entry;name;phone_number\n3;A;B\n", {"3", "A", "B"}},
      {"entry\r\n3\r\n", {"3"}},
      {"entry", {}},
  };
  for (const Case& c : cases) {
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{2}, kInputChunkSize}) {
      SCOPED_TRACE(c.text + " in chunks of " + std::to_string(chunk));
      const Reading reading = read_csv_text(c.text, chunk);
      ASSERT_TRUE(reading.problems.empty()) << reading.problems[0].message;
      ASSERT_EQ(reading.table.rows.size(), c.fields.empty() ? 0u : 1u);
      if (!c.fields.empty()) {
        EXPECT_EQ(reading.table.rows[0].fields, c.fields);
      }
    }
  }
  // Lines are counted through the empty ones before the header, however many.
  for (const std::size_t chunk : {std::size_t{7}, kInputChunkSize}) {
    const Reading reading = read_csv_text("\xEF\xBB\xBF" + std::string(9000, '\n') + "entry;name\r\n3;A\r\n", chunk);
    ASSERT_EQ(reading.table.rows.size(), 1u);
    EXPECT_EQ(reading.table.rows[0].line, 9002u);
  }
  // A row in another separator than its header's is one field; a header of one
  // column leaves the comma.
  Reading reading = read_csv_text("entry;name\n3,A\n");
  ASSERT_EQ(reading.problems.size(), 1u);
  EXPECT_EQ(reading.problems[0].message, "the row has 1 field, the header 2");
  reading = read_csv_text("entry\n3;4\n");
  ASSERT_EQ(reading.problems.size(), 1u);
  EXPECT_EQ(reading.problems[0].message, "column entry: \"3;4\": not an entry number from 1 to 56");
  // Malformed quoting starts the parser afresh on the next line,
  // with the same separator.
  reading = read_csv_text("entry;name\n3;\"A\"x\n4;B\n");
  ASSERT_EQ(reading.problems.size(), 1u);
  ASSERT_EQ(reading.table.rows.size(), 1u);
  EXPECT_EQ(reading.table.rows[0].fields, (std::vector<std::string>{"4", "B"}));
}

// A header that a spreadsheet saved as one cell, the column names and
// their separators inside it, is told as that; an unknown name that merely
// holds a separator is not.
TEST(CsvReading, AHeaderSavedAsOneCellIsToldAsSuch) {
  const std::string& hint = test::kCsvOneCellHeader;
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"\"entry,name,phone_number\"\n\"3,A,B\"\n", "unknown column \"entry,name,phone_number\"" + hint},
      {"\"entry,name\",,x\n", "unknown column \"entry,name\"" + hint},  // nothing more of that header
      // The separator named is the one the file used.
      {"\"name;entry\"\n", "unknown column \"name;entry\"" + test::csv_one_cell_header("semicolon", "Semicolon")},
      {"\"record\tentry\"\n", "unknown column \"record\\x09entry\"" + test::csv_one_cell_header("tab", "Tab")},
      {"\"entry;name,x\"\n", "unknown column \"entry;name,x\"" + test::csv_one_cell_header("semicolon", "Semicolon")},
      {"\"entries,name\"\n", "unknown column \"entries,name\""},
      {"entry,\"x,name\"\n", "unknown column \"x,name\""},
      {"entry,names\n", "unknown column \"names\""},
      // The separator is the first one outside quotes: here the semicolon.
      {"\"entry,name\";phone_number\n", "unknown column \"entry,name\"" + hint},
      // The start of a byte-order mark is text.
      {"\xEF\xBB"
       "entry;name\n",
       "unknown column \"\\xEF\\xBBentry\""},
  };
  for (const Case& c : cases) {
    for (const std::size_t chunk : {std::size_t{1}, kInputChunkSize}) {
      const Reading reading = read_csv_text(c.text, chunk);
      ASSERT_EQ(reading.problems.size(), 1u) << c.text;
      EXPECT_EQ(reading.problems[0].line, 1u);
      EXPECT_EQ(reading.problems[0].message, c.message);
    }
  }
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

// A field column that differs from the export is stored as the
// editor stores a typed answer.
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

// The controls end where their ranges end: U+001F, U+007F and
// U+009F are refused and shown escaped, the characters beside them
// stored and shown as they are.
TEST(CsvImport, ControlCharactersEndWhereTheirRangesEnd) {
  struct Case {
    std::string text;
    unsigned control;  // 0: stored
    std::string shown;
  };
  const Case cases[] = {
      {"a\x1F", 0x1F, "\"a\\x1F\""},
      {"a ", 0, "\"a \""},
      {"a~", 0, "\"a~\""},
      {"a\x7F", 0x7F, "\"a\\x7F\""},
      {"a\xC2\x80", 0x80, "\"a\\xC2\\x80\""},
      {"a\xC2\x9F", 0x9F, "\"a\\xC2\\x9F\""},
      {"a\xC2\xA0", 0, "\"a\\u{A0}\""},  // stored, but shown escaped: it shows as a blank
      {"a\xC2\xA1", 0, "\"a\xC2\xA1\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    Record record = sample_entries()[0];
    const Record before = record;
    const std::string refused = store_field(c.text, Column::name, record);
    if (c.control != 0) {
      EXPECT_EQ(refused, test::csv_control_character(c.control));
      EXPECT_EQ(record, before);
    } else {
      EXPECT_EQ(refused, "");
      EXPECT_EQ(field_text(record, Column::name), c.text.substr(0, c.text.find_last_not_of(' ') + 1));
    }
    EXPECT_EQ(shown_text(c.text), c.shown);
  }
}

// N, E and O are the parity letters, in either case; the letters beside
// them are not.
TEST(CsvImport, OnlyNEOAreParityLetters) {
  for (const char* letter : {"D", "F", "M", "P", "S", "d", "f", "m", "p", "s"}) {
    Record record = sample_entries()[0];
    const Record before = record;
    EXPECT_EQ(store_field(letter, Column::parity, record), "not N, E or O") << letter;
    EXPECT_EQ(record, before) << letter;
  }
}

// The export's own text keeps the stored bytes, padding and all; the record
// column carries the entry whole.
TEST(CsvImport, BaseRecordAndUnchangedTexts) {
  Entries current = sample_entries();
  current[2][kNameWidth - 1] = 0;  // padding of 00h the export leaves out
  const std::string name = field_text(current[2], Column::name);
  Plan plan = import_text("name,entry\n\"" + name + "\",3\n", current);
  EXPECT_TRUE(plan.problems.empty());
  EXPECT_TRUE(plan.changes.empty());
  // FFh at a name's end is part of its text: the name without it is an edit.
  current[2][kNameWidth - 1] = 0xFF;
  plan = import_text("name,entry\n\"" + name + "\",3\n", current);
  ASSERT_EQ(plan.changes.size(), 1u);
  EXPECT_EQ(plan.changes[0].after[kNameWidth - 1], ' ');
  current[2][kNameWidth - 1] = 0;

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

  // In whatever column it stands, the first too.
  plan = import_text("record,entry\n" + field_text(current[9], Column::record) + ",4\n", current);
  ASSERT_EQ(plan.changes.size(), 1u);
  EXPECT_EQ(plan.changes[0].after, current[9]);
}

// Every bad row is found, each with its line, and the
// plan then changes nothing.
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
                       "3: column name: \"multi\\x0D\\x0Aline\": " + test::csv_control_character(0x0D),
                       "3: column parity: \"Q\": not N, E or O",
                       "5: malformed quoting",
                       "7: entry 1 is named again, first on line 2",
                   }));
}

// What a reading found, line by line, for comparing readings.
std::vector<std::string> summary(const Reading& reading) {
  std::vector<std::string> lines;
  for (const Problem& problem : reading.problems)
    lines.push_back(std::to_string(problem.line) + ": " + problem.message);
  for (const EntryRow& row : reading.table.rows) {
    std::string kept = "row " + std::to_string(row.line) + " entry " + std::to_string(row.entry) + ":";
    for (const std::string& field : row.fields) kept += " [" + field + "]";
    lines.push_back(kept);
  }
  if (reading.unlisted_lines != 0) lines.push_back(std::to_string(reading.unlisted_lines) + " more");
  return lines;
}

// Lines end at LF, CR LF and a bare CR alike, inside quotes too; empty lines
// are skipped; a field longer than the record column is refused and the rest
// of its row, quoted line ends and all, goes by unkept. Whatever the chunks
// the text comes in, the reading is the same.
TEST(CsvReading, LinesRowsAndProblemsWhereverTheChunksEnd) {
  struct Case {
    std::string text;
    std::vector<std::string> expected;
  };
  const std::string record(kLongestField, 'A');
  std::string long_crlf_run;
  for (int i = 0; i < 3000; ++i) long_crlf_run += "\r\n";
  const Case cases[] = {
      {"\xEF\xBB\xBF"
       "entry,name\r\n\r\n3,A\r\n",
       {"row 3 entry 3: [3] [A]"}},
      {"entry,name\r3,\"Bob\"x\r4,ok\r\r5,A,B\n6\n",
       {"2: malformed quoting", "5: the row has 3 fields, the header 2", "6: the row has 1 field, the header 2",
        "row 3 entry 4: [4] [ok]"}},
      {"entry,name\n\n\r\n\r\r3,\"two\r\nlines\rthree\"\n3,B\n",
       {"9: entry 3 is named again, first on line 6", "row 6 entry 3: [3] [two\r\nlines\rthree]"}},
      {"entry,record\n1," + record + "\n2,\"" + record + "\"\n",
       {"row 2 entry 1: [1] [" + record + "]", "row 3 entry 2: [2] [" + record + "]"}},
      {"entry,record\n1," + record + "A\n2,\"" + record + "\"\"\"\n4,\"" + record + "\nA,\",0\n5,x\n",
       {"2: " + test::kCsvFieldTooLong, "3: " + test::kCsvFieldTooLong, "4: " + test::kCsvFieldTooLong,
        "row 6 entry 5: [5] [x]"}},
      // Malformed quoting after a field too long is still malformed quoting.
      {"entry,name\n1," + record + "AA\n2,\"a\"b\n3,c\n",
       {"2: " + test::kCsvFieldTooLong, "3: malformed quoting", "row 4 entry 3: [3] [c]"}},
      // The line end that opens a field too long is
      // counted once, as it is dropped.
      {"entry,record\n4,\"\n" + record + "A\"\n5,x\n", {"2: " + test::kCsvFieldTooLong, "row 4 entry 5: [5] [x]"}},
      // Runs of empty lines longer than the parser's pieces, before and
      // after a quoted line end.
      {"entry,name\n" + std::string(4090, '\n') + "3,\"x\ny\"\n" + long_crlf_run + "4,z\r\n",
       {"row 4092 entry 3: [3] [x\ny]", "row 7094 entry 4: [4] [z]"}},
      // A CR, a byte, then an LF in quotes end two lines; so does a
      // bare CR in a long field.
      {"entry,name\n3,\"a\rb\nc\"\n4,\"0123456789abcdef\rx\"\n3,B\n",
       {"7: entry 3 is named again, first on line 2", "row 2 entry 3: [3] [a\rb\nc]",
        "row 5 entry 4: [4] [0123456789abcdef\rx]"}},
      // An LF that opens a row's first field, after a row ended by a bare
      // CR, ends a line of its own.
      {"name,entry\r\"\nx\",3\rB,3\r", {"4: entry 3 is named again, first on line 2", "row 2 entry 3: [\nx] [3]"}},
      // Lines without a quote and lines with one, mixed: empty fields, a line
      // of separators only, a quote inside a field.
      {"entry,name,phone_number\r\n3,,\r\n,,\r\n4,x,\"y\"\r\n5,a\"b,c\r\n6,z,\r\n",
       {"3: column entry: \"\": not an entry number from 1 to 56", "5: malformed quoting", "row 2 entry 3: [3] [] []",
        "row 4 entry 4: [4] [x] [y]", "row 6 entry 6: [6] [z] []"}},
      // Malformed quoting in the header stops the reading; in a row, the
      // next line starts afresh.
      {"entry,\"na\"me\n3,A\n", {"1: malformed quoting"}},
      {"name,entry\n\"a\"x,3\n\"\nb\",4\nB,4\n",
       {"2: malformed quoting", "5: entry 4 is named again, first on line 3", "row 3 entry 4: [\nb] [4]"}},
      // Malformed quoting is on the line it is met on, past the
      // quoted line ends before it.
      {"entry,name\n3,\"a\nb\"x\n4,y\n", {"3: malformed quoting", "row 4 entry 4: [4] [y]"}},
      // An empty last field ends its row where the line ends.
      {"entry,name\n3,\n4,x\n", {"row 2 entry 3: [3] []", "row 3 entry 4: [4] [x]"}},
      {"entry,name,entry\n", {"1: column entry is named twice"}},
      {"entry,phone,name\n3,1,A\n", {"1: unknown column \"phone\""}},
      {"phone,entry,fax,entry\n",
       {"1: unknown column \"phone\"", "1: unknown column \"fax\"", "1: column entry is named twice"}},
      {"\n\n\n", {"1: no header row"}},
      {"e\n", {"1: unknown column \"e\""}},
      {"entry,name\n3,\"open\n", {"2: a quoted field is not closed"}},
      // The row is named where it begins, also when the
      // quote opens its first field.
      {"entry,name\n4,a\n\n\"open\nmore\n", {"4: a quoted field is not closed", "row 2 entry 4: [4] [a]"}},
      {"name,entry\n\"a\nb\",\"4\n", {"2: a quoted field is not closed"}},
      // Only decimal digits: the bytes past '9' would
      // otherwise add up to an entry.
      {"entry\nA\n1:\n 3\n3 \n3\n",
       {"2: column entry: \"A\": not an entry number from 1 to 56",
        "3: column entry: \"1:\": not an entry number from 1 to 56",
        "4: column entry: \" 3\": not an entry number from 1 to 56",
        "5: column entry: \"3 \": not an entry number from 1 to 56", "row 6 entry 3: [3]"}},
      {"entry\n07\n007\n0007\n",
       {"3: entry 7 is named again, first on line 2", "4: column entry: \"0007\": not an entry number from 1 to 56",
        "row 2 entry 7: [07]"}},
  };
  for (const Case& c : cases) {
    for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, kInputChunkSize}) {
      EXPECT_EQ(summary(read_csv_text(c.text, chunk)), c.expected) << c.text << "\nin chunks of " << chunk;
    }
  }
}

// The problems stop being listed at the limit; the lines past it are counted,
// those of the plan too, and each line once.
TEST(CsvReading, ProblemsPastTheLimitAreCounted) {
  std::string text = "entry,name\n";
  for (int entry = 1; entry <= 8; ++entry) text += std::to_string(entry) + ",x\n";  // lines 2 to 9
  for (std::size_t i = 0; i < kProblemLimit + 10; ++i) text += "0,x\n";             // lines 10 to 69
  text += "9," + std::string(kLongestField + 1, 'x') + ",\"a\"b\n";                 // two problems on line 70
  Reading reading = read_csv_text(text);
  ASSERT_EQ(reading.problems.size(), kProblemLimit);
  EXPECT_EQ(reading.problems.back().line, kProblemLimit + 9);
  EXPECT_EQ(reading.unlisted_lines, 11u);

  // The plan's problems come from the rows kept: lines the
  // reading found no problem on.
  const std::vector<Problem> plan_problems = {{3, "a"}, {3, "b"}, {200, "c"}, {200, "d"}, {201, "e"}};
  std::vector<Problem> all = reading.problems;
  all.insert(all.end(), plan_problems.begin(), plan_problems.end());
  const ProblemReport report = report_problems(all, reading.unlisted_lines);
  ASSERT_EQ(report.listed.size(), kProblemLimit);
  EXPECT_EQ(report.listed[0].message, "a");
  EXPECT_EQ(report.listed[1].message, "b");
  EXPECT_EQ(report.listed.back().line, kProblemLimit + 7);
  // Lines 58 and 59 of the reading, 200 and 201 of the plan, and
  // the eleven never listed.
  EXPECT_EQ(report.more_lines, 2u + 2u + 11u);
}

// A problem met again on its line is listed once, with how often it was met;
// a header of empty names is one problem however long it is, and the count
// stays right past the listed problems and wherever the chunks end.
TEST(CsvReading, EachProblemOfALineListedOnceWithItsCount) {
  struct Case {
    std::string text;
    std::vector<std::string> told;  // line: message, as report_problems tells it
  };
  std::string sixty_names = "entry";
  for (int i = 0; i < 60; ++i) sixty_names += ",n" + std::to_string(i);
  const Case cases[] = {
      {"entry,,,\n", {"1: unknown column \"\" (3 times)"}},
      {std::string(100000, ',') + "\n", {"1: unknown column \"\" (100001 times)"}},
      {"phone,entry,fax,phone,entry,entry,name\n",
       {"1: unknown column \"phone\" (2 times)", "1: unknown column \"fax\"",
        "1: column entry is named twice (2 times)"}},
      {"a,b,a,b,a,entry\n", {"1: unknown column \"a\" (3 times)", "1: unknown column \"b\" (2 times)"}},
      // Quoted names, with a line end in one: the line of the
      // next problem is still right.
      {"\"\",\"\",\"x\ny\",\"x\ny\"\n",
       {"1: unknown column \"\" (2 times)", "1: unknown column \"x\\x0Ay\" (2 times)"}},
      // Distinct problems of one line are told once each; only rows repeat a
      // problem on lines of their own.
      {"entry\n0\n0\n",
       {"2: column entry: \"0\": not an entry number from 1 to 56",
        "3: column entry: \"0\": not an entry number from 1 to 56"}},
  };
  for (const Case& c : cases) {
    for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, kInputChunkSize}) {
      const Reading reading = read_csv_text(c.text, chunk);
      std::vector<std::string> told;
      for (const Problem& problem : report_problems(reading.problems, reading.unlisted_lines).listed)
        told.push_back(std::to_string(problem.line) + ": " + problem.message);
      EXPECT_EQ(told, c.told) << c.text.substr(0, 60) << "\nin chunks of " << chunk;
    }
  }
  // Past the listed problems a new name is left out, but one already
  // listed is still counted.
  const Reading reading = read_csv_text(sixty_names + ",n0,n0,n59\n");
  ASSERT_EQ(reading.problems.size(), kProblemLimit);
  EXPECT_EQ(reading.problems[0].message, "unknown column \"n0\"");
  EXPECT_EQ(reading.problems[0].count, 3u);
  EXPECT_EQ(reading.problems.back().message, "unknown column \"n49\"");
  EXPECT_EQ(reading.problems.back().count, 1u);
  EXPECT_EQ(reading.unlisted_lines, 0u);
}

// Right at the limit nothing is left over: a second problem on the line
// listed last is no further line, and the first line past the limit is one.
TEST(CsvReading, TheCountPastTheLimitStartsAtTheFirstLineNotListed) {
  struct Case {
    std::size_t bad_lines;
    bool two_on_the_last;  // its last bad line has a field too long and malformed quoting
    std::size_t more;
  };
  for (const Case& c : {Case{kProblemLimit, false, 0}, Case{kProblemLimit, true, 0}, Case{kProblemLimit + 1, false, 1},
                        Case{kProblemLimit + 1, true, 1}}) {
    SCOPED_TRACE(std::to_string(c.bad_lines) + (c.two_on_the_last ? " lines, two problems on the last" : " lines"));
    std::string text = "entry,name\n";
    for (std::size_t i = 1; i < c.bad_lines; ++i) text += "0,x\n";
    text += c.two_on_the_last ? "9," + std::string(kLongestField + 1, 'x') + ",\"a\"b\n" : "0,x\n";
    const Reading reading = read_csv_text(text);
    const ProblemReport report = report_problems(reading.problems, reading.unlisted_lines);
    ASSERT_EQ(report.listed.size(), kProblemLimit);
    EXPECT_EQ(report.listed.back().line, kProblemLimit + 1);
    EXPECT_EQ(report.more_lines, c.more);
  }
  // The same for problems the plan adds after the reading's.
  std::vector<Problem> problems;
  for (std::size_t line = 2; line <= kProblemLimit + 1; ++line) problems.push_back({line, "bad"});
  problems.push_back({kProblemLimit + 1, "the last line listed again"});
  EXPECT_EQ(report_problems(problems, 0).more_lines, 0u);
  problems.push_back({kProblemLimit + 2, "a line past the limit"});
  EXPECT_EQ(report_problems(problems, 0).more_lines, 1u);
}

// A row with a field too long is read on only so far to find its end: past
// that the text is not read at all, so an endless input ends the reading.
TEST(CsvReading, AnEndlessBadRowStopsTheReading) {
  std::size_t offered = 0;
  const Reading reading = read_csv([&](char* bytes, std::size_t count) {
    static const char kStart[] = "entry,name\n1,";
    const std::size_t start = offered < sizeof kStart - 1 ? std::min(count, sizeof kStart - 1 - offered) : 0;
    if (start != 0) std::memcpy(bytes, kStart + offered, start);
    std::memset(bytes + start, 'x', count - start);
    offered += count;
    return static_cast<long>(count);
  });
  EXPECT_EQ(summary(reading), (std::vector<std::string>{
                                  "2: " + test::kCsvFieldTooLong,
                                  "2: " + test::kCsvNoRowEnd,
                              }));
  EXPECT_LE(offered, kBadRowLimit + 2 * kInputChunkSize);
}

// A read that fails ends the reading there, a field half read and all; the
// sanitizer build sees that nothing of the parser is left behind.
TEST(CsvReading, AFailedReadEndsTheReading) {
  int reads = 0;
  const Reading reading = read_csv([&](char* bytes, std::size_t count) -> long {
    static const char kStart[] = "entry,name\n1,\"half";
    if (reads++ > 0) return -1;
    const std::size_t length = std::min(count, sizeof kStart - 1);
    std::memcpy(bytes, kStart, length);
    return static_cast<long>(length);
  });
  EXPECT_TRUE(reading.read_failed);
  EXPECT_EQ(summary(reading), std::vector<std::string>{});
  EXPECT_EQ(reads, 2);
}

// The record column's spelling, and the one earlier versions wrote.
TEST(CsvRecordColumn, GroupedHexDigitsAndThePlainOnes) {
  Record record{};
  for (std::size_t i = 0; i < kRecordSize; ++i) record[i] = static_cast<std::uint8_t>(i * 7 + 0xA5);
  const std::string grouped = field_text(record, Column::record);
  ASSERT_EQ(grouped.size(), 287u);
  EXPECT_EQ(grouped.substr(0, 18), "A5ACB3BA C1C8CFD6 ");
  std::string plain;
  for (char c : grouped) {
    if (c != ' ') plain += c;
  }
  std::string lower = grouped;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const std::string& text : {grouped, plain, lower}) {
    Record read{};
    EXPECT_TRUE(parse_record(text, read)) << text;
    EXPECT_EQ(read, record) << text;
  }
  const std::string bad[] = {
      plain.substr(1),                                  // 255 digits
      plain + "0",                                      // 257
      grouped.substr(0, 8) + "  " + grouped.substr(9),  // two blanks, one group short
      grouped.substr(0, 8) + "-" + grouped.substr(9),   // a dash where a blank belongs
      " " + grouped.substr(0, 286),                     // a blank where a digit belongs
      // The bytes beside the digits' ranges.
      grouped.substr(0, 286) + "/",
      grouped.substr(0, 286) + ":",
      grouped.substr(0, 286) + "@",
      grouped.substr(0, 286) + "G",
      grouped.substr(0, 286) + "`",
      grouped.substr(0, 286) + "g",
      std::string(287, ' '),
      "",
  };
  for (const std::string& text : bad) {
    Record read{};
    EXPECT_FALSE(parse_record(text, read)) << '"' << text << '"';
  }
}

// A row with its record gives the exported text; a new text that a spreadsheet
// makes of it is refused, any other is stored.
TEST(CsvImport, SpreadsheetRewritesRefusedRealEditsStored) {
  struct Case {
    Column column;
    std::string stored;  // what the entry holds, as the export shows it
    std::string text;    // the row's cell
    bool rewrite;
  };
  const Case cases[] = {
      // The same number written otherwise.
      {Column::phone_number, "01234567", "1234567", true},
      {Column::phone_number, "00493012345678", "493012345678", true},
      {Column::name, "0042", "42", true},
      {Column::name, "1,234", "1234", true},
      {Column::name, "1e3", "1000", true},
      {Column::name, "50%", "0.5", true},
      {Column::phone_number, "(312)", "-312", true},
      {Column::phone_number, "5-", "-5", true},
      {Column::phone_number, "$5", "5", true},
      {Column::phone_number, "1 1/2", "1.5", true},
      {Column::name, "1.50", "1.5", true},
      {Column::baud_rate, "0300", "300", true},
      {Column::name, "20202020202020202020", "2.020202020202020E+19", true},  // kept to 15 or 16 digits
      {Column::name, "20202020202020202029", "2.02020202020202E+19", true},
      // A date or time it was not.
      {Column::phone_number, "1/2", "2026/01/02", true},
      {Column::name, "Mar 5", "2026/03/05", true},
      {Column::name, "Mar 5", "03/05/26", true},
      {Column::phone_number, "12:30", "12:30:00", true},
      {Column::phone_number, "1-2-3", "2003/01/02", true},
      {Column::name, "5.3.2026", "2026-03-05", true},
      {Column::name, "2 Jan 2026", "2-Jan-2026", true},
      {Column::name, "3:05 pm", "15:05:00", true},
      // A formula that ran, an error value, a truth value.
      {Column::name, "=1+1", "2", true},
      {Column::name, "=A1", "entry", true},
      {Column::name, "=HYPERLINK(\"x\",\"y\")", "y", true},
      {Column::name, "+1", "1", true},
      {Column::phone_number, "=555-0101", "454", true},
      {Column::name, "-foo", "#NAME?", true},
      {Column::name, "=1/0", "#DIV/0!", true},
      {Column::name, "Bob", "Err:509", true},
      {Column::name, "True", "TRUE", true},
      // Real edits.
      {Column::phone_number, "01234567", "01234568", false},
      {Column::phone_number, "01234567", "1234568", false},
      {Column::phone_number, "5551234567891", "5551234567890", false},
      {Column::name, "12345678901234567891", "12345678901234567890", false},
      {Column::name, "12345678901234567891", "1234567890123456789", false},
      {Column::name, "0042", "0042 Club", false},
      {Column::name, "1,234", "1,235", false},
      {Column::name, "12,34", "1234", true},  // data tools drop a comma between any digits
      {Column::name, "Bob", "2026/01/02", false},
      {Column::name, "2026/01/02", "2026/01/03", false},
      {Column::phone_number, "5550101", "555-01-01", false},
      {Column::phone_number, "12:30", "12:31:00", false},
      {Column::name, "=1+1", "=1+2", false},
      {Column::name, "=1+1", "+2", false},
      {Column::name, "Bob", "2", false},
      {Column::name, "True", "False", false},
      {Column::name, "Err:509", "Err:510", true},  // an error value is never a name anyone types
      {Column::name, "#N/A", "#N/A x", false},
      {Column::baud_rate, "300", "1200", false},
      {Column::baud_rate, "300", "0300", false},  // leading zeros are typed, never written by a spreadsheet
      {Column::phone_number, "1234567", "01234567", false},
      {Column::phone_number, "-5", "-05", false},
      {Column::baud_rate, "0300", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(column_name(c.column)) + ": \"" + c.stored + "\" -> \"" + c.text + "\"");
    Entries current = sample_entries();
    ASSERT_EQ(store_field(c.stored, c.column, current[5]), "");
    ASSERT_EQ(field_text(current[5], c.column), c.stored);
    std::string cell = c.text;
    for (std::size_t at = 0; (at = cell.find('"', at)) != std::string::npos; at += 2) cell.insert(at, 1, '"');
    const std::string text = std::string("entry,record,") + column_name(c.column) + "\n6," +
                             field_text(current[5], Column::record) + ",\"" + cell + "\"\n";
    Plan plan = import_text(text, current);
    if (c.rewrite) {
      ASSERT_EQ(plan.problems.size(), 1u);
      EXPECT_EQ(plan.problems[0].line, 2u);
      const std::string& message = plan.problems[0].message;
      EXPECT_NE(message.find("looks like a spreadsheet's rewrite of"), std::string::npos) << message;
      EXPECT_EQ(message.substr(message.size() - test::kCsvRewriteHint.size()), test::kCsvRewriteHint);
      EXPECT_TRUE(plan.changes.empty());
    } else {
      ASSERT_TRUE(plan.problems.empty()) << plan.problems[0].message;
    }
    // With the option, and without the record column, the
    // text is stored as typed.
    Record expected = current[5];
    ASSERT_EQ(store_field(c.text, c.column, expected), "");
    const Reading reading = read_csv_text(text);
    ASSERT_TRUE(reading.problems.empty());
    plan = plan_import(reading.table, current, ImportOptions{true});
    ASSERT_TRUE(plan.problems.empty()) << plan.problems[0].message;
    ASSERT_EQ(plan.changes.size(), 1u);
    EXPECT_EQ(plan.changes[0].after, expected);
    plan = import_text(std::string("entry,") + column_name(c.column) + "\n6,\"" + cell + "\"\n", current);
    ASSERT_TRUE(plan.problems.empty()) << plan.problems[0].message;
    ASSERT_EQ(plan.changes.size(), 1u);
    EXPECT_EQ(plan.changes[0].after, expected);
  }
}

TEST(CsvImport, RewriteMessageNamesTheStoredTextAndWhatToDo) {
  Entries current = sample_entries();
  ASSERT_EQ(store_field("01234567", Column::phone_number, current[0]), "");
  const Plan plan =
      import_text("entry,phone_number,record\n1,1234567," + field_text(current[0], Column::record) + "\n", current);
  ASSERT_EQ(plan.problems.size(), 1u);
  EXPECT_EQ(plan.problems[0].message,
            "column phone_number: \"1234567\": looks like a spreadsheet's rewrite of \"01234567\" (the same number "
            "written otherwise)" +
                test::kCsvRewriteHint);
}

// Without the record column, a name another entry holds now is told, with the
// entries it moves between.
TEST(CsvImport, NamesTakenFromOtherEntriesWithoutTheRecordColumn) {
  const Entries current = sample_entries();
  const std::string name1 = field_text(current[0], Column::name), name2 = field_text(current[1], Column::name),
                    name3 = field_text(current[2], Column::name);
  // Entries 1 and 2 swap names, 3 gets a new one, 4 keeps its own.
  const std::string rows =
      "1,\"" + name2 + "\"\n2,\"" + name1 + "\"\n3,Brand new\n4,\"" + field_text(current[3], Column::name) + "\"\n";
  Plan plan = import_text("entry,name\n" + rows, current);
  ASSERT_TRUE(plan.problems.empty());
  EXPECT_EQ(plan.changes.size(), 3u);
  EXPECT_EQ(plan.names_taken, (std::vector<NameTaken>{{1, 2}, {2, 1}}));

  plan = import_text("entry,name\n5,\"" + name3 + "\"\n", current);
  EXPECT_EQ(plan.names_taken, (std::vector<NameTaken>{{5, 3}}));
  // A name cleared takes nothing, though other entries are blank too.
  ASSERT_EQ(field_text(current[5], Column::name), "");
  plan = import_text("entry,name\n5,\n", current);
  EXPECT_EQ(plan.changes.size(), 1u);
  EXPECT_TRUE(plan.names_taken.empty());
  // With the record column the row carries the whole entry: nothing to tell.
  plan =
      import_text("entry,name,record\n5,\"" + name3 + "\"," + field_text(current[4], Column::record) + "\n", current);
  ASSERT_TRUE(plan.problems.empty());
  EXPECT_EQ(plan.changes.size(), 1u);
  EXPECT_TRUE(plan.names_taken.empty());
}

// A cell that is the guarded export of the stored text, or that text itself,
// keeps the field; a new cell that begins with the guard before a formula
// leader loses the guard; any other quote is data.
TEST(CsvImport, TheGuardIsReadBack) {
  struct Case {
    Column column;
    std::string stored;
    std::string cell;
    std::string after;  // the field's text afterwards
  };
  const Case cases[] = {
      {Column::name, "=1+1", "'=1+1", "=1+1"},
      {Column::name, "=1+1", "=1+1", "=1+1"},  // the guard dropped, or an export made before it
      {Column::name, "-=Dark Realm=-", "'-=Dark Realm=-", "-=Dark Realm=-"},
      {Column::name, "Bob", "'-=Dark Realm=-", "-=Dark Realm=-"},
      {Column::name, "Bob", "'-1+2", "-1+2"},
      {Column::name, "Bob", "'@SUM(1,2)", "@SUM(1,2)"},
      {Column::name, "Bob", "'+1", "+1"},
      {Column::name, "Bob", "'=", "="},
      {Column::name, "=1+1", "'=1+2", "=1+2"},
      {Column::phone_number, "555-0101", "'-555-0101", "-555-0101"},
      {Column::baud_rate, "300", "'@300", "@300"},
      {Column::phone_number, "5550101", "'+1 555 0101", "+1 555 0101"},
      {Column::data_bits, "8", "'-", "-"},
      {Column::name, "Bob", "'Bob", "'Bob"},
      {Column::name, "Bob", "''=1", "'=1"},  // a guarded guard and leader: one guard comes off
      {Column::name, "Bob", "'", "'"},
      {Column::name, "Bob", "x'=1", "x'=1"},
      {Column::name, "'=1", "'=1", "'=1"},  // a stored quote is no guard
      {Column::name, "'=1", "''=1", "'=1"},
      {Column::name, "'=1", "'''=1", "'''=1"},  // a guard before a guard alone is none
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(column_name(c.column)) + ": \"" + c.stored + "\" <- \"" + c.cell + "\"");
    Entries current = sample_entries();
    ASSERT_EQ(store_field(c.stored, c.column, current[5]), "");
    Record expected = current[5];
    if (c.after != c.stored) {
      ASSERT_EQ(store_field(c.after, c.column, expected), "");
    }
    for (const bool with_record : {false, true}) {
      const std::string text = std::string("entry,") + column_name(c.column) + (with_record ? ",record" : "") +
                               "\n6,\"" + c.cell + "\"" +
                               (with_record ? std::string(",") + field_text(current[5], Column::record) : "") + "\n";
      const Plan plan = import_text(text, current);
      ASSERT_TRUE(plan.problems.empty()) << plan.problems[0].message;
      if (c.after == c.stored) {
        EXPECT_TRUE(plan.changes.empty());
      } else {
        ASSERT_EQ(plan.changes.size(), 1u);
        EXPECT_EQ(plan.changes[0].after, expected);
      }
    }
  }
}

// A name's leading blanks cut by a tool that trims is a rewrite, refused by
// name with the record column, alone or before another rewrite; any other
// change of the blanks is an edit.
TEST(CsvImport, LeadingBlanksCutFromANameAreARewrite) {
  struct Case {
    Column column;
    std::string stored;
    std::string cell;
    std::string rewrite;  // what the message says happened; "" for an edit
  };
  const Case cases[] = {
      {Column::name, " Bob", "Bob", "its leading blanks cut"},
      {Column::name, "   Bob", "Bob", "its leading blanks cut"},
      {Column::name, "  0042", "42", "its leading blanks cut, the same number written otherwise"},
      {Column::name, " =1+1", "=1+1", "its leading blanks cut"},
      {Column::name, " Bob", " Bob", ""},
      {Column::name, " Bob", "  Bob", ""},
      {Column::name, "  Bob", " Bob", ""},
      {Column::name, " Bob", "Bobby", ""},
      {Column::name, "Bob", " Bob", ""},
      {Column::phone_number, "555", "555", ""},  // stored right-justified: the blanks before it are padding
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(column_name(c.column)) + ": \"" + c.stored + "\" <- \"" + c.cell + "\"");
    Entries current = sample_entries();
    ASSERT_EQ(store_field(c.stored, c.column, current[5]), "");
    ASSERT_EQ(field_text(current[5], c.column), c.stored);
    const std::string row = std::string("entry,record,") + column_name(c.column) + "\n6," +
                            field_text(current[5], Column::record) + ",\"" + c.cell + "\"\n";
    const Reading reading = read_csv_text(row);
    ASSERT_TRUE(reading.problems.empty());
    Plan plan = plan_import(reading.table, current);
    Record expected = current[5];
    ASSERT_EQ(store_field(c.cell, c.column, expected), "");
    if (!c.rewrite.empty()) {
      ASSERT_EQ(plan.problems.size(), 1u);
      EXPECT_EQ(plan.problems[0].message, std::string("column ") + column_name(c.column) + ": \"" + c.cell +
                                              "\": looks like a spreadsheet's rewrite of \"" + c.stored + "\" (" +
                                              c.rewrite + ")" + test::kCsvRewriteHint);
      plan = plan_import(reading.table, current, ImportOptions{true});
    }
    ASSERT_TRUE(plan.problems.empty()) << plan.problems[0].message;
    EXPECT_EQ(plan.changes.size(), expected == current[5] ? 0u : 1u);
    if (!plan.changes.empty()) {
      EXPECT_EQ(plan.changes[0].after, expected);
    }
  }
  // Without the record column a cut name is stored: it
  // may be what the user meant.
  Entries current = sample_entries();
  ASSERT_EQ(store_field(" Bob", Column::name, current[5]), "");
  const Plan plan = import_text("entry,name\n6,Bob\n", current);
  ASSERT_TRUE(plan.problems.empty());
  ASSERT_EQ(plan.changes.size(), 1u);
  EXPECT_EQ(field_text(plan.changes[0].after, Column::name), "Bob");
}

// A quote or a backslash in a text a message repeats is
// escaped as --dry-run shows it.
TEST(CsvImport, QuotesInRefusedTextsEscaped) {
  Entries current = sample_entries();
  ASSERT_EQ(store_field("=HYPERLINK(\"x\",\"y\")", Column::name, current[0]), "");
  Plan plan = import_text("entry,name,record\n1,y," + field_text(current[0], Column::record) + "\n", current);
  ASSERT_EQ(plan.problems.size(), 1u);
  EXPECT_EQ(plan.problems[0].message,
            "column name: \"y\": looks like a spreadsheet's rewrite of \"=HYPERLINK(\\\"x\\\",\\\"y\\\")\" (the result "
            "of running it as a formula)" +
                test::kCsvRewriteHint);
  plan = import_text("entry,name\n1,\"\\\"\"" + std::string(24, 'x') + "\"\n", current);
  ASSERT_EQ(plan.problems.size(), 1u);
  EXPECT_EQ(plan.problems[0].message,
            "column name: \"\\\\\\\"" + std::string(24, 'x') + "\": longer than 24 characters");
}

// Only quotes and backslashes are escaped: the characters beside
// them are shown as they are.
TEST(CsvDryRun, NothingButQuotesAndBackslashesEscaped) {
  Change change{7, {}, {}};
  ASSERT_EQ(store_field("!#[]", Column::name, change.before), "");
  change.after = change.before;
  ASSERT_EQ(store_field("a\"\\b", Column::name, change.after), "");
  EXPECT_EQ(describe_change(change), std::vector<std::string>{"entry 7 name: \"!#[]\" -> \"a\\\"\\\\b\""});
}

// Quotes and backslashes in --dry-run's texts are escaped, so
// each text's end is plain.
TEST(CsvDryRun, QuotesInTextsEscaped) {
  Change change{7, {}, {}};
  ASSERT_EQ(store_field("Old \\ \"one\"", Column::name, change.before), "");
  change.after = change.before;
  ASSERT_EQ(store_field("=HYPERLINK(\"x\",\"y\")", Column::name, change.after), "");
  EXPECT_EQ(describe_change(change),
            std::vector<std::string>{"entry 7 name: \"Old \\\\ \\\"one\\\"\" -> \"=HYPERLINK(\\\"x\\\",\\\"y\\\")\""});
}

// A change of padding alone (00h for blanks) shows, under its field, though
// the texts look the same; a change outside the fields shows as the record's.
TEST(CsvDryRun, AChangeOfPaddingAloneShows) {
  Change change{9, {}, {}};
  ASSERT_EQ(store_field("Bob", Column::name, change.before), "");
  ASSERT_EQ(store_field("555", Column::phone_number, change.before), "");
  change.after = change.before;
  change.after[kNameOffset + kNameWidth - 1] = 0;
  change.after[kPhoneNumberOffset] = 0;
  EXPECT_EQ(describe_change(change),
            (std::vector<std::string>{"entry 9 name: \"Bob\" -> \"Bob\"", "entry 9 phone_number: \"555\" -> \"555\""}));
  change.after = change.before;
  change.after[kRecordSize - 1] = 0x41;
  const std::vector<std::string> lines = describe_change(change);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("entry 9 record: \"", 0), 0u) << lines[0];
}

}  // namespace
}  // namespace tambrix::csv
