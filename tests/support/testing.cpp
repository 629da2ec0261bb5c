/*
 * Builds the values tests compare against: records and offsets within an image, the texts a run
 * prints, and glyphs. The offsets and glyphs come from the directory and charset code itself.
 * Apart from these, two helpers ask the environment about installed tools and CI.
 */
#include "support/testing.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "charset/charset.h"
#include "directory/directory.h"

namespace tambrix::test {

// Bytes past the end of the image read as zero, so a cut-off last record still comes back
// kRecordSize long.
Bytes record_of(const Bytes& image, std::size_t record) {
  Bytes bytes(kRecordSize, 0);
  const std::uint64_t start = record_offset(static_cast<std::uint32_t>(record));
  for (std::size_t i = 0; i < kRecordSize && start + i < image.size(); ++i) bytes[i] = image[start + i];
  return bytes;
}

Bytes entry_record(const Bytes& image, unsigned entry) {
  return record_of(image, record_of_entry(static_cast<std::uint16_t>(entry)));
}

std::size_t entry_offset(unsigned entry) { return record_offset(record_of_entry(static_cast<std::uint16_t>(entry))); }

std::size_t field_offset(unsigned entry, Field field) { return entry_offset(entry) + field_span(field).offset; }

// Ends in a bare LF, not CR LF.
std::string piped_question(std::size_t field, const std::string& shown) {
  return kFieldQuestions[field].current + shown + "\r\n" + kFieldQuestions[field].prompt + "\n";
}

std::vector<std::string> report_rows(const std::string& message, const std::string& code) {
  constexpr std::size_t kCodeColumns = 5;
  std::string field = code;
  // Right-aligns the code in five columns: "103" gets two spaces in front, while a longer code is
  // kept whole.
  if (field.size() < kCodeColumns) field.insert(0, kCodeColumns - field.size(), ' ');
  const std::string line_end = "\r\n";
  // kReportStart begins with a line end, which is cut off here because these are bare rows; report
  // puts it back.
  return {kReportStart.substr(line_end.size()) + message, "  Error Code" + field,
          "PC = 0000: 0000; SS = 0000, FP = 0000, SP = 0000"};
}

std::string report(const std::string& message, const std::string& code) {
  std::string text = "\r\n";
  for (const std::string& row : report_rows(message, code)) text += row + "\r\n";
  return text;
}

std::string report(const std::string& message, std::uint16_t code) { return report(message, std::to_string(code)); }

std::string glyph(std::uint8_t byte) {
  char out[3];
  // cp437_to_utf8 fills `out` and returns the length used, so no terminating NUL is needed.
  return std::string(out, cp437_to_utf8(byte, out));
}

std::string glyphs(const Bytes& bytes, std::size_t offset, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += glyph(bytes[offset + i]);
  return text;
}

std::string csv_control_character(unsigned code_point) {
  char name[16];
  // Pads to at least four hex digits: 9 becomes U+0009.
  std::snprintf(name, sizeof name, "U+%04X", code_point);
  return std::string("control character ") + name + " cannot be stored";
}

bool tool_on_path(const std::string& tool) {
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  // The `<=` lets an empty last entry be tried: for "/bin:" the second pass starts at 5, the
  // length, and looks in the current folder. The next start, 6, ends the loop.
  for (std::size_t start = 0; start <= folders.size();) {
    std::size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    // An empty entry stands for the current folder.
    std::string folder = end == start ? "." : folders.substr(start, end - start);
    if (access((folder + "/" + tool).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

bool running_in_ci() { return std::getenv("CI") != nullptr; }

}  // namespace tambrix::test
