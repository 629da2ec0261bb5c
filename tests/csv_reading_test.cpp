// The reading of an import's CSV where the splitter and the parser meet:
// quoted fields split on their line, the text's encoding, the line numbers
// after quoted line ends, and the plan of a row whose record is malformed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_line/command_line.h"
#include "csv/directory_csv.h"
#include "sample/sample_directory.h"
#include "support/csv_testing.h"
#include "support/testing.h"

namespace tambrix::csv {
namespace {

const std::string kUtf16 =
    "the text is UTF-16 (\"Unicode\"), not UTF-8: save the CSV again with the character set \"Unicode (UTF-8)\"";

std::vector<std::string> found(const Reading& reading) {
  std::vector<std::string> lines;
  for (const Problem& problem : reading.problems) {
    lines.push_back(std::to_string(problem.line) + ": " + problem.message);
  }
  for (const EntryRow& row : reading.table.rows) {
    std::string kept = "row " + std::to_string(row.line) + ":";
    for (const std::string& field : row.fields) kept += " [" + field + "]";
    lines.push_back(kept);
  }
  return lines;
}

// Lines with quoted fields are read as the parser reads them, whatever the
// separator, with or without a line end after the last row, however the
// chunks fall: doubled quotes, empty quoted fields, separators in quotes,
// quoted line ends, quoting that is malformed, a field too long in quotes,
// more fields than a line is split into here.
TEST(CsvQuotedLines, ReadAsTheParserReadsThem) {
  struct Case {
    std::string text;  // `|` stands for the separator
    std::vector<std::string> expected;
  };
  std::string many_fields = "entry|name\n3";
  for (int i = 0; i < 70; ++i) many_fields += "|\"x\"";
  many_fields += "\n4|\"y\"\n";
  const std::string too_long(kLongestField + 1, 'x');
  const std::string longest(kLongestField - 1, 'x');
  const Case cases[] = {
      {"entry|name|phone_number\n3|\"A\"\"B\"|\"\"\n4|\"a,b;c\td\"|\"\"\"\"\n",
       {"row 2: [3] [A\"B] []", "row 3: [4] [a,b;c\td] [\"]"}},
      {"\"entry\"|\"name\"\n\"5\"|\"x\"", {"row 2: [5] [x]"}},
      {"entry|name\n3|\"two\nlines\"\n4|\"\"\"\"\"\"\r\n", {"row 2: [3] [two\nlines]", "row 4: [4] [\"\"]"}},
      {"entry|name\n3|\"a\"b\n4|\"x\" \n5|a\"b\"\n6|\"ok\"\n",
       {"2: malformed quoting", "3: malformed quoting", "4: malformed quoting", "row 5: [6] [ok]"}},
      {"entry|name\n3|\"" + too_long + "\"\n4|\"" + std::string(2 * kLongestField + 2, '"') + "\"\n5|y\n",
       {"2: " + test::kCsvFieldTooLong, "3: " + test::kCsvFieldTooLong, "row 4: [5] [y]"}},
      {"entry|name\n3|\"" + longest + "\"\"\"\n", {"row 2: [3] [" + longest + "\"]"}},
      {many_fields, {"2: the row has 71 fields, the header 2", "row 3: [4] [y]"}},
  };
  for (const char separator : {',', ';', '\t'}) {
    for (const Case& c : cases) {
      std::string text = c.text;
      for (char& byte : text) byte = byte == '|' ? separator : byte;
      for (const std::size_t chunk : {std::size_t{1}, std::size_t{5}, kInputChunkSize}) {
        EXPECT_EQ(found(read_csv_text(text, chunk)), c.expected) << text << "\nin chunks of " << chunk;
      }
    }
  }
}

// A bare CR in a quoted field ends a line for the lines after it, in a short
// field or a long one; a CR LF in quotes ends one line.
TEST(CsvQuotedLines, ABareCrInQuotesEndsALine) {
  struct Case {
    std::string text;
    std::string problem;
  };
  const Case cases[] = {
      {"entry,name\r\n1,\"a\rb\"\r\n2,x,y\r\n", "4: the row has 3 fields, the header 2"},
      {"entry,name\r\n1,\"a\r\nb\"\r\n2,x,y\r\n", "4: the row has 3 fields, the header 2"},
      {"entry,name\r\n1,\"0123456789abcdef\rb\"\r\n2,x,y\r\n", "4: the row has 3 fields, the header 2"},
      {"entry,name\r\n1,\"a\r\rb\"\r\n2,x,y\r\n", "5: the row has 3 fields, the header 2"},
  };
  for (const Case& c : cases) {
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{2}, kInputChunkSize}) {
      const Reading reading = read_csv_text(c.text, chunk);
      ASSERT_EQ(reading.problems.size(), 1u) << c.text;
      EXPECT_EQ(std::to_string(reading.problems[0].line) + ": " + reading.problems[0].message, c.problem) << c.text;
    }
  }
}

