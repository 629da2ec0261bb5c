// The built tambrix-dir-csv with Gnumeric and LibreOffice run under German and
// French locales, each with its defaults: whatever they rewrite of numbers,
// dates and truth values in the locale's form is refused on import, and
// stored only with --accept-rewrites. The locales are made in a scratch
// folder with localedef, so that none need be installed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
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
using test::kCsvProgram;
using test::ScratchFolder;
using Bytes = std::vector<std::uint8_t>;

// Names, phone numbers and baud rates in the forms the locales' spreadsheets
// rewrite: grouping marks and decimal commas, blanks in phone numbers,
// exponents and percents, dates with the locale's words, truth words, a
// phone number that reads as a year, fractions and negatives.
csv::Entries locale_entries() {
  return test::sample_with_texts({
      {"1.234", "1.234.567", "1.2"},
      {"1.234,56", "030 1234567", "1,5"},
      {"1 234,5", "01234 567890", "2,4"},
      {"3,14", "555 0101", "1e3"},
      {"2,5e3", "12,5%", "50%"},
      {"100 %", "5.1.", "3E2"},
      {"31.12.", "1. Mai", "300"},
      {"Mär 24", "5 janv.", "1200"},
      {"TRUE", "FALSE", "2400"},
      {"WAHR", "10-12", "9600"},
      {"VRAI", "1 1/2", "300"},
      {"FAUX", "(312)", "1200"},
      {"Plain Name", "555-0164", "2400"},
  });
}

// A scratch folder with `locale` (e.g. "de_DE") made in it, and the
// environment that runs a program there under it.
struct LocaleFolder {
  ScratchFolder folder;
  std::vector<std::string> environment;
  bool made = false;

  explicit LocaleFolder(const std::string& locale) {
    EXPECT_EQ(test::run_program("mkdir", {"locales"}, folder, "").exit_status, 0);
    const ChildResult made_locale = test::run_program(
        "localedef", {"-i", locale, "-f", "UTF-8", folder.file("locales/" + locale + ".UTF-8")}, folder, "");
    made = folder.exists("locales/" + locale + ".UTF-8");
    EXPECT_TRUE(made) << made_locale.errors;
    environment = {"env",
                   "LOCPATH=" + folder.file("locales"),
                   "LANG=" + locale + ".UTF-8",
                   "LC_ALL=" + locale + ".UTF-8",
                   "HOME=" + folder.path,
                   "NO_AT_BRIDGE=1",
                   "DBUS_SESSION_BUS_ADDRESS=disabled:"};
  }
};

// The ways through a program with its defaults: Gnumeric's ssconvert from
// csv to csv, or by way of a workbook it saves (xlsx, ods), and LibreOffice's
// soffice.
struct Way {
  std::string program;
  std::string workbook;  // "" for none
};
const Way kWays[] = {{"ssconvert", ""}, {"ssconvert", "xlsx"}, {"ssconvert", "ods"}, {"soffice", ""}};

// The CSV that `way` saves of `text` under the locale.
std::string through(const LocaleFolder& place, const Way& way, const std::string& text) {
  const ScratchFolder& folder = place.folder;
  folder.write("start.csv", Bytes(text.begin(), text.end()));
  ChildOptions options;
  options.wrapper = place.environment;
  options.time_limit = std::chrono::milliseconds(120000);
  std::string saved = "saved.csv";
  if (way.program == "ssconvert") {
    std::string from = "start.csv";
    if (!way.workbook.empty()) {
      const ChildResult converted =
          test::run_program("ssconvert", {from, "saved." + way.workbook}, folder, "", options);
      EXPECT_EQ(converted.exit_status, 0) << converted.errors;
      from = "saved." + way.workbook;
    }
    const ChildResult converted = test::run_program("ssconvert", {from, saved}, folder, "", options);
    EXPECT_EQ(converted.exit_status, 0) << converted.errors;
  } else {
    const ChildResult converted =
        test::run_program("soffice",
                          {"-env:UserInstallation=file://" + folder.file("profile"), "--headless", "--convert-to",
                           "csv", "--outdir", "saved", "start.csv"},
                          folder, "", options);
    EXPECT_EQ(converted.exit_status, 0) << converted.errors;
    saved = "saved/start.csv";
  }
  const Bytes back = folder.read(saved);
  return std::string(back.begin(), back.end());
}

ChildResult run_csv(const ScratchFolder& folder, const std::vector<std::string>& args) {
  return test::run_program(TAMBRIX_DIR_CSV_BINARY, args, folder, "");
}

