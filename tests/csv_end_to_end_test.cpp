// The built tambrix-dir-csv, run in a scratch folder as a user would: its
// output, its messages and exit status, the directory file's bytes
// afterwards, and how it shares the file with a running tambrix-dir.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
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
using test::quoted_row;
using test::ScratchFolder;
using Bytes = std::vector<std::uint8_t>;

std::string slurp(const std::string& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, got);
    std::fclose(f);
  }
  return text;
}

// Runs the converter to its end with `args` and `input` on its standard input.
ChildResult run_csv(const ScratchFolder& folder, const std::vector<std::string>& args, const std::string& input = "",
                    const ChildOptions& options = {}) {
  return test::run_program(TAMBRIX_DIR_CSV_BINARY, args, folder, input, options);
}

void write_sample(const ScratchFolder& folder, std::size_t length = kSampleImageLength,
                  const std::string& name = "tambrix.dir") {
  folder.write(name, sample_directory_image(length));
}

// A run under strace, which writes the `calls` made (file names beside
// descriptors) into `trace`.
ChildOptions traced_into(const std::string& trace, const std::string& calls) {
  ChildOptions traced;
  // LeakSanitizer, in a sanitizer build, cannot work under ptrace.
  traced.wrapper = {"env", "ASAN_OPTIONS=detect_leaks=0", "strace", "-qq", "-y", "-o", trace, "-e", "trace=" + calls};
  return traced;
}

// Waits until `ready` holds, for a few seconds at most.
bool wait_until(const std::function<bool()>& ready) {
  for (int i = 0; i < 500; ++i) {
    if (ready()) return true;
    usleep(10000);
  }
  return false;
}

// Export, then import of its output: the file stays byte for byte as it was,
// and strace sees no write to it and no fdatasync.
TEST(CsvCommand, RoundTripWritesNothing) {
  SKIP_OR_FAIL_UNLESS(test::tool_on_path("strace"), "strace is not installed");
  for (std::size_t length : {std::size_t{0}, std::size_t{100}, kBlockSize, std::size_t{3900}, kSampleImageLength}) {
    ScratchFolder folder;
    write_sample(folder, length);
    const Bytes before = folder.read("tambrix.dir");
    const ChildResult exported = run_csv(folder, {"export"});
    ASSERT_EQ(exported.exit_status, 0) << exported.errors;
    EXPECT_EQ(exported.errors, "");
    EXPECT_EQ(exported.output.rfind("entry,name,phone_number,baud_rate,parity,data_bits,stop_bits,record\r\n1,", 0),
              0u);
    EXPECT_EQ(std::count(exported.output.begin(), exported.output.end(), '\n'), kEntryCount + 1);

    ScratchFolder logs;
    const std::string trace = logs.file("trace");
    ChildOptions traced;
    // LeakSanitizer, in a sanitizer build, cannot work under ptrace.
    traced.wrapper = {"env", "ASAN_OPTIONS=detect_leaks=0",         "strace", "-f", "-qq", "-o", trace,
                      "-e",  "trace=pwrite64,write,fdatasync,fsync"};
    const ChildResult imported = run_csv(folder, {"import", "-"}, exported.output, traced);
    ASSERT_EQ(imported.exit_status, 0) << imported.errors;
    EXPECT_EQ(imported.output, test::kCsvNothingChanged);
    EXPECT_EQ(imported.errors, "");
    EXPECT_EQ(folder.read("tambrix.dir"), before) << "length " << length;
    const std::string calls = slurp(trace);
    EXPECT_EQ(calls.find("pwrite64("), std::string::npos) << calls;
    EXPECT_EQ(calls.find("sync("), std::string::npos) << calls;
  }
}

// Importing the answers gives the file that typing them into tambrix-dir gives.
// Not for an entry in a block wholly past the end of the file: there the
// editor reads nothing and writes back whatever record it read last, where
// import counts the missing bytes as 00h.
TEST(CsvCommand, ImportMatchesTheEditor) {
  struct Case {
    unsigned entry;
    const char* answers[6];  // "" is an empty answer: the editor keeps the field, import leaves the column out
    std::size_t length;
  };
  const Case cases[] = {
      {3, {"Bob", "555-1234", "300", "e", "7", "2"}, kSampleImageLength},
      {1, {"Exactly twenty-four char", "12345678901234", "2400", "o", " ", "1"}, kSampleImageLength},
      {56, {"", "  55 12  ", "", "n", "", ""}, kSampleImageLength},
      {27, {"Short file", "555", "1", "", "8", ""}, 3900},
      {40, {"  lead, and \"quote\"", "", "  ", "", "", "x"}, kSampleImageLength},
      {19, {"Cut short", "", "", "", "", ""}, 3000},
  };
  const csv::Column columns[] = {csv::Column::name,   csv::Column::phone_number, csv::Column::baud_rate,
                                 csv::Column::parity, csv::Column::data_bits,    csv::Column::stop_bits};
  for (const Case& c : cases) {
    ScratchFolder typed, imported;
    write_sample(typed, c.length);
    write_sample(imported, c.length);
    std::string keys = "c\n" + std::to_string(c.entry) + "\n";
    std::vector<std::string> header{"entry"}, row{std::to_string(c.entry)};
    for (std::size_t i = 0; i < 6; ++i) {
      keys += std::string(c.answers[i]) + "\n";
      if (*c.answers[i] == '\0') continue;
      header.push_back(csv::column_name(columns[i]));
      row.push_back(c.answers[i]);
    }
    const test::ChildResult editor = test::run_tambrix_dir(typed, keys + "e\n");
    ASSERT_EQ(editor.exit_status, 0);
    const ChildResult outcome = run_csv(imported, {"import", "-"}, quoted_row(header) + quoted_row(row));
    ASSERT_EQ(outcome.exit_status, 0) << outcome.errors;
    EXPECT_EQ(imported.read("tambrix.dir"), typed.read("tambrix.dir")) << "entry " << c.entry;
  }
}

// Rows sorted by name and renumbered move whole entries.
TEST(CsvCommand, SortedAndRenumberedRowsMoveWholeEntries) {
  ScratchFolder folder;
  write_sample(folder);
  const ChildResult exported = run_csv(folder, {"export"});
  ASSERT_EQ(exported.exit_status, 0);
  csv::Reading reading = csv::read_csv_text(exported.output);
  ASSERT_TRUE(reading.problems.empty());
  std::vector<csv::EntryRow>& rows = reading.table.rows;
  ASSERT_EQ(rows.size(), kEntryCount + 0u);
  std::stable_sort(rows.begin(), rows.end(),
                   [](const csv::EntryRow& a, const csv::EntryRow& b) { return a.fields[1] < b.fields[1]; });
  std::vector<std::string> header;
  for (csv::Column column : reading.table.columns) header.push_back(csv::column_name(column));
  std::string text = quoted_row(header);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows[i].fields[0] = std::to_string(i + 1);
    text += quoted_row(rows[i].fields);
  }
  const ChildResult imported = run_csv(folder, {"import", "-"}, text);
  ASSERT_EQ(imported.exit_status, 0) << imported.errors;
  const Bytes after = folder.read("tambrix.dir");
  ASSERT_EQ(after.size(), kSampleImageLength);
  EXPECT_TRUE(std::equal(after.begin(), after.begin() + kBlockSize, sample_directory_image().begin()));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The row's new entry number is i + 1.
    const std::string hex = csv::field_text(entries_of(after)[i], csv::Column::record);
    EXPECT_EQ(hex, rows[i].fields[7]) << "entry " << i;
  }
}

