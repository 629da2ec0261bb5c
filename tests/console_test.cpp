// Console input and output on in-memory standard input and output.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/console_streams.h"
#include "support/test_platform.h"
#include "support/testing.h"

namespace tambrix {
namespace {

using test::kClearHome;
using test::kClearScreen;
using test::kDataFormat;
using test::kNormalColours;
using test::kOperation;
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

// Reads one whole console line the way the field prompts do.
std::string answer_line() {
  std::uint8_t length = 0;
  char chars[200];
  read_answer(length, chars, sizeof chars);
  skip_line();
  return std::string(chars, length);
}

TEST(ConsoleNumberTest, AcceptsNumbersInEveryForm) {
  struct Case {
    const char* line;
    std::uint16_t value;
  };
  for (Case c : {Case{"42", 42},
                 Case{"+7", 7},
                 Case{"#1F", 31},
                 Case{"16#ff", 255},
                 Case{"2#101", 5},
                 Case{"1.5", 1},
                 Case{"65535", 65535},
                 Case{"0", 0},
                 Case{"+", 0},
                 Case{"#", 0},
                 Case{"16#", 0},
                 Case{"36#zz", 1295},
                 Case{"0#10", 16},
                 Case{"1#000", 0},
                 Case{"000000000000000000000000000042", 42},
                 Case{"  \t\f42  xyz", 42},
                 Case{"7,8", 7},
                 Case{"90", 90},
                 Case{"36#A", 10},
                 Case{"36#Z", 35},
                 Case{"36#a", 10}}) {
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
  for (Case c :
       {Case{"abc", "1118"}, Case{"12abc", "1118"}, Case{"0x10", "1118"}, Case{"8#9", "1118"}, Case{"37#1", "1118"},
        Case{"-1", "1118"}, Case{"-0", "1118"}, Case{"65536", "1118"}, Case{"1+2", "1118"}, Case{"2#1#1", "1118"},
        Case{"16#A#5", "1118"}, Case{"99999999999999999999", "1118"}, Case{"999999999999999999999999999999", "1118"},
        Case{".5", "1118"}, Case{",5", "1118"}, Case{";5", "1118"}, Case{"8#8", "1118"}, Case{"1#1", "1118"},
        Case{"0000000000000000000000000000042", "1117"}}) {
    SCOPED_TRACE(c.line);
    start_console(std::string(c.line) + "\n");
    EXPECT_EQ(ending_report([] { read_number(0, 65535); }), report(kDataFormat, c.code));
  }
}

// The digits of 2^power + addend in `radix`, most significant first, worked
// out digit by digit so that no machine word can wrap.
std::string spelled(unsigned radix, unsigned power, unsigned addend) {
  std::vector<unsigned> digits = {1};  // least significant first
  auto carry_through = [&](std::size_t from, unsigned carry) {
    for (std::size_t i = from; carry != 0; ++i) {
      if (i == digits.size()) digits.push_back(0);
      carry += digits[i];
      digits[i] = carry % radix;
      carry /= radix;
    }
  };
  for (unsigned i = 0; i < power; ++i) {
    unsigned carry = 0;
    for (unsigned& digit : digits) {
      carry += digit * 2;
      digit = carry % radix;
      carry /= radix;
    }
    carry_through(digits.size(), carry);
  }
  carry_through(0, addend);
  std::string text;
  for (auto digit = digits.rbegin(); digit != digits.rend(); ++digit) {
    text += static_cast<char>(*digit < 10 ? '0' + *digit : 'a' + *digit - 10);
  }
  return text;
}

// Values that wrap around in 32 or 64 bits must not come back as small ones:
// 16#100000001 once read as 1.
TEST(ConsoleNumberTest, ValuesAboveTheBoundFailInEveryRadixHoweverManyDigits) {
  struct Value {
    unsigned power, addend;
  };
  const Value too_big[] = {{16, 0}, {28, 0}, {28, 1}, {32, 0}, {32, 1}, {64, 0}, {64, 1}};
  for (unsigned radix : {2u, 10u, 16u, 17u, 32u, 36u}) {
    const std::string prefix = radix == 10 ? "" : std::to_string(radix) + "#";
    const std::string largest = prefix + spelled(radix, 0, 65534);
    SCOPED_TRACE(largest);
    start_console(largest + "\n");
    EXPECT_EQ(read_number(0, 65535), 65535);
    for (Value v : too_big) {
      const std::string token = prefix + spelled(radix, v.power, v.addend);
      SCOPED_TRACE(token);
      start_console(token + "\n");
      const char* code = token.size() > kNumberTokenCapacity ? "1117" : "1118";
      EXPECT_EQ(ending_report([] { read_number(0, 65535); }), report(kDataFormat, code));
    }
  }
  // The same wrapped values with zeros to fill 30 characters, with the radix
  // left out, and as a radix themselves.
  for (const char* token : {"#000000000000000000100000001", "#10000000000000001", "+32#0000000000000008000001",
                            "4294967312#1", "18446744073709551626#1", "0#1000000000000000000000000000"}) {
    SCOPED_TRACE(token);
    start_console(std::string(token) + "\n");
    EXPECT_EQ(ending_report([] { read_number(0, 65535); }), report(kDataFormat, "1118"));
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
  EXPECT_EQ(ending_report([] { read_number(0, 65535); }), report(kDataFormat, "1118"));
  start_console("");
  EXPECT_EQ(ending_report([] { read_number(0, 65535); }), report(kOperation, "1103"));
}

TEST(ConsoleReadTest, ReadCharTakesTheFirstCharacterAsTyped) {
  start_console(" n\n\nsecond\n");
  EXPECT_EQ(read_char(), ' ');
  skip_line();
  // An empty line reads as a blank, and skip_line then discards one more line.
  EXPECT_EQ(read_char(), ' ');
  skip_line();
  EXPECT_EQ(ending_report([] { read_char(); }), report(kOperation, "1103"));
}

TEST(ConsoleReadTest, ReadAnswerStopsAtItsCapacityAndLeavesTheRestToSkipLine) {
  start_console("abcdefghijklmnopqrstuvwxyz0123\n12\n\nlast\n");
  AnswerString<24> wide;
  read_answer(wide);
  EXPECT_EQ(std::string(wide.chars, wide.length), "abcdefghijklmnopqrstuvwx");
  EXPECT_EQ(read_char(), 'y');  // the line goes on after the answer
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

// Piped input is searched a chunk at a time: wherever the reads of standard
// input cut it (a line end, a CR before its LF, a Ctrl-Z, the 126th byte at
// a cut), the lines, the end of the input and what is given back stay the same.
TEST(ConsoleReadTest, PipedLinesAreTheSameWhereverTheReadsCutThem) {
  struct Case {
    const char* label;
    std::string input;
    std::vector<std::string> lines;  // every line up to the end of the input
    std::size_t consumed;            // where standard input is left; kAll: at its end
  };
  constexpr std::size_t kAll = std::string::npos;
  const std::string x124(124, 'x'), x125(125, 'x'), x126(126, 'x');
  const std::string x4095(4095, 'x'), x4096(4096, 'x');
  const std::string z = "\x1a";  // Ctrl-Z
  const Case cases[] = {
      {"CR LF and LF", "ab\r\ncd\n", {"ab", "cd"}, kAll},
      {"CRs within a line and before a CR LF", "a\r\r\nb\rcd\n", {"a\r", "b\rcd"}, kAll},
      {"empty lines", "\n\nE\n", {"", "", "E"}, kAll},
      {"a CR at the end of the stream", "ab\r", {"ab\r"}, kAll},
      {"Ctrl-Z ends the line and the input", "ab" + z + "cd\nx\n", {"ab"}, 3},
      {"a CR before a Ctrl-Z", "\r" + z + "cd\n", {"\r"}, 2},
      {"a Ctrl-Z first", z + "more\n", {}, 1},
      {"the 126th byte a CR, then a Ctrl-Z", x125 + "\r" + z + "zz\nnext\n", {x125 + "\r", "next"}, kAll},
      {"the 125th byte a CR, then a Ctrl-Z", x124 + "\r" + z + "zz\n", {x124 + "\r"}, 126},
      {"a Ctrl-Z past the 126 bytes", x126 + "y" + z + "z\nnext\n", {x126, "next"}, kAll},
      {"lines across the 4096 bytes read at a time", x4095 + "\n" + x4096 + "\r\nlast\n", {x126, x126, "last"}, kAll},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    for (std::size_t chunk = 1; chunk <= c.input.size() + 1; chunk += chunk < 300 || chunk > 4000 ? 1 : 97) {
      SCOPED_TRACE(chunk);
      start_console(c.input);
      platform().input_chunk = chunk;
      std::vector<std::string> lines;
      EXPECT_EQ(ending_report([&lines] {
                  for (;;) lines.push_back(answer_line());
                }),
                report(kOperation, "1103"));
      ASSERT_EQ(lines, c.lines);
      ASSERT_EQ(platform().input_position, c.consumed == kAll ? c.input.size() : c.consumed);
      // Nobody echoes piped input: every line read shows its line end.
      ASSERT_EQ(platform().output.substr(0, c.lines.size()), std::string(c.lines.size(), '\n'));
    }
  }
}

TEST(ConsoleReadTest, CtrlZEndsTheLineAndThenTheInput) {
  start_console(
      "ab\x1a"
      "cd\nnever\n");
  AnswerString<24> answer;
  read_answer(answer);
  EXPECT_EQ(std::string(answer.chars, answer.length), "ab");
  skip_line();
  EXPECT_EQ(ending_report([] { read_char(); }), report(kOperation, "1103"));
  EXPECT_EQ(platform().calls.input_reads, 1);
}

TEST(ConsoleReadTest, TheEndOfTheStreamActsAsCtrlZ) {
  struct Case {
    const char* input;
    const char* answer;
  };
  // A CR that no LF follows is no Enter: it stays in the line.
  for (Case c : {Case{"ab", "ab"}, Case{"ab\x1a", "ab"}, Case{"ab\r", "ab\r"}, Case{"\r", "\r"}}) {
    start_console(c.input);
    AnswerString<24> answer;
    read_answer(answer);
    EXPECT_EQ(std::string(answer.chars, answer.length), c.answer);
    skip_line();
    EXPECT_EQ(ending_report([] { skip_line(); }), report(kOperation, "1103"));
  }
  for (const char* input : {"", "\x1a",
                            "\x1a"
                            "more\n"}) {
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
                report(kOperation, "1103"));
      // The read that found the end still shows its line
      // feed; no more reads follow.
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
  EXPECT_EQ(platform().output, "  7 56655350\r\n" + std::string(stored, sizeof stored) + kClearHome);
}

TEST(ConsoleOutputTest, OnATerminalEveryStoredByteIsOneGlyph) {
  start_console("", true);
  const char stored[] = {'A', '\0', '\x1b', '\x07', '\r', '\x81', '\xb3', '\xff', '\x7f'};
  write_text(stored, sizeof stored);
  end_line();
  clear_screen();
  flush_console_output();
  EXPECT_EQ(platform().output, "A \u2190\u2022\u266a\u00fc\u2502\u00a0\u2302\r\n" + kNormalColours + kClearScreen);
}

// Printable ASCII goes out in runs; any other byte in a run, at any place
// within or around the words a run is copied in, is still its own glyph.
TEST(ConsoleOutputTest, OnATerminalARunOfAsciiBrokenAnywhereKeepsEveryGlyph) {
  const std::string ascii = " ~Az09 ~Az09 ~Az09 ~Az0";  // 23 bytes: two words and a tail
  for (int byte = 0; byte < 256; ++byte) {
    for (std::size_t at = 0; at < ascii.size(); ++at) {
      std::string stored = ascii;
      stored[at] = static_cast<char>(byte);
      start_console("", true);
      write_text(stored.data(), stored.size());
      flush_console_output();
      std::string expected;
      for (char c : stored) expected += test::glyph(static_cast<std::uint8_t>(c));
      ASSERT_EQ(platform().output, expected) << "byte " << byte << " at " << at;
    }
  }
  // A text longer than the output buffer holds in glyphs comes out whole.
  std::string long_text;
  for (int i = 0; i < 20000; ++i) long_text += static_cast<char>(i % 7 == 0 ? 0xB3 : 'a' + i % 26);
  start_console("", true);
  write_text(long_text.data(), long_text.size());
  flush_console_output();
  std::string expected;
  for (char c : long_text) expected += test::glyph(static_cast<std::uint8_t>(c));
  EXPECT_EQ(platform().output, expected);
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

// A character cut off by the end of its line is one unknown character; a
// NUL (Ctrl-Space) and a CR within the line are data, and a Ctrl-Z past the
// 126 bytes is dropped with them.
TEST(ConsoleReadTest, OnATerminalTheLineEndFinishesTypedUtf8) {
  struct Case {
    std::string typed, line;
    std::string shown;  // what the run writes up to its report, when the input ends after the line
  };
  const std::string x126(126, 'x');
  const Case cases[] = {{"ab\xc3\nnext\n", "ab?", ""},
                        {std::string("a\0b\nnext\n", 8), std::string("a\0b", 3), ""},
                        {"a\rbc\r\nnext\n", "a\rbc", ""},
                        {x126 + "\x1a" + "z\nnext\n", x126, ""},
                        {"ab\xe2\x86\x1a", "ab?", ""},
                        {"x\x1a", "x", ""},
                        // Ctrl-D sent the characters: the
                        // program ends their screen line.
                        {"ab\xe2", "ab?", "\r\n"},
                        // A CR that no LF follows is no Enter: it stays.
                        {"ab\r", "ab\r", "\r\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.typed));
    start_console(c.typed, true);
    EXPECT_EQ(answer_line(), c.line);
    if (c.typed.find("next") != std::string::npos) {
      EXPECT_EQ(answer_line(), "next");
    } else {
      EXPECT_EQ(ending_report([] { read_char(); }), report(kOperation, "1103"));
      EXPECT_EQ(platform().output, c.shown + report(kOperation, "1103"));
    }
  }
}

// Which bytes are a key's sequence is the key filter's own test; here the
// line around it.
TEST(ConsoleReadTest, OnATerminalCursorFunctionAndAltKeysLeaveNoTraceInTheLine) {
  struct Case {
    const char* label;
    std::string typed;
    std::string line;
  };
  const std::string longest(125, 'x');
  const Case cases[] = {
      {"Alt with a letter, a glyph and an arrow key",
       "a\x1bxb\x1b\xc3\xbc"
       "c\x1b\x1b[Ad\n",
       "abcd"},
      {"an escape sequence at the very end of the line", "ab\x1b\n", "ab"},
      {"a sequence the Enter cut short", "ab\x1b[1;\n", "ab"},
      {"the carriage return of the Enter after a key", "ab\x1b[D\r\n", "ab"},
      {"a byte that cannot go on a sequence ends it and stays",
       "a\x1b[1\xc3\xbc"
       "b\n",
       "a\x81"
       "b"},
      {"the typed glyph of byte 1Bh is data", "a\u2190[Db\n", "a\x1b[Db"},
      {"sequences take no room in the 126 bytes",
       longest + "\x1b[D"
                 "yz\n",
       longest + "y"},
      {"X10 mouse reports: a press and a release, far right and bottom", "Bo\x1b[M !!b\x1b[M#\xff\xc8\n", "Bob"},
      {"ESC [ M with parameters is a key, not a mouse report", "a\x1b[1;5Mbcd\n", "abcd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    start_console(c.typed + "next\n", true);
    EXPECT_EQ(answer_line(), c.line);
    EXPECT_EQ(answer_line(), "next");
  }
  // Off a terminal the bytes are the answer, as they are.
  start_console("Bob\x1b[D\x1bOP\n");
  EXPECT_EQ(answer_line(), "Bob\x1b[D\x1bOP");
}

TEST(ConsoleReadTest, OnATerminalALineOfKeysAloneBeforeTheEndIsNoLine) {
  // A Ctrl-Z, or the end of the input, after nothing but a key's sequence
  // counts as coming first on its line: the input ends at once.
  for (const char* typed : {"\x1b[D\x1a"
                            "more\n",
                            "\x1b[D", "\x1b[1;"}) {
    SCOPED_TRACE(testing::PrintToString(typed));
    start_console(typed, true);
    EXPECT_EQ(ending_report([] { answer_line(); }), report(kOperation, "1103"));
    // Nor does the program end a screen line for it: the report does.
    EXPECT_EQ(platform().output, report(kOperation, "1103"));
  }
  // A Ctrl-Z within a sequence still ends the line.
  start_console(
      "ab\x1b[\x1a"
      "cd\n",
      true);
  EXPECT_EQ(answer_line(), "ab");
  EXPECT_EQ(ending_report([] { read_char(); }), report(kOperation, "1103"));
}

// Lines at every place around the end of the output buffer come out whole
// and in order, on a pipe and on a terminal.
TEST(ConsoleOutputTest, LinesAroundAFullBufferComeOutWhole) {
  for (bool terminal : {false, true}) {
    for (std::size_t before = 8150; before <= 8200; ++before) {
      start_console("", terminal);
      const std::string filler(before, 'f');
      write_text(filler.data(), filler.size());
      write_line("line", 4);
      write_line("\xb3", 1);
      flush_console_output();
      const std::string stored = terminal ? test::glyph(0xB3) : "\xb3";
      ASSERT_EQ(platform().output, filler + "line\r\n" + stored + "\r\n") << before;
    }
  }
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
  // On a terminal nothing shows the Enter: lines read with
  // nothing to show write nothing.
  start_console("x\ny\n", true);
  read_char();
  skip_line();
  read_char();
  EXPECT_EQ(platform().calls.output_writes, 0);
}

}  // namespace
}  // namespace tambrix
