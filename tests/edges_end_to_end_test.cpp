// Both programs at the edges of their environment, run for real: the
// editor's command line, standard descriptors left closed where no
// /dev/null can stand in for them, and a lease another process holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "sample/sample_directory.h"
#include "support/end_to_end.h"
#include "support/testing.h"

namespace tambrix {
namespace {

using test::Bytes;
using test::ChildOptions;
using test::ChildResult;
using test::ScratchFolder;

std::string name_stored(const std::string& name) { return name + std::string(kNameWidth - name.size(), ' '); }

Bytes with_name(Bytes image, unsigned entry, const std::string& name) {
  const std::string stored = name_stored(name);
  std::copy(stored.begin(), stored.end(), image.begin() + static_cast<long>(test::field_offset(entry, Field::name)));
  return image;
}

// Whether the same bytes, and if not where the first difference lies.
testing::AssertionResult same_bytes(const Bytes& actual, const Bytes& expected) {
  if (actual == expected) return testing::AssertionSuccess();
  std::size_t first = 0;
  while (first < actual.size() && first < expected.size() && actual[first] == expected[first]) ++first;
  return testing::AssertionFailure() << "the file is " << actual.size() << " bytes, expected " << expected.size()
                                     << "; the first difference at byte " << first;
}

// --- The editor's command line.

TEST(EditorArgumentsTest, HelpVersionAndAUsageErrorTouchNothing) {
  ScratchFolder folder;
  const Bytes sample = sample_directory_image();
  folder.write("tambrix.dir", sample);
  // Held locked meanwhile: a run that opened the file would say it is in use.
  int holder = ::open(folder.file("tambrix.dir").c_str(), O_RDONLY);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);

  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string out_start, err;
  };
  const std::string version = std::string("tambrix-dir ") + TAMBRIX_VERSION + "\n";
  for (const Case& c :
       {Case{{"--help"}, 0, test::kEditorUsage, ""}, Case{{"--version"}, 0, version, ""},
        Case{{"TAMBRIX.DIR"}, 2, "", test::kNoArguments}, Case{{"other/TAMBRIX.DIR"}, 2, "", test::kNoArguments},
        Case{{"--help", "tambrix.dir"},
             2,
             "",
             "tambrix-dir: --help stands alone\nTry 'tambrix-dir --help' for more information.\n"}}) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const ChildResult result =
        test::run_program(TAMBRIX_DIR_BINARY, c.arguments, folder, "c\n1\nNever Typed\n\n\n\n\n\ne\n");
    EXPECT_EQ(result.exit_status, c.status);
    EXPECT_EQ(result.output.rfind(c.out_start, 0), 0u) << result.output;
    if (c.status != 0) {
      EXPECT_EQ(result.output, "");
    }
    EXPECT_EQ(result.errors, c.err);
    EXPECT_TRUE(same_bytes(folder.read("tambrix.dir"), sample));
  }
  ::close(holder);

  // The help on a full disk is an error, as coreutils have it.
  ChildOptions full;
  full.output_file = "/dev/full";
  const ChildResult result = test::run_program(TAMBRIX_DIR_BINARY, {"--help"}, folder, "", full);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.errors, test::kEditorDiskFull);
}

// Nothing opened, nothing read: no look at the folder, no read of stdin.
TEST(EditorArgumentsTest, AUsageErrorAsksTheSystemForNoFileAndNoInput) {
  SKIP_OR_FAIL_UNLESS(test::tool_on_path("strace"), "strace is not installed");
  ScratchFolder folder, logs;
  folder.write("tambrix.dir", sample_directory_image());
  const std::string trace = logs.file("trace");
  ChildOptions under_strace;
  under_strace.wrapper = {"strace", "-o", trace, "-e", "trace=openat,open,read,getdents64,flock"};
  const ChildResult result = test::run_program(TAMBRIX_DIR_BINARY, {"tambrix.dir"}, folder, "e\n", under_strace);
  EXPECT_EQ(result.exit_status, 2);
  std::ifstream lines(trace);
  int traced = 0;
  for (std::string line; std::getline(lines, line);) {
    ++traced;
    // The dynamic loader (and a sanitizer's runtime) open files by absolute
    // paths; the program's own names are relative: the file, and "." to look
    // for it in other letter cases.
    const bool relative_open =
        (line.rfind("openat(AT_FDCWD, \"", 0) == 0 && line.rfind("openat(AT_FDCWD, \"/", 0) != 0) ||
        (line.rfind("open(\"", 0) == 0 && line.rfind("open(\"/", 0) != 0);
    EXPECT_FALSE(relative_open) << line;
    EXPECT_NE(line.rfind("read(0,", 0), 0u) << line;
    EXPECT_NE(line.rfind("getdents64(", 0), 0u) << line;
    EXPECT_NE(line.rfind("flock(", 0), 0u) << line;
  }
  SKIP_OR_FAIL_UNLESS(traced > 0, "strace traced nothing (is ptrace allowed here?)");
}

