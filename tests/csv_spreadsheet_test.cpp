// The built tambrix-dir-csv with what spreadsheets do to its CSV: cells as a
// user types them, the record column's spelling, the rewrites of a default
// open and save through Gnumeric's ssconvert and LibreOffice's soffice, the
// guarded names neither runs, and what import tells about its work.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "csv/directory_csv.h"
#include "sample/sample_directory.h"
#include "support/csv_testing.h"
#include "support/end_to_end.h"

namespace tambrix {
namespace {

using test::ChildOptions;
using test::ChildResult;
using test::entries_of;
using test::image_with;
using test::kCsvNothingChanged;
using test::kCsvProgram;
using test::quoted_row;
using test::ScratchFolder;
using Bytes = std::vector<std::uint8_t>;

ChildResult run_csv(const ScratchFolder& folder, const std::vector<std::string>& args, const std::string& input = "") {
  return test::run_program(TAMBRIX_DIR_CSV_BINARY, args, folder, input);
}

// A CSV text's rows, the header first, each with the line it begins on.
struct Row {
  std::size_t line = 0;
  std::vector<std::string> fields;
};

std::vector<Row> rows_of(const std::string& text) {
  const csv::Reading reading = csv::read_csv_text(text);
  EXPECT_TRUE(reading.problems.empty()) << text;
  std::vector<Row> rows(1);
  rows[0].line = 1;
  for (csv::Column column : reading.table.columns) rows[0].fields.push_back(csv::column_name(column));
  for (const csv::EntryRow& row : reading.table.rows) rows.push_back({row.line, row.fields});
  return rows;
}

std::string text_of(const std::vector<Row>& rows) {
  std::string text;
  for (const Row& row : rows) text += quoted_row(row.fields);
  return text;
}

// The cells a user types: blanks kept, the record in either case and spelling,
// and bad cells named with every control character and broken byte escaped.
TEST(CsvCells, KeptAsTypedOrRefusedWithTheCellEscaped) {
  ScratchFolder folder;
  const csv::Entries sample = entries_of(sample_directory_image());
  folder.write("tambrix.dir", sample_directory_image());
  std::string lower = csv::field_text(sample[9], csv::Column::record), plain;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char c : lower) {
    if (c != ' ') plain += c;
  }
  const std::string rows = "entry,name,record\n4, Bob," + lower + "\n5,Tail," + plain + "\n";
  ChildResult outcome = run_csv(folder, {"import", "-"}, rows);
  ASSERT_EQ(outcome.exit_status, 0) << outcome.errors;
  const csv::Entries after = entries_of(folder.read("tambrix.dir"));
  csv::Record expected = sample[9];
  std::memcpy(expected.data(), " Bob", 4);
  std::memset(expected.data() + 4, ' ', kNameWidth - 4);
  EXPECT_EQ(after[3], expected);
  std::memcpy(expected.data(), "Tail", 4);
  std::memset(expected.data() + 4, ' ', kNameWidth - 4);
  EXPECT_EQ(after[4], expected);

