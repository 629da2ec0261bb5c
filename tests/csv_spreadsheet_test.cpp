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
      {"\xC2\x85 \xC2\xA0", "\"\\xC2\\x85 \xC2\xA0\": " + test::csv_control_character(0x85)},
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
  struct Fields {
    const char* name;
    const char* phone_number;
    const char* baud_rate;
  };
  const Fields fields[] = {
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
  };
  csv::Entries entries = entries_of(sample_directory_image());
  for (std::size_t i = 0; i < std::size(fields); ++i) {
    EXPECT_EQ(csv::store_field(fields[i].name, csv::Column::name, entries[i]), "");
    EXPECT_EQ(csv::store_field(fields[i].phone_number, csv::Column::phone_number, entries[i]), "");
    EXPECT_EQ(csv::store_field(fields[i].baud_rate, csv::Column::baud_rate, entries[i]), "");
  }
  return entries;
}

// A default open and save: the import refuses every rewritten cell by
// its line and column and changes nothing; with --accept-rewrites it
// stores just those cells.
TEST(SpreadsheetRoundTrip, RewritesAreRefusedOrStoredOnRequestNeverSilently) {
  SKIP_OR_FAIL_UNLESS(test::tool_on_path("ssconvert"), "ssconvert (Debian's gnumeric) is not installed");
  const csv::Entries entries = rewritable_entries();
  const Bytes image = image_with(entries);
  for (const auto& path : kGnumericPaths) {
    SCOPED_TRACE(path_name(path));
    ScratchFolder folder;
    folder.write("tambrix.dir", image);
    const ChildResult exported = run_csv(folder, {"export"});
    ASSERT_EQ(exported.exit_status, 0);
    const std::string back = through_gnumeric(folder, exported.output, path);
    const std::vector<Row> before = rows_of(exported.output), after = rows_of(back);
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
    // The fixture is there to be rewritten: a cell of most of its rows was (the
    // guard keeps the formulas).
    EXPECT_GE(expected_lines.size(), 11u);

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
