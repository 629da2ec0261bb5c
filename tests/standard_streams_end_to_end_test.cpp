// The standard streams around a run, for real, as a shell redirects them:
// none of them ever writes into the directory file, screens that could not
// be written are told, and what the editor read ahead goes back to the input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sample/sample_directory.h"
#include "support/end_to_end.h"
#include "support/testing.h"

namespace tambrix {
namespace {

using test::Bytes;
using test::ChildResult;
using test::ScratchFolder;

constexpr char kOneEdit[] = "c\n1\nFrom The Keys\n\n\n\n\n\ne\n";

// Runs `script` with sh in `folder`, "$0" the program; its input is `input`.
ChildResult run_shell(const ScratchFolder& folder, const std::string& program, const std::string& script,
                      const std::string& input) {
  return test::run_program("/bin/sh", {"-c", script, program}, folder, input);
}

Bytes with_first_name(Bytes image, const std::string& name) {
  const std::string stored = name + std::string(kNameWidth - name.size(), ' ');
  std::copy(stored.begin(), stored.end(), image.begin() + static_cast<long>(test::field_offset(1, Field::name)));
  return image;
}

// The editor on a directory file that is its standard output or error, by
// any name of it: refused before a byte is written, the file as it was, the
// message where the file is not. Another file there is fine.
TEST(StandardStreamsTest, TheEditorWritesNothingIntoItsOwnFile) {
  struct Case {
    const char* script;
    const char* file;  // the directory file's name
    int status;
    std::string output, errors;
    bool locked = false;  // another program holds the file's lock
  };
  const std::string on_output = "tambrix-dir: tambrix.dir: is standard output too; nothing was written\n";
  const std::string on_error = "tambrix-dir: tambrix.dir: is standard error too; nothing was written\n";
  const Case cases[] = {
      {"\"$0\" >> tambrix.dir", "tambrix.dir", 1, "", on_output},
      {"\"$0\" 2>> tambrix.dir", "tambrix.dir", 1, on_error, ""},
      {"\"$0\" >> tambrix.dir 2>&1", "tambrix.dir", 1, "", ""},
      {"\"$0\" >> other.dir", "tambrix.dir", 1, "", on_output},
      {"\"$0\" 2>> TAMBRIX.DIR", "TAMBRIX.DIR", 1,
       "tambrix-dir: TAMBRIX.DIR: is standard error too; nothing was written\n", ""},
      // Held by another program, it is not opened for the dialogue, but
      // the in-use line must not reach it either.
      {"\"$0\" >> tambrix.dir", "tambrix.dir", 1, "", on_output, true},
      {"\"$0\" 2>> tambrix.dir", "tambrix.dir", 1, on_error, "", true},
      {"\"$0\" >> copy.dir", "tambrix.dir", 0, "", ""},
      {"\"$0\" 2>> copy.dir", "tambrix.dir", 0, "", ""},
  };
  const Bytes sample = sample_directory_image();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    ScratchFolder folder;
    folder.write(c.file, sample);
    folder.write("copy.dir", sample);
    ASSERT_EQ(link(folder.file(c.file).c_str(), folder.file("other.dir").c_str()), 0);
    const int holder = ::open(folder.file(c.file).c_str(), O_RDONLY);
    ASSERT_GE(holder, 0);
    if (c.locked) {
      ASSERT_EQ(flock(holder, LOCK_EX), 0);
    }
    const ChildResult result = run_shell(folder, TAMBRIX_DIR_BINARY, c.script, kOneEdit);
    ::close(holder);
    EXPECT_EQ(result.exit_status, c.status);
    EXPECT_EQ(folder.read(c.file), c.status == 0 ? with_first_name(sample, "From The Keys") : sample);
    if (c.status == 0) continue;
    EXPECT_EQ(result.output, c.output);
    EXPECT_EQ(result.errors, c.errors);
    EXPECT_EQ(folder.read("copy.dir"), sample);
  }
}

#ifdef TAMBRIX_DIR_CSV_BINARY  // built with the converter
// The converter too, with its standard error on the directory file: refused
// before the CSV is even read, so that no message about it lands there.
TEST(StandardStreamsTest, TheConverterWritesNothingIntoItsOwnFileThroughStandardError) {
  struct Case {
    const char* script;
    int status;
    std::string output;
  };
  const std::string refused = "tambrix-dir-csv: tambrix.dir: is standard error too; nothing was written\n";
  const Case cases[] = {
      {"\"$0\" import bad.csv 2>> tambrix.dir", 1, refused},
      {"\"$0\" import nosuch.csv 2>> tambrix.dir", 1, refused},
      {"\"$0\" import good.csv 2>> tambrix.dir", 1, refused},
      {"\"$0\" import --dry-run - 2>> tambrix.dir", 1, refused},
      {"\"$0\" export 2>> tambrix.dir", 1, refused},
      {"\"$0\" import bad.csv sub 2>> sub/tambrix.dir", 1,
       "tambrix-dir-csv: sub/tambrix.dir: is standard error too; nothing was written\n"},
      {"\"$0\" export 2> tambrix.dir", 1,
       "tambrix-dir-csv: tambrix.dir: is standard error too, and empty: the shell emptied it when the command line "
       "redirected standard error into it; nothing was written, and only a backup of it can bring its entries "
       "back\n"},
      // Empty before 2>> opened it: not emptied by the shell.
      {": > tambrix.dir; \"$0\" export 2>> tambrix.dir", 1, refused},
      // Both streams on it: nothing can be said anywhere.
      {"\"$0\" export >> tambrix.dir 2>&1", 1, ""},
      {"\"$0\" import bad.csv 2>> log", 1, ""},
      {"\"$0\" import good.csv 2>> log", 0, "changed entry 1 in tambrix.dir\n"},
  };
  const Bytes sample = sample_directory_image();
  const std::string good = "entry,name\n1,From The CSV\n", bad = "entry,name\nx,y\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    ScratchFolder folder;
    folder.write("tambrix.dir", sample);
    ASSERT_EQ(mkdir(folder.file("sub").c_str(), 0755), 0);
    folder.write("sub/tambrix.dir", sample);
    folder.write("good.csv", Bytes(good.begin(), good.end()));
    folder.write("bad.csv", Bytes(bad.begin(), bad.end()));
    const ChildResult result = run_shell(folder, TAMBRIX_DIR_CSV_BINARY, c.script, good);
    EXPECT_EQ(result.exit_status, c.status);
    EXPECT_EQ(result.output, c.output);
    EXPECT_EQ(result.errors, "");
    const bool emptied = std::string(c.script).find("> tambrix.dir;") != std::string::npos ||
                         std::string(c.script).find("2> tambrix.dir") != std::string::npos;
    EXPECT_EQ(folder.read("tambrix.dir"), emptied         ? Bytes{}
                                          : c.status == 0 ? with_first_name(sample, "From The CSV")
                                                          : sample);
    EXPECT_EQ(folder.read("sub/tambrix.dir"), sample);
  }
}
#endif