  struct Case {
    std::string cell;
    std::string message;
  };
  std::string long_text;
  for (int i = 0; i < 40; ++i) long_text += "\xC3\xA9";
  const Case cases[] = {
      {"Bob\xC3", "\"Bob\\xC3\": " + test::kCsvNotUtf8},
      {"Bob\x7F", "\"Bob\\x7F\": " + test::csv_control_character(0x7F)},
      {"Bob\x80", "\"Bob\\x80\": " + test::kCsvNotUtf8},
      // The message repeats 40 characters of a long text,
      // however many bytes each takes.
      {long_text + "\xC3\xA9", "\"" + long_text + "...\": longer than 24 characters"},
      {"a\xC2\x9B"
       "2J",
       "\"a\\xC2\\x9B2J\": " + test::csv_control_character(0x9B)},
      {"\xC2\x85 \xC2\xA0", "\"\\xC2\\x85 \\u{A0}\": " + test::csv_control_character(0x85)},
      {"a\tb", "\"a\\x09b\": " + test::csv_control_character(0x09)},
      {"a\nb", "\"a\\x0Ab\": " + test::csv_control_character(0x0A)},
      {"a\rb", "\"a\\x0Db\": " + test::csv_control_character(0x0D)},
  };
  for (const Case& c : cases) {
    outcome = run_csv(folder, {"import", "-"}, "entry,name\n7,\"" + c.cell + "\"\n");
    EXPECT_EQ(outcome.exit_status, 1);
    EXPECT_EQ(outcome.errors, kCsvProgram + "-:2: column name: " + c.message + "\n");
  }
  EXPECT_EQ(entries_of(folder.read("tambrix.dir"))[6], sample[6]);
}

// One line on stdout after a real import; --quiet silences it, --dry-run
// lists the changes instead.
TEST(CsvCommandSummary, ImportSaysWhichEntriesChanged) {
  struct Case {
    std::vector<std::string> options;
    std::string rows;
    std::string out;
  };
  const std::string file = " in tambrix.dir\n";
  const Case cases[] = {
      {{}, "3,A\n7,B\n", "changed entries 3 and 7" + file},
      {{}, "9,A\n1,B\n56,C\n", "changed entries 1, 9 and 56" + file},
      {{}, "12,X\n", "changed entry 12" + file},
      {{}, "", kCsvNothingChanged},
      {{"--quiet"}, "3,A\n", ""},
      {{"--quiet", "--dry-run"}, "3,A\n", "entry 3 name: \"Night Owl Terminal\" -> \"A\"\n"},
  };
  for (const Case& c : cases) {
    ScratchFolder folder;
    folder.write("tambrix.dir", sample_directory_image());
    std::vector<std::string> args{"import"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("-");
    const ChildResult outcome = run_csv(folder, args, "entry,name\n" + c.rows);
    EXPECT_EQ(outcome.exit_status, 0) << outcome.errors;
    EXPECT_EQ(outcome.output, c.out);
    EXPECT_EQ(outcome.errors, "");
  }
}

// Without the record column, rows sorted by name move only the names: one
// warning says which, and import goes on.
TEST(CsvCommandSummary, NamesTakenWithoutTheRecordColumnAreWarnedOf) {
  ScratchFolder folder;
  folder.write("tambrix.dir", sample_directory_image());
  const csv::Entries sample = entries_of(sample_directory_image());
  const std::string rows = "entry,name\n1,\"" + csv::field_text(sample[2], csv::Column::name) + "\"\n2,\"" +
                           csv::field_text(sample[0], csv::Column::name) + "\"\n3,New name\n";
  const std::string warning = kCsvProgram +
                              "-: warning: without the record column, entry 1 takes the name of entry 3 and entry 2 "
                              "that of entry 1, but each keeps the rest of its own record; keep the record column "
                              "when rows move\n";
  ChildResult outcome = run_csv(folder, {"import", "--dry-run", "-"}, rows);
  EXPECT_EQ(outcome.exit_status, 0);
  EXPECT_EQ(outcome.errors, warning);
  EXPECT_EQ(folder.read("tambrix.dir"), sample_directory_image());
  outcome = run_csv(folder, {"import", "-"}, rows);
  EXPECT_EQ(outcome.exit_status, 0);
  EXPECT_EQ(outcome.errors, warning);
  EXPECT_EQ(outcome.output, "changed entries 1, 2 and 3 in tambrix.dir\n");
}

using test::expect_rewrites;
using test::kApostrophe;
using test::kDateOrTime;
using test::kDayFraction;
using test::kErrorValue;
using test::kFormula;
using test::kMissing;
using test::kSameNumber;
using test::kTruthValue;
using test::RewriteCase;

// Each rule refuses what a tool makes of the stored text, and stores the real
// edit that looks like it.
TEST(SpreadsheetRewrite, CurrencySignsAndBlanksAroundANumber) {
  expect_rewrites({
      {"£5", "5", kSameNumber},
      {"¥5", "5", kSameNumber},  // U+00A5, the last of its range
      {"5 £", "5", kSameNumber},
      {"£ 5", "5", kSameNumber},
      {"5 €", "5", kSameNumber},
      {"£1,234", "1234", kSameNumber},
      {"5,000 £", "5000", kSameNumber},
      {"£5.50", "5.5", kSameNumber},
      {"₹5", "5", kSameNumber},  // every currency sign counts, not only those Gnumeric knows
      {"₠5", "5", kSameNumber},
      {"฿5", "5", kSameNumber},
      {"-£5", "-5", kSameNumber},
      {"£-5", "-5", kSameNumber},
      {"(£5)", "-5", kSameNumber},
      {"£5-", "-5", kSameNumber},
      {"$-5", "-5", kSameNumber},
      {"$5", " 5", kSameNumber},  // Calligra
      {"(312)", " -312", kSameNumber},
      {"1,234", " 1234 ", kSameNumber},
      {"£5", "6", nullptr},
      {"£5", "-5", nullptr},
      {"£5", "£6", nullptr},
      {"£1,234", "1235", nullptr},
      {"¦5", "5", nullptr},  // U+00A6 and U+00A1 stand beside the signs and are none
      {"¡5", "5", nullptr},
      {"5 p", "5", nullptr},
      {"£5 5", "55", nullptr},
      {"(£-5)", "-5", nullptr},  // one sign only
      {",123", "123", nullptr},
      {"5",
       "\xFF"
       "5",
       nullptr},
      {"$5", " 6", nullptr},
      {"(312)", " 312", nullptr},
      {"300", " 0300", nullptr},  // a leading zero behind a blank is typed as well
  });
}

// The UTF-8 bytes of `code_point`.
std::string utf8_of(std::uint32_t code_point) {
  std::string out;
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
  return out;
}

// Unicode's currency signs (category Sc) by their ranges: each end is a sign,
// before or after the number, and the code points beside them are none.
TEST(SpreadsheetRewrite, EveryCurrencySignAndNoOther) {
  const std::pair<std::uint32_t, std::uint32_t> signs[] = {
      {0x0024, 0x0024},   {0x00A2, 0x00A5},   {0x058F, 0x058F},   {0x060B, 0x060B}, {0x07FE, 0x07FF}, {0x09F2, 0x09F3},
      {0x09FB, 0x09FB},   {0x0AF1, 0x0AF1},   {0x0BF9, 0x0BF9},   {0x0E3F, 0x0E3F}, {0x17DB, 0x17DB}, {0x20A0, 0x20C0},
      {0xA838, 0xA838},   {0xFDFC, 0xFDFC},   {0xFE69, 0xFE69},   {0xFF04, 0xFF04}, {0xFFE0, 0xFFE1}, {0xFFE5, 0xFFE6},
      {0x11FDD, 0x11FE0}, {0x1E2FF, 0x1E2FF}, {0x1ECB0, 0x1ECB0},
  };
  std::vector<RewriteCase> cases;
  for (const auto& [first, last] : signs) {
    for (std::uint32_t sign : {first, last}) {
      cases.push_back({utf8_of(sign) + "5", "5", kSameNumber});
      cases.push_back({"5 " + utf8_of(sign), "5", kSameNumber});
    }
    for (std::uint32_t other : {first - 1, last + 1}) cases.push_back({utf8_of(other) + "5", "5", nullptr});
  }
  expect_rewrites(cases);
}

TEST(SpreadsheetRewrite, ExponentsRoundingAndZero) {
  expect_rewrites({
      {"0.001", "1E-3", kSameNumber},
      {"1000", "1E+3", kSameNumber},
      {"1e3", "1000", kSameNumber},
      {"0.001", "1E+3", nullptr},
      {"0.001", "1E-4", nullptr},
      {"1000", "1E-3", nullptr},
      {"9999999999999999", "1E+16", kSameNumber},  // rounding that carries into a new digit
      {"-9999999999999999", "-1E+16", kSameNumber},
      {"99999999999999999999", "1E+20", kSameNumber},
      {"-9999999999999999", "1E+16", nullptr},
      {"9999999999999999", "-1E+16", nullptr},
      {"9999999999999999", "1E+15", nullptr},
      {"123456789012345", "1.2345678901235E+14", nullptr},          // 15 digits come back as they are
      {"12345678901234565", "1.234567890123457E+16", kSameNumber},  // a 5 rounds up, a 4 down
      {"12345678901234565", "1.234567890123456E+16", nullptr},
      {"12345678901234564", "1.234567890123456E+16", kSameNumber},
      {"12345678901234564", "1.234567890123457E+16", nullptr},
      {"123456789012345678", "1.2345678901234568E+17", kSameNumber},  // rounded up, without a carry
      {"123456789012345678", "1.2345678901234567E+17", nullptr},
      {"123456789012345678901", "1.2345678901234568E+20", kSameNumber},
      {"123456789012345678901", "1.23456789012345679E+20", nullptr},  // no double shows 18 digits
      // Fractions, which Gnumeric reads as numbers.
      {"1 1/2", "1.5", kSameNumber},
      {"3/4", "0.75", kSameNumber},
      {"3/4", "0.76", nullptr},
      {"1 /2", "1", nullptr},
      {"1 x/2", "1", nullptr},
      {"2/3", "0.666666666666667", kSameNumber},
      {"2/3", "0.66666667", nullptr},
      {"123456789012345/1", "123456789012345", kSameNumber},
      {"0.0", "0", kSameNumber},
      {"-0", "0", kSameNumber},
      // Each mark of a number in its place, and no other.
      {".5", "0.5", kSameNumber},
      {"5.", "5", kSameNumber},
      {"5%", "0.05", kSameNumber},
      {"5&", "0.05", nullptr},
      {"1-234", "1234", nullptr},
      {"1f3", "1000", nullptr},
      {"1F3", "1000", nullptr},
      {"1E,3", "1000", nullptr},
      {"1E.3", "1000", nullptr},
      {")5)", "-5", nullptr},
      {"(5*", "-5", nullptr},
      {"*5", "5", nullptr},
      {"0", "", nullptr},  // no tool writes an empty cell for zero: it clears the field
      {"0.0", "", nullptr},
  });
}

TEST(SpreadsheetRewrite, ADroppedLeadingApostrophe) {
  expect_rewrites({
      {"'quoted", "quoted", kApostrophe},
      {"'5", "5", kApostrophe},
      {"''x", "'x", kApostrophe},
      {"'", "", kApostrophe},
      {"'quoted", "quote", nullptr},
      {"'quoted", "Quoted", nullptr},
      {"quoted", "'quoted", nullptr},
      {"x'quoted", "quoted", nullptr},
  });
}

TEST(SpreadsheetRewrite, ClockTimes) {
  expect_rewrites({
      {"5 PM", "17:00:00", kDateOrTime},
      {"9 am", "09:00:00", kDateOrTime},
      {"12 PM", "12:00:00", kDateOrTime},
      {"12 AM", "00:00:00", kDateOrTime},
      {"5PM", "17:00:00", kDateOrTime},
      {"5 PM", "05:00:00 PM", kDateOrTime},
      {"3:05 pm", "15:05:00", kDateOrTime},
      {"12:5", "12:05:00", kDateOrTime},
      {"25:00", "25:00:00", kDateOrTime},  // hours past a day are a duration
      {"100:00", "100:00:00", kDateOrTime},
      {"5 PM", "05:00:00", nullptr},
      {"5 PM", "17:01:00", nullptr},
      {"13 PM", "13:00:00", nullptr},  // no clock reads these
      {"0 AM", "00:00:00", nullptr},
      {"5 P.M.", "17:00:00", nullptr},
      {"25:00", "26:00:00", nullptr},
      {"12:30", "2026/01/02", nullptr},  // a time alone never becomes a date
      // Fractional seconds count; out-of-range ones make no time.
      {"12:30:00.5", "12:30:00.500", kDateOrTime},
      {"12:34:56", "12:34:56.000", kDateOrTime},
      {"12:30:00.5", "12:30:00.600", nullptr},
      {"12:34:56", "12:34:56.500", nullptr},
      {"12:34:75", "12:35:15", nullptr},
      {"23:59:60", "00:00:00", nullptr},
      {"12:75", "13:15:00", nullptr},
      {"12:34", "12:34:75", nullptr},
      // A spreadsheet shows three digits of the seconds' fraction, rounded;
      // a trailing point is none.
      {"12:34:56.5678", "12:34:56.568", kDateOrTime},
      {"12:34:56.5678", "12:34:56.567", kDateOrTime},
      {"12:30:00.1234567891", "12:30:00.123", kDateOrTime},
      {"12:34:56.5", "12:34:57", kDateOrTime},
      {"12:30:00.", "12:30:00", kDateOrTime},
      {"12:34:56.5678", "12:34:56.566", nullptr},
      {"12:34:56.5678", "12:34:56.569", nullptr},
      {"12:00:00.000001", "12:00:00.000002", nullptr},
      {"12:00:00.000000001", "12:00:00.000000004", nullptr},
      {"12:34:56.5678", "12:34:56.5680", nullptr},
      {"12:34:56.568", "12:34:56.5678", nullptr},  // more digits than were typed are typed
      {"12:34:56.5", "12:34:58", nullptr},
      // Long durations, in hours or in days.
      {"0012:30", "12:30:00", kDateOrTime},
      {"1234567:00", "1234567:00:00", kDateOrTime},
      {"1234567:00", "1234568:00:00", nullptr},
      {"2026/01/02 24:00", "2026/01/03 00:00:00", nullptr},
      {"2026/01/02 23:30", "2026/01/02 23:30:00", kDateOrTime},
      {"2026/01/02 12:30", "2026/01/02 12:31:00", nullptr},
      {"2026/01/02 12:34:56.5678", "2026/01/02 12:34:56.568", kDateOrTime},
      {"2026/01/02 24:00", "2026/01/02 24:00:00", nullptr},  // a day has 24 hours
      // Only a colon between the parts, a point before the fraction; a minute
      // or second of 60 is none.
      {"12:", "12:00:00", nullptr},
      {":30", "00:30:00", nullptr},
      {"12:30x", "12:30:00", nullptr},
      {"12;30", "12:30:00", nullptr},
      {"12:30;00", "12:30:00", nullptr},
      {"12:30:00/5", "12:30:00", nullptr},
      {"12:60", "13:00:00", nullptr},
      {"12:34:60", "12:35:00", nullptr},
  });
}

TEST(SpreadsheetRewrite, DatesInEveryOrder) {
  expect_rewrites({
      {"1.2.2026", "2026/01/02", kDateOrTime},  // month first
      {"1.2.2026", "2026/02/01", kDateOrTime},  // day first
      {"2026.1.2", "2026/01/02", kDateOrTime},
      {"01.02.03", "2003/01/02", kDateOrTime},
      {"5.6.78", "1978/05/06", kDateOrTime},
      {"12.3.45", "1945/12/03", kDateOrTime},
      {"3.4.5", "2005/03/04", kDateOrTime},
      {"1-2-3", "2003/01/02", kDateOrTime},
      {"1.2.2026", "2026/01/03", nullptr},
      {"1.2.2026", "2026/02/02", nullptr},
      {"1.2.2026", "2027/01/02", nullptr},
      {"2/30", "2026/03/02", nullptr},  // no such day, in any order
      {"13/13", "2026/01/13", nullptr},
      {"555-0101", "2026/01/02", nullptr},
      {"1/2-2026", "2026/01/02", nullptr},  // one separator throughout
      {"001/002", "2026/01/02", nullptr},   // a day or month of two digits at most
      // Slashed dates with a year of two digits.
      {"1/2/26", "2026/01/02", kDateOrTime},
      {"1/2/26", "01/02/2026", kDateOrTime},
      {"1/2/26", "2025/01/02", nullptr},
      {"1/2/26", "2026/01/03", nullptr},
      // A blank is no separator.
      {"1-2-2026", "2026/01/02", kDateOrTime},
      {"1 2 2026", "2026/01/02", nullptr},
      {"5 6 78", "1978/05/06", nullptr},
  });
}

// Every month's last day is a date, the day after it none: neither is read
// in the other order either.
TEST(SpreadsheetRewrite, DaysOfEachMonth) {
  const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  std::vector<RewriteCase> cases;
  for (int month = 1; month <= 12; ++month) {
    const std::string m = std::to_string(month), last = std::to_string(days[month - 1]);
    const std::string after_last = std::to_string(days[month - 1] + 1);
    const std::string padded = (month < 10 ? "0" : "") + m;
    cases.push_back({m + "/" + last, "2026/" + padded + "/" + last, kDateOrTime});
    cases.push_back({m + "/" + after_last, "2026/" + padded + "/" + after_last, nullptr});
  }
  cases.push_back({"13/12", "2026/12/13", kDateOrTime});  // read day first
  cases.push_back({"13/13", "2026/13/13", nullptr});
  cases.push_back({"0/12", "2026/12/00", nullptr});
  cases.push_back({"1/0", "2026/01/00", nullptr});
  expect_rewrites(cases);
}

TEST(SpreadsheetRewrite, MonthsByName) {
  expect_rewrites({
      {"Mar 5", "2026/03/05", kDateOrTime},
      {"Jan 5", "2026/01/05", kDateOrTime},
      {"January 5", "2026/01/05", kDateOrTime},
      {"sep 5", "2026/09/05", kDateOrTime},
      {"Sept 5", "2026/09/05", kDateOrTime},
      {"5-Jan", "2026/01/05", kDateOrTime},
      {"Jan/5", "2026/01/05", kDateOrTime},
      {"Mar 2026", "2026/03/01", kDateOrTime},
      {"3/2026", "2026/03/01", kDateOrTime},
      {"2026/3", "2026/03/01", kDateOrTime},
      {"3/2026", "2026/03/02", nullptr},
      {"2 Jan 2026", "2-Jan-2026", kDateOrTime},
      {"Jan 5, 2026", "2026/01/05", kDateOrTime},  // a comma
      {"5 Jan, 2026", "2026/01/05", kDateOrTime},
      {"Janu 5", "2026/01/05", nullptr},  // months by their real abbreviations only
      {"Septem 5", "2026/09/05", nullptr},
      {"Ja 5", "2026/01/05", nullptr},
      {"Jan 5", "2026/01/06", nullptr},
      {"Jan 5, 2026", "2026/01/06", nullptr},
      {"Jan 5, 2026", "2025/01/05", nullptr},
      {"Mar 2026", "2026/03/02", nullptr},
      {"Feb 30", "2026/03/02", nullptr},
      // A month's name beside digits in a form not read here may still be a
      // date to some spreadsheet.
      {"5Jan2026", "2026/01/05", kDateOrTime},
      {"Janu5", "2026/01/05", nullptr},
      {"Jan5", "2026/01/06", kDateOrTime},  // not read, so any date it may have become
      {"Jan- 5", "2026/01/06", kDateOrTime},
      // Each separator read, so that another day is an edit.
      {"Jan/5", "2026/01/06", nullptr},
      {"Jan.5", "2026/01/06", nullptr},
      {"5-Jan", "2026/01/06", nullptr},
      {"Jan, 5", "2026/01/06", nullptr},
  });
}

// Every month by its full name and by its three letters, and neither misspelt.
TEST(SpreadsheetRewrite, EveryMonthsName) {
  const char* const names[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};
  std::vector<RewriteCase> cases;
  for (int month = 1; month <= 12; ++month) {
    const std::string name = names[month - 1];
    const std::string date = std::string("2026/") + (month < 10 ? "0" : "") + std::to_string(month) + "/05";
    cases.push_back({name + " 5", date, kDateOrTime});
    cases.push_back({name.substr(0, 3) + " 5", date, kDateOrTime});
    std::string misspelt = name;
    std::swap(misspelt[1], misspelt[2]);
    cases.push_back({misspelt + " 5", date, nullptr});
    cases.push_back({name + "z 5", date, nullptr});
  }
  expect_rewrites(cases);
}

TEST(SpreadsheetRewrite, ADayAndMonthWithoutYearAndTimesAsFractionsOfADay) {
  expect_rewrites({
      {"1/2", "2-Jan", kDateOrTime},
      {"1/2", "1-Feb", kDateOrTime},  // day first
      {"3/4", "4-Mar", kDateOrTime},
      {"Mar 5", "5-Mar", kDateOrTime},
      {"1/2", "3-Jan", nullptr},
      {"3/4", "4-Apr", nullptr},
      {"Mar 5", "5-Apr", nullptr},
      {"12:30", "0.520833333", kDayFraction},
      {"12:00", "0.5", kDayFraction},
      {"5 PM", "0.708333333", kDayFraction},
      {"36:00", "1.5", kDayFraction},
      {"1234567890:00", "51440328.75", kDayFraction},
      {"99999999999999999999:00", "4166666666666666666.8", kDayFraction},
      {"1234567890:00", "51440328.8", nullptr},
      {"12:30", "0.52", nullptr},
      {"12:30", "1", nullptr},
      {"12:30", "-0.520833333", nullptr},
      {"2026/01/02 12:30", "0.520833333", nullptr},
  });
}

TEST(SpreadsheetRewrite, FormulaLeaders) {
  expect_rewrites({
      {"=1+1", "2", kFormula},
      {"+1", "1", kFormula},
      {"-1+1", "0", kFormula},
      {"-2*3", "-6", kFormula},
      {"-1=1", "FALSE", kFormula},
      {"-1=-1", "TRUE", kFormula},
      {"@SUM(1,2)", "3", kFormula},
      {"@ztest(1)", "0.5", kFormula},
      {"@ZTEST(1)", "0.5", kFormula},
      {"@LOG10(1)", "0", kFormula},
      {"@Z.TEST_2(1)", "0.5", kFormula},
      {"@CONCAT(\"a\",\"b\")", "ab", kFormula},
      {"=1+1", "=1+2", nullptr},
      {"@SUM(1,2)", "=SUM(1,2)", nullptr},
      {"-=Dark Realm=-", "Dark Realm", nullptr},  // runs to an error value, never to a text
      {"-1+1", "-1+2", nullptr},
      {"-5", "5", nullptr},
      {"@home", "home", nullptr},
      {"@ SUM(1)", "1", nullptr},
      {"@@(1)", "1", nullptr},
      {"@`(1)", "1", nullptr},
      {"@[(1)", "1", nullptr},
      {"@{(1)", "1", nullptr},
      {"@/(1)", "1", nullptr},
      {"@:(1)", "1", nullptr},
      {"@(1)", "1", nullptr},
      {"@SUM", "3", nullptr},
      {"@A/B(1)", "1", nullptr},
      {"@A`B(1)", "1", nullptr},
      {"ASUM(1)", "1", nullptr},
      {"@SUM)1", "1", nullptr},
      {">5", "5", nullptr},
      {".1+1", "2", nullptr},
      {"-1=1", "FALSC", nullptr},
      {"-1=-1", "TRU", nullptr},
      {"x-1", "0", nullptr},
  });
}

TEST(SpreadsheetRewrite, ErrorAndTruthValues) {
  expect_rewrites({
      {"Bob", "#N/A", kErrorValue},
      {"-foo", "#NAME?", kErrorValue},
      {"=1/0", "#DIV/0!", kErrorValue},
      {"Bob", "#VALUE!", kErrorValue},
      {"Bob", "#REF!", kErrorValue},
      {"Bob", "#NUM!", kErrorValue},
      {"Bob", "#NULL!", kErrorValue},
      {"Bob", "Err:509", kErrorValue},
      {"Bob", "Err:502", kErrorValue},
      {"Bob", "#n/a", nullptr},
      {"#N/A", "#N/A x", nullptr},
      {"Bob", "Err:5", nullptr},  // only the three digits LibreOffice writes
      {"Bob", "Err:50", nullptr},
      {"Bob", "Err:5090", nullptr},
      {"Bob", "Err:409", nullptr},
      {"Bob", "Err:50x", nullptr},
  });
  expect_rewrites({
      {"true", "TRUE", kTruthValue},
      {"False", "FALSE", kTruthValue},
      {"tRuE", "TRUE", kTruthValue},
      {"True", "true", kTruthValue},  // Calligra and papaparse write their own case
      {"TRUE", "True", kTruthValue},
      {"True", "FALSE", nullptr},
      {"Truth", "TRUE", nullptr},
      {"true", "TRU", nullptr},
      {"false", "FALS", kTruthValue},  // Romanian
      {"false", "FALSI", nullptr},
  });
}

// An empty cell where pandas or csvkit read the stored text as missing: pandas'
// words exactly as written, csvkit's in any case.
TEST(SpreadsheetRewrite, AnEmptyCellForAMissingValueWord) {
  std::vector<RewriteCase> cases;
  for (const char* word :
       {"NA",  "N/A",  "n/a",     "null",     "NULL",   "None",    "nan",  "NaN",  "-nan", "-NaN", "#N/A", "#N/A N/A",
        "#NA", "<NA>", "-1.#IND", "-1.#QNAN", "1.#IND", "1.#QNAN", "none", "NONE", "nUlL", "Na",   "N/a",  "."}) {
    cases.push_back({word, "", kMissing});
  }
  for (const char* word : {"NAN", "Nan", "<na>", "#na", "nil", "-", "..", "NA NA", "1.#ind"}) {
    cases.push_back({word, "", nullptr});
  }
  cases.push_back({"NA", "N", nullptr});
  cases.push_back({"NA", "nan", nullptr});
  expect_rewrites(cases);
}

// Windows-1252's characters for the bytes 80h to 9Fh (0 where it has none, and
// Latin-1's control is read): each, after the Ã of a two-byte sequence, is that
// sequence read wrongly; a character beside them is not.
TEST(SpreadsheetRewrite, DoubleEncodingThroughEachWindows1252Character) {
  const std::uint32_t high[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                  0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
  for (std::uint32_t i = 0; i < 32; ++i) {
    const std::uint32_t character = high[i] != 0 ? high[i] : 0x80 + i;
    EXPECT_TRUE(csv::looks_double_encoded("\xC3\x83" + utf8_of(character))) << std::hex << character;
  }
  for (std::uint32_t other : {0x20ADu, 0x2015u, 0x0191u, 0x0193u, 0x201Bu, 0x2025u, 0x2027u, 0x2031u, 0x0162u,
                              0x2122u - 1, 0x0179u, 0x02C7u, 0x02DDu}) {
    EXPECT_FALSE(csv::looks_double_encoded("\xC3\x83" + utf8_of(other))) << std::hex << other;
  }
}

// Through the import: each new form is refused on its row, naming the stored
// text and why, and nothing is planned; --accept-rewrites stores the cell as
// typed (an empty one clears the field).
TEST(SpreadsheetRewrite, ImportRefusesEachFormAndStoresItOnRequest) {
  struct Case {
    csv::Column column;
    std::string stored, text;
    const char* rewrite;
  };
  const Case cases[] = {
      {csv::Column::name, "£1,234", "1234", kSameNumber},
      {csv::Column::phone_number, "(312)", " -312", kSameNumber},
      {csv::Column::name, "'quoted", "quoted", kApostrophe},
      {csv::Column::phone_number, "5 PM", "17:00:00", kDateOrTime},
      {csv::Column::name, "1.2.2026", "2026/01/02", kDateOrTime},
      {csv::Column::name, "1/2", "2-Jan", kDateOrTime},
      {csv::Column::phone_number, "12:30", "0.520833333", kDayFraction},
      {csv::Column::name, "-1+1", "0", kFormula},
      {csv::Column::name, "@SUM(1,2)", "3", kFormula},
      {csv::Column::name, "NA", "", kMissing},
      {csv::Column::baud_rate, "null", "", kMissing},
  };
  const csv::Entries sample = entries_of(sample_directory_image());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(csv::column_name(c.column)) + ": \"" + c.stored + "\" -> \"" + c.text + "\"");
    csv::Entries current = sample;
    ASSERT_EQ(csv::store_field(c.stored, c.column, current[6]), "");
    const std::string rows = std::string("entry,record,") + csv::column_name(c.column) + "\n7," +
                             csv::field_text(current[6], csv::Column::record) + "," + quoted_row({c.text});
    const csv::Reading reading = csv::read_csv_text(rows);
    ASSERT_TRUE(reading.problems.empty());
    csv::Plan plan = csv::plan_import(reading.table, current);
    ASSERT_EQ(plan.problems.size(), 1u);
    EXPECT_EQ(plan.problems[0].line, 2u);
    const std::string& message = plan.problems[0].message;
    EXPECT_EQ(message.rfind(std::string("column ") + csv::column_name(c.column) + ": \"" + c.text + "\"", 0), 0u)
        << message;
    EXPECT_NE(message.find("rewrite of \"" + c.stored + "\" (" + c.rewrite + ")"), std::string::npos) << message;
    EXPECT_TRUE(plan.changes.empty());

    plan = csv::plan_import(reading.table, current, csv::ImportOptions{true});
    ASSERT_TRUE(plan.problems.empty()) << plan.problems[0].message;
    ASSERT_EQ(plan.changes.size(), 1u);
    csv::Record expected = current[6];
    ASSERT_EQ(csv::store_field(c.text, c.column, expected), "");
    EXPECT_EQ(plan.changes[0].after, expected);
  }
}

// A cell whose characters are UTF-8 read as Latin-1 or Windows-1252 is
// refused with a word on where it comes from; a character that code page 437
// lacks is refused without it.
TEST(SpreadsheetRewrite, DoubleEncodedTextIsToldAsSuch) {
  const std::string& hint = test::kCsvDoubleEncoded;
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"Â£5", "character U+00C2 has no code page 437 byte" + hint},                   // £5
      {"CafÃ©", "character U+00C3 has no code page 437 byte" + hint},                 // Café
      {"â”‚ Bob", "character U+201D has no code page 437 byte" + hint},               // │ Bob through Windows-1252
      {"â\xC2\x94\xC2\x82 Bob", "control character U+0094 cannot be stored" + hint},  // through Latin-1
      {"Price €", "character U+20AC has no code page 437 byte"},
      {"Â", "character U+00C2 has no code page 437 byte"},
      {"ÂÂ", "character U+00C2 has no code page 437 byte"},
      {"Â 5", "character U+00C2 has no code page 437 byte"},
  };
  for (const Case& c : cases) {
    csv::Record record{};
    EXPECT_EQ(csv::store_field(c.text, csv::Column::name, record), c.message) << c.text;
  }
  EXPECT_TRUE(csv::looks_double_encoded("ÂÂ£5"));
  EXPECT_TRUE(csv::looks_double_encoded("│ Â£5"));  // after a character no single byte stands for
  EXPECT_FALSE(csv::looks_double_encoded("Ã│©"));   // which breaks the sequence
  EXPECT_FALSE(csv::looks_double_encoded("£5 é│"));
  EXPECT_FALSE(csv::looks_double_encoded("Bob\xC3"));
}

