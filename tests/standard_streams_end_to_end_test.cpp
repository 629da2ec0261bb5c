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
