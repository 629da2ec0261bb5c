// The built tambrix-dir-csv, run in a scratch folder as a user would: its
// output, its messages and exit status, the directory file's bytes
// afterwards, and how it shares the file with a running tambrix-dir.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "csv/directory_csv.h"
#include "sample/sample_directory.h"
#include "support/end_to_end.h"

namespace tambrix {
namespace {

using test::ChildOptions;
using test::ChildResult;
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

// Waits until `ready` holds, for a few seconds at most.
bool wait_until(const std::function<bool()>& ready) {
  for (int i = 0; i < 500; ++i) {
    if (ready()) return true;
    usleep(10000);
  }
  return false;
}

// Every field quoted, quotes doubled: the plainest RFC 4180 text.
std::string quoted_row(const std::vector<std::string>& fields) {
  std::string row;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) row += ',';
    row += '"';
    for (char c : fields[i]) row += c == '"' ? std::string("\"\"") : std::string(1, c);
    row += '"';
  }
  return row + "\r\n";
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
  std::vector<csv::Row> rows;
  ASSERT_TRUE(csv::parse_text(exported.output, rows).empty());
  ASSERT_EQ(rows.size(), kEntryCount + 1u);
  std::stable_sort(rows.begin() + 1, rows.end(),
                   [](const csv::Row& a, const csv::Row& b) { return a.fields[1] < b.fields[1]; });
  std::string text = quoted_row(rows[0].fields);
  for (std::size_t i = 1; i < rows.size(); ++i) {
    rows[i].fields[0] = std::to_string(i);
    text += quoted_row(rows[i].fields);
  }
  const ChildResult imported = run_csv(folder, {"import", "-"}, text);
  ASSERT_EQ(imported.exit_status, 0) << imported.errors;
  const Bytes after = folder.read("tambrix.dir");
  ASSERT_EQ(after.size(), kSampleImageLength);
  EXPECT_TRUE(std::equal(after.begin(), after.begin() + kBlockSize, sample_directory_image().begin()));
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const std::size_t record = i + kRecordsBeforeEntries;  // the row's new entry number, as a record
    const std::string hex = csv::field_text(
        [&] {
          csv::Record bytes{};
          std::copy_n(after.begin() + static_cast<long>((record - 1) * kRecordSize), kRecordSize, bytes.begin());
          return bytes;
        }(),
        csv::Column::record);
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
  const Case cases[] = {
      {"entry,name\n3,Twenty-five characters xx\n",
       p + "2: column name: \"Twenty-five characters xx\": longer than 24 characters\n"},
      {"entry,name\n3,Price \xE2\x82\xAC\n",
       p + "2: column name: \"Price \xE2\x82\xAC\": character U+20AC has no code page 437 byte\n"},
      {"entry,name\n3,\xFF\xFE\n", p + "2: column name: \"\\xFF\\xFE\": not valid UTF-8\n"},
      {"entry,parity\n3,X\n", p + "2: column parity: \"X\": not N, E or O\n"},
      {"entry,data_bits\n3,78\n", p + "2: column data_bits: \"78\": longer than 1 character\n"},
      {"entry\n0\n57\n+3\n", p + "2: column entry: \"0\": not an entry number from 1 to 56\n" + p +
                                 "3: column entry: \"57\": not an entry number from 1 to 56\n" + p +
                                 "4: column entry: \"+3\": not an entry number from 1 to 56\n"},
      {"entry,name\n3,A\n3,B\n", p + "3: entry 3 is named again, first on line 2\n"},
      {"entry,phone\n3,1\n", p + "1: unknown column \"phone\"\n"},
      {"name\nBob\n", p + "1: the header names no entry column\n"},
      {"entry,name,name\n3,A,B\n", p + "1: column name is named twice\n"},
      {"entry,record\n3,00\n", p + "2: column record: \"00\": not 256 hexadecimal digits (grouped by 8 or not)\n"},
      {"entry,record\n3," + std::string(255, '0') + "G\n",
       p + "2: column record: \"" + std::string(40, '0') + "...\": not 256 hexadecimal digits (grouped by 8 or not)\n"},
      {"entry,name\n3,\"Bob\"x\n4,ok\n", p + "2: malformed quoting\n"},
      {"entry,name\n3,\"Bob\n", p + "2: a quoted field is not closed\n"},
      {"entry,name\n3\n4,A,B\n",
       p + "2: the row has 1 fields, the header 2\n" + p + "3: the row has 3 fields, the header 2\n"},
      {"", p + "1: no header row\n"},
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
}

TEST(CsvCommand, CommandLine) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err_start;  // what standard error begins with
  };
  const std::string hint = "Try 'tambrix-dir-csv --help' for more information.\n";
  const Case cases[] = {
      {{}, 2, "tambrix-dir-csv: no command: export or import\n" + hint},
      {{"list"}, 2, "tambrix-dir-csv: unknown command 'list': export or import\n" + hint},
      {{"export", "a", "b"}, 2, "tambrix-dir-csv: export takes at most one DIRECTORY\n" + hint},
      {{"export", "--dry-run"}, 2, "tambrix-dir-csv: unknown option '--dry-run'\n" + hint},
      {{"import"}, 2, "tambrix-dir-csv: import needs a CSVFILE\n" + hint},
      {{"import", "a", "b", "c"}, 2, "tambrix-dir-csv: import takes a CSVFILE and at most one DIRECTORY\n" + hint},
      {{"import", "missing.csv"}, 1, "tambrix-dir-csv: missing.csv: cannot be opened: No such file or directory\n"},
      {{"export", "nothing.dir"},
       1,
       "tambrix-dir-csv: nothing.dir: not found, or not a regular file that can be read\n"},
      {{"export", "a-name-of-22-characters"},
       1,
       "tambrix-dir-csv: a-name-of-22-characters: the file name is longer than 21 characters\n"},
      {{"export", "sub/"}, 1, "tambrix-dir-csv: sub/: names a folder, not a directory file\n"},
      {{"--help"}, 0, ""},
      {{"--version"}, 0, ""},
  };
  for (const Case& c : cases) {
    ScratchFolder folder;
    write_sample(folder);
    const ChildResult outcome = run_csv(folder, c.args);
    EXPECT_EQ(outcome.exit_status, c.status) << outcome.errors;
    EXPECT_EQ(outcome.errors, c.err_start);
  }
  ScratchFolder folder;
  EXPECT_EQ(run_csv(folder, {"--help"}).output.rfind("Usage: tambrix-dir-csv export [DIRECTORY]\n", 0), 0u);
  EXPECT_EQ(run_csv(folder, {"--version"}).output.rfind("tambrix-dir-csv ", 0), 0u);
}