// ssconvert in a folder of its own: HOME there, so that it writes no settings
// elsewhere; its chatter on stderr is ignored.
bool ssconvert(const ScratchFolder& folder, const std::string& from, const std::string& to) {
  ChildOptions options;
  options.wrapper = {"env", "HOME=" + folder.path, "NO_AT_BRIDGE=1", "DBUS_SESSION_BUS_ADDRESS=disabled:"};
  const ChildResult result = test::run_program("ssconvert", {from, to}, folder, "", options);
  return result.exit_status == 0 && folder.exists(to);
}

// The ways a CSV goes into Gnumeric and comes back as CSV.
const std::vector<std::vector<std::string>> kGnumericPaths = {{"csv"}, {"xlsx", "csv"}, {"ods", "csv"}};

// Takes `text` through `path` in `folder` and returns the CSV that comes back.
std::string through_gnumeric(const ScratchFolder& folder, const std::string& text,
                             const std::vector<std::string>& path) {
  folder.write("start.csv", Bytes(text.begin(), text.end()));
  std::string from = "start.csv";
  for (std::size_t i = 0; i < path.size(); ++i) {
    const std::string to = "step" + std::to_string(i) + "." + path[i];
    EXPECT_TRUE(ssconvert(folder, from, to)) << from << " -> " << to;
    from = to;
  }
  const Bytes back = folder.read(from);
  return std::string(back.begin(), back.end());
}

