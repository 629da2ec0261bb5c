// The name import gives its backup copy, by the backup control of the GNU
// tools, on the in-memory platform: the command line, the environment and
// the numbered copies already in the folder.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "sample/sample_directory.h"
#include "support/csv_testing.h"
#include "support/test_platform.h"

namespace tambrix {
namespace {

using test::platform;

using Outcome = test::ConverterOutcome;

Outcome import_with(std::vector<std::string> options) {
  std::vector<std::string> args = {"import"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back("-");
  platform().input = "entry,name\n3,New\n";
  return test::run_converter_with(std::move(args));
}

const std::string kChanged = "changed entry 3 in tambrix.dir";

// Each control word, whole or shortened as far as it stays one meaning's,
// from the command line or the environment, and the suffix from either.
TEST(BackupName, TheControlAndTheSuffixChooseTheName) {
  struct Case {
    std::vector<std::string> options;
    std::map<std::string, std::string> environment;
    std::vector<std::string> present;  // files beside tambrix.dir
    std::string copy;                  // "": no copy made
  };
  const std::vector<std::string> numbered = {"tambrix.dir.~1~", "tambrix.dir.~2~"};
  const Case cases[] = {
      // GNU's default: numbered where numbered copies exist, else simple.
      {{"--backup"}, {}, {}, "tambrix.dir~"},
      {{"--backup"}, {}, {"tambrix.dir~"}, "tambrix.dir~"},
      {{"--backup"}, {}, numbered, "tambrix.dir.~3~"},
      {{"--backup="}, {}, numbered, "tambrix.dir.~3~"},
      {{"--backup=existing"}, {}, {}, "tambrix.dir~"},
      {{"--backup=nil"}, {}, numbered, "tambrix.dir.~3~"},
      {{"--backup=numbered"}, {}, {}, "tambrix.dir.~1~"},
      {{"--backup=t"}, {}, numbered, "tambrix.dir.~3~"},
      {{"--backup=simple"}, {}, numbered, "tambrix.dir~"},
      {{"--backup=never"}, {}, numbered, "tambrix.dir~"},
      {{"--backup=none"}, {}, {}, ""},
      {{"--backup=off"}, {}, {}, ""},
      // Shortened: one word's beginning, or several words' of one meaning.
      {{"--backup=nu"}, {}, {}, "tambrix.dir.~1~"},
      {{"--backup=ne"}, {}, numbered, "tambrix.dir~"},
      {{"--backup=no"}, {}, {}, ""},
      {{"--backup=o"}, {}, {}, ""},
      {{"--backup=s"}, {}, numbered, "tambrix.dir~"},
      {{"--backup=ex"}, {}, {}, "tambrix.dir~"},
      // The environment, where --backup names no control.
      {{"--backup"}, {{"VERSION_CONTROL", "numbered"}}, {}, "tambrix.dir.~1~"},
      {{"--backup"}, {{"VERSION_CONTROL", "nu"}}, {}, "tambrix.dir.~1~"},
      {{"--backup"}, {{"VERSION_CONTROL", "none"}}, {}, ""},
      {{"--backup"}, {{"VERSION_CONTROL", ""}}, numbered, "tambrix.dir.~3~"},
      {{"--backup=simple"}, {{"VERSION_CONTROL", "numbered"}}, {}, "tambrix.dir~"},
      {{"--backup=simple"}, {{"VERSION_CONTROL", "bogus"}}, {}, "tambrix.dir~"},
      {{}, {{"VERSION_CONTROL", "numbered"}}, {}, ""},
      // The suffix, which asks for a copy by itself.
      {{"--backup", "--suffix=.bak"}, {}, {}, "tambrix.dir.bak"},
      {{"--suffix", ".bak"}, {}, {}, "tambrix.dir.bak"},
      {{"--suffix=.bak"}, {}, numbered, "tambrix.dir.~3~"},
      {{"--backup=simple"}, {{"SIMPLE_BACKUP_SUFFIX", ".old"}}, {}, "tambrix.dir.old"},
      {{"--backup=simple", "--suffix=.new"}, {{"SIMPLE_BACKUP_SUFFIX", ".old"}}, {}, "tambrix.dir.new"},
      {{"--backup=simple", "--suffix="}, {}, {}, "tambrix.dir~"},
      {{"--backup=simple", "--suffix=/x"}, {}, {}, "tambrix.dir~"},
      {{"--backup=simple"}, {{"SIMPLE_BACKUP_SUFFIX", "a/b"}}, {}, "tambrix.dir~"},
      {{}, {{"SIMPLE_BACKUP_SUFFIX", ".old"}}, {}, ""},
      // Only NAME.~N~ counts, N without a leading zero, and numbers of any
      // length are compared as numbers.
      {{"--backup"},
       {},
       {"tambrix.dir.~01~", "tambrix.dir.~x~", "tambrix.dir.~1~x", "tambrix.dir.~7x", "tambrix.dir.~1a~",
        "tambrix.dir.~2:~", "tambrix.dir.~:~", "other.~5~"},
       "tambrix.dir~"},
      {{"--backup=t"}, {}, {"tambrix.dir.~9~", "tambrix.dir.~10~"}, "tambrix.dir.~11~"},
      {{"--backup=t"}, {}, {"tambrix.dir.~99~", "tambrix.dir.~100~", "tambrix.dir.~999~"}, "tambrix.dir.~1000~"},
      {{"--backup=t"}, {}, {"tambrix.dir.~99999999999999999999999~"}, "tambrix.dir.~100000000000000000000000~"},
      {{"--backup=t"}, {}, {"tambrix.dir.~~", "tambrix.dir.~0~", "TAMBRIX.DIR.~4~"}, "tambrix.dir.~1~"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.options) + " " + testing::PrintToString(c.environment) + " " +
                 testing::PrintToString(c.present));
    test::reset_platform();
    platform().files["tambrix.dir"] = sample_directory_image();
    for (const std::string& name : c.present) platform().files[name] = {'o', 'l', 'd'};
    platform().environment = c.environment;
    const Outcome outcome = import_with(c.options);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, kChanged + (c.copy.empty() ? "" : "; as it was before: " + c.copy) + "\n");
    std::vector<std::string> copies;
    for (const test::FileCopy& copy : platform().copies) copies.push_back(copy.to);
    EXPECT_EQ(copies, c.copy.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.copy});
  }
}