// Each bad input: its messages, exit status 1, and the file not touched.
TEST(CsvCommand, BadInputsAreRefusedWithTheirLines) {
  struct Case {
    std::string csv;
    std::string messages;  // standard error, whole
  };
  const std::string p = "tambrix-dir-csv: -:";
  std::string sixty_bad_rows;
  for (int i = 0; i < 60; ++i) sixty_bad_rows += "0\n";
  std::string forty_nine_bad_rows;
  for (int i = 0; i < 49; ++i) forty_nine_bad_rows += "0,N,8\n";
  // The first `count` lines' messages of rows of a bad
  // entry number, from line 2.
  const auto bad_entry_messages = [&](int count) {
    std::string messages;
    for (int line = 2; line < 2 + count; ++line) {
      messages += p + std::to_string(line) + ": column entry: \"0\": not an entry number from 1 to 56\n";
    }
    return messages;
  };
  const Case cases[] = {
      {"entry,name\n3,Twenty-five characters xx\n",
       p + "2: column name: \"Twenty-five characters xx\": longer than 24 characters\n"},
      {"entry,name\n3,Price \xE2\x82\xAC\n",
       p + "2: column name: \"Price \xE2\x82\xAC\": character U+20AC has no code page 437 byte\n"},
      // UTF-8 read as Latin-1 on its way: "£5" as "Â£5".
      {"entry,name\n3,\xC3\x82\xC2\xA3"
       "5\n",
       p +
           "2: column name: \"\xC3\x82\xC2\xA3"
           "5\": character U+00C2 has no code page 437 byte" +
           test::kCsvDoubleEncoded + "\n"},
      {"entry,name\n3,\xFF\xFE\n", p + "2: column name: \"\\xFF\\xFE\": " + test::kCsvNotUtf8 + "\n"},
      {"entry,parity\n3,X\n", p + "2: column parity: \"X\": not N, E or O\n"},
      // Mark and space parity are no letters of the directory.
      {"entry,parity\n3,M\n4,s\n",
       p + "2: column parity: \"M\": not N, E or O\n" + p + "3: column parity: \"s\": not N, E or O\n"},
      {"entry,data_bits\n3,78\n", p + "2: column data_bits: \"78\": longer than 1 character\n"},
      {"entry\n0\n57\n+3\n", p + "2: column entry: \"0\": not an entry number from 1 to 56\n" + p +
                                 "3: column entry: \"57\": not an entry number from 1 to 56\n" + p +
                                 "4: column entry: \"+3\": not an entry number from 1 to 56\n"},
      {"entry,name\n3,A\n3,B\n", p + "3: entry 3 is named again, first on line 2\n"},
      {"entry,phone\n3,1\n", p + "1: unknown column \"phone\"\n"},
      {"name\nBob\n", p + "1: the header names no entry column\n"},
      {"entry,name,name\n3,A,B\n", p + "1: column name is named twice\n"},
      // A problem met again on its line is told once, with its count.
      {"entry,name,name,name\n3,A,B,C\n", p + "1: column name is named twice (2 times)\n"},
      {std::string(100000, ',') + "\n", p + "1: unknown column \"\" (100001 times)\n"},
      {"entry,record\n3,00\n", p + "2: column record: \"00\": not 256 hexadecimal digits (grouped by 8 or not)\n"},
      {"entry,record\n3," + std::string(255, '0') + "G\n",
       p + "2: column record: \"" + std::string(40, '0') + "...\": not 256 hexadecimal digits (grouped by 8 or not)\n"},
      {"entry,name\n3,\"Bob\"x\n4,ok\n", p + "2: malformed quoting\n"},
      {"entry,name\n3,\"Bob\n", p + "2: a quoted field is not closed\n"},
      {"entry,name\n3\n4,A,B\n",
       p + "2: the row has 1 field, the header 2\n" + p + "3: the row has 3 fields, the header 2\n"},
      {"", p + "1: no header row\n"},
      {"entry,name\r3,A\r\r3,B\r", p + "4: entry 3 is named again, first on line 2\n"},
      {"entry,name\n3," + std::string(csv::kLongestField + 1, 'x') + "\n4,\"B\n",
       p + "2: " + test::kCsvFieldTooLong + "\n" + p + "3: a quoted field is not closed\n"},
      {"entry\n" + sixty_bad_rows, bad_entry_messages(50) + "tambrix-dir-csv: -: 10 more lines have problems\n"},
      {"entry\n" + sixty_bad_rows.substr(0, 2 * 51),
       bad_entry_messages(50) + "tambrix-dir-csv: -: 1 more line has problems\n"},
      // The 50th problem is the last line's first: its
      // second is no further line.
      {"entry,parity,data_bits\n" + forty_nine_bad_rows + "3,X,78\n",
       bad_entry_messages(49) + p + "51: column parity: \"X\": not N, E or O\n"},
      {"entry,name\n3,\x1B[2J\n", p + "2: column name: \"\\x1B[2J\": " + test::csv_control_character(0x1B) + "\n"},
  };
  for (const Case& c : cases) {
    ScratchFolder folder;
    write_sample(folder);
    const ChildResult outcome = run_csv(folder, {"import", "-"}, c.csv);
    EXPECT_EQ(outcome.exit_status, 1) << c.csv;
    EXPECT_EQ(outcome.errors, c.messages) << c.csv;
    EXPECT_EQ(outcome.output, "");
    EXPECT_EQ(folder.read("tambrix.dir"), sample_directory_image()) << c.csv;
  }
}

TEST(CsvCommand, DryRunShowsChangesAndWritesNothing) {
  ScratchFolder folder;
  write_sample(folder);
  const ChildResult outcome =
      run_csv(folder, {"import", "--dry-run", "-"}, "\xEF\xBB\xBFname,entry,parity\n\"New, name\",3,o\n");
  EXPECT_EQ(outcome.exit_status, 0) << outcome.errors;
  EXPECT_EQ(outcome.output,
            "entry 3 name: \"Night Owl Terminal\" -> \"New, name\"\n"
            "entry 3 parity: \"N\" -> \"O\"\n");
  EXPECT_EQ(folder.read("tambrix.dir"), sample_directory_image());
  // One that would change nothing says so, naming the file as an import does.
  mkdir(folder.file("sub").c_str(), 0755);
  write_sample(folder, kSampleImageLength, "sub/TAMBRIX.DIR");
  for (const auto& [args, file] :
       {std::pair<std::vector<std::string>, std::string>{{"import", "--dry-run", "-"}, "tambrix.dir"},
        {{"import", "--dry-run", "--quiet", "-", "sub"}, "sub/TAMBRIX.DIR"}}) {
    const ChildResult unchanged = run_csv(folder, args, "entry,name\n3,Night Owl Terminal\n");
    EXPECT_EQ(unchanged.exit_status, 0) << unchanged.errors;
    EXPECT_EQ(unchanged.output, "nothing would change in " + file + "\n");
  }
}