std::string path_name(const std::vector<std::string>& path) {
  std::string name = "csv";
  for (const std::string& step : path) name += " -> " + step;
  return name;
}

// Records a spreadsheet would read as numbers if their hex
// digits were not grouped.
TEST(SpreadsheetRoundTrip, BlankZeroAndDigitOnlyRecordsComeBackUnchanged) {
  SKIP_OR_FAIL_UNLESS(test::tool_on_path("ssconvert"), "ssconvert (Debian's gnumeric) is not installed");
  csv::Entries entries = entries_of(sample_directory_image());
  entries[0].fill(' ');
  entries[1].fill(0);
  entries[2].fill(0x11);  // glyphs in the fields, only the digit 1 in the record
  // Digits in the fields as well, none that a spreadsheet writes otherwise.
  entries[3].fill(0x19);
  for (const auto& [column, text] : {std::pair{csv::Column::name, "2024"},
                                     {csv::Column::phone_number, "5550199"},
                                     {csv::Column::baud_rate, "2400"},
                                     {csv::Column::parity, "E"},
                                     {csv::Column::data_bits, "8"},
                                     {csv::Column::stop_bits, "1"}}) {
    ASSERT_EQ(csv::store_field(text, column, entries[3]), "");
  }
  for (std::size_t e = 0; e < 4; ++e) {
    const std::string record = csv::field_text(entries[e], csv::Column::record);
    ASSERT_EQ(record.find_first_not_of("0123456789 "), std::string::npos) << record;
  }
  const Bytes image = image_with(entries);
  for (const auto& path : kGnumericPaths) {
    ScratchFolder folder;
    folder.write("tambrix.dir", image);
    const ChildResult exported = run_csv(folder, {"export"});
    ASSERT_EQ(exported.exit_status, 0);
    const ChildResult imported = run_csv(folder, {"import", "-"}, through_gnumeric(folder, exported.output, path));
    EXPECT_EQ(imported.exit_status, 0) << path_name(path) << ": " << imported.errors;
    EXPECT_EQ(imported.output, kCsvNothingChanged) << path_name(path);
    EXPECT_EQ(folder.read("tambrix.dir"), image) << path_name(path);
  }
}

