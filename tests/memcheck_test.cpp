// The real binary under valgrind's memcheck: a full scripted run must show no
// memory error and leave no leak, and behave exactly as it does without it.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sample/sample_directory.h"
#include "support/end_to_end.h"
#include "support/testing.h"

namespace tambrix {
namespace {

using test::ChildOptions;
using test::ChildResult;
using test::ScratchFolder;

// The build under AddressSanitizer cannot run under valgrind; the plain
// build runs this test.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kBuiltWithAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kBuiltWithAddressSanitizer = true;
#else
constexpr bool kBuiltWithAddressSanitizer = false;
#endif
#else
constexpr bool kBuiltWithAddressSanitizer = false;
#endif

std::string contents_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What memcheck counts as a leak: every block left at the end, but in a
// program that carries the C++ runtime inside, whose exception pool stays
// reachable to the end.
enum class Runtime { shared, linked_in };

// Runs the child under memcheck, its log in `log_folder`; exit status 99
// means memcheck found an error or a leak.
ChildOptions under_memcheck(const ScratchFolder& log_folder, Runtime runtime = Runtime::shared) {
  ChildOptions options;
  options.wrapper = {
      "valgrind",
      "--error-exitcode=99",
      "--leak-check=full",
      runtime == Runtime::shared ? "--errors-for-leak-kinds=all" : "--errors-for-leak-kinds=definite,indirect,possible",
      "-q",
      "--log-file=" + log_folder.file("memcheck.log")};
  return options;
}

TEST(MemcheckTest, AFullScriptedRunHasNoMemoryErrorAndNoLeak) {
  if (kBuiltWithAddressSanitizer) GTEST_SKIP() << "valgrind cannot check a binary built with AddressSanitizer";
  SKIP_OR_FAIL_UNLESS(test::tool_on_path("valgrind"), "valgrind is not installed");
  // Three screens, a change of entry 50 on the third, and the end.
  const std::string input = "N\nN\nc\n50\nChecked entry\n555-0150\n2400\ne\n7\n2\nE\n";

  ScratchFolder plain_folder;
  test::make_sample_file(plain_folder, "tambrix.dir");
  ChildResult plain = test::run_tambrix_dir(plain_folder, input);
  ASSERT_EQ(plain.exit_status, 0);

  ScratchFolder checked_folder;
  ScratchFolder log_folder;  // kept apart so the program's folder holds only its file
  test::make_sample_file(checked_folder, "tambrix.dir");
  ChildResult checked = test::run_tambrix_dir(checked_folder, input, under_memcheck(log_folder));

  EXPECT_EQ(checked.signal, 0);
  EXPECT_EQ(checked.exit_status, 0) << "99 means memcheck found an error or a leak";
  EXPECT_EQ(contents_of(log_folder.file("memcheck.log")), "");
  EXPECT_EQ(checked.output, plain.output);
  EXPECT_EQ(checked_folder.read("tambrix.dir"), plain_folder.read("tambrix.dir"));
  // The run did change the file, so the write-back was under the check too.
  EXPECT_NE(checked_folder.read("tambrix.dir"), sample_directory_image());
}

// The generator too, on a length that cuts a record past the 60 of the sample.
TEST(MemcheckTest, TheSampleGeneratorHasNoMemoryErrorAndNoLeak) {
  if (kBuiltWithAddressSanitizer) GTEST_SKIP() << "valgrind cannot check a binary built with AddressSanitizer";
  SKIP_OR_FAIL_UNLESS(test::tool_on_path("valgrind"), "valgrind is not installed");
  ScratchFolder folder;
  ScratchFolder log_folder;
  ChildResult checked = test::run_program(TAMBRIX_SAMPLE_BINARY, {"--length", "9000"}, folder, "",
                                          under_memcheck(log_folder, Runtime::linked_in));
  EXPECT_EQ(checked.signal, 0);
  EXPECT_EQ(checked.exit_status, 0) << "99 means memcheck found an error or a leak";
  EXPECT_EQ(contents_of(log_folder.file("memcheck.log")), "");
  EXPECT_EQ(folder.read("tambrix.dir"), sample_directory_image(9000));
}

#ifdef TAMBRIX_DIR_CSV_BINARY
// The converter's import, on rows that make its reader start afresh (malformed
// quoting) and on a field too long, and its export.
TEST(MemcheckTest, TheConverterHasNoMemoryErrorAndNoLeak) {
  if (kBuiltWithAddressSanitizer) GTEST_SKIP() << "valgrind cannot check a binary built with AddressSanitizer";
  SKIP_OR_FAIL_UNLESS(test::tool_on_path("valgrind"), "valgrind is not installed");
  const std::string csv = "entry,name\n1,\"a\"x\n2,\"b\"y\n3," + std::string(400, 'x') + "\n4,Ok\n";
  for (const std::vector<std::string>& args : {std::vector<std::string>{"import", "-"}, {"export"}}) {
    ScratchFolder folder;
    ScratchFolder log_folder;
    test::make_sample_file(folder, "tambrix.dir");
    ChildResult checked =
        test::run_program(TAMBRIX_DIR_CSV_BINARY, args, folder, csv, under_memcheck(log_folder, Runtime::linked_in));
    EXPECT_EQ(checked.signal, 0);
    EXPECT_EQ(checked.exit_status, args[0] == "import" ? 1 : 0) << "99 means memcheck found an error or a leak";
    EXPECT_EQ(contents_of(log_folder.file("memcheck.log")), "");
    EXPECT_EQ(folder.read("tambrix.dir"), sample_directory_image());
  }
}
#endif

}  // namespace
}  // namespace tambrix