// --- No /dev/null: fds 0 to 2 left closed stay closed.

class WithoutDevNullTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_OR_FAIL_UNLESS(test::can_hide_dev(),
                        "cannot make a mount namespace with an "
                        "empty /dev (needs root and unshare)");
  }
};

TEST_F(WithoutDevNullTest, TheEditorNeverMistakesTheFileForTheConsole) {
  struct Case {
    const char* name;
    std::vector<int> closed;
    std::string input;
  };
  const Bytes sample = sample_directory_image();
  for (const Case& c :
       {Case{">&-", {1}, "n\ne\n"}, Case{"<&-", {0}, "n\ne\n"}, Case{"2>&-", {2}, "n\ne\n"},
        Case{"<&- >&- 2>&-", {0, 1, 2}, ""}, Case{">&- after an edit", {1}, "c\n1\nEdited Blind\n\n\n\n\n\ne\n"}}) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    folder.write("tambrix.dir", sample);
    ChildOptions options;
    options.closed_descriptors = c.closed;
    options.empty_dev = true;
    const ChildResult result = test::run_tambrix_dir(folder, c.input, options);
    ASSERT_NE(result.exit_status, test::kCannotHideDev) << "the child could not hide /dev";
    // Screens that could not be written are said to be lost, where standard
    // error is there to say it.
    const bool blind = std::find(c.closed.begin(), c.closed.end(), 1) != c.closed.end();
    const bool told = blind && std::find(c.closed.begin(), c.closed.end(), 2) == c.closed.end();
    EXPECT_EQ(result.exit_status, blind ? 1 : 0);
    EXPECT_EQ(result.errors, told ? "tambrix-dir: standard output: write error: Bad file descriptor\n" : "");
    const bool edited = c.input.find("Edited Blind") != std::string::npos;
    EXPECT_TRUE(same_bytes(folder.read("tambrix.dir"), edited ? with_name(sample, 1, "Edited Blind") : sample));
    if (c.closed == std::vector<int>{0}) {
      // The input has ended at once: the first screen, one prompt, the report.
      EXPECT_EQ(result.output.rfind(test::kClearHome + test::kHeadings, 0), 0u);
      const std::string end = test::kCommandPrompt + "\n" + test::report(test::kOperation, "1103");
      EXPECT_EQ(result.output.find(test::kCommandPrompt), result.output.size() - end.size()) << result.output;
    }
  }
}

#ifdef TAMBRIX_DIR_CSV_BINARY  // built with the converter
TEST_F(WithoutDevNullTest, TheConverterNeverMistakesTheFileForItsStreams) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<int> closed;
    int status;
    bool edits;  // entry 1 renamed "From The CSV"
  };
  const Bytes sample = sample_directory_image();
  for (const Case& c : {Case{"export >&-", {"export"}, {1}, 1, false},
                        // Its messages would be written over the first records.
                        Case{"import - of a bad row 2>&-", {"import", "-"}, {2}, 1, false},
                        Case{"import - <&-", {"import", "-"}, {0}, 1, false},
                        Case{"import --dry-run >&-", {"import", "--dry-run", "good.csv"}, {1}, 1, false},
                        Case{"import --quiet <&- >&- 2>&-", {"import", "--quiet", "good.csv"}, {0, 1, 2}, 0, true}}) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    folder.write("tambrix.dir", sample);
    const std::string good = "entry,name\n1,From The CSV\n";
    const std::string bad = good + "x,y\n";  // on standard input
    folder.write("good.csv", Bytes(good.begin(), good.end()));
    ChildOptions options;
    options.closed_descriptors = c.closed;
    options.empty_dev = true;
    const ChildResult result = test::run_program(TAMBRIX_DIR_CSV_BINARY, c.arguments, folder, bad, options);
    ASSERT_NE(result.exit_status, test::kCannotHideDev) << "the child could not hide /dev";
    EXPECT_EQ(result.exit_status, c.status) << result.errors;
    EXPECT_TRUE(same_bytes(folder.read("tambrix.dir"), c.edits ? with_name(sample, 1, "From The CSV") : sample));
    // Standard input closed: no line of the directory file is read as CSV.
    if (c.closed == std::vector<int>{0}) {
      const std::size_t at = result.errors.find(" -:");
      EXPECT_FALSE(at != std::string::npos && std::isdigit(static_cast<unsigned char>(result.errors[at + 3])))
          << result.errors;
    }
  }
}
#endif

