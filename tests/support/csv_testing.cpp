/*
 * Moves entries between file images and arrays, builds CSV rows and runs the converter inside the
 * test process. The helpers with expectations use the non-fatal kind, so one bad case does not
 * hide those after it. A converter run takes its streams from the global platform, which the
 * caller sets up beforehand.
 */
#include "support/csv_testing.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "converter/converter.h"
#include "sample/sample_directory.h"
#include "support/test_platform.h"

namespace tambrix::test {

csv::Entries entries_of(const Bytes& image) {
  csv::Entries entries{};
  for (unsigned entry = 1; entry <= kEntryCount; ++entry) {
    const Bytes record = entry_record(image, entry);
    std::copy(record.begin(), record.end(), entries[entry - 1].begin());
  }
  return entries;
}

Bytes image_with(const csv::Entries& entries) {
  // Bytes outside the entry records stay the sample's. The copies do not grow the image, so the
  // sample must reach to the end of the last entry.
  Bytes image = sample_directory_image();
  for (unsigned entry = 1; entry <= kEntryCount; ++entry) {
    std::copy(entries[entry - 1].begin(), entries[entry - 1].end(),
              image.begin() + static_cast<std::ptrdiff_t>(entry_offset(entry)));
  }
  return image;
}

std::string quoted_row(const std::vector<std::string>& fields) {
  std::string row;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) row += ',';
    row += '"';
    // A field a"b becomes "a""b"; commas and line breaks need no more than the quotes around the
    // field.
    for (char c : fields[i]) row += c == '"' ? std::string("\"\"") : std::string(1, c);
    row += '"';
  }
  return row + "\r\n";
}

csv::Entries sample_with_texts(const std::vector<EntryTexts>& texts) {
  csv::Entries entries = entries_of(sample_directory_image());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // An empty answer means the text was stored. The index goes straight into the entries, so
    // there may be at most 56 texts.
    EXPECT_EQ(csv::store_field(texts[i].name, csv::Column::name, entries[i]), "") << texts[i].name;
    EXPECT_EQ(csv::store_field(texts[i].phone_number, csv::Column::phone_number, entries[i]), "")
        << texts[i].phone_number;
    EXPECT_EQ(csv::store_field(texts[i].baud_rate, csv::Column::baud_rate, entries[i]), "") << texts[i].baud_rate;
  }
  return entries;
}

void expect_rewrites(const std::vector<RewriteCase>& cases) {
  for (const RewriteCase& c : cases) {
    const char* said = csv::spreadsheet_rewrite(c.stored, c.text);
    // Compares null apart from the empty string, so a case expecting nullptr passes only when no
    // rewrite is named.
    EXPECT_STREQ(said, c.rewrite) << '"' << c.stored << "\" -> \"" << c.text << '"';
  }
}

ConverterOutcome run_converter_with(std::vector<std::string> args) {
  args.insert(args.begin(), "tambrix-dir-csv");
  std::vector<char*> argv;
  // The pointers are taken after the program's name is inserted, since inserting can move the
  // strings. They stay valid because args outlives the call.
  for (std::string& arg : args) argv.push_back(arg.data());
  ConverterOutcome outcome;
  try {
    outcome.status = run_converter(static_cast<int>(argv.size()), argv.data());
  } catch (const ProcessExit& exit) {
    // An exit arrives here as an exception, so the test process goes on and the output written
    // before it is still collected below.
    outcome.status = exit.status;
  }
  outcome.out = platform().output;
  outcome.err = platform().error_output;
  return outcome;
}

}  // namespace tambrix::test