TEST(CsvCommand, CommandLine) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err_start;  // what standard error begins with
  };
  const std::string hint = "Try 'tambrix-dir-csv --help' for more information.\n";
  const Case cases[] = {
      {{}, 2, "tambrix-dir-csv: no command: export, import or edit\n" + hint},
      {{"list"}, 2, "tambrix-dir-csv: unknown command 'list': export, import or edit\n" + hint},
      {{"export", "a", "b"}, 2, "tambrix-dir-csv: export takes at most one DIRECTORY\n" + hint},
      {{"export", "--dry-run"}, 2, "tambrix-dir-csv: unknown option '--dry-run'\n" + hint},
      {{"export", "--quiet"}, 2, "tambrix-dir-csv: unknown option '--quiet'\n" + hint},
      {{"export", "--accept-rewrites"}, 2, "tambrix-dir-csv: unknown option '--accept-rewrites'\n" + hint},
      {{"import", "--raw", "a.csv"}, 2, "tambrix-dir-csv: unknown option '--raw'\n" + hint},
      {{"import", "--separator", "tab", "a.csv"},
       2,
       "tambrix-dir-csv: --separator: import reads the separator from the header line\n" + hint},
      {{"export", "--separator", "pipe"},
       2,
       "tambrix-dir-csv: --separator 'pipe': not comma, semicolon or tab\n" + hint},
      // No abbreviation, and no other character.
      {{"export", "--separator", "sem"}, 2, "tambrix-dir-csv: --separator 'sem': not comma, semicolon or tab\n" + hint},
      {{"export", "--separator=tabs"}, 2, "tambrix-dir-csv: --separator 'tabs': not comma, semicolon or tab\n" + hint},
      {{"export", "--separator", ";;"}, 2, "tambrix-dir-csv: --separator ';;': not comma, semicolon or tab\n" + hint},
      {{"export", "--separator", "|"}, 2, "tambrix-dir-csv: --separator '|': not comma, semicolon or tab\n" + hint},
      {{"export", "--separator", "\\n"}, 2, "tambrix-dir-csv: --separator '\\n': not comma, semicolon or tab\n" + hint},
      {{"export", "--separator", "tab", "--separator=comma"}, 2, "tambrix-dir-csv: --separator given twice\n" + hint},
      {{"export", "--raw=yes"}, 2, "tambrix-dir-csv: option '--raw' takes no value\n" + hint},
      {{"import"}, 2, "tambrix-dir-csv: import needs a CSVFILE\n" + hint},
      {{"import", "a", "b", "c"}, 2, "tambrix-dir-csv: import takes a CSVFILE and at most one DIRECTORY\n" + hint},
      {{"import", "missing.csv"}, 1, "tambrix-dir-csv: missing.csv: not found\n"},
      {{"import", "/"}, 1, "tambrix-dir-csv: /: cannot be read: Is a directory\n"},
      {{"export", "nothing.dir"}, 1, "tambrix-dir-csv: nothing.dir: not found\n"},
      {{"export", "/dev/null"}, 1, "tambrix-dir-csv: /dev/null: not a regular file\n"},
      // After "--" every word is an operand.
      {{"import", "--", "--dry-run"}, 1, "tambrix-dir-csv: --dry-run: not found\n"},
      {{"export", "--", "--help"}, 1, "tambrix-dir-csv: --help: not found\n"},
      {{"--help"}, 0, ""},
      {{"import", "--help"}, 0, ""},
      {{"export", "--help"}, 0, ""},
      {{"--version"}, 0, ""},
      {{"--help", "export"}, 2, "tambrix-dir-csv: --help stands alone or right after the command\n" + hint},
      {{"import", "--help", "list.csv"}, 2, "tambrix-dir-csv: --help stands alone or right after the command\n" + hint},
      {{"export", "--dry-run", "--help"}, 2, "tambrix-dir-csv: unknown option '--dry-run'\n" + hint},
      {{"list", "--help"}, 2, "tambrix-dir-csv: unknown command 'list': export, import or edit\n" + hint},
  };
  for (const Case& c : cases) {
    ScratchFolder folder;
    write_sample(folder);
    const ChildResult outcome = run_csv(folder, c.args);
    EXPECT_EQ(outcome.exit_status, c.status) << outcome.errors;
    EXPECT_EQ(outcome.errors, c.err_start);
  }
  ScratchFolder folder;
  const std::string help = run_csv(folder, {"--help"}).output;
  EXPECT_EQ(help.rfind("Usage: tambrix-dir-csv export [--separator SEP] [--raw] [DIRECTORY]\n", 0), 0u);
  EXPECT_EQ(run_csv(folder, {"import", "--help"}).output, help);
  EXPECT_EQ(run_csv(folder, {"export", "--help"}).output, help);
  for (std::size_t at = 0, end; (end = help.find('\n', at)) != std::string::npos; at = end + 1) {
    EXPECT_LE(end - at, 80u) << help.substr(at, end - at);
  }
  // A failed write leaves a file written as far as it got: --help
  // may not promise otherwise.
  EXPECT_NE(help.find("except after a failed write"), std::string::npos) << help;
  EXPECT_EQ(run_csv(folder, {"--version"}).output.rfind("tambrix-dir-csv ", 0), 0u);
}

// Names and phone numbers with each first character, exported and imported
// back: as exported (guarded), with the guard dropped as Gnumeric saves them,
// as a new text typed with the guard kept, and exported raw.
TEST(CsvCommand, FormulaLeadersOutAndBackIn) {
  struct Case {
    std::string first;  // the first character of the texts
    bool guarded;
  };
  const Case cases[] = {{"=", true},  {"+", true},  {"-", true},  {"@", true},
                        {"'", false}, {"#", false}, {"x", false}, {"\xC3\xA9", false}};
  csv::Entries entries = entries_of(sample_directory_image());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    ASSERT_EQ(csv::store_field(cases[i].first + "1+1", csv::Column::name, entries[i]), "");
    ASSERT_EQ(csv::store_field(cases[i].first + "555", csv::Column::phone_number, entries[i]), "");
  }
  const Bytes image = test::image_with(entries);
  ScratchFolder folder;
  folder.write("tambrix.dir", image);
  const ChildResult exported = run_csv(folder, {"export"});
  const ChildResult raw = run_csv(folder, {"export", "--raw"});
  ASSERT_EQ(exported.exit_status, 0) << exported.errors;
  ASSERT_EQ(raw.exit_status, 0) << raw.errors;
  const csv::Reading guarded_rows = csv::read_csv_text(exported.output), raw_rows = csv::read_csv_text(raw.output);
  ASSERT_EQ(guarded_rows.table.rows.size(), kEntryCount);
  ASSERT_EQ(raw_rows.table.rows.size(), kEntryCount);
  std::string dropped = "entry,name,phone_number,record\n", kept = "entry,name,phone_number\n";
  csv::Entries typed = entries;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.first);
    const std::vector<std::string>& cells = guarded_rows.table.rows[i].fields;
    const std::string guard = c.guarded ? "'" : "";
    EXPECT_EQ(cells[1], guard + c.first + "1+1");
    EXPECT_EQ(cells[2], guard + c.first + "555");
    EXPECT_EQ(raw_rows.table.rows[i].fields[1], c.first + "1+1");
    EXPECT_EQ(raw_rows.table.rows[i].fields[2], c.first + "555");
    dropped += quoted_row({std::to_string(i + 1), c.first + "1+1", c.first + "555", cells[7]});
    kept += quoted_row({std::to_string(i + 1), "'" + c.first + "2", "'" + c.first + "556"});
    ASSERT_EQ(csv::store_field((c.guarded ? "" : "'") + c.first + "2", csv::Column::name, typed[i]), "");
    ASSERT_EQ(csv::store_field((c.guarded ? "" : "'") + c.first + "556", csv::Column::phone_number, typed[i]), "");
  }
  for (const std::string& back : {exported.output, raw.output, dropped}) {
    const ChildResult imported = run_csv(folder, {"import", "-"}, back);
    EXPECT_EQ(imported.exit_status, 0) << imported.errors;
    EXPECT_EQ(imported.output, test::kCsvNothingChanged);
    EXPECT_EQ(folder.read("tambrix.dir"), image);
  }
  const ChildResult imported = run_csv(folder, {"import", "-"}, kept);
  EXPECT_EQ(imported.exit_status, 0) << imported.errors;
  EXPECT_EQ(imported.output, "changed entries 1, 2, 3, 4, 5, 6, 7 and 8 in tambrix.dir\n");
  EXPECT_EQ(folder.read("tambrix.dir"), test::image_with(typed));
}

