// The built tambrix-dir-csv on a CSV that LibreOffice saved in another
// character set than UTF-8.
#include <gtest/gtest.h>

#include <chrono>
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
using Bytes = std::vector<std::uint8_t>;

ChildResult run_csv(const ScratchFolder& folder, const std::vector<std::string>& args) {
  return test::run_program(TAMBRIX_DIR_CSV_BINARY, args, folder, "");
}

// LibreOffice in the scratch folder, a profile of its own and HOME there,
// saves `from` as CSV in the character set `encoding` (its filter's number).
ChildResult libreoffice_saves(const ScratchFolder& folder, const std::string& from, const std::string& encoding) {
  ChildOptions options;
  options.wrapper = {"env", "HOME=" + folder.path, "NO_AT_BRIDGE=1", "DBUS_SESSION_BUS_ADDRESS=disabled:"};
  options.time_limit = std::chrono::milliseconds(120000);
  return test::run_program(
      "soffice",
      {"-env:UserInstallation=file://" + folder.file("profile-" + encoding), "--headless",
       "--infilter=Text - txt - csv (StarCalc):44,34,76,1,1/2/2/2/3/2/4/2/5/2/6/2/7/2/8/2", "--convert-to",
       "csv:Text - txt - csv (StarCalc):44,34," + encoding, "--outdir", "saved-" + encoding, from},
      folder, "", options);
}

// Saved as "Unicode" (UTF-16), the import is refused with what to save it as
// instead, and the file is left as it was; saved as "Unicode (UTF-8)", the
// same rows change nothing.
TEST(CsvEncodingEndToEnd, LibreOfficesUtf16IsToldAsSuch) {
  SKIP_OR_FAIL_UNLESS(test::tool_on_path("soffice"), "LibreOffice (Debian's libreoffice-calc-nogui) is not installed");
  ScratchFolder folder;
  const Bytes image = sample_directory_image();
  folder.write("tambrix.dir", image);
  const ChildResult exported = run_csv(folder, {"export"});
  ASSERT_EQ(exported.exit_status, 0);
  folder.write("list.csv", Bytes(exported.output.begin(), exported.output.end()));
  for (const std::string encoding : {"65535", "76"}) {
    const ChildResult saved = libreoffice_saves(folder, "list.csv", encoding);
    ASSERT_EQ(saved.exit_status, 0) << saved.errors;
    const ChildResult imported = run_csv(folder, {"import", "saved-" + encoding + "/list.csv"});
    if (encoding == "65535") {
      EXPECT_EQ(imported.exit_status, 1);
      EXPECT_EQ(imported.errors, test::kCsvProgram +
                                     "saved-65535/list.csv:1: the text is UTF-16 (\"Unicode\"), not "
                                     "UTF-8: save the CSV again with the character set \"Unicode "
                                     "(UTF-8)\"\n");
    } else {
      EXPECT_EQ(imported.exit_status, 0) << imported.errors;
      EXPECT_EQ(imported.output, test::kCsvNothingChanged);
    }
    EXPECT_EQ(folder.read("tambrix.dir"), image);
  }
}

}  // namespace
}  // namespace tambrix
