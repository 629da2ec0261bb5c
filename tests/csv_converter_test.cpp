// The converter's command layer on the in-memory platform: what it asks the
// system for and what it makes of the answers, without a process of its own.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "sample/sample_directory.h"
#include "support/csv_testing.h"
#include "support/test_platform.h"

namespace tambrix {
namespace {

using test::platform;

using Outcome = test::ConverterOutcome;

// Runs the converter on `args` with the sample as tambrix.dir (unless the
// test set up files already).
Outcome convert(std::vector<std::string> args, const std::string& input = "") {
  // One file of any name counts as a set-up, so a test that adds only a CSV or a folder's file
  // gets no tambrix.dir here and must add its own. The check also relies on a reset before it,
  // since files left by an earlier run would keep the sample out.
  if (platform().files.empty()) platform().files["tambrix.dir"] = sample_directory_image();
  // Assigned on each call, so a second run in one test never reads on from the input of the first.
  platform().input = input;
  const Outcome outcome = test::run_converter_with(std::move(args));
  // Every file it opened it closed again.
  EXPECT_EQ(platform().open_handles, 0);
  return outcome;
}

// The expected text comes from csv::export_text on the same image, so this test pins how the
// command reads and writes, not the CSV format itself.
TEST(ConverterTest, ExportReadsTheFileOnlyAndWritesTheCsvOnce) {
  test::reset_platform();
  const Outcome outcome = convert({"export"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.out, csv::export_text(test::entries_of(sample_directory_image())));
  // The whole export has to go out in a single write, not row by row.
  EXPECT_EQ(platform().calls.output_writes, 1);
  EXPECT_EQ(platform().calls.writes_at, 0);
  // The list has one element for each handle, so this one comparison checks both that a single
  // file was opened and that it was opened for reading only.
  EXPECT_EQ(platform().handle_read_only, std::vector<bool>{true});
}

// A CSV file is read through the platform in sequence; a folder as DIRECTORY
// is looked in, not entered, and its file named in the summary.
TEST(ConverterTest, ImportReadsTheCsvFileAndLooksInTheFolderNamed) {
  // The platform is one shared object that outlives a test. Without a reset, the files, settings
  // and call counts of the test before would still be there.
  test::reset_platform();
  // A directory file in the current folder as well as in sub: only then can the test tell that the
  // named folder was used and the default left alone, which the last comparison of this half
  // checks.
  platform().files["tambrix.dir"] = sample_directory_image();
  platform().files["sub/TAMBRIX.DIR"] = sample_directory_image();
  // Spelt byte by byte because files hold bytes and not strings: the header "entry,name" and one
  // row that gives entry 3 the name "New".
  platform().files["rows.csv"] = {'e', 'n',  't', 'r', 'y', ',', 'n', 'a', 'm',
                                  'e', '\n', '3', ',', 'N', 'e', 'w', '\n'};
  platform().folders = {"sub"};
  const Outcome outcome = convert({"import", "--backup", "rows.csv", "sub"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.out, "changed entry 3 in sub/TAMBRIX.DIR; as it was before: sub/TAMBRIX.DIR~\n");
  // This asks only that the bytes differ; the summary compared above says which entry it was. The
  // backup must then equal the image from before the change.
  EXPECT_NE(platform().files["sub/TAMBRIX.DIR"], sample_directory_image());
  EXPECT_EQ(platform().files["sub/TAMBRIX.DIR~"], sample_directory_image());
  EXPECT_EQ(platform().files["tambrix.dir"], sample_directory_image());

  // The summary names the file with the control bytes of
  // its folder's name escaped.
  test::reset_platform();
  // In the literal, the hex escape ends at '[' because that is no hex digit, so the name holds the
  // single byte 0x1B followed by "[2J". The summary must show that byte as the four characters
  // \x1B, with the hex digits in upper case.
  platform().files["a\x1b[2J/tambrix.dir"] = sample_directory_image();
  platform().folders = {"a\x1b[2J"};
  const Outcome escaped = convert({"import", "-", "a\x1b[2J"}, "entry,name\n3,New\n");
  EXPECT_EQ(escaped.out, "changed entry 3 in a\\x1B[2J/tambrix.dir\n");
}

TEST(ConverterTest, EachFailureOfTheSystemIsToldInItsOwnWords) {
  // One run with at most one failure set up. In output_error and fail_read_call, 0 stands for no
  // failure; otherwise the first is the errno that writing to standard output gives, and the
  // second picks the read that fails.
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int output_error;
    int fail_read_call;
    int status;
    std::string err;
  };
  // The same output failure is judged by its errno: ENOSPC gives status 1 and a message, while
  // EPIPE, a reader that has gone, is silent and gives 0, for export and for import alike. With
  // fail_read_call at 1 the message names rows.csv, so the CSV is what the first read is for.
  const Case cases[] = {
      {"a full disk",
       {"export"},
       ENOSPC,
       0,
       1,
       "tambrix-dir-csv: standard output: write error: No space left on device\n"},
      {"a reader gone", {"export"}, EPIPE, 0, 0, ""},
      {"a reader gone after the change", {"import", "-"}, EPIPE, 0, 0, ""},
      {"a CSV file that cannot be read",
       {"import", "rows.csv"},
       0,
       1,
       1,
       "tambrix-dir-csv: rows.csv: cannot be read: Input/output error\n"},
      {"a CSV file missing", {"import", "none.csv"}, 0, 0, 1, "tambrix-dir-csv: none.csv: not found\n"},
      {"a CSV file that cannot be opened",
       {"import", "shut.csv"},
       0,
       0,
       1,
       "tambrix-dir-csv: shut.csv: cannot be opened: Permission denied\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::reset_platform();
    // The same files are set up for each case, so "none.csv" is missing simply because no line
    // here adds it.
    platform().files["tambrix.dir"] = sample_directory_image();
    platform().files["rows.csv"] = {'e', 'n', 't', 'r', 'y', '\n', '3', '\n'};
    // The file has to exist as well as be unopenable, since a missing one is reported as "not
    // found" and not as "Permission denied".
    platform().files["shut.csv"] = {};
    platform().unopenable = {"shut.csv"};
    platform().output_error = c.output_error;
    platform().fail_read_call = c.fail_read_call;
    // The input matters only to the case that names "-"; the others take a CSV file or export.
    const Outcome outcome = convert(c.args, "entry,name\n3,New\n");
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.err, c.err);
  }
}

// Every word of the help: a user reads nothing else before the first import.
// It is the same alone and after either command.
TEST(ConverterTest, HelpIsEveryWordOfIt) {
  // The text is written out here and not taken from the program, so a change to the help has to be
  // made in both places, down to the blanks and line ends.
  const std::string help =
      "Usage: tambrix-dir-csv export [--separator SEP] [--raw] [DIRECTORY]\n"
      "       tambrix-dir-csv import [--dry-run] [--accept-rewrites] [--quiet]\n"
      "                              [--backup[=CONTROL]] [--suffix=SUFFIX]\n"
      "                              CSVFILE [DIRECTORY]\n"
      "       tambrix-dir-csv edit [--dry-run] [--yes] [--backup[=CONTROL]]\n"
      "                            [--suffix=SUFFIX] [DIRECTORY]\n"
      "Writes the 56 entries of a directory file as CSV to standard output, or\n"
      "changes the entries that the rows of CSVFILE name ('-' reads standard input),\n"
      "or has them changed in your own text editor.\n"
      "DIRECTORY is used exactly as given; a folder means the directory file in it,\n"
      "found as tambrix-dir finds it. By default: tambrix.dir in the current folder.\n"
      "Import reads and checks the whole CSV before it opens and locks DIRECTORY.\n"
      "\n"
      "  --separator SEP     export with SEP between the fields: comma (the default),\n"
      "                      semicolon or tab in any letter case, or , ; \\t or a TAB\n"
      "                      itself; import reads the separator from the header line\n"
      "                      (Gnumeric splits a semicolon file at commas: use comma)\n"
      "  --raw               export each text as it is, without the ' before one that\n"
      "                      begins with =, +, - or @: never for a spreadsheet\n"
      "  --dry-run           print each change import or edit would make, and write\n"
      "                      nothing\n"
      "  --accept-rewrites   store cells that look like a spreadsheet's rewrite of the\n"
      "                      exported text (a number, date or formula result) as well\n"
      "  --quiet             do not print which entries import changed\n"
      "  --backup[=CONTROL]  before import or edit changes DIRECTORY, copy it as it is\n"
      "                      beside it, named by CONTROL: none or off, no copy; simple\n"
      "                      or never, the name with ~ added (an older copy there is\n"
      "                      replaced); numbered or t, with .~1~, .~2~...; existing\n"
      "                      or nil (the default, or $VERSION_CONTROL), numbered if\n"
      "                      a numbered copy exists already, else simple\n"
      "  --suffix=SUFFIX     add SUFFIX for a simple copy, not ~ (or\n"
      "                      $SIMPLE_BACKUP_SUFFIX); a copy is made as by --backup\n"
      "  --yes               edit: store the changes without asking, as is needed when\n"
      "                      standard input is no terminal\n"
      "  --help              show this help and exit\n"
      "  --version           show the version and exit\n"
      "  --                  end the options: an argument after it is an operand\n"
      "\n"
      "Open the CSV in a spreadsheet with every column as text, and keep the record\n"
      "column: with it, import refuses cells that a spreadsheet rewrote (01234567\n"
      "saved as 1234567, 1/2 as a date, 1e3 as 1000) and rows may be moved and sorted.\n"
      "Export writes ' before a text that begins with =, +, - or @, so that no\n"
      "spreadsheet runs it as a formula; import takes it off again. A CSV saved by\n"
      "Gnumeric has lost it: export again before opening the CSV anew.\n"
      "Run import with --dry-run first.\n"
      "\n"
      "Edit writes the entries, without the record column, to a private file in\n"
      "$TMPDIR (or /tmp) and runs $VISUAL, $EDITOR, editor or vi on it. Once the\n"
      "editor has exited, the text is checked as import checks a CSV, the changes are\n"
      "listed, and you are asked whether to store them; problems may be fixed in\n"
      "the editor again. No lock is held meanwhile: if DIRECTORY changed, nothing is\n"
      "stored. Unless stored or thrown away (answer no), the edited copy is kept, and\n"
      "named.\n"
      "\n"
      "Exit status: 0 done; 1 a problem with the data or a file: nothing was written,\n"
      "except after a failed write, whose message names the entries that may not have\n"
      "reached the file, or when the line saying what changed could not be written,\n"
      "whose message names the entries that were changed; 2 a usage error.\n";
  // The first element names its type because the loop deduces the list's element type from it; the
  // bare braces after it could not supply one.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"export", "--help"}, {"import", "--help"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    test::reset_platform();
    const Outcome outcome = convert(args);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, help);
    EXPECT_EQ(outcome.err, "");
  }
}

// Each option of each command, and each command, is taken only when it is
// spelt out whole: one letter short is a usage error that changes nothing,
// and the whole word does what it says.
TEST(ConverterTest, CommandsAndOptionsAreTakenOnlyWhole) {
  // Entry 5's name begins with "-", which only --raw leaves unguarded.
  test::Bytes image = sample_directory_image();
  // Overwrites the first byte of the name in the raw image, so that the guarded and the raw export
  // of this image differ.
  image[test::field_offset(5, Field::name)] = '-';
  const csv::Entries entries = test::entries_of(image);
  csv::ExportOptions semicolon, raw;
  semicolon.separator = ';';
  raw.raw = true;
  // Guards the table below: if both exports were equal, the "--raw" case would pass even with the
  // option ignored.
  ASSERT_TRUE(csv::export_text(entries, raw) != csv::export_text(entries));
  const std::string changed = "changed entry 3 in tambrix.dir\n";
  // One command line and all it may affect. err holds just the reason; the loop puts the program's
  // name before it and the pointer to --help after it. An empty err means that nothing at all may
  // be printed there.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;  // the usage error's reason
    bool file_changed;
    bool backup;
  };
  // Whole spellings stand next to the same word cut by one letter. With "--separato=tab" the
  // message repeats the argument with its value. "--accept-rewrites" gives the same result as a
  // plain import, because "New" is no cell that looks rewritten, so that case shows only that the
  // option is accepted.
  const Case cases[] = {
      {{"export", "--separator", "semicolon"}, 0, csv::export_text(entries, semicolon), "", false, false},
      {{"export", "--separato", "semicolon"}, 2, "", "unknown option '--separato'", false, false},
      {{"export", "--separato=tab"}, 2, "", "unknown option '--separato=tab'", false, false},
      {{"export", "--raw"}, 0, csv::export_text(entries, raw), "", false, false},
      {{"export", "--ra"}, 2, "", "unknown option '--ra'", false, false},
      {{"expor"}, 2, "", "unknown command 'expor': export, import or edit", false, false},
      {{"import", "-"}, 0, changed, "", true, false},
      {{"impor", "-"}, 2, "", "unknown command 'impor': export, import or edit", false, false},
      {{"import", "--dry-run", "-"}, 0, "entry 3 name: \"Night Owl Terminal\" -> \"New\"\n", "", false, false},
      {{"import", "--dry-ru", "-"}, 2, "", "unknown option '--dry-ru'", false, false},
      {{"import", "--accept-rewrites", "-"}, 0, changed, "", true, false},
      {{"import", "--accept-rewrite", "-"}, 2, "", "unknown option '--accept-rewrite'", false, false},
      {{"import", "--quiet", "-"}, 0, "", "", true, false},
      {{"import", "--quie", "-"}, 2, "", "unknown option '--quie'", false, false},
      {{"import", "--backup", "-"},
       0,
       "changed entry 3 in tambrix.dir; as it was before: tambrix.dir~\n",
       "",
       true,
       true},
      {{"import", "--backu", "-"}, 2, "", "unknown option '--backu'", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    test::reset_platform();
    // The altered image goes in before convert runs, which then leaves out the unaltered sample.
    platform().files["tambrix.dir"] = image;
    const Outcome outcome = convert(c.args, "entry,name\n3,New\n");
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(
        outcome.err,
        c.err.empty() ? "" : "tambrix-dir-csv: " + c.err + "\nTry 'tambrix-dir-csv --help' for more information.\n");
    // Compares two truth values: a dry run, an export or a usage error must leave the bytes equal
    // to the image, and an import must not.
    EXPECT_EQ(platform().files["tambrix.dir"] != image, c.file_changed);
    // Counted and not looked up with [], which would add an empty file under that name and make
    // the backup seem to exist.
    EXPECT_EQ(platform().files.count("tambrix.dir~"), c.backup ? 1u : 0u);
    if (c.backup) {
      EXPECT_EQ(platform().files["tambrix.dir~"], image);
    }
  }
}

// Rows that give three entries the names of others, without the record
// column: one warning names each move, and import goes on.
TEST(ConverterTest, EveryNameTakenIsNamedInTheWarning) {
  test::reset_platform();
  const csv::Entries sample = test::entries_of(sample_directory_image());
  std::string rows = "entry,name\n";
  // Entries are numbered from 1 but sample is indexed from 0, so entry % 3 picks the next entry in
  // a ring: 1 reads sample[1], which is entry 2; 2 reads sample[2], entry 3; and 3 reads
  // sample[0], entry 1. The warning below lists the moves in this order.
  for (std::size_t entry = 1; entry <= 3; ++entry) {
    rows += test::quoted_row({std::to_string(entry), csv::field_text(sample[entry % 3], csv::Column::name)});
  }
  const Outcome outcome = convert({"import", "-"}, rows);
  // A warning alone does not fail the import: the status stays 0 and all three names are stored.
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err,
            "tambrix-dir-csv: -: warning: without the record column, entry 1 takes the name of entry 2, entry 2 "
            "that of entry 3 and entry 3 that of entry 1, but each keeps the rest of its own record; keep the "
            "record column when rows move\n");
  EXPECT_EQ(outcome.out, "changed entries 1, 2 and 3 in tambrix.dir\n");
}