// Each separator both ways: export writes it between the fields,
// quoting a field that holds it, and import takes it from the header
// line; the default is the comma.
TEST(CsvCommand, EachSeparatorBothWays) {
  struct Case {
    std::string option;
    char separator;
    std::vector<std::string> also;  // the other ways to say it
  };
  const Case cases[] = {
      {"comma", ',', {"COMMA", ","}}, {"semicolon", ';', {"SemiColon", ";"}}, {"tab", '\t', {"Tab", "\t", "\\t"}}};
  csv::Entries entries = entries_of(sample_directory_image());
  ASSERT_EQ(csv::store_field("A,B;C", csv::Column::name, entries[0]), "");
  const Bytes image = test::image_with(entries);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    ScratchFolder folder;
    folder.write("tambrix.dir", image);
    const ChildResult exported = run_csv(folder, {"export", "--separator", c.option});
    ASSERT_EQ(exported.exit_status, 0) << exported.errors;
    EXPECT_EQ(exported.output, csv::export_text(entries, {c.separator, false}));
    for (const std::string& other : c.also) {
      EXPECT_EQ(run_csv(folder, {"export", "--separator=" + other}).output, exported.output) << other;
    }
    const std::string header = exported.output.substr(0, exported.output.find('\r'));
    EXPECT_EQ(std::count(header.begin(), header.end(), c.separator), 7);
    const std::string first_row = exported.output.substr(header.size() + 2, 10);
    EXPECT_EQ(first_row, c.separator == ',' ? "1,\"A,B;C\"," : c.separator == ';' ? "1;\"A,B;C\";" : "1\tA,B;C\t55");
    ChildResult imported = run_csv(folder, {"import", "-"}, exported.output);
    EXPECT_EQ(imported.exit_status, 0) << imported.errors;
    EXPECT_EQ(imported.output, test::kCsvNothingChanged);
    const std::string s(1, c.separator);
    imported = run_csv(folder, {"import", "-"}, "entry" + s + "name" + s + "parity\n3" + s + "\"x,y;z\"" + s + "e\n");
    EXPECT_EQ(imported.exit_status, 0) << imported.errors;
    EXPECT_EQ(imported.output, "changed entry 3 in tambrix.dir\n");
    csv::Entries expected = entries;
    ASSERT_EQ(csv::store_field("x,y;z", csv::Column::name, expected[2]), "");
    ASSERT_EQ(csv::store_field("E", csv::Column::parity, expected[2]), "");
    EXPECT_EQ(folder.read("tambrix.dir"), test::image_with(expected));
  }
  ScratchFolder folder;
  folder.write("tambrix.dir", image);
  EXPECT_EQ(run_csv(folder, {"export"}).output, csv::export_text(entries));
  EXPECT_EQ(run_csv(folder, {"export", "--raw", "--separator=semicolon"}).output,
            csv::export_text(entries, {';', true}));
}

// A DIRECTORY given is the file of that name exactly, wherever the path
// leads; a folder and the default are looked up as the editor looks them up.
// Next to each file named lies a decoy that may not change, and no file is
// ever created.
TEST(CsvCommand, ReachesTheFileNamedAndCreatesNone) {
  struct Case {
    std::vector<std::string> files;        // directory files in the scratch folder ("sub/..." in sub)
    std::optional<std::string> directory;  // the DIRECTORY argument; "@" stands for the scratch folder's path
    std::string changed;                   // the file that takes the change, "" for none
    std::string errors;
    std::string shown = {};  // how the summary names the file changed, if not as `changed` ("@" as above)
  };
  const std::string long_name = "a-name-of-more-than-twenty-one-characters.dir";
  const Case cases[] = {
      {{"TAMBRIX.DIR"}, std::nullopt, "TAMBRIX.DIR", ""},
      {{"TAMBRIX.DIR"}, "tambrix.dir", "", "tambrix-dir-csv: tambrix.dir: not found\n"},
      {{"tambrix.dir"}, "TAMBRIX.DIR", "", "tambrix-dir-csv: TAMBRIX.DIR: not found\n"},
      {{}, std::nullopt, "", "tambrix-dir-csv: tambrix.dir: not found\n"},
      {{"a.dir", "a.dir "}, "a.dir ", "a.dir ", ""},
      {{"a.dir"}, "a.dir ", "", "tambrix-dir-csv: a.dir : not found\n"},
      {{long_name, long_name.substr(0, 21)}, long_name, long_name, ""},
      {{"tambrix.dir", "sub/tambrix.dir"}, "sub/tambrix.dir", "sub/tambrix.dir", ""},
      {{"tambrix.dir", "sub/TAMBRIX.DIR"}, "sub/tambrix.dir", "", "tambrix-dir-csv: sub/tambrix.dir: not found\n"},
      {{long_name, "sub/" + long_name}, "sub/" + long_name, "sub/" + long_name, ""},
      {{"x.dir", "sub/x.dir"}, "@/sub/x.dir", "sub/x.dir", "", "@/sub/x.dir"},
      {{"tambrix.dir", "sub/TAMBRIX.DIR"}, "sub", "sub/TAMBRIX.DIR", ""},
      {{"tambrix.dir", "sub/TAMBRIX.DIR"}, "sub/", "sub/TAMBRIX.DIR", ""},
      {{"TAMBRIX.DIR"}, ".", "TAMBRIX.DIR", "", "./TAMBRIX.DIR"},
      {{"tambrix.dir"}, "sub", "", "tambrix-dir-csv: sub: not found\n"},
  };
  const std::string list = "entry,name\n2,Z\n";
  const std::size_t name_byte = test::field_offset(2, Field::name);
  for (const Case& c : cases) {
    ScratchFolder folder, elsewhere;
    elsewhere.write("list.csv", Bytes(list.begin(), list.end()));
    for (const std::string& name : c.files) {
      if (name.rfind("sub/", 0) == 0) mkdir(folder.file("sub").c_str(), 0755);
      write_sample(folder, kSampleImageLength, name);
    }
    std::vector<std::string> args{"import", elsewhere.file("list.csv")};
    if (c.directory) {
      args.push_back(c.directory->rfind("@", 0) == 0 ? folder.path + c.directory->substr(1) : *c.directory);
    }
    const std::vector<std::string> names_before = folder.names();
    const ChildResult outcome = run_csv(folder, args);
    const std::string what = c.directory.value_or("(default)");
    EXPECT_EQ(outcome.exit_status, c.changed.empty() ? 1 : 0) << what;
    EXPECT_EQ(outcome.errors, c.errors) << what;
    if (!c.changed.empty()) {
      const std::string shown = c.shown.empty()              ? c.changed
                                : c.shown.rfind("@", 0) == 0 ? folder.path + c.shown.substr(1)
                                                             : c.shown;
      EXPECT_EQ(outcome.output, "changed entry 2 in " + shown + "\n") << what;
    }
    EXPECT_EQ(folder.names(), names_before) << what;
    for (const std::string& name : c.files) {
      EXPECT_EQ(folder.read(name)[name_byte] == 'Z', name == c.changed) << what << ": " << name;
    }
  }
}

