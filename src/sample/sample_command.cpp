// tambrix-sample-dir's command layer: writes the sample directory file for
// trying the programs out. It only ever creates a new file, so it cannot
// destroy a real directory.
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "command_line/command_line.h"
#include "platform/platform.h"
#include "sample/sample_directory.h"

namespace tambrix {

namespace {

// Record numbers are 16-bit, so the program never reaches past 65536 records.
constexpr std::size_t kMaximumLength = 65536 * kRecordSize;

constexpr OptionSpec kOptions[] = {{"--length", true}};

std::string help_text() {
  return "Usage: tambrix-sample-dir [FILE] [--length BYTES]\n"
         "Writes a fictional sample directory file of 60 records to FILE (default\n"
         "tambrix.dir), for trying tambrix-dir and tambrix-dir-csv. An existing file is\n"
         "never overwritten, and nothing is written through a symbolic link.\n"
         "\n"
         "  --length BYTES  the length of the file, 0 to " +
         std::to_string(kMaximumLength) + " (default " + std::to_string(kSampleImageLength) +
         ")\n"
         "  --help          show this help and exit\n"
         "  --version       show the version and exit\n"
         "  --              end the options, for a FILE whose name begins with -\n"
         "\n"
         "Exit status: 0 written, 1 the file exists or cannot be written, 2 a usage error.\n";
}

// Accepts plain decimal digits only, so "-1", "0x10" or "12k" are refused,
// and so is a number past the limit however many digits it has.
bool parse_length(std::string_view text, std::size_t& length) {
  if (text.empty()) return false;
  std::size_t value = 0;
  for (char digit : text) {
    if (digit < '0' || digit > '9') return false;
    value = value * 10 + static_cast<std::size_t>(digit - '0');
    if (value > kMaximumLength) return false;
  }
  length = value;
  return true;
}

}  // namespace

int run_sample_generator(int argc, const char* const* argv) {
  os_start();
  start_program("tambrix-sample-dir");
  guard_directory_file(kDirectoryFileName);
  Arguments arguments = arguments_of(argc, argv);
  std::string_view file = kDirectoryFileName;
  bool file_given = false;
  std::size_t length = kSampleImageLength;
  bool length_given = false;
  for (Argument argument; (argument = next_argument(arguments, kOptions)).kind != ArgumentKind::end;) {
    switch (argument.kind) {
      case ArgumentKind::help:
      case ArgumentKind::version: return answer(argument.kind, help_text());
      case ArgumentKind::option:
        if (length_given) usage_error("--length given twice");
        if (!parse_length(argument.value, length)) {
          usage_error("--length " + quoted_word(argument.value) + ": not a number of bytes from 0 to " +
                      std::to_string(kMaximumLength));
        }
        length_given = true;
        break;
      case ArgumentKind::operand:
        if (file_given) usage_error("takes one FILE at most");
        // "-" would stand for standard output elsewhere: this
        // program writes only a new file.
        if (argument.text.empty() || argument.text == "-") {
          usage_error(quoted_word(argument.text) + " is no FILE name here");
        }
        file = argument.text;
        file_given = true;
        break;
      case ArgumentKind::end: break;
    }
  }

  const std::string name(file);
  const std::vector<std::uint8_t> image = sample_directory_image(length);
  // Written whole under a temporary name first: a run cut short leaves no
  // part of a file to pass for a sample and block the next run.
  bool made = false;
  if (const int error = os_write_new_file(name.c_str(), image.data(), image.size(), made); error != 0) {
    if (error == EEXIST) {
      say(name, "exists; not overwritten");
    } else {
      say(name, made ? "cannot be written" : "cannot be created", error);
    }
    return kExitProblem;
  }
  return kExitDone;
}

}  // namespace tambrix
