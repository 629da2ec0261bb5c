// The editor's command line on the in-memory platform: what each argument
// prints, its exit status, and that nothing else is touched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "dialogue/dialogue.h"
#include "sample/sample_directory.h"
#include "support/test_platform.h"
#include "support/testing.h"

namespace tambrix {
namespace {

using test::platform;

// Runs the editor's argument handling against the in-memory platform and compares its exit status
// and two output streams with the expected text. A test passes its arguments to take(), which sets
// up a new platform, calls take_arguments and turns a thrown ProcessExit into a status. A status
// of -1 means that the call returned, so the editor would go on to its screens. In both cases
// take() also checks that no file was opened and no input read, so the tests themselves compare
// only the Outcome.
struct Outcome {
  int status = -1;  // -1: take_arguments returned
  std::string out, err;
};

Outcome take(const std::vector<const char*>& arguments, int output_error = 0) {
  // Output and call counts live in the shared platform, and some tests call take() more than once,
  // so a call must not start with what the last one left.
  test::reset_platform();
  // The file and the input line give a run started by mistake something to open and read, which
  // the counters below would show.
  platform().files["tambrix.dir"] = test::Bytes(kSampleImageLength, 0x20);
  platform().input = "e\n";
  // An errno value for writes to standard output to fail with; 0 lets them succeed.
  platform().output_error = output_error;
  // argv[0] is the program's name, as in a real start. No null pointer closes the array, so argc
  // alone marks its end.
  std::vector<const char*> argv = {"tambrix-dir"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  Outcome outcome;
  // On this platform a process exit arrives as an exception. Without one the catch is skipped and
  // the status stays -1.
  try {
    take_arguments(static_cast<int>(argv.size()), argv.data());
  } catch (const test::ProcessExit& exit) {
    outcome.status = exit.status;
  }
  outcome.out = platform().output;
  outcome.err = platform().error_output;
  // No run: the file and the input are never asked for.
  EXPECT_EQ(platform().calls.opens, 0);
  EXPECT_EQ(platform().calls.input_reads, 0);
  // One check covers both counters: their sum is 0 only when neither call was made.
  EXPECT_EQ(platform().calls.reads_at + platform().calls.writes_at, 0);
  return outcome;
}

TEST(ArgumentsTest, NoneLetsTheRunGoOnUntouched) {
  const Outcome outcome = take({});
  EXPECT_EQ(outcome.status, -1);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "");
}

TEST(ArgumentsTest, HelpAndVersionAloneAnswerOnStandardOutput) {
  const Outcome help = take({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  // rfind with position 0 can match only at the very start, so this asks whether the help begins
  // with the usage line.
  EXPECT_EQ(help.out.rfind(test::kEditorUsage, 0), 0u) << help.out;
  // Its figures are the directory's and the listing's, wherever its lines wrap.
  std::string flowing = help.out;
  // Lets a phrase be found across a line break: "22 to a" ends one line of the help and "screen"
  // begins the next.
  std::replace(flowing.begin(), flowing.end(), '\n', ' ');
  for (const std::string& told : {std::string("tambrix.dir"), std::string("current directory"), std::string("E leaves"),
                                  std::string("tambrix-dir(1)"), "the " + std::to_string(kEntryCount) + " entries",
                                  std::string(" 22 to a screen"), std::string("its sixth field")}) {
    EXPECT_NE(flowing.find(told), std::string::npos) << told;
  }
  // Every line fits a terminal of 80 columns, and the options'
  // texts start in one column.
  std::size_t option_text_column = 0;
  // `end` is set by the condition before its first use. Only text closed by a line end is
  // measured.
  for (std::size_t at = 0, end; (end = help.out.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = help.out.substr(at, end - at);
    EXPECT_LE(line.size(), 80u) << line;
    if (line.rfind("  --", 0) != 0) continue;
    // Skips the option's name from index 2 to the blank after it, then the run of blanks. In "
    // --help      show" the blank is at 8 and the text at 14.
    const std::size_t column = line.find_first_not_of(' ', line.find(' ', 2));
    // 0 can stand for "not set yet", because these lines begin with two blanks.
    if (option_text_column == 0) option_text_column = column;
    EXPECT_EQ(column, option_text_column) << line;
  }
  // Without one option line the comparison above would not have run at all.
  EXPECT_NE(option_text_column, 0u);
  const Outcome version = take({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("tambrix-dir ") + TAMBRIX_VERSION + "\n");
  EXPECT_EQ(version.err, "");
}

TEST(ArgumentsTest, OnlyTheEndOfTheOptionsLetsTheRunGoOn) {
  const Outcome outcome = take({"--"});
  EXPECT_EQ(outcome.status, -1);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "");
}

TEST(ArgumentsTest, AnyOtherArgumentIsAUsageErrorThatSaysWhy) {
  const std::string hint = "Try 'tambrix-dir --help' for more information.\n";
  struct Case {
    std::vector<const char*> arguments;
    std::string err;
  };
  // The first five are operands: an empty word, a lone "-", and "--help" once "--" has ended the
  // options. The others begin as options and get the hint line too. In the last one the ESC byte
  // must come out as the four characters \x1B.
  for (const Case& c : std::vector<Case>{
           {{"other/TAMBRIX.DIR"}, test::kNoArguments},
           {{"tambrix.dir"}, test::kNoArguments},
           {{""}, test::kNoArguments},
           {{"-"}, test::kNoArguments},
           {{"--", "--help"}, test::kNoArguments},
           {{"-h"}, "tambrix-dir: unknown option '-h'\n" + hint},
           {{"--HELP"}, "tambrix-dir: unknown option '--HELP'\n" + hint},
           {{"--help", "x"}, "tambrix-dir: --help stands alone\n" + hint},
           {{"--version", "--help"}, "tambrix-dir: --version stands alone\n" + hint},
           {{"--help="}, "tambrix-dir: option '--help' takes no value\n" + hint},
           {{"-\x1b[2J"}, "tambrix-dir: unknown option '-\\x1B[2J'\n" + hint},
       }) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const Outcome outcome = take(c.arguments);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, c.err);
  }
}

// Every word of it, as a user reads it before the first run.
TEST(ArgumentsTest, TheHelpIsWordForWordAsWritten) {
  // The figures 56 and 22 are spelled out here, so a change to the help or to those constants
  // needs a change to this text.
  EXPECT_EQ(take({"--help"}).out, test::kEditorUsage +
                                      "Lists and changes the 56 entries of the dialing directory tambrix.dir in the\n"
                                      "current directory (TAMBRIX.DIR or any other letter case will do), 22 to a\n"
                                      "screen. At each screen: N shows the next one, C changes an entry, E leaves;\n"
                                      "a change is written to the file as soon as its sixth field is answered.\n"
                                      "Takes no arguments; tambrix-dir-csv converts the directory to and from CSV.\n"
                                      "\n"
                                      "  --help      show this help and exit\n"
                                      "  --version   show the version and exit\n"
                                      "  --          end the options; nothing may follow it\n"
                                      "\n"
                                      "Exit status: 0 after every run whose screens were written (after E, the\n"
                                      "not-found or in-use line, or a failure report); 1 the screens, this help or\n"
                                      "the version could not be written, or standard output or standard error is\n"
                                      "the directory file itself; 2 a wrong argument. See the manual page\n"
                                      "tambrix-dir(1).\n");
}

TEST(ArgumentsTest, AnAnswerThatCannotBeWrittenIsAnError) {
  for (const char* option : {"--help", "--version"}) {
    SCOPED_TRACE(option);
    const Outcome outcome = take({option}, ENOSPC);  // as on /dev/full
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, test::kEditorDiskFull);
  }
}

// A reader that has gone (a pipe into head) is no error: the run ends quietly.
TEST(ArgumentsTest, AReaderThatHasGoneEndsTheAnswerQuietly) {
  for (const char* option : {"--help", "--version"}) {
    SCOPED_TRACE(option);
    // Only the errno differs from the test above: EPIPE gives status 0 and no message, where
    // ENOSPC gives 1 and a report.
    const Outcome outcome = take({option}, EPIPE);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
  }
}

}  // namespace
}  // namespace tambrix