// Root ignores permission bits, so the command runs as the unprivileged user on
// a root-owned 0644 file: it may read it but not write it. The build folder may
// be closed to that user (a private temporary folder, root's home), so it runs
// a copy of the command from a scratch folder.
TEST(CsvCommand, ReadOnlyFileExportsAndRefusesImport) {
  SKIP_OR_FAIL_UNLESS(geteuid() == 0, "only root can start a child under another user id");
  const test::RunnableCopy copy = test::copy_runnable_by(test::kUnprivilegedUser, TAMBRIX_DIR_CSV_BINARY);
  SKIP_OR_FAIL_UNLESS(!copy.path.empty(), "uid " + std::to_string(test::kUnprivilegedUser) +
                                              " can run no program in a scratch folder of " + copy.tried);
  const std::string& command = copy.path;
  ScratchFolder folder;
  write_sample(folder);
  ASSERT_EQ(chmod(folder.file("tambrix.dir").c_str(), 0644), 0);
  ChildOptions unprivileged;
  unprivileged.user = test::kUnprivilegedUser;
  const ChildResult exported = test::run_program(command, {"export"}, folder, "", unprivileged);
  ASSERT_EQ(exported.exit_status, 0) << exported.errors;
  EXPECT_EQ(exported.output, csv::export_text(entries_of(sample_directory_image())));
  const std::string change = "entry,name\n5,Changed\n";
  const ChildResult refused = test::run_program(command, {"import", "-"}, folder, change, unprivileged);
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(refused.errors,
            "tambrix-dir-csv: tambrix.dir: cannot be opened for writing: Permission denied; nothing was changed\n");
  const ChildResult dry = test::run_program(command, {"import", "--dry-run", "-"}, folder, change, unprivileged);
  EXPECT_EQ(dry.exit_status, 0) << dry.errors;
  EXPECT_EQ(dry.output, "entry 5 name: \"Lakeshore Data Line\" -> \"Changed\"\n");
  EXPECT_EQ(folder.read("tambrix.dir"), sample_directory_image());

  // A file there that cannot be read says why; it is no missing file.
  ASSERT_EQ(chmod(folder.file("tambrix.dir").c_str(), 0600), 0);
  const ChildResult unreadable = test::run_program(command, {"export"}, folder, "", unprivileged);
  EXPECT_EQ(unreadable.exit_status, 1);
  EXPECT_EQ(unreadable.errors, "tambrix-dir-csv: tambrix.dir: cannot be opened: Permission denied\n");
  EXPECT_EQ(unreadable.output, "");

  // So does a folder named that cannot be entered.
  ASSERT_EQ(mkdir(folder.file("shut").c_str(), 0700), 0);
  const ChildResult shut = test::run_program(command, {"export", "shut"}, folder, "", unprivileged);
  EXPECT_EQ(shut.exit_status, 1);
  EXPECT_EQ(shut.errors, "tambrix-dir-csv: shut: cannot enter the folder: Permission denied\n");
  EXPECT_EQ(shut.output, "");
}

// A write that fails says which entries may not have reached the file: those
// of the block that failed and after it, and all of them if the last block's
// write or the flush fails.
TEST(CsvCommand, FailedWriteNamesTheEntries) {
  struct Case {
    std::string rows;
    std::string entries;
  };
  const Case cases[] = {
      {"2,Early\n27,Grows\n", "entries 2 and 27"},   // the last block's write fails
      {"27,Grows\n40,Past\n", "entries 27 and 40"},  // the first block's write fails
      {"27,A\n28,B\n40,C\n", "entries 27, 28 and 40"},
      // The first block went back whole; the run stops at the second's failure.
      {"2,Early\n27,Grows\n40,Past\n", "entries 27 and 40"},
      {"40,Past\n", "entry 40"},
      // Blocks after the one that failed are lost with it, however many.
      {"2,Early\n27,Grows\n40,Past\n50,Later\n", "entries 27, 40 and 50"},
      // Two blocks went back whole before the third failed.
      {"2,Early\n6,Next\n27,Grows\n40,Past\n", "entries 27 and 40"},
  };
  for (const Case& c : cases) {
    ScratchFolder folder;
    write_sample(folder, 3900);
    // The file may not grow, and entry 27 lies in its partial last block.
    ChildOptions small_files;
    small_files.file_size_limit = 3900;
    const ChildResult outcome = run_csv(folder, {"import", "-"}, "entry,name\n" + c.rows, small_files);
    EXPECT_EQ(outcome.exit_status, 1) << c.rows;
    EXPECT_EQ(outcome.errors,
              "tambrix-dir-csv: tambrix.dir: writing failed: " + c.entries + " may not have reached the file\n");
  }
}

// Entries 4 and 5, the last of one block and the first of the next, land in
// their own records and nothing else changes; each block is read once and
// each changed block written once, whole.
TEST(CsvCommand, ChangesAtABlockBoundaryLandInTheirBlocks) {
  SKIP_OR_FAIL_UNLESS(test::tool_on_path("strace"), "strace is not installed");
  ScratchFolder folder, logs;
  write_sample(folder);
  const ChildOptions traced = traced_into(logs.file("trace"), "pread64,pwrite64");
  const ChildResult outcome = run_csv(folder, {"import", "-"}, "entry,name\n5,Five\n4,Four\n", traced);
  ASSERT_EQ(outcome.exit_status, 0) << outcome.errors;
  Bytes expected = sample_directory_image();
  for (const auto& [entry, name] : {std::pair<std::uint16_t, std::string>{4, "Four"}, {5, "Five"}}) {
    const std::size_t start = record_offset(record_of_entry(entry)) + kNameOffset;
    std::fill_n(expected.begin() + static_cast<long>(start), kNameWidth, ' ');
    std::copy(name.begin(), name.end(), expected.begin() + static_cast<long>(start));
  }
  EXPECT_EQ(folder.read("tambrix.dir"), expected);
  // The calls on the directory file, as strace -y names it.
  std::vector<std::string> calls;
  {
    const std::string trace = slurp(logs.file("trace"));
    for (std::size_t at = 0, end; (end = trace.find('\n', at)) != std::string::npos; at = end + 1) {
      const std::string line = trace.substr(at, end - at);
      if (line.find("/tambrix.dir>") != std::string::npos)
        calls.push_back(line.substr(0, line.find('(')) + line.substr(line.rfind(", 512, ")));
    }
  }
  std::vector<std::string> expected_calls;
  for (std::uint32_t block = block_of_record(kFirstEntryRecord); block <= block_of_record(kLastEntryRecord); ++block) {
    expected_calls.push_back("pread64, 512, " + std::to_string(block * kBlockSize) + ") = 512");
  }
  expected_calls.push_back("pwrite64, 512, 512) = 512");
  expected_calls.push_back("pwrite64, 512, 1024) = 512");
  EXPECT_EQ(calls, expected_calls);
}

// Export of a short file: each entry whose bytes lie past its end shows as
// empty, never as the entry read before it.
TEST(CsvCommand, ExportOfAShortFileShowsTheMissingEntriesEmpty) {
  for (std::size_t length : {std::size_t{3900}, std::size_t{3584}, std::size_t{0}}) {
    ScratchFolder folder;
    write_sample(folder, length);
    const ChildResult exported = run_csv(folder, {"export"});
    ASSERT_EQ(exported.exit_status, 0) << exported.errors;
    for (std::uint16_t entry = 1; entry <= kEntryCount; ++entry) {
      if (record_offset(record_of_entry(entry)) < length) continue;
      const std::string row =
          "\r\n" + std::to_string(entry) + ",,,,,,," + csv::field_text(csv::Record{}, csv::Column::record) + "\r\n";
      EXPECT_NE(exported.output.find(row), std::string::npos) << "length " << length << ", entry " << entry;
    }
  }
}

// Standard output that fails, or was closed at the start, is an error with a
// message, as with coreutils; a run that has nothing to write there is not.
TEST(CsvCommand, StandardOutputThatFailsIsAnError) {
  struct Case {
    std::vector<std::string> args;
    bool closed;  // else standard output is /dev/full
    int status;
    std::string errors;
    bool changes = false;  // entry 3 renamed in the file afterwards
    std::string input = "entry,name\n3,Changed\n";
  };
  const std::string& closed = test::kCsvOutputClosed;
  const std::string& full = test::kCsvOutputFull;
  const Case cases[] = {
      {{"export"}, true, 1, closed},
      {{"export"}, false, 1, full},
      {{"import", "--dry-run", "-"}, false, 1, full},
      {{"import", "--dry-run", "-"}, true, 1, closed},
      {{"--help"}, false, 1, full},
      {{"--version"}, true, 1, closed},
      // The line that tells what changed has nowhere to go: refused
      // before anything is written.
      {{"import", "-"}, true, 1, closed},
      {{"import", "--quiet", "-"}, true, 0, "", true},
      // A dry run that would change nothing says so there too; its
      // problems go to standard error.
      {{"import", "--dry-run", "-"}, true, 1, closed, false, "entry,name\n3,Night Owl Terminal\n"},
      {{"import", "--dry-run", "-"},
       true,
       1,
       "tambrix-dir-csv: -:2: column parity: \"X\": not N, E or O\n",
       false,
       "entry,parity\n3,X\n"},
  };
  for (const Case& c : cases) {
    ScratchFolder folder;
    write_sample(folder);
    ChildOptions output;
    if (c.closed) {
      output.closed_descriptors = {1};
    } else {
      output.output_file = "/dev/full";
    }
    const ChildResult outcome = run_csv(folder, c.args, c.input, output);
    const std::string what = c.args[0] + (c.closed ? " >&-" : " >/dev/full");
    EXPECT_EQ(outcome.exit_status, c.status) << what;
    EXPECT_EQ(outcome.errors, c.errors) << what;
    EXPECT_EQ(folder.read("tambrix.dir") != sample_directory_image(), c.changes) << what;
  }
}