// What each program says around its work (--help, --version, a usage error,
// said before the directory file is opened) never goes into the directory file
// it would work on either: not by the default name, found in any letter case
// or through another link, nor by the converter's DIRECTORY operand, a file or
// a folder. The message goes to the other stream, or nowhere; --help and
// --version into the file are refused. Any other file takes what is written.
TEST(StandardStreamsTest, NothingSaidBeforeTheRunGoesIntoTheDirectoryFile) {
  enum Stream { output = 1, error = 2, both = 3 };
  struct Case {
    const char* program;
    const char* arguments;
    Stream stream;  // on `file`; for both, standard error joins standard output there
    bool appends;   // ">>", else ">"
    const char* file;
    int status;
    std::string other;                      // what the other stream gets
    std::string written;                    // what `file` gets: "" for a directory file
    const char* directory = "tambrix.dir";  // the directory file's name in the folder
  };
  const std::string refused = "tambrix-dir: tambrix.dir: is standard output too; nothing was written\n";
  const std::string editor_usage =
      "tambrix-dir: takes no arguments: it edits tambrix.dir in the current directory (tambrix-dir-csv takes a "
      "file name)\nTry 'tambrix-dir --help' for more information.\n";
  const std::string emptied =
      "tambrix-dir: tambrix.dir: is standard output too, and empty: the shell emptied it when the command line "
      "redirected standard output into it; nothing was written, and only a backup of it can bring its entries "
      "back\n";
  const std::string help = test::run_program(TAMBRIX_DIR_BINARY, {"--help"}, ScratchFolder(), "").output;
  std::vector<Case> cases = {
      {TAMBRIX_DIR_BINARY, "--help", output, true, "tambrix.dir", 1, refused, ""},
      {TAMBRIX_DIR_BINARY, "--version", output, true, "tambrix.dir", 1, refused, ""},
      {TAMBRIX_DIR_BINARY, "--help", output, false, "tambrix.dir", 1, emptied, ""},
      {TAMBRIX_DIR_BINARY, "--help", output, true, "other.dir", 1, refused, ""},
      {TAMBRIX_DIR_BINARY, "--help", both, true, "tambrix.dir", 1, "", ""},
      {TAMBRIX_DIR_BINARY, "foo", error, true, "tambrix.dir", 2, editor_usage, ""},
      {TAMBRIX_DIR_BINARY, "--bogus", error, false, "tambrix.dir", 2,
       editor_usage.substr(0, 13) + "unknown option '--bogus'\nTry 'tambrix-dir --help' for more information.\n", ""},
      {TAMBRIX_DIR_BINARY, "foo", error, true, "TAMBRIX.DIR", 2, editor_usage, "", "TAMBRIX.DIR"},
      {TAMBRIX_DIR_BINARY, "foo", both, true, "tambrix.dir", 2, "", ""},
      // A usage error goes to standard error as ever, and says just that.
      {TAMBRIX_DIR_BINARY, "foo", output, true, "tambrix.dir", 2, editor_usage, ""},
      // The run itself says so too when the shell emptied the file.
      {TAMBRIX_DIR_BINARY, "", output, false, "tambrix.dir", 1, emptied, ""},
      {TAMBRIX_SAMPLE_BINARY, "--version", output, true, "tambrix.dir", 1,
       "tambrix-sample-dir: tambrix.dir: is standard output too; nothing was written\n", ""},
      {TAMBRIX_SAMPLE_BINARY, "--length x", error, true, "tambrix.dir", 2,
       "tambrix-sample-dir: --length 'x': not a number of bytes from 0 to 8388608\n"
       "Try 'tambrix-sample-dir --help' for more information.\n",
       ""},
      // Another file takes it: one of that name in another letter case
      // beside the directory file, or any other.
      {TAMBRIX_DIR_BINARY, "foo", error, true, "TAMBRIX.DIR", 2, "", editor_usage},
      {TAMBRIX_DIR_BINARY, "--help", output, false, "help.txt", 0, "", help},
      {TAMBRIX_DIR_BINARY, "foo", error, true, "help.txt", 2, "", editor_usage},
  };
#ifdef TAMBRIX_DIR_CSV_BINARY
  const std::string csv_refused = "tambrix-dir-csv: tambrix.dir: is standard output too; nothing was written\n";
  const auto csv_usage = [](const std::string& reason) {
    return "tambrix-dir-csv: " + reason + "\nTry 'tambrix-dir-csv --help' for more information.\n";
  };
  const Case csv_cases[] = {
      {TAMBRIX_DIR_CSV_BINARY, "--help", output, true, "tambrix.dir", 1, csv_refused, ""},
      {TAMBRIX_DIR_CSV_BINARY, "edit --version", output, true, "tambrix.dir", 1, csv_refused, ""},
      {TAMBRIX_DIR_CSV_BINARY, "export --help", output, true, "TAMBRIX.DIR", 1,
       "tambrix-dir-csv: TAMBRIX.DIR: is standard output too; nothing was written\n", "", "TAMBRIX.DIR"},
      {TAMBRIX_DIR_CSV_BINARY, "bogus", error, true, "tambrix.dir", 2,
       csv_usage("unknown command 'bogus': export, import or edit"), ""},
      {TAMBRIX_DIR_CSV_BINARY, "export --bogus b.dir", error, true, "b.dir", 2, csv_usage("unknown option '--bogus'"),
       ""},
      {TAMBRIX_DIR_CSV_BINARY, "export --bogus b.dir", error, true, "tambrix.dir", 2,
       csv_usage("unknown option '--bogus'"), ""},
      {TAMBRIX_DIR_CSV_BINARY, "import --suffix .old --bogus a.csv b.dir", error, false, "b.dir", 2,
       csv_usage("unknown option '--bogus'"), ""},
      {TAMBRIX_DIR_CSV_BINARY, "export --separator x sub", error, true, "sub/TAMBRIX.DIR", 2,
       csv_usage("--separator 'x': not comma, semicolon or tab"), ""},
      {TAMBRIX_DIR_CSV_BINARY, "edit -- b.dir --help", error, true, "b.dir", 2,
       csv_usage("edit takes at most one DIRECTORY"), ""},
      // Operands picked out as next_argument reads them: a short option is
      // none, a path is one, and after "--" every word is one.
      {TAMBRIX_DIR_CSV_BINARY, "export -q ./b.dir", error, true, "b.dir", 2, csv_usage("unknown option '-q'"), ""},
      {TAMBRIX_DIR_CSV_BINARY, "edit -- -- -x", error, true, "--", 2, csv_usage("edit takes at most one DIRECTORY"),
       ""},
      // Not the directory: the CSV, a value, a word after an unknown
      // command, a second DIRECTORY.
      {TAMBRIX_DIR_CSV_BINARY, "import --bogus a.csv b.dir", error, true, "a.csv", 2, "",
       csv_usage("unknown option '--bogus'")},
      {TAMBRIX_DIR_CSV_BINARY, "import --suffix b.dir --bogus a.csv", error, true, "b.dir", 2, "",
       csv_usage("unknown option '--bogus'")},
      {TAMBRIX_DIR_CSV_BINARY, "bogus b.dir", error, true, "b.dir", 2, "",
       csv_usage("unknown command 'bogus': export, import or edit")},
      {TAMBRIX_DIR_CSV_BINARY, "export sub b.dir", error, true, "b.dir", 2, "",
       csv_usage("export takes at most one DIRECTORY")},
  };
  cases.insert(cases.end(), std::begin(csv_cases), std::end(csv_cases));
#endif
  const Bytes sample = sample_directory_image();
  const std::string csv = "entry,name\n1,From The CSV\n";
  for (const Case& c : cases) {
    const std::string redirect = std::string(c.stream == error ? " 2>" : " >") + (c.appends ? ">" : "");
    const std::string script =
        std::string("\"$0\" ") + c.arguments + redirect + " " + c.file + (c.stream == both ? " 2>&1" : "");
    SCOPED_TRACE(std::string(c.program) + ": " + script);
    ScratchFolder folder;
    folder.write(c.directory, sample);
    ASSERT_EQ(link(folder.file(c.directory).c_str(), folder.file("other.dir").c_str()), 0);
    folder.write("b.dir", sample);
    ASSERT_EQ(mkdir(folder.file("sub").c_str(), 0755), 0);
    folder.write("sub/TAMBRIX.DIR", sample);
    folder.write("a.csv", Bytes(csv.begin(), csv.end()));
    const Bytes before = folder.exists(c.file) ? folder.read(c.file) : Bytes{};
    const ChildResult result = run_shell(folder, c.program, script, "e\n");
    EXPECT_EQ(result.exit_status, c.status);
    EXPECT_EQ(c.stream == error ? result.output : result.errors, c.other);
    EXPECT_EQ(c.stream == output ? result.output : result.errors, "");
    Bytes expected = c.appends ? before : Bytes{};
    expected.insert(expected.end(), c.written.begin(), c.written.end());
    EXPECT_EQ(folder.read(c.file), expected);
    EXPECT_EQ(folder.read("b.dir"), std::string(c.file) == "b.dir" ? expected : sample);
  }
}