// A text saved as UTF-16 is told as that, with or without its byte-order
// mark, either byte order; a lone FF byte or a UTF-8 text is read on.
TEST(CsvEncoding, Utf16IsToldAsSuch) {
  const std::string utf16le(
      "\xFF\xFE"
      "e\0n\0t\0r\0y\0\n\0",
      14);
  const std::string cases[] = {
      utf16le,
      utf16le.substr(2),
      std::string("\xFE\xFF\0e\0n", 6),
      std::string("\0e\0n\0t\0r\0y", 10),
      std::string("\n\0e\0", 4),
  };
  for (const std::string& text : cases) {
    for (const std::size_t chunk : {std::size_t{1}, kInputChunkSize}) {
      EXPECT_EQ(found(read_csv_text(text, chunk)), std::vector<std::string>{"1: " + kUtf16}) << chunk;
    }
  }
  EXPECT_EQ(found(read_csv_text("\xFF"
                                "entry\n")),
            std::vector<std::string>{"1: unknown column \"\\xFFentry\""});
  EXPECT_EQ(found(read_csv_text("\xEF\xBB\xBF"
                                "entry\n3\n")),
            std::vector<std::string>{"row 2: [3]"});
  EXPECT_EQ(found(read_csv_text("e")), std::vector<std::string>{"1: unknown column \"e\""});
  // A text of one byte is read for its separator too.
  const Reading one_byte = read_csv_text(";");
  ASSERT_EQ(found(one_byte), std::vector<std::string>{"1: unknown column \"\""});
  EXPECT_EQ(one_byte.problems[0].count, 2u);
}

// A byte-order mark at the start of a data line, as two exports put one after
// the other give, shows in the message of the cell; a mark in a file's name
// shows the same way.
TEST(CsvEncoding, AMarkInsideTheTextIsShown) {
  EXPECT_EQ(found(read_csv_text("entry,name\r\n3,x\r\n\xEF\xBB\xBF"
                                "4,y\r\n")),
            (std::vector<std::string>{"3: column entry: \"\\u{FEFF}4\": not an entry number from 1 to 56",
                                      "row 2: [3] [x]"}));
  EXPECT_EQ(shown_name("\xEF\xBB\xBF"
                       "a.csv"),
            "\\u{FEFF}a.csv");
  EXPECT_EQ(quoted_word("\xE2\x80\xAEvsc.a"), "'\\u{202E}vsc.a'");
}

// The one-cell hint is for a header whose first cell holds the names; names
// with a separator in a later cell are a header of several cells.
TEST(CsvEncoding, TheOneCellHintOnlyForTheFirstCell) {
  EXPECT_EQ(found(read_csv_text("entry;name,phone_number\n")),
            std::vector<std::string>{"1: unknown column \"name,phone_number\""});
  EXPECT_EQ(found(read_csv_text("entry,name;phone_number\n")),
            std::vector<std::string>{"1: unknown column \"name;phone_number\""});
  EXPECT_EQ(found(read_csv_text("\"entry,name;phone_number\"\n")),
            std::vector<std::string>{"1: unknown column \"entry,name;phone_number\"" + test::kCsvOneCellHeader});
}

// A row whose record cell is malformed has that one problem: its other cells
// are not judged against a record it does not have. The nearby row with a
// sound record has its bad cell told.
TEST(CsvPlan, AMalformedRecordIsTheRowsOneProblem) {
  const Entries entries = test::entries_of(sample_directory_image());
  const std::string record = field_text(entries[2], Column::record);
  Reading reading = read_csv_text("entry,name,parity,record\n3,New,Q," + record.substr(0, 20) + "\n4,New,Q," +
                                  field_text(entries[3], Column::record) + "\n");
  ASSERT_TRUE(reading.problems.empty());
  const Plan plan = plan_import(reading.table, entries);
  std::vector<std::string> problems;
  for (const Problem& problem : plan.problems)
    problems.push_back(std::to_string(problem.line) + ": " + problem.message);
  EXPECT_EQ(problems,
            (std::vector<std::string>{
                "2: column record: \"" + record.substr(0, 20) + "\": not 256 hexadecimal digits (grouped by 8 or not)",
                "3: column parity: \"Q\": not N, E or O",
            }));
}

}  // namespace
}  // namespace tambrix::csv
