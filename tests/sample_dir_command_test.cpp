// The built tambrix-sample-dir run as a user runs it, in a scratch folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "sample/sample_directory.h"
#include "support/end_to_end.h"

namespace tambrix {
namespace {

// Runs the generator in `folder` with `args`; `options`
// may send stdout elsewhere.
test::ChildResult run_sample(const test::ScratchFolder& folder, const std::vector<std::string>& args,
                             const test::ChildOptions& options = {}) {
  return test::run_program(TAMBRIX_SAMPLE_BINARY, args, folder, "", options);
}

TEST(SampleDirCommand, HelpAndVersionWriteNoFile) {
  const test::ScratchFolder folder;
  const test::ChildResult help = run_sample(folder, {"--help"});
  EXPECT_EQ(help.exit_status, 0);
  // Every word of it: a user reads nothing else before the first run.
  EXPECT_EQ(help.output,
            "Usage: tambrix-sample-dir [FILE] [--length BYTES]\n"
            "Writes a fictional sample directory file of 60 records to FILE (default\n"
            "tambrix.dir), for trying tambrix-dir and tambrix-dir-csv. An existing file is\n"
            "never overwritten, and nothing is written through a symbolic link.\n"
            "\n"
            "  --length BYTES  the length of the file, 0 to 8388608 (default 7680)\n"
            "  --help          show this help and exit\n"
            "  --version       show the version and exit\n"
            "  --              end the options, for a FILE whose name begins with -\n"
            "\n"
            "Exit status: 0 written, 1 the file exists or cannot be written, 2 a usage error.\n");
  EXPECT_EQ(help.errors, "");

  const test::ChildResult version = run_sample(folder, {"--version"});
  EXPECT_EQ(version.exit_status, 0);
  EXPECT_EQ(version.output, "tambrix-sample-dir " TAMBRIX_VERSION "\n");
  EXPECT_EQ(version.errors, "");
  EXPECT_TRUE(folder.names().empty());
}

TEST(SampleDirCommand, AWriteErrorOnStdoutIsAnError) {
  const test::ScratchFolder folder;
  test::ChildOptions to_full;
  to_full.output_file = "/dev/full";
  for (const char* option : {"--help", "--version"}) {
    const test::ChildResult outcome = run_sample(folder, {option}, to_full);
    EXPECT_EQ(outcome.exit_status, 1) << option;
    EXPECT_EQ(outcome.errors, "tambrix-sample-dir: standard output: write error: No space left on device\n") << option;
  }
}

// Every wrong argument is a usage error that says why and writes no file.
TEST(SampleDirCommand, WrongArgumentsAreUsageErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string reason;
  };
  const std::string not_a_length = "': not a number of bytes from 0 to 8388608";
  const Case wrong[] = {
      {{"x.dir", "--help"}, "--help stands alone"},
      {{"--help", "--version"}, "--help stands alone"},
      {{"--version", "x.dir"}, "--version stands alone"},
      {{"--help=1"}, "option '--help' takes no value"},
      {{"--length"}, "option '--length' needs a value"},
      {{"x.dir", "--length"}, "option '--length' needs a value"},
      {{"--length", ""}, "--length '" + not_a_length},
      {{"--length="}, "--length '" + not_a_length},
      {{"--length", "12k"}, "--length '12k" + not_a_length},
      {{"--length", "-1"}, "--length '-1" + not_a_length},
      {{"--length", "0x10"}, "--length '0x10" + not_a_length},
      // The characters on either side of the digits.
      {{"--length", "1:"}, "--length '1:" + not_a_length},
      {{"--length", "1/"}, "--length '1/" + not_a_length},
      {{"--length", ":"}, "--length ':" + not_a_length},
      {{"--length", "8388609"}, "--length '8388609" + not_a_length},
      // Past 64 bits too: never wrapped round to a small
      // length or an empty file.
      {{"--length", "18446744073709551616"}, "--length '18446744073709551616" + not_a_length},
      {{"--length", "99999999999999999999999"}, "--length '99999999999999999999999" + not_a_length},
      {{"--length", "1", "--length", "2"}, "--length given twice"},
      {{"a.dir", "b.dir"}, "takes one FILE at most"},
      {{"-x"}, "unknown option '-x'"},
      {{"--lengthy", "1"}, "unknown option '--lengthy'"},
      {{"-"}, "'-' is no FILE name here"},
      {{""}, "'' is no FILE name here"},
  };
  for (const Case& c : wrong) {
    std::string shown;
    for (const std::string& arg : c.args) shown += "'" + arg + "' ";
    SCOPED_TRACE(shown);
    const test::ScratchFolder folder;
    const test::ChildResult outcome = run_sample(folder, c.args);
    EXPECT_EQ(outcome.exit_status, 2);
    EXPECT_EQ(outcome.output, "");
    EXPECT_EQ(outcome.errors,
              "tambrix-sample-dir: " + c.reason + "\nTry 'tambrix-sample-dir --help' for more information.\n");
    EXPECT_TRUE(folder.names().empty());
  }
}

// The length in plain digits, at its bounds and with the
// file before or after it.
TEST(SampleDirCommand, TheLengthIsTakenAsGiven) {
  struct Case {
    std::vector<std::string> args;
    const char* file;
    std::size_t length;
  };
  for (const Case& c :
       {Case{{"--length", "0"}, "tambrix.dir", 0}, Case{{"--length", "0130"}, "tambrix.dir", 130},
        Case{{"--length", "19"}, "tambrix.dir", 19}, Case{{"--length", "8388608", "max.dir"}, "max.dir", 8388608},
        Case{{"--length=1000"}, "tambrix.dir", 1000}, Case{{"--", "-.dir"}, "-.dir", kSampleImageLength},
        Case{{"--length", "1", "--", "--help"}, "--help", 1}}) {
    SCOPED_TRACE(c.file);
    const test::ScratchFolder folder;
    const test::ChildResult outcome = run_sample(folder, c.args);
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(outcome.errors, "");
    EXPECT_EQ(folder.names(), std::vector<std::string>{c.file});
    EXPECT_EQ(folder.read(c.file), sample_directory_image(c.length));
  }
}

// A file that cannot be made or written in full is reported, and nothing
// incomplete is left to pass for a sample.
TEST(SampleDirCommand, AFileThatCannotBeWrittenIsReportedAndNotLeft) {
  const test::ScratchFolder folder;
  test::ChildResult outcome = run_sample(folder, {"no-such-folder/x.dir"});
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_EQ(outcome.errors, "tambrix-sample-dir: no-such-folder/x.dir: cannot be created: No such file or directory\n");

  // A name that ends in a slash is a folder's, whether it exists or not.
  outcome = run_sample(folder, {"nosuch/"});
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_EQ(outcome.errors, "tambrix-sample-dir: nosuch/: cannot be created: Is a directory\n");
  EXPECT_TRUE(folder.names().empty());

  test::ChildOptions limited;
  limited.file_size_limit = 4096;
  outcome = run_sample(folder, {}, limited);
  EXPECT_EQ(outcome.signal, 0);
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_EQ(outcome.errors, "tambrix-sample-dir: tambrix.dir: cannot be written: File too large\n");
  EXPECT_TRUE(folder.names().empty());
}

// A signal that stops the run in its first write of the file leaves
// nothing: the next run writes the sample.
TEST(SampleDirCommand, ARunStoppedBySignalLeavesNothing) {
  SKIP_OR_FAIL_UNLESS(test::tool_on_path("strace"), "strace is not installed");
  for (const char* signal_name : {"SIGINT", "SIGTERM", "SIGHUP"}) {
    SCOPED_TRACE(signal_name);
    const test::ScratchFolder folder;
    test::ChildOptions stopped;
    // The write is held back and the signal sent as it returns, as one
    // that arrives while the write waits for the disk.
    stopped.wrapper = {"env",    "ASAN_OPTIONS=detect_leaks=0",
                       "strace", "-qq",
                       "-o",     "/dev/null",
                       "-e",     "trace=write",
                       "-e",     std::string("inject=write:error=EINTR:signal=") + signal_name + ":when=1"};
    const test::ChildResult outcome = run_sample(folder, {}, stopped);
    EXPECT_NE(outcome.signal, 0);
    EXPECT_TRUE(folder.names().empty());
    const test::ChildResult next = run_sample(folder, {});
    EXPECT_EQ(next.exit_status, 0) << next.errors;
    EXPECT_EQ(folder.read("tambrix.dir"), sample_directory_image());
    EXPECT_EQ(folder.names(), std::vector<std::string>{"tambrix.dir"});
  }
}

// Where the file system cannot rename without replacing, the sample is put
// in place through a link, and where it has no links either (FAT), by a
// rename: the sample is written all the same, and nothing else is left.
TEST(SampleDirCommand, AFileSystemWithoutTheSafeRenameGetsTheSample) {
  SKIP_OR_FAIL_UNLESS(test::tool_on_path("strace"), "strace is not installed");
  for (const std::vector<std::string>& faults :
       {std::vector<std::string>{"-e", "inject=renameat2:error=EINVAL"},
        std::vector<std::string>{"-e", "inject=renameat2:error=EINVAL", "-e", "inject=link,linkat:error=EPERM"}}) {
    SCOPED_TRACE(faults.size());
    const test::ScratchFolder folder;
    test::ChildOptions traced;
    traced.wrapper = {"env", "ASAN_OPTIONS=detect_leaks=0", "strace", "-qq", "-o", "/dev/null"};
    traced.wrapper.insert(traced.wrapper.end(), faults.begin(), faults.end());
    const test::ChildResult outcome = run_sample(folder, {}, traced);
    EXPECT_EQ(outcome.exit_status, 0) << outcome.errors;
    EXPECT_EQ(folder.names(), std::vector<std::string>{"tambrix.dir"});
    EXPECT_EQ(folder.read("tambrix.dir"), sample_directory_image());
    // An existing file is still refused.
    const test::ChildResult again = run_sample(folder, {"--length", "10"}, traced);
    EXPECT_EQ(again.exit_status, 1);
    EXPECT_EQ(again.errors, "tambrix-sample-dir: tambrix.dir: exists; not overwritten\n");
    EXPECT_EQ(folder.read("tambrix.dir"), sample_directory_image());
  }
}

// Run with standard input closed, the file may get descriptor 0.
TEST(SampleDirCommand, WritesTheSampleWithTheStandardDescriptorsClosed) {
  const test::ScratchFolder folder;
  test::ChildOptions closed;
  closed.closed_descriptors = {0};
  const test::ChildResult outcome = run_sample(folder, {}, closed);
  EXPECT_EQ(outcome.exit_status, 0);
  EXPECT_EQ(outcome.errors, "");
  EXPECT_EQ(folder.read("tambrix.dir"), sample_directory_image());
}

TEST(SampleDirCommand, WritesTheSampleAndNeverOverwrites) {
  const test::ScratchFolder folder;
  test::ChildResult outcome = run_sample(folder, {});
  EXPECT_EQ(outcome.exit_status, 0);
  EXPECT_EQ(folder.read("tambrix.dir"), sample_directory_image());
  // Readable and writable as any new file, as far as the umask
  // the run inherits allows.
  const mode_t mask = umask(0);
  umask(mask);
  struct stat status {};
  ASSERT_EQ(stat(folder.file("tambrix.dir").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0666 & ~mask);

  outcome = run_sample(folder, {"--length", "1000"});
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_EQ(outcome.errors, "tambrix-sample-dir: tambrix.dir: exists; not overwritten\n");
  EXPECT_EQ(folder.read("tambrix.dir"), sample_directory_image());

  outcome = run_sample(folder, {"short.dir", "--length", "1000"});
  EXPECT_EQ(outcome.exit_status, 0);
  EXPECT_EQ(folder.read("short.dir"), sample_directory_image(1000));
}

}  // namespace
}  // namespace tambrix