// --- A lease: the open waits until the holder, told of the break, gives it up.

TEST(LeaseTest, TheEditorWaitsForALeaseAndThenEditsAsUsual) {
  ScratchFolder folder;
  const Bytes sample = sample_directory_image();
  folder.write("tambrix.dir", sample);
  const test::LeaseHolder holder = test::start_lease_holder(folder.file("tambrix.dir"));
  SKIP_OR_FAIL_UNLESS(holder.holds, "this file system or this system refuses read leases");

  const test::ChildResult result = test::run_tambrix_dir(folder, "c\n1\nAfter The Lease\n\n\n\n\n\ne\n");
  const int status = test::wait_for_lease_holder(holder);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the holder was not told: " << status;
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.output.rfind(test::kClearHome + test::kHeadings, 0), 0u) << result.output.substr(0, 200);
  EXPECT_NE(result.output.find("  1After The Lease"), std::string::npos);
  EXPECT_TRUE(same_bytes(folder.read("tambrix.dir"), with_name(sample, 1, "After The Lease")));
}

// --- What the editor asks of the system when a call fails, seen and made to
// fail by strace (its -e inject): the real calls, not a stand-in.

struct Traced {
  ChildResult outcome;
  std::vector<std::string> lines;  // the trace, one call a line
  Bytes file;                      // tambrix.dir afterwards
};