// A directory holding every kind of value that a default open rewrites.
csv::Entries rewritable_entries() {
  return test::sample_with_texts({
      {"0042", "01234567", "0300"},
      {"1,234", "00493012345678", "1200"},
      {"1e3", "1/2", "2400"},
      {"Mar 5", "12:30", "9600"},
      {"50%", "(312)", "300"},
      {"=1+1", "=555-0101", "1200"},
      {"=A1", "+1", "2400"},
      {"=HYPERLINK(\"x\",\"y\")", "555-0101", "300"},
      {"+1", "5-", "1200"},
      {"True", "1-2-3", "2400"},
      {"Plain Name", "1 1/2", "1200"},
  });
}

// Exports `entries`, takes the CSV through Gnumeric by each path and then
// through `tool` (what a data tool does to the rows, if anything), and checks
// that import refuses every rewritten cell by its line and column and changes
// nothing, and that with --accept-rewrites it stores just those cells. At least
// `least` cells are rewritten.
void expect_rewrites_refused(const csv::Entries& entries, std::size_t least,
                             const std::function<void(std::vector<Row>&)>& tool = {}) {
  const Bytes image = image_with(entries);
  for (const auto& path : kGnumericPaths) {
    SCOPED_TRACE(path_name(path));
    ScratchFolder folder;
    folder.write("tambrix.dir", image);
    const ChildResult exported = run_csv(folder, {"export"});
    ASSERT_EQ(exported.exit_status, 0);
    std::string back = through_gnumeric(folder, exported.output, path);
    const std::vector<Row> before = rows_of(exported.output);
    std::vector<Row> after = rows_of(back);
    if (tool) {
      tool(after);
      back = text_of(after);
    }
    ASSERT_EQ(after.size(), before.size());

    // Which cells the spreadsheet rewrote, and the entries
    // they give with the option.
    std::vector<std::string> expected_lines;
    csv::Entries stored = entries;
    for (std::size_t r = 1; r < after.size(); ++r) {
      ASSERT_EQ(after[r].fields.size(), csv::kColumnCount);
      EXPECT_EQ(after[r].fields[7], before[r].fields[7]) << "the record of entry " << r;
      for (std::size_t c = 1; c < 7; ++c) {
        // A cell that comes back without the export's guard
        // is the exported text too.
        if (after[r].fields[c] == before[r].fields[c] || csv::guarded_text(after[r].fields[c]) == before[r].fields[c]) {
          continue;
        }
        const auto column = static_cast<csv::Column>(c);
        expected_lines.push_back(kCsvProgram + "back.csv:" + std::to_string(after[r].line) + ": column " +
                                 csv::column_name(column) + ": \"" + after[r].fields[c] + "\": looks like a");
        EXPECT_EQ(csv::store_field(after[r].fields[c], column, stored[r - 1]), "");
      }
    }
    EXPECT_GE(expected_lines.size(), least);

    folder.write("back.csv", Bytes(back.begin(), back.end()));
    ChildResult imported = run_csv(folder, {"import", "back.csv"});
    EXPECT_EQ(imported.exit_status, 1);
    EXPECT_EQ(imported.output, "");
    EXPECT_EQ(folder.read("tambrix.dir"), image);
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; (end = imported.errors.find('\n', start)) != std::string::npos; start = end + 1) {
      const std::string line = imported.errors.substr(start, end - start);
      EXPECT_EQ(line.substr(line.size() - test::kCsvRewriteHint.size()), test::kCsvRewriteHint) << line;
      lines.push_back(line.substr(0, line.find(": looks like a") + 14));
    }
    EXPECT_EQ(lines, expected_lines);

    imported = run_csv(folder, {"import", "--accept-rewrites", "back.csv"});
    EXPECT_EQ(imported.exit_status, 0) << imported.errors;
    EXPECT_EQ(folder.read("tambrix.dir"), image_with(stored));
  }
}

