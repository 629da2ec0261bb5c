// What the converter's tests share: its entries read from a file image and
// put back into one, the plainest CSV row, one run of the converter on the
// in-memory platform, and the cases of the spreadsheet rewrites.
#pragma once

#include <string>
#include <vector>

#include "csv/directory_csv.h"
#include "support/testing.h"

namespace tambrix::test {

// Returns the 56 entries of `image`, zeros for the bytes past its end.
csv::Entries entries_of(const Bytes& image);
// Returns the sample image with `entries` in place of its own.
Bytes image_with(const csv::Entries& entries);
// The texts of one entry's name, phone number and baud rate, as typed.
struct EntryTexts {
  const char* name;
  const char* phone_number;
  const char* baud_rate;
};
// Returns the sample's entries with entry 1, 2 and on holding `texts`
// (each stored as the editor stores a typed answer; a failure is a test's).
csv::Entries sample_with_texts(const std::vector<EntryTexts>& texts);
// Returns `fields` as one CSV row, every field quoted, quotes doubled:
// the plainest RFC 4180 text.
std::string quoted_row(const std::vector<std::string>& fields);

// What one run of the converter left: its exit status and both streams.
struct ConverterOutcome {
  int status = -1;
  std::string out, err;
};
// Runs tambrix-dir-csv with `args` (the program's name not among them) on
// the in-memory platform as it is set up, an exit by os_exit included.
ConverterOutcome run_converter_with(std::vector<std::string> args);

// What spreadsheet_rewrite says of each kind of rewrite.
inline constexpr const char* kSameNumber = "the same number written otherwise";
inline constexpr const char* kDateOrTime = "read as a date or time";
inline constexpr const char* kDayFraction = "a time written as a fraction of a day";
inline constexpr const char* kFormula = "the result of running it as a formula";
inline constexpr const char* kErrorValue = "a spreadsheet's error value";
inline constexpr const char* kTruthValue = "the same truth value written otherwise";
inline constexpr const char* kApostrophe = "its leading apostrophe dropped";
inline constexpr const char* kMissing =
    "a data tool's missing value; pandas keeps the text with keep_default_na=False, csvkit with --blanks";

struct RewriteCase {
  std::string stored;   // the field as export shows it
  std::string text;     // the cell that comes back
  const char* rewrite;  // what spreadsheet_rewrite says, nullptr for an edit
};

// Expects spreadsheet_rewrite to say of each case what it names.
void expect_rewrites(const std::vector<RewriteCase>& cases);

}  // namespace tambrix::test
