#include "failure/failure.h"

#include <cstring>

#include "charset/charset.h"
#include "command_line/command_line.h"
#include "console/console_streams.h"
#include "directory/directory.h"
#include "platform/platform.h"

namespace tambrix {

namespace {

constexpr const char* kStatusTexts[] = {
    "",
    "Hard data",
    "Device name",
    "Operation",
    "File system",
    "Device offline",
    "Lost file",
    "File name",
    "Device full",
    "Unknown device",
    "File not found",
    "Protected file",
    "File in use",
    "File not open",
    "Data format",
    "Line too long",
};
constexpr char kErrorInFile[] = " error in file ";
constexpr std::size_t kMessageCapacity = 255;

struct OpenFile {
  FileKind kind;
  DirectoryFile* directory;
};

// Three files at most are ever open: the console input and output and the
// directory file.
constexpr std::size_t kOpenFileCapacity = 4;
OpenFile open_files[kOpenFileCapacity];
std::size_t open_file_count = 0;  // open_files[0] is the oldest

struct Text {
  char chars[kMessageCapacity + 128];
  std::size_t length = 0;
};

void append(Text& text, const char* chars, std::size_t count) {
  std::size_t room = sizeof text.chars - text.length;
  if (count > room) count = room;
  std::memcpy(text.chars + text.length, chars, count);
  text.length += count;
}

void append(Text& text, const char* chars) { append(text, chars, std::strlen(chars)); }

// A decimal field: right-justified in five columns.
void append_decimal_field(Text& text, std::uint16_t value) {
  char field[5];
  std::memset(field, ' ', sizeof field);
  decimal_digits_before(field + sizeof field, value);
  append(text, field, sizeof field);
}

// A hexadecimal field: a blank and four digits.
void append_hex_field(Text& text, std::uint16_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  char field[5] = {' ', kDigits[(value >> 12) & 0xF], kDigits[(value >> 8) & 0xF], kDigits[(value >> 4) & 0xF],
                   kDigits[value & 0xF]};
  append(text, field, sizeof field);
}

}  // namespace

void set_file_name(FileError& error, const char* name, std::size_t count) {
  while (count > 0 && name[count - 1] == ' ') --count;
  if (count > kFileNameCapacity) count = kFileNameCapacity;
  std::memcpy(error.name, name, count);
  error.name_length = static_cast<std::uint8_t>(count);
}

void set_file_error(FileError& error, std::uint8_t status, std::uint16_t code) {
  if (error.status != 0) return;
  error.status = status;
  error.code = code;
}

const char* status_text(std::uint8_t status) {
  return status < sizeof kStatusTexts / sizeof kStatusTexts[0] ? kStatusTexts[status] : "";
}

void report_file_error(const FileError& error) {
  Text message;
  append(message, status_text(error.status));
  append(message, kErrorInFile);
  append(message, error.name, error.name_length);
  report_fatal_error(message.chars, message.length, error.code);
}

void report_fatal_error(const char* message, std::size_t length, std::uint16_t code) {
  if (length > kMessageCapacity) length = kMessageCapacity;
  Text report;
  // Its own line end first, so it never continues an unfinished line.
  append(report, "\r\n? Error: ");
  append(report, message, length);
  append(report, "\r\n  Error Code");
  append_decimal_field(report, code);
  // The machine state of the failing operation means nothing here: zeros.
  append(report, "\r\nPC =");
  append_hex_field(report, 0);
  append(report, ":");
  append_hex_field(report, 0);
  append(report, "; SS =");
  append_hex_field(report, 0);
  append(report, ", FP =");
  append_hex_field(report, 0);
  append(report, ", SP =");
  append_hex_field(report, 0);
  append(report, "\r\n");
  write_console_direct(report.chars, report.length);
  end_run();
}

void add_open_file(FileKind kind, DirectoryFile* directory) {
  if (open_file_count < kOpenFileCapacity) open_files[open_file_count++] = OpenFile{kind, directory};
}

void remove_open_file(FileKind kind, DirectoryFile* directory) {
  for (std::size_t i = 0; i < open_file_count; ++i) {
    if (open_files[i].kind == kind && open_files[i].directory == directory) {
      std::memmove(open_files + i, open_files + i + 1, (open_file_count - i - 1) * sizeof(OpenFile));
      --open_file_count;
      return;
    }
  }
}

void end_run() {
  while (open_file_count > 0) {
    OpenFile file = open_files[--open_file_count];
    switch (file.kind) {
      case FileKind::directory:
        // A write-back that fails here is reported too (a second report
        // after the first if need be), and the remaining files are still
        // closed by the end_run that report leads to.
        close(*file.directory);
        break;
      case FileKind::console_output: flush_console_output(); break;
      case FileKind::console_input: close_console_input(); break;
    }
  }
  // Screens that could not be written are a failure, even where the run
  // itself went well: said the way the other programs say it.
  os_exit(output_written(output_stream.error) ? kExitDone : kExitProblem);
}

}  // namespace tambrix