// Exports `entries` in the locale's folder, takes the CSV through `program`
// and checks that import refuses every cell the program rewrote, by its line
// and column, and changes nothing; and that with --accept-rewrites it stores
// those cells as written when each fits its field, else changes nothing.
// Returns how many cells the program rewrote.
std::size_t expect_rewrites_refused(const LocaleFolder& place, const Way& way, const csv::Entries& entries) {
  const ScratchFolder& folder = place.folder;
  const Bytes image = image_with(entries);
  folder.write("tambrix.dir", image);
  const ChildResult exported = run_csv(folder, {"export"});
  EXPECT_EQ(exported.exit_status, 0);
  const std::string back = through(place, way, exported.output);
  const csv::Reading before = csv::read_csv_text(exported.output), after = csv::read_csv_text(back);
  EXPECT_TRUE(after.problems.empty()) << back;
  if (after.table.rows.size() != before.table.rows.size()) {
    ADD_FAILURE() << back;
    return 0;
  }
  std::vector<std::string> expected;
  csv::Entries stored = entries;
  bool all_fit = true;
  for (std::size_t r = 0; r < after.table.rows.size(); ++r) {
    const std::vector<std::string>& cells = after.table.rows[r].fields;
    const std::vector<std::string>& sent = before.table.rows[r].fields;
    for (std::size_t c = 1; c < 7; ++c) {
      if (cells[c] == sent[c] || csv::guarded_text(cells[c]) == sent[c]) continue;
      const auto column = static_cast<csv::Column>(c);
      expected.push_back(kCsvProgram + "back.csv:" + std::to_string(after.table.rows[r].line) + ": column " +
                         csv::column_name(column) + ": ");
      all_fit = csv::store_field(cells[c], column, stored[r]).empty() && all_fit;
    }
  }
  folder.write("back.csv", Bytes(back.begin(), back.end()));
  ChildResult imported = run_csv(folder, {"import", "back.csv"});
  EXPECT_EQ(imported.exit_status, expected.empty() ? 0 : 1);
  EXPECT_EQ(folder.read("tambrix.dir"), image);
  std::vector<std::string> told;
  for (std::size_t start = 0, end; (end = imported.errors.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = imported.errors.substr(start, end - start);
    EXPECT_NE(line.find("looks like a spreadsheet's rewrite of"), std::string::npos) << line;
    told.push_back(line.substr(0, line.find(": \"") + 2));
  }
  EXPECT_EQ(told, expected) << imported.errors;
  imported = run_csv(folder, {"import", "--accept-rewrites", "back.csv"});
  EXPECT_EQ(imported.exit_status, all_fit ? 0 : 1) << imported.errors;
  EXPECT_EQ(folder.read("tambrix.dir"), all_fit ? image_with(stored) : image);
  return expected.size();
}

// Runs `check` for each way through each program under each locale, each in
// a folder of its own with the locale made there.
void under_each_locale(const std::function<void(const LocaleFolder&, const Way&)>& check) {
  SKIP_OR_FAIL_UNLESS(test::tool_on_path("localedef") && access("/usr/share/i18n/locales/de_DE", R_OK) == 0,
                      "localedef or the locale sources (Debian's libc-bin and locales) are not installed");
  for (const Way& way : kWays) {
    SKIP_OR_FAIL_UNLESS(test::tool_on_path(way.program), way.program + " (Gnumeric or LibreOffice) is not installed");
    for (const std::string locale : {"de_DE", "fr_FR"}) {
      SCOPED_TRACE(way.program + (way.workbook.empty() ? "" : " by way of " + way.workbook) + " under " + locale);
      const LocaleFolder place(locale);
      ASSERT_TRUE(place.made);
      check(place, way);
    }
  }
}

// The fixture each way under each locale: every cell rewritten is refused,
// and stored only on request.
TEST(LocaleRoundTrip, RewritesUnderGermanAndFrenchAreRefusedNeverStoredSilently) {
  under_each_locale([](const LocaleFolder& place, const Way& way) {
    // The program rewrote the fixture, or the test shows nothing.
    EXPECT_GE(expect_rewrites_refused(place, way, locale_entries()), 4u);
  });
}

// The sample, whose texts no locale reads otherwise, comes back unchanged;
// a cell edited in the saved CSV changes that entry and nothing else.
TEST(LocaleRoundTrip, TheSampleComesBackUnchangedAndAnEditIsStored) {
  under_each_locale([](const LocaleFolder& place, const Way& way) {
    const csv::Entries sample = entries_of(sample_directory_image());
    EXPECT_EQ(expect_rewrites_refused(place, way, sample), 0u);
    const ScratchFolder& folder = place.folder;
    const ChildResult exported = run_csv(folder, {"export"});
    const csv::Reading reading = csv::read_csv_text(through(place, way, exported.output));
    ASSERT_EQ(reading.table.rows.size(), kEntryCount);
    std::string back = "entry,name,phone_number,baud_rate,parity,data_bits,stop_bits,record\n";
    for (csv::EntryRow row : reading.table.rows) {
      if (row.entry == 9) row.fields[2] = "0555 0199";
      back += test::quoted_row(row.fields);
    }
    folder.write("back.csv", Bytes(back.begin(), back.end()));
    const ChildResult imported = run_csv(folder, {"import", "back.csv"});
    EXPECT_EQ(imported.exit_status, 0) << imported.errors;
    EXPECT_EQ(imported.output, "changed entry 9 in tambrix.dir\n");
    csv::Entries expected = sample;
    ASSERT_EQ(csv::store_field("0555 0199", csv::Column::phone_number, expected[8]), "");
    EXPECT_EQ(folder.read("tambrix.dir"), image_with(expected));
  });
}

}  // namespace
}  // namespace tambrix