// It never creates the directory file, and finds it as the editor does, in
// another letter case and in another folder too.
TEST(CsvCommand, FindsTheFileAsTheEditorDoesAndCreatesNone) {
  ScratchFolder folder;
  folder.write("list.csv", Bytes{'e', 'n', 't', 'r', 'y', ',', 'n', 'a', 'm', 'e', '\n', '2', ',', 'Z', '\n'});
  ChildResult outcome = run_csv(folder, {"import", "list.csv"});
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_EQ(outcome.errors, "tambrix-dir-csv: tambrix.dir: not found, or not a regular file that can be read\n");
  EXPECT_EQ(folder.names(), std::vector<std::string>{"list.csv"});

  ASSERT_EQ(mkdir(folder.file("sub").c_str(), 0755), 0);
  write_sample(folder, kSampleImageLength, "sub/TAMBRIX.DIR");
  outcome = run_csv(folder, {"import", "list.csv", "sub/tambrix.dir"});
  ASSERT_EQ(outcome.exit_status, 0) << outcome.errors;
  const Bytes after = folder.read("sub/TAMBRIX.DIR");
  EXPECT_EQ(after[(2 + kRecordsBeforeEntries - 1) * kRecordSize], 'Z');
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"list.csv", "sub"}));
  EXPECT_FALSE(folder.exists("sub/tambrix.dir"));
}

