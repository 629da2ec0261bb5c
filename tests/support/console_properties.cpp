#include "support/console_properties.h"

#include <cstring>

#include "console/console.h"
#include "console/console_streams.h"
#include "directory/directory.h"
#include "failure/failure.h"
#include "support/fuzz_input.h"
#include "support/test_platform.h"
#include "support/testing.h"

namespace tambrix::fuzz {

namespace {

using test::kDataFormat;
using test::kOperation;
using test::kReportStart;
using test::platform;
using test::report;

// What a question's read was doing when the run ended.
enum class Step { character, number, answer, skip };

// Asks for an answer of capacity `Capacity` whose positions were filled
// beforehand, and checks what the read left in it.
template <std::size_t Capacity>
std::string ask_answer(bool raw_input) {
  constexpr char kUntouched = static_cast<char>(0xA5);
  AnswerString<Capacity> answer;
  std::memset(answer.chars, kUntouched, Capacity);
  read_answer(answer);
  if (answer.length > Capacity) {
    return "an answer of capacity " + std::to_string(Capacity) + " got length " + std::to_string(answer.length);
  }
  for (std::size_t i = answer.length; i < Capacity; ++i) {
    if (answer.chars[i] != kUntouched)
      return "read_answer wrote position " + std::to_string(i + 1) + " past its length";
  }
  for (std::size_t i = 0; raw_input && i < answer.length; ++i) {
    if (answer.chars[i] == '\n' || answer.chars[i] == '\x1a') return "an answer holds a line end or a Ctrl-Z";
  }
  return "";
}

std::string ask_question(unsigned kind, std::size_t index, std::uint16_t lower, std::uint16_t upper, bool raw_input,
                         Step& step) {
  write_text("? ", 2);
  switch (kind) {
    case 0:
      step = Step::character;
      read_char();
      break;
    case 1: {
      step = Step::number;
      std::uint16_t value = read_number(lower, upper);
      if (value < lower || value > upper) {
        return "read_number(" + std::to_string(lower) + ", " + std::to_string(upper) + ") accepted " +
               std::to_string(value);
      }
      break;
    }
    case 2: {
      step = Step::answer;
      std::string broken = ask_answer<kNameWidth>(raw_input);
      if (!broken.empty()) return broken;
      break;
    }
    default: {
      step = Step::answer;
      std::size_t which = index / 4 % 3;
      std::string broken = which == 0   ? ask_answer<kPhoneNumberWidth>(raw_input)
                           : which == 1 ? ask_answer<kBaudRateWidth>(raw_input)
                                        : ask_answer<1>(raw_input);
      if (!broken.empty()) return broken;
      break;
    }
  }
  step = Step::skip;
  skip_line();
  return "";
}

}  // namespace

std::string check_console_input(const std::uint8_t* data, std::size_t size) {
  ByteSource bytes{data, size};
  std::uint8_t script = bytes.next();
  std::uint8_t setup = bytes.next();
  static constexpr std::uint16_t kBounds[4][2] = {{0, 65535}, {0, 65535}, {1, 56}, {65535, 65535}};
  static constexpr std::size_t kChunks[8] = {1 << 20, 4096, 1, 2, 3, 7, 126, 127};
  std::uint16_t lower = kBounds[(setup >> 1) & 3][0];
  std::uint16_t upper = kBounds[(setup >> 1) & 3][1];

  test::reset_platform();
  platform().input = bytes.rest();
  platform().input_terminal = setup & 1;
  platform().input_chunk = kChunks[(setup >> 3) & 7];
  bool raw_input = !platform().input_terminal;
  // Every question finishes a console line, and each line but the last
  // takes at least one byte; so the input runs out within this many.
  const std::size_t most_questions = platform().input.size();
  Step step = Step::character;
  try {
    open_console();
    for (std::size_t asked = 0;; ++asked) {
      if (asked > most_questions) return "question " + std::to_string(asked + 1) + " and the input has not ended";
      std::string broken = ask_question((script >> (2 * (asked % 4))) & 3, asked, lower, upper, raw_input, step);
      if (!broken.empty()) return broken;
    }
  } catch (const test::ProcessExit& exit) {
    if (exit.status != 0) return "exit status " + std::to_string(exit.status);
  }
  static const std::string kEndOfInput = report(kOperation, kCodeEndOfInput);
  static const std::string kTooLong = report(kDataFormat, kCodeNumberTooLong);
  static const std::string kBadNumber = report(kDataFormat, kCodeBadNumber);
  const std::string& output = platform().output;
  bool ended = ends_with(output, kEndOfInput);
  if (step == Step::number) ended = ended || ends_with(output, kTooLong) || ends_with(output, kBadNumber);
  if (!ended) return "the input ended without the right report: ..." + tail_of(output);
  std::size_t start = output.rfind(kReportStart);
  // On a terminal its echo ends the lines, but a line the end of the input
  // cut short gets its line end from the program.
  if (output.find_first_not_of(raw_input ? "? \n" : "? \r\n") < start) {
    return "something besides prompts and line ends was written";
  }
  return "";
}

std::string check_keys_leave_no_trace(const std::uint8_t* data, std::size_t size) {
  // As terminals send them: arrows, an SS3 and a CSI function key, a
  // modified arrow, the Linux console's F1, bracketed paste's start, and Alt
  // with a letter, a glyph, Enter and an arrow.
  static const char* const kKeys[] = {
      "\x1b[D",    "\x1b[C", "\x1bOP",       "\x1b[15~", "\x1b[1;5C",  "\x1b[[A",
      "\x1b[200~", "\x1bx",  "\x1b\xc3\xbc", "\x1b\r",   "\x1b\x1b[A",
  };
  constexpr std::size_t kKeyCount = sizeof kKeys / sizeof kKeys[0];
  ByteSource bytes{data, size};
  bytes.next();
  bytes.next();
  const std::string rest = bytes.rest();
  std::size_t line_end = std::min(rest.find('\n'), rest.size());
  std::string line;
  for (std::size_t i = 0; i < line_end; ++i) {
    if (rest[i] != '\x1b' && rest[i] != '\x1a') line += rest[i];
  }
  const std::string choices = line_end < rest.size() ? rest.substr(line_end + 1) : "";
  std::string typed;
  for (std::size_t place = 0; place <= line.size(); ++place) {
    std::uint8_t choice = place < choices.size() ? static_cast<std::uint8_t>(choices[place]) : 0;
    if (choice >= 0x80) typed += kKeys[choice % kKeyCount];
    if (place < line.size()) typed += line[place];
  }

  // The answer read from `input`, or how the run ended, and all it wrote.
  auto read_back = [](const std::string& input) {
    test::reset_platform();
    platform().input = input;
    platform().input_terminal = true;
    std::string result;
    try {
      open_console();
      std::uint8_t length = 0;
      char chars[kConsoleLineCapacity];
      read_answer(length, chars, sizeof chars);
      skip_line();
      flush_console_output();
      result = "answer " + std::string(chars, length);
    } catch (const test::ProcessExit& exit) {
      result = "ended with status " + std::to_string(exit.status);
    }
    return result + ", output " + platform().output;
  };
  for (const char* line_end_typed : {"\n", ""}) {
    std::string alone = read_back(line + line_end_typed);
    std::string with_keys = read_back(typed + line_end_typed);
    if (with_keys != alone) {
      return "keys in a typed line left a trace: " + visible(typed + line_end_typed) + " gave " + visible(with_keys) +
             " instead of " + visible(alone);
    }
  }
  return "";
}

}  // namespace tambrix::fuzz