// Screens that could not be written are a failure, told on standard error as
// the other programs tell it; the change typed in blind is kept all the same.
// A reader that has gone is no failure.
TEST(StandardStreamsTest, TheEditorTellsOfScreensThatCouldNotBeWritten) {
  struct Case {
    const char* script;
    const char* input;
    int status;
    std::string errors;
    bool edited;
  };
  const std::string closed = "tambrix-dir: standard output: write error: Bad file descriptor\n";
  const Case cases[] = {
      {"\"$0\" > /dev/full", kOneEdit, 1, test::kEditorDiskFull, true},
      {"\"$0\" >&-", kOneEdit, 1, closed, true},
      {"\"$0\" >&-", "e\n", 1, closed, false},
      // The failure report, and the not-found message, are screens too.
      {"\"$0\" > /dev/full", "c\nabc\n", 1, test::kEditorDiskFull, false},
      {"rm tambrix.dir; \"$0\" > /dev/full", "e\n", 1, test::kEditorDiskFull, false},
      {"\"$0\" | head -c 1 >/dev/null", kOneEdit, 0, "", true},
      {"\"$0\" >/dev/null", kOneEdit, 0, "", true},
  };
  const Bytes sample = sample_directory_image();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.script) + " on " + c.input);
    ScratchFolder folder;
    folder.write("tambrix.dir", sample);
    const ChildResult result = run_shell(folder, TAMBRIX_DIR_BINARY, c.script, c.input);
    EXPECT_EQ(result.exit_status, c.status);
    EXPECT_EQ(result.errors, c.errors);
    if (folder.exists("tambrix.dir")) {
      EXPECT_EQ(folder.read("tambrix.dir"), c.edited ? with_first_name(sample, "From The Keys") : sample);
    }
  }
}

// The editor reads its input ahead in chunks; from a file it gives back what
// it read beyond the line that ended the run, for the next reader.
TEST(StandardStreamsTest, TheEditorGivesBackWhatItReadAhead) {
  struct Case {
    std::string input;
    std::string rest;  // what cat gets after it
  };
  const Case cases[] = {
      {"E\nx", "x"},
      {"n\ne\nnext line\nlast\n", "next line\nlast\n"},
      {std::string(kOneEdit) + "more", "more"},
      {"E\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    ScratchFolder folder;
    folder.write("tambrix.dir", sample_directory_image());
    folder.write("in", Bytes(c.input.begin(), c.input.end()));
    const ChildResult result = run_shell(folder, TAMBRIX_DIR_BINARY, "{ \"$0\" >/dev/null; cat; } < in", "");
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.output, c.rest);
    EXPECT_EQ(result.errors, "");
  }
}

}  // namespace
}  // namespace tambrix