// A reader of standard output that has gone (a pipe into head) ends the run
// quietly, with the status it would have had; the file is never touched by it.
TEST(CsvCommand, AReaderThatHasGoneEndsTheRunQuietly) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"export"}, {"import", "--dry-run", "-"}, {"--help"}, {"import", "-"}}) {
    ScratchFolder folder;
    write_sample(folder);
    ChildOptions gone;
    gone.close_output_early = true;
    const ChildResult outcome = run_csv(folder, args, "entry,name\n3,Changed\n", gone);
    EXPECT_EQ(outcome.signal, 0) << args[0];
    EXPECT_EQ(outcome.exit_status, 0) << args[0];
    EXPECT_EQ(outcome.errors, "") << args[0];
    EXPECT_EQ(folder.read("tambrix.dir") != sample_directory_image(), args.size() == 2 && args[1] == "-") << args[0];
  }
}

// A directory file whose read fails gives nothing on standard output.
TEST(CsvCommand, ReadFailureGivesNoOutput) {
  ScratchFolder folder;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"export", "/proc/self/mem"}, {"import", "--dry-run", "-", "/proc/self/mem"}}) {
    const ChildResult outcome = run_csv(folder, args, "entry,name\n3,Changed\n");
    EXPECT_EQ(outcome.exit_status, 1) << args[0];
    EXPECT_EQ(outcome.output, "") << args[0];
    EXPECT_EQ(outcome.errors, "tambrix-dir-csv: /proc/self/mem: cannot be read\n") << args[0];
  }
}

// Whatever the input holds, the import ends with its message: runs of empty
// lines are counted through, a field of 100 MB is not held, and an endless
// input stops at its first bad row.
TEST(CsvCommand, LargeAndEndlessInputsEndWithTheirMessage) {
  ScratchFolder folder, inputs;
  write_sample(folder);
  const std::string huge = inputs.file("huge.csv");
  {
    std::FILE* file = std::fopen(huge.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("entry,name\n3,", file);
    const std::string megabyte(1 << 20, 'x');
    for (int i = 0; i < 100; ++i) std::fwrite(megabyte.data(), 1, megabyte.size(), file);
    std::fputs("\n", file);
    ASSERT_EQ(std::fclose(file), 0);
  }
  struct Case {
    std::string csv;    // the CSVFILE argument
    std::string input;  // standard input
    std::string errors;
  };
  const std::string empty_lines(1000000, '\n');
  const std::string too_long = test::kCsvFieldTooLong + "\n";
  const Case cases[] = {
      {"-", "entry,name\n" + empty_lines + "3,\"Bob\"x\n", "tambrix-dir-csv: -:1000002: malformed quoting\n"},
      {"-", empty_lines, "tambrix-dir-csv: -:1: no header row\n"},
      {"-", "entry,name\r" + std::string(100000, '\r') + "3\r",
       "tambrix-dir-csv: -:100002: the row has 1 field, the header 2\n"},
      {huge, "",
       "tambrix-dir-csv: " + huge + ":2: " + too_long + "tambrix-dir-csv: " + huge + ":2: " + test::kCsvNoRowEnd +
           "\n"},
      {"/dev/zero", "", "tambrix-dir-csv: /dev/zero:1: " + too_long},
  };
  for (const Case& c : cases) {
    const ChildResult outcome = run_csv(folder, {"import", c.csv}, c.input);
    EXPECT_EQ(outcome.exit_status, 1) << c.errors;
    EXPECT_EQ(outcome.errors, c.errors);
    EXPECT_EQ(outcome.output, "");
  }
  EXPECT_EQ(folder.read("tambrix.dir"), sample_directory_image());
  // With no row kept, the directory file has nothing to add:
  // it is not even looked for.
  ScratchFolder no_directory;
  const ChildResult alone = run_csv(no_directory, {"import", "/dev/zero"});
  EXPECT_EQ(alone.exit_status, 1);
  EXPECT_EQ(alone.errors, "tambrix-dir-csv: /dev/zero:1: " + too_long);
}

// The two programs take the same lock: each refuses while the other holds it.
TEST(CsvCommand, SharesTheEditorsLock) {
  ScratchFolder folder;
  write_sample(folder);

  // While the editor waits at its first command prompt, it holds the lock.
  ChildResult refused, exported, bad;
  ChildOptions at_the_prompt;
  at_the_prompt.holds = {{test::kCommandPrompt, std::nullopt, "e\n", [&] {
                            refused = run_csv(folder, {"import", "-"}, "entry,name\n3,Changed\n");
                            exported = run_csv(folder, {"export"});  // reading takes no lock
                            // A CSV with problems writes nothing either way: it
                            // needs no lock to say so.
                            bad = run_csv(folder, {"import", "-"}, "entry,name\n0,Zero\n3,Changed\n");
                          }}};
  const ChildResult editor = test::run_tambrix_dir(folder, "", at_the_prompt);
  ASSERT_EQ(editor.peak_memory_kib.size(), 1u) << "the editor never showed its prompt";
  EXPECT_EQ(editor.exit_status, 0);
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(refused.errors,
            "tambrix-dir-csv: tambrix.dir: in use by another program (the editor or another import); nothing was "
            "changed\n");
  EXPECT_EQ(exported.exit_status, 0);
  EXPECT_EQ(bad.exit_status, 1);
  EXPECT_EQ(bad.errors, "tambrix-dir-csv: -:2: column entry: \"0\": not an entry number from 1 to 56\n");
  EXPECT_EQ(folder.read("tambrix.dir"), sample_directory_image());

  // An import waiting for the rest of its CSV, from a FIFO written
  // here, has not opened the directory file yet: the editor starts and
  // edits meanwhile, and the import, once its rows are in, changes the
  // file as the editor left it.
  ScratchFolder pipes;
  const std::string fifo = pipes.file("rows.csv");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  bool read_the_start = false;
  ChildResult editing;
  ChildOptions while_reading;
  while_reading.holds = {{"", std::nullopt, "", [&] {
                            int rows = -1;
                            // Opening for writing succeeds once the import has
                            // the FIFO open for reading.
                            wait_until(
                                [&] { return (rows = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; });
                            if (rows < 0) return;
                            const std::string text = "entry,name\n3,Changed\n";
                            // Once the import has read the start, it is
                            // past where an open before the reading
                            // would have taken the lock.
                            read_the_start = ::write(rows, text.data(), 11) == 11 && wait_until([&] {
                                               int unread = -1;
                                               return ioctl(rows, FIONREAD, &unread) == 0 && unread == 0;
                                             });
                            editing = test::run_tambrix_dir(folder, "c\n4\nEdited\n\n\n\n\n\ne\n");
                            if (::write(rows, text.data() + 11, text.size() - 11) < 0) read_the_start = false;
                            ::close(rows);
                          }}};
  const ChildResult done = run_csv(folder, {"import", fifo}, "", while_reading);
  ASSERT_TRUE(read_the_start) << "the import did not read its input";
  EXPECT_EQ(editing.output.find(test::kInUse), std::string::npos) << editing.output;
  EXPECT_EQ(editing.exit_status, 0);
  EXPECT_EQ(done.exit_status, 0) << done.errors;
  const Bytes after = folder.read("tambrix.dir");
  EXPECT_EQ(after[test::field_offset(3, Field::name)], 'C');
  EXPECT_EQ(after[test::field_offset(4, Field::name)], 'E');
}

}  // namespace
}  // namespace tambrix