// A default open and save: the import refuses every rewritten cell by
// its line and column and changes nothing; with --accept-rewrites it
// stores just those cells.
TEST(SpreadsheetRoundTrip, RewritesAreRefusedOrStoredOnRequestNeverSilently) {
  SKIP_OR_FAIL_UNLESS(test::tool_on_path("ssconvert"), "ssconvert (Debian's gnumeric) is not installed");
  // The fixture is there to be rewritten: a cell of most of its rows is (the
  // guard keeps the formulas).
  expect_rewrites_refused(rewritable_entries(), 11);
}

// The words pandas' read_csv takes as missing by default; its to_csv
// writes an empty cell for each.
const std::vector<std::string> kPandasMissingWords = {"NA",  "N/A",  "null", "None", "nan",
                                                      "NaN", "#N/A", "NULL", "<NA>"};

// Currency signs, leading apostrophes, clock times, dotted dates, formula
// leaders and missing-value words, through Gnumeric and then pandas: every cell
// rewritten is refused, and --accept-rewrites stores them.
TEST(SpreadsheetRoundTrip, CurrencyApostrophesClockTimesDatesAndMissingValuesAreRefused) {
  SKIP_OR_FAIL_UNLESS(test::tool_on_path("ssconvert"), "ssconvert (Debian's gnumeric) is not installed");
  struct Fields {
    const char* name;
    const char* phone_number;
    const char* baud_rate;
  };
  const Fields fields[] = {
      {"£1,234", "5 £", "300"},   {"¥5", "£ 5", "1200"},        {"'quoted", "'5", "2400"},
      {"5 PM", "9 am", "9600"},   {"12 PM", "1.2.2026", "300"}, {"01.02.03", "5.6.78", "1200"},
      {"3/4", "12.3.45", "2400"}, {"-1+1", "₧5", "9600"},       {"@SUM(1,2)", "(£5)", "300"},
      {"NA", "null", "None"},     {"#N/A", "N/A", "nan"},       {"<NA>", "NULL", "NaN"},
  };
  csv::Entries entries = entries_of(sample_directory_image());
  for (std::size_t i = 0; i < std::size(fields); ++i) {
    ASSERT_EQ(csv::store_field(fields[i].name, csv::Column::name, entries[i]), "");
    ASSERT_EQ(csv::store_field(fields[i].phone_number, csv::Column::phone_number, entries[i]), "");
    ASSERT_EQ(csv::store_field(fields[i].baud_rate, csv::Column::baud_rate, entries[i]), "");
  }
  const auto pandas = [](std::vector<Row>& rows) {
    for (std::size_t r = 1; r < rows.size(); ++r) {
      for (std::size_t c = 1; c < 7; ++c) {
        std::string& cell = rows[r].fields[c];
        if (std::find(kPandasMissingWords.begin(), kPandasMissingWords.end(), cell) != kPandasMissingWords.end()) {
          cell.clear();
        }
      }
    }
  };
  // Both texts of the first seven rows are rewritten, one of the formula
  // rows ((£5); Gnumeric leaves -1+1, @SUM(1,2) and ₧5 alone), and every
  // cell of the missing-value rows.
  expect_rewrites_refused(entries, 24, pandas);
}

