// Console input and output on in-memory standard input and output.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "console/console.h"
#include "support/test_platform.h"
#include "support/testing.h"

namespace tambrix {
namespace {

using test::kReportStart;
using test::platform;
using test::report;

void start_console(const std::string& input, bool terminal = false) {
  test::reset_platform();
  platform().input = input;
  platform().input_terminal = terminal;
  platform().output_terminal = terminal;
  open_console();
}

// Runs `reads` and returns the report it ended with ("" if it ended none).
std::string ending_report(const std::function<void()>& reads) {
  std::size_t before = platform().output.size();
  try {
    reads();
  } catch (const test::ProcessExit& exit) {
    EXPECT_EQ(exit.status, 0);
    std::string written = platform().output.substr(before);
    std::size_t start = written.find(kReportStart);
    return start == std::string::npos ? written : written.substr(start);
  }
  return "";
}

TEST(ConsoleNumberTest, AcceptsNumbersInEveryForm) {
  struct Case {
    const char* line;
    std::uint16_t value;
  };
  for (Case c : {Case{"42", 42}, Case{"+7", 7}, Case{"#1F", 31}, Case{"16#ff", 255}, Case{"2#101", 5},
                 Case{"1.5", 1}, Case{"65535", 65535}, Case{"0", 0}, Case{"+", 0}, Case{"#", 0},
                 Case{"16#", 0}, Case{"36#zz", 1295}, Case{"0#10", 16}, Case{"1#000", 0},
                 Case{"000000000000000000000000000042", 42}, Case{"  \t\f42  xyz", 42}, Case{"7,8", 7}}) {
    SCOPED_TRACE(c.line);
    start_console(std::string(c.line) + "\n");
    EXPECT_EQ(read_number(0, 65535), c.value);
  }
}

TEST(ConsoleNumberTest, RefusesWhatIsNoNumberWithinBounds) {
  struct Case {
    const char* line;
    const char* code;
  };
  for (Case c : {Case{"abc", "1118"}, Case{"12abc", "1118"}, Case{"0x10", "1118"}, Case{"8#9", "1118"},
                 Case{"37#1", "1118"}, Case{"-1", "1118"}, Case{"-0", "1118"}, Case{"65536", "1118"},
                 Case{"1+2", "1118"}, Case{"2#1#1", "1118"}, Case{"99999999999999999999", "1118"},
                 Case{"999999999999999999999999999999", "1118"}, Case{".5", "1118"},
                 Case{"0000000000000000000000000000042", "1117"}}) {
    SCOPED_TRACE(c.line);
    start_console(std::string(c.line) + "\n");
    EXPECT_EQ(ending_report([] { read_number(0, 65535); }), report("Data format error in file USER", c.code));
  }
}

TEST(ConsoleNumberTest, PassesOverEmptyLinesWithoutAskingAgain) {
  start_console("\n   \n7 rest\nnext\n");
  EXPECT_EQ(read_number(0, 65535), 7);
  skip_line();
  char c = read_char();
  EXPECT_EQ(c, 'n');
  flush_console_output();
  // Four lines read, each shown with its line feed since no terminal echoes it.
  EXPECT_EQ(platform().output, "\n\n\n\n");
}

TEST(ConsoleNumberTest, EndOfInputAfterEmptyLinesIsAFormatErrorNotAnOperationError) {
  start_console("\n\n");
  EXPECT_EQ(ending_report([] { read_number(0, 65535); }), report("Data format error in file USER", "1118"));
  start_console("");
  EXPECT_EQ(ending_report([] { read_number(0, 65535); }), report("Operation error in file USER", "1103"));
}

TEST(ConsoleReadTest, ReadCharTakesTheFirstCharacterAsTyped) {
  start_console(" n\n\nsecond\n");
  EXPECT_EQ(read_char(), ' ');
  skip_line();
  // An empty line reads as a blank, and skip_line then discards one more line.
  EXPECT_EQ(read_char(), ' ');
  skip_line();
  EXPECT_EQ(ending_report([] { read_char(); }), report("Operation error in file USER", "1103"));
}

TEST(ConsoleReadTest, ReadAnswerStopsAtItsCapacityAndLeavesTheRestToSkipLine) {
  start_console("abcdefghijklmnopqrstuvwxyz0123\n12\n\nlast\n");
  AnswerString<24> wide;
  read_answer(wide);
  EXPECT_EQ(std::string(wide.chars, wide.length), "abcdefghijklmnopqrstuvwx");
  skip_line();
  AnswerString<4> narrow;
  narrow.chars[2] = 'P';
  narrow.chars[3] = 'Q';
  read_answer(narrow);
  EXPECT_EQ(narrow.length, 2);
  EXPECT_EQ(std::string(narrow.chars, 4), "12PQ");  // no blank fill
  skip_line();
  read_answer(narrow);
  EXPECT_EQ(narrow.length, 0);
  skip_line();  // reads no further line
  read_answer(narrow);
  EXPECT_EQ(std::string(narrow.chars, narrow.length), "last");
}

TEST(ConsoleReadTest, LinesEndAtLineFeedAndLoseTheCarriageReturnOfTheEnter) {
  start_console("ab\r\nc\rd\n\r\r\n");
  AnswerString<24> answer;
  read_answer(answer);
  EXPECT_EQ(std::string(answer.chars, answer.length), "ab");
  skip_line();
  read_answer(answer);
  EXPECT_EQ(std::string(answer.chars, answer.length), "c\rd");
  skip_line();
  read_answer(answer);
  EXPECT_EQ(std::string(answer.chars, answer.length), "\r");
}

TEST(ConsoleReadTest, OnlyTheFirst126BytesOfALineCount) {
  std::string longest(126, 'x');
  start_console(longest + "yyyy\x1a" + "zz\nnext\n");
  std::uint8_t length = 0;
  char chars[200];
  read_answer(length, chars, sizeof chars);
  EXPECT_EQ(std::string(chars, length), longest);  // a Ctrl-Z past the limit is dropped too
  skip_line();
  EXPECT_EQ(read_char(), 'n');
}

TEST(ConsoleReadTest, CtrlZEndsTheLineAndThenTheInput) {
  start_console("ab\x1a" "cd\nnever\n");
  AnswerString<24> answer;
  read_answer(answer);
  EXPECT_EQ(std::string(answer.chars, answer.length), "ab");
  skip_line();
  EXPECT_EQ(ending_report([] { read_char(); }), report("Operation error in file USER", "1103"));
  EXPECT_EQ(platform().calls.input_reads, 1);
}

TEST(ConsoleReadTest, TheEndOfTheStreamActsAsCtrlZ) {
  struct Case {
    const char* input;
    const char* answer;
  };
  for (Case c : {Case{"ab", "ab"}, Case{"ab\x1a", "ab"}}) {
    start_console(c.input);
    AnswerString<24> answer;
    read_answer(answer);
    EXPECT_EQ(std::string(answer.chars, answer.length), c.answer);
    skip_line();
    EXPECT_EQ(ending_report([] { skip_line(); }), report("Operation error in file USER", "1103"));
  }
  for (const char* input : {"", "\x1a", "\x1a" "more\n"}) {
    for (int which = 0; which < 4; ++which) {
      SCOPED_TRACE(which);
      start_console(input);
      EXPECT_EQ(ending_report([which] {
                  AnswerString<4> answer;
                  if (which == 0) read_char();
                  if (which == 1) read_number(0, 65535);
                  if (which == 2) read_answer(answer);
                  if (which == 3) skip_line();
                }),
                report("Operation error in file USER", "1103"));
      // The read that found the end still shows its line feed; no more reads follow.
      EXPECT_EQ(platform().output.substr(0, 1), "\n");
    }
  }
}

TEST(ConsoleOutputTest, WritesNumbersRightJustifiedAndTextsAsStored) {
  start_console("");
  write_number(7, 3);
  write_number(56, 3);
  write_number(65535, 3);
  write_number(0, 1);
  end_line();
  const char stored[] = {'\x1b', '[', '2', 'J', '\0', '\x81', '\x07'};
  write_text(stored, sizeof stored);
  clear_screen();
  home_cursor();
  flush_console_output();
  EXPECT_EQ(platform().output,
            "  7 56655350\r\n" + std::string(stored, sizeof stored) + "\x1b[0m\x1b[2J\x1b[H");
}

TEST(ConsoleOutputTest, OnATerminalEveryStoredByteIsOneGlyph) {
  start_console("", true);
  const char stored[] = {'A', '\0', '\x1b', '\x07', '\r', '\x81', '\xb3', '\xff', '\x7f'};
  write_text(stored, sizeof stored);
  end_line();
  clear_screen();
  flush_console_output();
  EXPECT_EQ(platform().output, "A \u2190\u2022\u266a\u00fc\u2502\u00a0\u2302\r\n\x1b[0m\x1b[2J");
}

TEST(ConsoleReadTest, OnATerminalTypedUtf8BecomesCodePageBytes) {
  start_console("\u00fc\u2192\u263a\u20ac\xff\n", true);
  AnswerString<24> answer;
  read_answer(answer);
  EXPECT_EQ(std::string(answer.chars, answer.length), "\x81\x1a\x01??");
  skip_line();
  // A terminal echoes the Enter itself: nothing is written for it.
  flush_console_output();
  EXPECT_EQ(platform().output, "");
}

TEST(ConsoleOutputTest, OutputWaitsForTheNextLineToBeRead) {
  start_console("x\ny\n");
  write_text("prompt", 6);
  EXPECT_EQ(platform().calls.output_writes, 0);
  read_char();
  EXPECT_EQ(platform().output_writes, (std::vector<std::string>{"prompt"}));
  skip_line();
  write_text("again", 5);
  read_char();
  EXPECT_EQ(platform().output_writes, (std::vector<std::string>{"prompt", "\nagain"}));
}

}  // namespace
}  // namespace tambrix