// Runs the editor on `keys` under strace with `options`, in a folder that
// `prepare` fills (by default with the sample).
Traced traced_run(const std::string& keys, const std::vector<std::string>& options,
                  const std::function<void(const ScratchFolder&)>& prepare = nullptr) {
  ScratchFolder folder, logs;
  if (prepare) {
    prepare(folder);
  } else {
    folder.write("tambrix.dir", sample_directory_image());
  }
  ChildOptions traced_options;
  traced_options.wrapper = {"strace", "-o", logs.file("trace")};
  traced_options.wrapper.insert(traced_options.wrapper.end(), options.begin(), options.end());
  Traced traced;
  traced.outcome = test::run_tambrix_dir(folder, keys, traced_options);
  std::ifstream trace(logs.file("trace"));
  for (std::string line; std::getline(trace, line);) traced.lines.push_back(line);
  struct stat info;
  if (lstat(folder.file("tambrix.dir").c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
    traced.file = folder.read("tambrix.dir");  // never a FIFO: that read would wait for a writer
  }
  return traced;
}

bool starts(const std::string& line, const std::string& call) { return line.rfind(call + "(", 0) == 0; }
bool injected(const std::string& line) { return line.find("(INJECTED)") != std::string::npos; }

class TracedEditorTest : public ::testing::Test {
 protected:
  void SetUp() override { SKIP_OR_FAIL_UNLESS(test::tool_on_path("strace"), "strace is not installed"); }
  // A trace of nothing: a system that forbids tracing.
  void expect_traced(const Traced& traced) {
    ASSERT_FALSE(traced.lines.empty()) << "strace traced nothing (is ptrace allowed here?)";
  }
};

TEST_F(TracedEditorTest, AFifoWithoutAWriterIsNeverOpenedForReadingAndWriting) {
  const Traced traced = traced_run("e\n", {"-e", "trace=open,openat"}, [](const ScratchFolder& folder) {
    ASSERT_EQ(mkfifo(folder.file("tambrix.dir").c_str(), 0644), 0);
  });
  expect_traced(traced);
  EXPECT_EQ(traced.outcome.exit_status, 0) << "-1: it did not end";
  EXPECT_EQ(traced.outcome.output, test::kNotFoundScreen);
  for (const std::string& line : traced.lines) {
    EXPECT_FALSE(line.find("\"tambrix.dir\"") != std::string::npos && line.find("O_RDWR") != std::string::npos) << line;
  }
}

TEST_F(TracedEditorTest, AFileSystemThatCannotLockStillEditsAndAHeldLockIsInUse) {
  const std::string keys = "c\n1\nNo Lock Here\n\n\n\n\n\ne\n";
  const Bytes edited = with_name(sample_directory_image(), 1, "No Lock Here");
  struct Case {
    const char* inject;
    bool edits;   // else: the in-use line, and the file as it was
    long flocks;  // calls of flock
  };
  for (Case c : {Case{"flock:error=ENOLCK", true, 1}, Case{"flock:error=EOPNOTSUPP", true, 1},
                 Case{"flock:error=EINTR:when=1", true, 2},  // tried again
                 Case{"flock:error=EAGAIN", false, 1}}) {    // EAGAIN is EWOULDBLOCK
    SCOPED_TRACE(c.inject);
    const Traced traced = traced_run(keys, {"-e", "trace=flock", "-e", std::string("inject=") + c.inject});
    expect_traced(traced);
    EXPECT_TRUE(std::any_of(traced.lines.begin(), traced.lines.end(), injected)) << "nothing was injected";
    EXPECT_EQ(std::count_if(traced.lines.begin(), traced.lines.end(),
                            [](const std::string& line) { return starts(line, "flock"); }),
              c.flocks);
    EXPECT_EQ(traced.outcome.exit_status, 0);
    if (c.edits) {
      EXPECT_EQ(traced.outcome.output.rfind(test::kClearHome + test::kHeadings, 0), 0u);
      EXPECT_NE(traced.outcome.output.find("  1No Lock Here"), std::string::npos);
      EXPECT_TRUE(same_bytes(traced.file, edited));
    } else {
      EXPECT_EQ(traced.outcome.output, test::kInUseScreen);
      EXPECT_TRUE(same_bytes(traced.file, sample_directory_image()));
    }
  }
}

// Every other read of the file fails with EINTR, as when a signal handler
// without SA_RESTART interrupts it: the run is the run without.
TEST_F(TracedEditorTest, InterruptedReadsOfTheFileAreTriedAgain) {
  const std::string keys = "n\nc\n30\nRead Twice\n\n\n\n\n\nn\ne\n";
  const Traced plain = traced_run(keys, {"-e", "trace=pread64,openat"});
  expect_traced(plain);
  // The dynamic loader reads with pread64 too, before the file is opened.
  std::size_t before = 0;
  for (const std::string& line : plain.lines) {
    if (line.find("\"tambrix.dir\"") != std::string::npos) break;
    before += starts(line, "pread64");
  }
  const std::string every_other = "inject=pread64:error=EINTR:when=" + std::to_string(before + 1) + "+2";
  const Traced interrupted = traced_run(keys, {"-e", "trace=pread64", "-e", every_other});
  const auto count = [](const Traced& traced, bool failed) {
    return std::count_if(traced.lines.begin(), traced.lines.end(), [failed](const std::string& line) {
      return starts(line, "pread64") && injected(line) == failed;
    });
  };
  EXPECT_GT(count(interrupted, true), 3);
  EXPECT_EQ(count(interrupted, false), count(plain, false));  // each read done once, after its interruption
  EXPECT_EQ(interrupted.outcome.exit_status, 0);
  EXPECT_EQ(interrupted.outcome.output, plain.outcome.output);
  EXPECT_TRUE(same_bytes(interrupted.file, with_name(sample_directory_image(), 30, "Read Twice")));
  EXPECT_TRUE(same_bytes(interrupted.file, plain.file));
}

// Entry 30 (block 9) is written back when the redrawn screen leaves its
// block; that fails, and the run ends with the report, asking for no read.
TEST_F(TracedEditorTest, NoReadIsAskedForAfterAFailedWriteBack) {
  const Traced traced = traced_run("n\nc\n30\nNever Landed\n\n\n\n\n\nn\ne\n",
                                   {"-e", "trace=pread64,pwrite64,fdatasync", "-e", "inject=pwrite64:error=EIO"});
  expect_traced(traced);
  EXPECT_EQ(traced.outcome.exit_status, 0);
  EXPECT_NE(traced.outcome.output.find(test::report(test::kDeviceFull, "1108")), std::string::npos);
  auto failed = std::find_if(traced.lines.begin(), traced.lines.end(),
                             [](const std::string& line) { return starts(line, "pwrite64") && injected(line); });
  ASSERT_NE(failed, traced.lines.end());
  for (auto line = failed + 1; line != traced.lines.end(); ++line) {
    EXPECT_FALSE(starts(*line, "pread64") || starts(*line, "fdatasync")) << *line;
  }
  EXPECT_TRUE(same_bytes(traced.file, sample_directory_image()));
}

}  // namespace
}  // namespace tambrix