// After a round trip, a cell edited in the spreadsheet's CSV changes
// that entry and nothing else.
TEST(SpreadsheetRoundTrip, AnEditedCellChangesExactlyThatEntry) {
  SKIP_OR_FAIL_UNLESS(test::tool_on_path("ssconvert"), "ssconvert (Debian's gnumeric) is not installed");
  for (const auto& path : kGnumericPaths) {
    SCOPED_TRACE(path_name(path));
    ScratchFolder folder;
    folder.write("tambrix.dir", sample_directory_image());
    const ChildResult exported = run_csv(folder, {"export"});
    std::vector<Row> rows = rows_of(through_gnumeric(folder, exported.output, path));
    ASSERT_EQ(rows.size(), kEntryCount + 1u);
    rows[9].fields[2] = "0555 0199";  // entry 9's phone number
    const ChildResult imported = run_csv(folder, {"import", "-"}, text_of(rows));
    EXPECT_EQ(imported.exit_status, 0) << imported.errors;
    EXPECT_EQ(imported.output, "changed entry 9 in tambrix.dir\n");
    csv::Entries expected = entries_of(sample_directory_image());
    ASSERT_EQ(csv::store_field("0555 0199", csv::Column::phone_number, expected[8]), "");
    EXPECT_EQ(folder.read("tambrix.dir"), image_with(expected));
  }
}

// Names that a spreadsheet runs as formulas unless they are guarded, and
// names with leading blanks.
csv::Entries guarded_entries() {
  struct Fields {
    std::size_t entry;
    const char* name;
    const char* phone_number;
    const char* baud_rate;
  };
  const Fields fields[] = {
      {21, "=1+1", "-555-0101", "300"},
      {22, "+1", "+1 555 0101", "1200"},
      {23, "-1+2", "=555-0101", "-300"},
      {24, "@SUM(1,2)", "@555", "+300"},
      {25, "=HYPERLINK(\"//x\",\"y\")", "555-0101", "@300"},
      {26, "-=Dark Realm=-", "=1", "2400"},
      {27, "=A1", "555-0199", "=1"},
      {28, " Bob", "555-0199", "300"},
      {29, "   Night Owl", "555-0142", "9600"},
  };
  csv::Entries entries = entries_of(sample_directory_image());
  for (const Fields& f : fields) {
    EXPECT_EQ(csv::store_field(f.name, csv::Column::name, entries[f.entry - 1]), "");
    EXPECT_EQ(csv::store_field(f.phone_number, csv::Column::phone_number, entries[f.entry - 1]), "");
    EXPECT_EQ(csv::store_field(f.baud_rate, csv::Column::baud_rate, entries[f.entry - 1]), "");
  }
  return entries;
}

// Whether the workbook `name` in `folder` holds a formula: the cells of its
// first sheet, read with unzip.
bool holds_formula(const ScratchFolder& folder, const std::string& name) {
  const bool xlsx = name.size() > 5 && name.substr(name.size() - 5) == ".xlsx";
  const ChildResult sheet =
      test::run_program("unzip", {"-p", name, xlsx ? "xl/worksheets/sheet1.xml" : "content.xml"}, folder, "");
  EXPECT_EQ(sheet.exit_status, 0) << name << ": " << sheet.errors;
  EXPECT_NE(sheet.output.find(xlsx ? "<sheetData" : "<table:table-cell"), std::string::npos) << name;
  if (!xlsx) return sheet.output.find("table:formula=") != std::string::npos;
  return sheet.output.find("<f>") != std::string::npos || sheet.output.find("<f ") != std::string::npos;
}

// Guarded names go through Gnumeric as text: no saved workbook holds a formula,
// and the CSV that comes back imports without a change, the names with leading
// blanks too. The same names exported raw are run.
TEST(SpreadsheetRoundTrip, GuardedNamesAreNeverRunAndComeBackUnchanged) {
  SKIP_OR_FAIL_UNLESS(test::tool_on_path("ssconvert"), "ssconvert (Debian's gnumeric) is not installed");
  SKIP_OR_FAIL_UNLESS(test::tool_on_path("unzip"), "unzip is not installed");
  const csv::Entries entries = guarded_entries();
  const Bytes image = image_with(entries);
  for (const auto& path : kGnumericPaths) {
    SCOPED_TRACE(path_name(path));
    ScratchFolder folder;
    folder.write("tambrix.dir", image);
    const ChildResult exported = run_csv(folder, {"export"});
    ASSERT_EQ(exported.exit_status, 0);
    const std::string back = through_gnumeric(folder, exported.output, path);
    if (path.size() > 1) {
      EXPECT_FALSE(holds_formula(folder, "step0." + path[0]));
    }
    const std::vector<Row> rows = rows_of(back);
    ASSERT_EQ(rows.size(), kEntryCount + 1u);
    EXPECT_EQ(rows[28].fields[1], " Bob");
    const ChildResult imported = run_csv(folder, {"import", "-"}, back);
    EXPECT_EQ(imported.exit_status, 0) << imported.errors;
    EXPECT_EQ(imported.output, kCsvNothingChanged);
    EXPECT_EQ(folder.read("tambrix.dir"), image);
  }
  ScratchFolder folder;
  const std::string raw = csv::export_text(entries, {',', true});
  folder.write("raw.csv", Bytes(raw.begin(), raw.end()));
  for (const char* workbook : {"raw.xlsx", "raw.ods"}) {
    ASSERT_TRUE(ssconvert(folder, "raw.csv", workbook));
    EXPECT_TRUE(holds_formula(folder, workbook)) << workbook;
  }
}