// Every message names the directory file as the lookup found it, in its
// own letter case, whether it opened or not, and the summary as well.
TEST(ConverterTest, EveryMessageNamesTheFileAsFound) {
  // Here what is more than a label for the trace: the loop reads it to decide which failure to set
  // up and where the file lies. Rewording one can silently change what its case tests.
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string out, err;
  };
  // The tail shared by both cases of a locked file; only the path before it differs.
  const std::string in_use = ": in use by another program (the editor or another import); nothing was changed\n";
  const Case cases[] = {
      {"changed", {"import", "-"}, "changed entry 3 in TAMBRIX.DIR\n", ""},
      {"in use", {"import", "-"}, "", "tambrix-dir-csv: TAMBRIX.DIR" + in_use},
      {"in use, in a folder", {"import", "-", "sub"}, "", "tambrix-dir-csv: sub/TAMBRIX.DIR" + in_use},
      {"permission denied", {"import", "-"}, "", "tambrix-dir-csv: TAMBRIX.DIR: cannot be opened: Permission denied\n"},
      {"permission denied, export",
       {"export"},
       "",
       "tambrix-dir-csv: TAMBRIX.DIR: cannot be opened: Permission denied\n"},
      {"the backup cannot be written",
       {"import", "--backup", "-"},
       "",
       "tambrix-dir-csv: TAMBRIX.DIR~: the backup cannot be written: No space left on device; nothing was changed\n"},
      {"writing failed",
       {"import", "-"},
       "",
       "tambrix-dir-csv: TAMBRIX.DIR: writing failed: entry 3 may not have reached the file\n"},
      {"standard output",
       {"export"},
       "",
       "tambrix-dir-csv: TAMBRIX.DIR: is standard output too; nothing was written\n"},
      {"standard output, before the CSV is read",
       {"import", "-"},
       "",
       "tambrix-dir-csv: TAMBRIX.DIR: is standard output too; nothing was written\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::reset_platform();
    const std::string what = c.what;
    const bool in_folder = what.find("folder") != std::string::npos;
    const std::string name = in_folder ? "sub/TAMBRIX.DIR" : "TAMBRIX.DIR";
    // Only the upper-case name exists, while the default is tambrix.dir, so the lookup has to
    // ignore letter case to find it. Having a file here also stops convert from adding a
    // lower-case one that would match first.
    platform().files[name] = sample_directory_image();
    platform().folders = {"sub"};
    // rfind with position 0 can match only at the start, so this is a prefix test: it takes "in
    // use" as well as "in use, in a folder". The tests for "permission" and "standard output" work
    // the same way and cover two cases each.
    if (what.rfind("in use", 0) == 0) platform().locked = {name};
    if (what.rfind("permission", 0) == 0) platform().unopenable = {name};
    // Compared whole, as this failure and the next belong to one case each. The copy fails before
    // the directory file is touched, hence "nothing was changed", while a failed write can only
    // say that entry 3 may not have arrived.
    if (what == "the backup cannot be written") platform().copy_error = ENOSPC;
    if (what == "writing failed") platform().fail_write_call = 1;
    if (what.rfind("standard output", 0) == 0) platform().output_file = name;
    const Outcome outcome = convert(c.args, "entry,name\n3,New\n");
    // The status follows from the expected message: 0 without one, and 1 for each failure in the
    // table, none of which is a usage error.
    EXPECT_EQ(outcome.status, c.err.empty() ? 0 : 1);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, c.err);
  }
}