namespace tambrix {
namespace {

Bytes renamed(Bytes image, unsigned entry, const std::string& name) {
  const std::size_t start = test::field_offset(entry, Field::name);
  std::fill_n(image.begin() + static_cast<long>(start), kNameWidth, ' ');
  std::copy(name.begin(), name.end(), image.begin() + static_cast<long>(start));
  return image;
}

// Standard output on the directory file itself, by any name of it: nothing
// is written there, the file keeps its bytes, and an emptied file is told
// for what it is. Standard output on another file is fine.
TEST(CsvCommand, StandardOutputOnTheDirectoryFileIsRefused) {
  struct Case {
    std::vector<std::string> args;
    bool append;  // as by >>, else as by >, which empties the file first
    int status;
    std::string errors;
  };
  const std::string appended = "tambrix-dir-csv: tambrix.dir: is standard output too; nothing was written\n";
  const std::string emptied =
      "tambrix-dir-csv: tambrix.dir: is standard output too, and empty: the shell emptied it when the command line "
      "redirected standard output into it; nothing was written, and only a backup of it can bring its entries back\n";
  const Case cases[] = {
      {{"export"}, true, 1, appended},
      {{"export"}, false, 1, emptied},
      {{"import", "-"}, true, 1, appended},
      {{"import", "--quiet", "-"}, true, 1, appended},
      {{"import", "--dry-run", "-"}, true, 1, appended},
      {{"import", "--dry-run", "-"}, false, 1, emptied},
      // The same file by another name is the same file.
      {{"export", "other.dir"}, true, 1, "tambrix-dir-csv: other.dir: is standard output too; nothing was written\n"},
  };
  for (const Case& c : cases) {
    ScratchFolder folder;
    write_sample(folder);
    ASSERT_EQ(link(folder.file("tambrix.dir").c_str(), folder.file("other.dir").c_str()), 0);
    ChildOptions into_the_file;
    into_the_file.output_file = folder.file("tambrix.dir");
    into_the_file.append_output = c.append;
    const ChildResult outcome = run_csv(folder, c.args, "entry,name\n3,Changed\n", into_the_file);
    const std::string what = c.args[0] + " " + c.args.back() + (c.append ? " >>" : " >");
    EXPECT_EQ(outcome.exit_status, c.status) << what;
    EXPECT_EQ(outcome.errors, c.errors) << what;
    EXPECT_EQ(folder.read("tambrix.dir"), c.append ? sample_directory_image() : Bytes{}) << what;
  }
  // A file that was empty already is not called emptied when >> opened it.
  for (const bool append : {true, false}) {
    ScratchFolder folder;
    folder.write("tambrix.dir", {});
    ChildOptions into_the_file;
    into_the_file.output_file = folder.file("tambrix.dir");
    into_the_file.append_output = append;
    const ChildResult outcome = run_csv(folder, {"export"}, "", into_the_file);
    EXPECT_EQ(outcome.exit_status, 1);
    EXPECT_EQ(outcome.errors, append ? appended : emptied);
    EXPECT_EQ(folder.read("tambrix.dir"), Bytes{});
  }
  // Into a copy, which is another file, all goes as usual.
  ScratchFolder folder;
  write_sample(folder);
  write_sample(folder, kSampleImageLength, "copy.dir");
  ChildOptions into_the_copy;
  into_the_copy.output_file = folder.file("copy.dir");
  into_the_copy.append_output = true;
  const ChildResult exported = run_csv(folder, {"export"}, "", into_the_copy);
  EXPECT_EQ(exported.exit_status, 0) << exported.errors;
  EXPECT_EQ(folder.read("copy.dir").size(),
            kSampleImageLength + csv::export_text(entries_of(sample_directory_image())).size());
  const ChildResult imported = run_csv(folder, {"import", "-"}, "entry,name\n3,Changed\n", into_the_copy);
  EXPECT_EQ(imported.exit_status, 0) << imported.errors;
  EXPECT_EQ(folder.read("tambrix.dir"), renamed(sample_directory_image(), 3, "Changed"));
}

// --backup copies the file as it was to NAME~ beside it, its mode too, an
// older copy replaced, and names it in the summary; only an import that
// changes the file makes one, and never a dry run.
TEST(CsvCommand, BackupKeepsTheFileAsItWas) {
  struct Case {
    std::vector<std::string> args;
    std::string csv;
    std::string output;
    bool backup;  // tambrix.dir~ holds the sample afterwards
  };
  const std::string change = "entry,name\n3,Changed\n";
  const Case cases[] = {
      {{"import", "--backup", "-"}, change, "changed entry 3 in tambrix.dir; as it was before: tambrix.dir~\n", true},
      {{"import", "--backup", "--quiet", "-"}, change, "", true},
      {{"import", "-"}, change, "changed entry 3 in tambrix.dir\n", false},
      {{"import", "--backup", "--dry-run", "-"},
       change,
       "entry 3 name: \"Night Owl Terminal\" -> \"Changed\"\n",
       false},
      {{"import", "--backup", "-"}, "entry,name\n3,Night Owl Terminal\n", "nothing changed in tambrix.dir\n", false},
  };
  for (const Case& c : cases) {
    ScratchFolder folder;
    write_sample(folder);
    ASSERT_EQ(chmod(folder.file("tambrix.dir").c_str(), 0640), 0);
    const Bytes older = {'o', 'l', 'd'};
    folder.write("tambrix.dir~", older);
    const ChildResult outcome = run_csv(folder, c.args, c.csv);
    std::string what;
    for (const std::string& arg : c.args) what += arg + " ";
    EXPECT_EQ(outcome.exit_status, 0) << what << ": " << outcome.errors;
    EXPECT_EQ(outcome.output, c.output) << what;
    EXPECT_EQ(folder.read("tambrix.dir~"), c.backup ? sample_directory_image() : older) << what;
    struct stat status;
    ASSERT_EQ(stat(folder.file("tambrix.dir~").c_str(), &status), 0);
    if (c.backup) {
      EXPECT_EQ(status.st_mode & 07777, 0640u) << what;
    }
    // No temporary file is left behind.
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"tambrix.dir", "tambrix.dir~"})) << what;
  }
  // The file found in a folder named is backed up beside it, under
  // the name it was found by.
  ScratchFolder folder;
  mkdir(folder.file("sub").c_str(), 0755);
  write_sample(folder, kSampleImageLength, "sub/TAMBRIX.DIR");
  const ChildResult outcome = run_csv(folder, {"import", "--backup", "-", "sub"}, change);
  EXPECT_EQ(outcome.output, "changed entry 3 in sub/TAMBRIX.DIR; as it was before: sub/TAMBRIX.DIR~\n");
  EXPECT_EQ(folder.read("sub/TAMBRIX.DIR~"), sample_directory_image());
  // A write that fails after the copy points to it.
  ScratchFolder short_file;
  write_sample(short_file, 3900);
  ChildOptions small_files;
  small_files.file_size_limit = 3900;
  const ChildResult failed = run_csv(short_file, {"import", "--backup", "-"}, "entry,name\n27,Grows\n", small_files);
  EXPECT_EQ(failed.exit_status, 1);
  EXPECT_EQ(failed.errors,
            "tambrix-dir-csv: tambrix.dir: writing failed: entry 27 may not have reached the file; as it was before: "
            "tambrix.dir~\n");
  EXPECT_EQ(short_file.read("tambrix.dir~"), sample_directory_image(3900));
}