// A control that names no kind, or more than one, is a usage error that
// lists the words; nothing is read or changed.
TEST(BackupName, AWrongControlIsAUsageError) {
  struct Case {
    std::vector<std::string> options;
    std::map<std::string, std::string> environment;
    std::string reason;
  };
  const std::string words = "none, off, simple, never, existing, nil, numbered or t";
  const Case cases[] = {
      {{"--backup=n"}, {}, "--backup 'n': stands for more than one of " + words},
      {{"--backup=numbers"}, {}, "--backup 'numbers': not " + words},
      {{"--backup=NUMBERED"}, {}, "--backup 'NUMBERED': not " + words},
      {{"--backup=tt"}, {}, "--backup 'tt': not " + words},
      // A word with more after it is none.
      {{"--backup=offf"}, {}, "--backup 'offf': not " + words},
      {{"--backup=nonex"}, {}, "--backup 'nonex': not " + words},
      {{"--backup=nils"}, {}, "--backup 'nils': not " + words},
      {{"--backup"}, {{"VERSION_CONTROL", "bogus"}}, "VERSION_CONTROL 'bogus': not " + words},
      {{"--suffix=~"}, {{"VERSION_CONTROL", "n"}}, "VERSION_CONTROL 'n': stands for more than one of " + words},
      {{"--backup", "--backup=t"}, {}, "--backup given twice"},
      {{"--suffix=a", "--suffix=b"}, {}, "--suffix given twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.options));
    test::reset_platform();
    platform().files["tambrix.dir"] = sample_directory_image();
    platform().environment = c.environment;
    const Outcome outcome = import_with(c.options);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "tambrix-dir-csv: " + c.reason + "\nTry 'tambrix-dir-csv --help' for more information.\n");
    EXPECT_EQ(platform().files["tambrix.dir"], sample_directory_image());
    EXPECT_TRUE(platform().copies.empty());
  }
}

// The numbered copies are looked for beside the file, in the folder named.
TEST(BackupName, NumberedCopiesAreThoseBesideTheFile) {
  test::reset_platform();
  platform().files["sub/tambrix.dir"] = sample_directory_image();
  platform().files["sub/tambrix.dir.~4~"] = {'o'};
  platform().files["tambrix.dir.~9~"] = {'o'};
  platform().input = "entry,name\n3,New\n";
  EXPECT_EQ(test::run_converter_with({"import", "--backup", "-", "sub/tambrix.dir"}).status, 0)
      << platform().error_output;
  EXPECT_EQ(platform().output, "changed entry 3 in sub/tambrix.dir; as it was before: sub/tambrix.dir.~5~\n");
  EXPECT_EQ(platform().files["sub/tambrix.dir.~5~"], sample_directory_image());
}

}  // namespace
}  // namespace tambrix