// A dry run that changes nothing names the file with its control bytes
// escaped, given as a path or found in a folder.
TEST(ConverterTest, ADryRunThatChangesNothingEscapesTheName) {
  for (const bool in_folder : {false, true}) {
    SCOPED_TRACE(in_folder);
    test::reset_platform();
    platform().files["a\x01.dir"] = sample_directory_image();
    platform().files["b\x1b[2J/tambrix.dir"] = sample_directory_image();
    platform().folders = {"b\x1b[2J"};
    // The CSV is a header without rows, which is valid and asks for no change. Both files are
    // present in each round, so the operand alone decides which one is named.
    const Outcome outcome = convert({"import", "--dry-run", "-", in_folder ? "b\x1b[2J" : "a\x01.dir"}, "entry,name\n");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out,
              in_folder ? "nothing would change in b\\x1B[2J/tambrix.dir\n" : "nothing would change in a\\x01.dir\n");
    EXPECT_EQ(platform().calls.writes_at, 0);
  }
}

// Three changes, the last two in one block: each of the two blocks is
// written once, whole, and the file is flushed once.
TEST(ConverterTest, ChangesInTwoBlocksWriteEachBlockOnce) {
  test::reset_platform();
  const Outcome outcome = convert({"import", "-"}, "entry,name\n1,A\n5,B\n6,C\n");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "changed entries 1, 5 and 6 in tambrix.dir\n");
  // The expected offsets are derived from the entry numbers with the layout functions, so no byte
  // positions are fixed here.
  const std::uint64_t first = block_of_record(record_of_entry(1)), second = block_of_record(record_of_entry(5));
  // These two assertions check the premise that entries 5 and 6 share a block and entry 1 lies in
  // another. If the layout changed, the test would stop here and not fail on the write counts.
  ASSERT_EQ(second, block_of_record(record_of_entry(6)));
  ASSERT_NE(first, second);
  // Two offsets for three changes, in rising order: entries 5 and 6 must be merged into one write.
  // Each offset is the block number times kBlockSize, so a write starts at its block and not at
  // the changed record.
  EXPECT_EQ(test::write_offsets(), (std::vector<std::uint64_t>{first * kBlockSize, second * kBlockSize}));
  for (const test::FileWrite& write : platform().file_writes) EXPECT_EQ(write.bytes.size(), kBlockSize);
  // One flush has to serve both blocks; one after each write would count 2.
  EXPECT_EQ(platform().calls.syncs, 1);
}

}  // namespace
}  // namespace tambrix
