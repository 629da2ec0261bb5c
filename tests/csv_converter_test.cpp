// The converter's command layer on the in-memory platform: what it asks the
// system for and what it makes of the answers, without a process of its own.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "converter/converter.h"
#include "sample/sample_directory.h"
#include "support/csv_testing.h"
#include "support/test_platform.h"

namespace tambrix {
namespace {

using test::platform;

struct Outcome {
  int status = -1;
  std::string out, err;
};

// Runs the converter on `args` with the sample as tambrix.dir (unless the
// test set up files already).
Outcome convert(std::vector<std::string> args, const std::string& input = "") {
  if (platform().files.empty()) platform().files["tambrix.dir"] = sample_directory_image();
  platform().input = input;
  args.insert(args.begin(), "tambrix-dir-csv");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  Outcome outcome;
  try {
    outcome.status = run_converter(static_cast<int>(argv.size()), argv.data());
  } catch (const test::ProcessExit& exit) {
    outcome.status = exit.status;
  }
  outcome.out = platform().output;
  outcome.err = platform().error_output;
  // Every file it opened it closed again.
  EXPECT_EQ(platform().open_handles, 0);
  return outcome;
}

TEST(ConverterTest, ExportReadsTheFileOnlyAndWritesTheCsvOnce) {
  test::reset_platform();
  const Outcome outcome = convert({"export"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.out, csv::export_text(test::entries_of(sample_directory_image())));
  EXPECT_EQ(platform().calls.output_writes, 1);
  EXPECT_EQ(platform().calls.writes_at, 0);
  EXPECT_EQ(platform().handle_read_only, std::vector<bool>{true});
}

// A CSV file is read through the platform in sequence; a folder as DIRECTORY
// is entered and its file named in the summary.
TEST(ConverterTest, ImportReadsTheCsvFileAndEntersTheFolderNamed) {
  test::reset_platform();
  platform().files["tambrix.dir"] = sample_directory_image();
  platform().files["rows.csv"] = {'e', 'n',  't', 'r', 'y', ',', 'n', 'a', 'm',
                                  'e', '\n', '3', ',', 'N', 'e', 'w', '\n'};
  platform().folders = {"sub"};
  const Outcome outcome = convert({"import", "rows.csv", "sub"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.out, "changed entry 3 in sub/tambrix.dir\n");
  EXPECT_EQ(platform().entered_folder, "sub");
  EXPECT_NE(platform().files["tambrix.dir"], sample_directory_image());

  // The summary names the file with the control bytes of
  // its folder's name escaped.
  test::reset_platform();
  platform().files["tambrix.dir"] = sample_directory_image();
  platform().folders = {"a\x1b[2J"};
  const Outcome escaped = convert({"import", "-", "a\x1b[2J"}, "entry,name\n3,New\n");
  EXPECT_EQ(escaped.out, "changed entry 3 in a\\x1B[2J/tambrix.dir\n");
}

TEST(ConverterTest, EachFailureOfTheSystemIsToldInItsOwnWords) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int output_error;
    int fail_read_call;
    int status;
    std::string err;
  };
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
    platform().files["tambrix.dir"] = sample_directory_image();
    platform().files["rows.csv"] = {'e', 'n', 't', 'r', 'y', '\n', '3', '\n'};
    platform().files["shut.csv"] = {};
    platform().unopenable = {"shut.csv"};
    platform().output_error = c.output_error;
    platform().fail_read_call = c.fail_read_call;
    const Outcome outcome = convert(c.args, "entry,name\n3,New\n");
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.err, c.err);
  }
}

}  // namespace
}  // namespace tambrix
