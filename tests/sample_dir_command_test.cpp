// The built tambrix-sample-dir run as a user runs it, in a scratch folder.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sample_directory.h"
#include "support/end_to_end.h"

namespace tambrix {
namespace {

struct Outcome {
  int status = -1;
  std::string out, err;
};

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// `redirect_out` replaces the capture of stdout, as in ">/dev/full".
Outcome run_sample(const test::ScratchFolder& folder, const std::string& args,
                   const std::string& redirect_out = "") {
  const test::ScratchFolder logs;
  const std::string out = redirect_out.empty() ? "'" + logs.file("out") + "'" : redirect_out;
  const std::string command = "cd '" + folder.path + "' && '" TAMBRIX_SAMPLE_BINARY "' " + args +
                              " >" + out + " 2>'" + logs.file("err") + "'";
  const int raw = std::system(command.c_str());
  Outcome outcome;
  if (raw != -1 && WIFEXITED(raw)) outcome.status = WEXITSTATUS(raw);
  outcome.out = slurp(logs.file("out"));
  outcome.err = slurp(logs.file("err"));
  return outcome;
}

TEST(SampleDirCommand, HelpAndVersionWriteNoFile) {
  const test::ScratchFolder folder;
  const Outcome help = run_sample(folder, "--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: tambrix-sample-dir [FILE] [--length BYTES]\n", 0), 0u) << help.out;
  EXPECT_NE(help.out.find("0 to 8388608 (default 7680)"), std::string::npos) << help.out;
  EXPECT_EQ(help.err, "");

  const Outcome version = run_sample(folder, "--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "tambrix-sample-dir " TAMBRIX_VERSION "\n");
  EXPECT_EQ(version.err, "");
  EXPECT_TRUE(folder.names().empty());
}

TEST(SampleDirCommand, AWriteErrorOnStdoutIsAnError) {
  const test::ScratchFolder folder;
  for (const char* option : {"--help", "--version"}) {
    const Outcome outcome = run_sample(folder, option, "/dev/full");
    EXPECT_EQ(outcome.status, 1) << option;
    EXPECT_EQ(outcome.err, "tambrix-sample-dir: standard output: No space left on device\n") << option;
  }
}

// The options stand alone; beside anything else they are wrong arguments.
TEST(SampleDirCommand, HelpWithOtherArgumentsIsAUsageError) {
  const test::ScratchFolder folder;
  for (const char* args : {"x.dir --help", "--help --version", "--version x.dir", "--help=1"}) {
    const Outcome outcome = run_sample(folder, args);
    EXPECT_EQ(outcome.status, 2) << args;
    EXPECT_EQ(outcome.out, "") << args;
    EXPECT_EQ(outcome.err.rfind("usage: tambrix-sample-dir [FILE] [--length BYTES]", 0), 0u) << args;
  }
  EXPECT_TRUE(folder.names().empty());
}

TEST(SampleDirCommand, WritesTheSampleAndNeverOverwrites) {
  const test::ScratchFolder folder;
  Outcome outcome = run_sample(folder, "");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(folder.read("tambrix.dir"), sample_directory_image());

  outcome = run_sample(folder, "--length 1000");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "tambrix-sample-dir: tambrix.dir exists; not overwritten\n");
  EXPECT_EQ(folder.read("tambrix.dir"), sample_directory_image());

  outcome = run_sample(folder, "short.dir --length 1000");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(folder.read("short.dir"), sample_directory_image(1000));
}

}  // namespace
}  // namespace tambrix