// Root ignores permission bits, so the command runs as the unprivileged user on a
// root-owned 0644 file: it may read it but not write it. The build folder may
// be closed to that user (a private temporary folder, root's home), so it
// runs a copy of the command from a scratch folder.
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
  EXPECT_EQ(exported.output, csv::export_text([] {
              csv::Entries entries{};
              const Bytes image = sample_directory_image();
              for (std::size_t e = 0; e < kEntryCount; ++e) {
                std::copy_n(image.begin() + static_cast<long>((e + kRecordsBeforeEntries) * kRecordSize), kRecordSize,
                            entries[e].begin());
              }
              return entries;
            }()));
  const std::string change = "entry,name\n5,Changed\n";
  const ChildResult refused = test::run_program(command, {"import", "-"}, folder, change, unprivileged);
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(refused.errors,
            "tambrix-dir-csv: tambrix.dir: cannot be opened for writing (read-only?); nothing was changed\n");
  const ChildResult dry = test::run_program(command, {"import", "--dry-run", "-"}, folder, change, unprivileged);
  EXPECT_EQ(dry.exit_status, 0) << dry.errors;
  EXPECT_EQ(dry.output, "entry 5 name: \"Lakeshore Data Line\" -> \"Changed\"\n");
  EXPECT_EQ(folder.read("tambrix.dir"), sample_directory_image());
}

// A write that fails says which entries may not have reached the file.
TEST(CsvCommand, FailedWriteNamesTheEntries) {
  ScratchFolder folder;
  write_sample(folder, 3900);
  // The file may not grow, and entry 27 lies in its partial last block.
  ChildOptions small_files;
  small_files.file_size_limit = 3900;
  const ChildResult outcome = run_csv(folder, {"import", "-"}, "entry,name\n2,Early\n27,Grows\n", small_files);
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_EQ(outcome.errors,
            "tambrix-dir-csv: tambrix.dir: writing failed: entries 2 and 27 may not have reached the file\n");
}

// The two programs take the same lock: each refuses while the other holds it.
TEST(CsvCommand, SharesTheEditorsLock) {
  ScratchFolder folder;
  write_sample(folder);

  // While the editor waits at its first command prompt, it holds the lock.
  ChildResult refused, exported;
  ChildOptions at_the_prompt;
  at_the_prompt.holds = {{test::kCommandPrompt, std::nullopt, "e\n", [&] {
                            refused = run_csv(folder, {"import", "-"}, "entry,name\n3,Changed\n");
                            exported = run_csv(folder, {"export"});  // reading takes no lock
                          }}};
  const ChildResult editor = test::run_tambrix_dir(folder, "", at_the_prompt);
  ASSERT_EQ(editor.peak_memory_kib.size(), 1u) << "the editor never showed its prompt";
  EXPECT_EQ(editor.exit_status, 0);
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(refused.errors,
            "tambrix-dir-csv: tambrix.dir: in use by another program (the editor?); nothing was changed\n");
  EXPECT_EQ(exported.exit_status, 0);
  EXPECT_EQ(folder.read("tambrix.dir"), sample_directory_image());

  // The import holds the lock while it waits for its CSV on standard input.
  bool locked = false;
  ChildResult blocked;
  ChildOptions while_reading;
  while_reading.holds = {{"", std::nullopt, "entry,name\n3,Changed\n", [&] {
                            const int probe = ::open(folder.file("tambrix.dir").c_str(), O_RDONLY | O_CLOEXEC);
                            locked = probe >= 0 && wait_until([&] {
                                       if (flock(probe, LOCK_EX | LOCK_NB) != 0) return true;
                                       flock(probe, LOCK_UN);
                                       return false;
                                     });
                            if (probe >= 0) ::close(probe);
                            blocked = test::run_tambrix_dir(folder, "");
                          }}};
  const ChildResult done = run_csv(folder, {"import", "-"}, "", while_reading);
  ASSERT_EQ(done.peak_memory_kib.size(), 1u) << "the import's run never reached its hold";
  ASSERT_TRUE(locked) << "the import did not take the lock";
  EXPECT_NE(blocked.output.find(test::kInUse), std::string::npos) << blocked.output;
  EXPECT_EQ(done.exit_status, 0) << done.errors;
  EXPECT_EQ(folder.read("tambrix.dir")[(3 + kRecordsBeforeEntries - 1) * kRecordSize], 'C');
}

}  // namespace
}  // namespace tambrix