// A backup that cannot be made stops the import before the file changes, and
// leaves nothing behind; the backup is on the disk before the first block is
// written.
TEST(CsvCommand, ABackupThatFailsStopsTheImport) {
  const std::string change = "entry,name\n3,Changed\n";
  {
    ScratchFolder folder;
    write_sample(folder);
    ASSERT_EQ(mkdir(folder.file("tambrix.dir~").c_str(), 0755), 0);
    const ChildResult outcome = run_csv(folder, {"import", "--backup", "-"}, change);
    EXPECT_EQ(outcome.exit_status, 1);
    EXPECT_EQ(outcome.errors,
              "tambrix-dir-csv: tambrix.dir~: the backup cannot be written: Is a directory; nothing was changed\n");
    EXPECT_EQ(outcome.output, "");
    EXPECT_EQ(folder.read("tambrix.dir"), sample_directory_image());
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"tambrix.dir", "tambrix.dir~"}));
  }
  {
    // No file may be written past 2,000 bytes: the copy cannot be written
    // whole; entry 3 lies before.
    ScratchFolder folder;
    write_sample(folder);
    ChildOptions small_files;
    small_files.file_size_limit = 2000;
    const ChildResult outcome = run_csv(folder, {"import", "--backup", "-"}, change, small_files);
    EXPECT_EQ(outcome.exit_status, 1);
    EXPECT_EQ(outcome.errors,
              "tambrix-dir-csv: tambrix.dir~: the backup cannot be written: File too large; nothing was changed\n");
    EXPECT_EQ(folder.read("tambrix.dir"), sample_directory_image());
    EXPECT_EQ(folder.names(), std::vector<std::string>{"tambrix.dir"});
    // Without --backup the same import changes the file.
    EXPECT_EQ(run_csv(folder, {"import", "-"}, change, small_files).exit_status, 0);
    EXPECT_EQ(folder.read("tambrix.dir"), renamed(sample_directory_image(), 3, "Changed"));
  }
  SKIP_OR_FAIL_UNLESS(test::tool_on_path("strace"), "strace is not installed");
  ScratchFolder folder, logs;
  write_sample(folder);
  const ChildOptions traced = traced_into(logs.file("trace"), "fsync,rename,pwrite64");
  const ChildResult outcome = run_csv(folder, {"import", "--backup", "-"}, change, traced);
  ASSERT_EQ(outcome.exit_status, 0) << outcome.errors;
  std::vector<std::string> calls;
  const std::string trace = slurp(logs.file("trace"));
  for (std::size_t at = 0, end; (end = trace.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = trace.substr(at, end - at);
    if (line.rfind("fsync(", 0) == 0 && line.find("tambrix.dir~.") != std::string::npos) calls.push_back("fsync copy");
    if (line.rfind("rename(", 0) == 0 && line.find("\"tambrix.dir~\"") != std::string::npos) calls.push_back("rename");
    if (line.rfind("pwrite64(", 0) == 0 && line.find("/tambrix.dir>") != std::string::npos) calls.push_back("write");
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"fsync copy", "rename", "write"})) << trace;
}

// Import lets go of the file, its lock with it, before it writes the line
// that tells what changed: a reader that stalls it keeps no one out.
TEST(CsvCommand, TheFileIsClosedBeforeTheSummary) {
  SKIP_OR_FAIL_UNLESS(test::tool_on_path("strace"), "strace is not installed");
  ScratchFolder folder, logs;
  write_sample(folder);
  const ChildOptions traced = traced_into(logs.file("trace"), "close,write");
  const ChildResult outcome = run_csv(folder, {"import", "-"}, "entry,name\n3,Changed\n", traced);
  ASSERT_EQ(outcome.exit_status, 0) << outcome.errors;
  EXPECT_EQ(outcome.output, "changed entry 3 in tambrix.dir\n");
  std::vector<std::string> calls;
  const std::string trace = slurp(logs.file("trace"));
  for (std::size_t at = 0, end; (end = trace.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = trace.substr(at, end - at);
    if (line.rfind("close(", 0) == 0 && line.find("/tambrix.dir>") != std::string::npos) calls.push_back("close");
    if (line.rfind("write(1", 0) == 0) calls.push_back("summary");
  }
  // The file may have been opened and closed before, for a look.
  ASSERT_GE(calls.size(), 2u) << trace;
  EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()), (std::vector<std::string>{"close", "summary"}))
      << trace;
}

// When the line that tells what changed cannot be written, the file has
// changed all the same, and the message says which entries in which file.
TEST(CsvCommand, AFailedSummaryNamesTheEntriesChanged) {
  struct Case {
    std::string csv;
    std::string errors;
    std::string backup = "";  // the --backup option given, if any
  };
  const Case cases[] = {
      {"entry,name\n3,Changed\n",
       test::kCsvOutputFull + "tambrix-dir-csv: tambrix.dir: entry 3 was changed all the same\n"},
      {"entry,name\n3,Changed\n40,Also\n",
       test::kCsvOutputFull + "tambrix-dir-csv: tambrix.dir: entries 3 and 40 were changed all the same\n"},
      {"entry,name\n3,Night Owl Terminal\n", test::kCsvOutputFull},
      // It names the copy made, as the summary would have.
      {"entry,name\n3,Changed\n",
       test::kCsvOutputFull +
           "tambrix-dir-csv: tambrix.dir: entry 3 was changed all the same; as it was before: tambrix.dir.~1~\n",
       "--backup=numbered"},
  };
  for (const Case& c : cases) {
    ScratchFolder folder;
    write_sample(folder);
    ChildOptions full;
    full.output_file = "/dev/full";
    std::vector<std::string> args = {"import", "-"};
    if (!c.backup.empty()) args.insert(args.begin() + 1, c.backup);
    const ChildResult outcome = run_csv(folder, args, c.csv, full);
    EXPECT_EQ(outcome.exit_status, 1) << c.csv;
    EXPECT_EQ(outcome.errors, c.errors) << c.csv;
  }
}

// Import waits a little for a lock another import or the editor holds: one
// given up soon is taken, one kept longer is refused by name of both.
TEST(CsvCommand, ImportWaitsAWhileForTheLock) {
  for (const bool kept_long : {false, true}) {
    ScratchFolder folder;
    write_sample(folder);
    const int holder = ::open(folder.file("tambrix.dir").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    std::thread release([&] {
      usleep(kept_long ? 4000000 : 300000);
      ::close(holder);
    });
    const ChildResult outcome = run_csv(folder, {"import", "-"}, "entry,name\n3,Changed\n");
    release.join();
    if (kept_long) {
      EXPECT_EQ(outcome.exit_status, 1);
      EXPECT_EQ(outcome.errors,
                "tambrix-dir-csv: tambrix.dir: in use by another program (the editor or another import); nothing "
                "was changed\n");
      EXPECT_EQ(folder.read("tambrix.dir"), sample_directory_image());
    } else {
      EXPECT_EQ(outcome.exit_status, 0) << outcome.errors;
      EXPECT_EQ(folder.read("tambrix.dir"), renamed(sample_directory_image(), 3, "Changed"));
    }
  }
  // Two imports started together, each changing an entry of its own: both land.
  ScratchFolder folder;
  write_sample(folder);
  folder.write("a.csv", Bytes{'e', 'n', 't', 'r', 'y', ',', 'n', 'a', 'm', 'e', '\n', '3', ',', 'A', '\n'});
  folder.write("b.csv", Bytes{'e', 'n', 't', 'r', 'y', ',', 'n', 'a', 'm', 'e', '\n', '4', '0', ',', 'B', '\n'});
  for (int pair = 0; pair < 20; ++pair) {
    write_sample(folder);
    const std::string command = std::string("'") + TAMBRIX_DIR_CSV_BINARY + "'";
    const ChildResult both = test::run_program(
        "/bin/sh", {"-c", command + " import a.csv & " + command + " import b.csv; status=$?; wait $! && exit $status"},
        folder, "");
    ASSERT_EQ(both.exit_status, 0) << both.errors;
    EXPECT_EQ(folder.read("tambrix.dir"), renamed(renamed(sample_directory_image(), 3, "A"), 40, "B")) << pair;
  }
}

}  // namespace
}  // namespace tambrix