// When the name of entry 2 holds a comma, Gnumeric's default open takes the
// file for one of another separator and saves each row as one cell: import says
// so, once, and changes nothing.
TEST(SpreadsheetRoundTrip, RowsSavedAsSingleCellsAreToldAsSuch) {
  SKIP_OR_FAIL_UNLESS(test::tool_on_path("ssconvert"), "ssconvert (Debian's gnumeric) is not installed");
  csv::Entries entries = entries_of(sample_directory_image());
  ASSERT_EQ(csv::store_field("Smith, Bob", csv::Column::name, entries[1]), "");
  const Bytes image = image_with(entries);
  ScratchFolder folder;
  folder.write("tambrix.dir", image);
  const ChildResult exported = run_csv(folder, {"export"});
  ASSERT_EQ(exported.exit_status, 0);
  const ChildResult imported = run_csv(folder, {"import", "-"}, through_gnumeric(folder, exported.output, {"csv"}));
  EXPECT_EQ(imported.exit_status, 1);
  EXPECT_EQ(imported.errors, kCsvProgram + "-:1: unknown column \"entry,name,phone_number,baud_rate,parity...\"" +
                                 test::kCsvOneCellHeader + "\n");
  EXPECT_EQ(folder.read("tambrix.dir"), image);
}

// LibreOffice in a scratch folder, with a profile of its own (two runs that
// share one fail) and HOME there.
ChildResult soffice(const ScratchFolder& folder, const std::string& profile, std::vector<std::string> args) {
  args.insert(args.begin(), {"-env:UserInstallation=file://" + folder.file(profile), "--headless"});
  ChildOptions options;
  options.wrapper = {"env", "HOME=" + folder.path, "NO_AT_BRIDGE=1", "DBUS_SESSION_BUS_ADDRESS=disabled:"};
  options.time_limit = std::chrono::milliseconds(120000);
  return test::run_program("soffice", args, folder, "", options);
}

// The documented way in: every column as text in UTF-8, through
// LibreOffice's CSV filter.
const std::string kLibreOfficeTextColumns =
    "--infilter=Text - txt - csv (StarCalc):44,34,76,1,1/2/2/2/3/2/4/2/5/2/6/2/7/2/8/2";

// LibreOffice told to read every column as text in UTF-8 leaves every value
// alone, the rewritable and the guarded ones too.
TEST(SpreadsheetRoundTrip, LibreOfficeWithTextColumnsKeepsEveryValue) {
  SKIP_OR_FAIL_UNLESS(test::tool_on_path("soffice"), "LibreOffice (Debian's libreoffice-calc-nogui) is not installed");
  csv::Entries entries = rewritable_entries();
  const csv::Entries guarded = guarded_entries();
  std::copy(guarded.begin() + 20, guarded.begin() + 30, entries.begin() + 20);
  const Bytes image = image_with(entries);
  ScratchFolder folder;
  folder.write("tambrix.dir", image);
  const ChildResult exported = run_csv(folder, {"export"});
  ASSERT_EQ(exported.exit_status, 0);
  folder.write("start.csv", Bytes(exported.output.begin(), exported.output.end()));
  const ChildResult converted =
      soffice(folder, "profile",
              {kLibreOfficeTextColumns, "--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76,1", "--outdir",
               "saved", "start.csv"});
  ASSERT_EQ(converted.exit_status, 0) << converted.errors;
  const Bytes back = folder.read("saved/start.csv");
  const ChildResult imported = run_csv(folder, {"import", "-"}, std::string(back.begin(), back.end()));
  EXPECT_EQ(imported.exit_status, 0) << imported.errors;
  EXPECT_EQ(imported.output, kCsvNothingChanged);
  EXPECT_EQ(folder.read("tambrix.dir"), image);
}

// LibreOffice opened with its defaults keeps each guarded name as text, with
// its guard, in the csv, xlsx and ods it saves; the CSV saved back imports
// without a change. Exported raw, the same names are run.
TEST(SpreadsheetRoundTrip, LibreOfficeDefaultsKeepGuardedNamesAsText) {
  SKIP_OR_FAIL_UNLESS(test::tool_on_path("soffice"), "LibreOffice (Debian's libreoffice-calc-nogui) is not installed");
  SKIP_OR_FAIL_UNLESS(test::tool_on_path("unzip"), "unzip is not installed");
  const csv::Entries entries = guarded_entries();
  const Bytes image = image_with(entries);
  ScratchFolder folder;
  folder.write("tambrix.dir", image);
  const ChildResult exported = run_csv(folder, {"export"});
  ASSERT_EQ(exported.exit_status, 0);
  folder.write("start.csv", Bytes(exported.output.begin(), exported.output.end()));
  const std::string raw = csv::export_text(entries, {',', true});
  folder.write("raw.csv", Bytes(raw.begin(), raw.end()));
  int runs = 0;
  auto convert = [&](const std::string& from, const std::string& to, const std::string& into) {
    const ChildResult converted =
        soffice(folder, "profile" + std::to_string(++runs), {"--convert-to", to, "--outdir", into, from});
    EXPECT_EQ(converted.exit_status, 0) << from << " -> " << to << ": " << converted.errors;
  };
  for (const std::string workbook : {"xlsx", "ods"}) {
    SCOPED_TRACE(workbook);
    convert("start.csv", workbook, "saved");
    EXPECT_FALSE(holds_formula(folder, "saved/start." + workbook));
    convert("saved/start." + workbook, "csv", "back");
    const Bytes back = folder.read("back/start.csv");
    const ChildResult imported = run_csv(folder, {"import", "-"}, std::string(back.begin(), back.end()));
    EXPECT_EQ(imported.exit_status, 0) << imported.errors;
    EXPECT_EQ(imported.output, kCsvNothingChanged);
    EXPECT_EQ(folder.read("tambrix.dir"), image);
    convert("raw.csv", workbook, "saved");
    EXPECT_TRUE(holds_formula(folder, "saved/raw." + workbook));
  }
  convert("start.csv", "csv", "again");
  const Bytes back = folder.read("again/start.csv");
  const std::vector<Row> rows = rows_of(std::string(back.begin(), back.end()));
  ASSERT_EQ(rows.size(), kEntryCount + 1u);
  EXPECT_EQ(rows[21].fields[1], "'=1+1");
  const ChildResult imported = run_csv(folder, {"import", "-"}, std::string(back.begin(), back.end()));
  EXPECT_EQ(imported.exit_status, 0) << imported.errors;
  EXPECT_EQ(imported.output, kCsvNothingChanged);
  EXPECT_EQ(folder.read("tambrix.dir"), image);
}

}  // namespace
}  // namespace tambrix
