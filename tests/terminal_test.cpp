// The program in a real terminal: tambrix-dir runs in an 80 by 25 tmux pane
// and the tests look at the rendered cells and the cursor, as a user sees
// them, not at the bytes written.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <ostream>
#include <string>
#include <vector>

#include "directory/directory.h"
#include "sample/sample_directory.h"
#include "support/end_to_end.h"
#include "support/terminal.h"
#include "support/testing.h"

namespace tambrix {
namespace {

using test::Screen;
using test::TerminalSession;
using test::Bytes;
using test::glyph;
using test::glyphs;
using test::entry_record;
using test::field_offset;

using test::kHeading1;
using test::kHeading2;
using test::kCommandPrompt;
using test::kEntryPrompt;
using test::kFieldQuestions;
using test::kNotFound;
using test::kOperation;
using test::report_rows;
const int kPromptWidth = static_cast<int>(kCommandPrompt.size());

// Paints the whole screen in colour before the program starts, so that any
// cell the program fails to blank, or blanks in the wrong colours, shows.
const std::string kPaintScreen =
    "printf '\\033[44;33m'; i=0; while [ $i -lt 25 ]; do printf '%80s' '' | tr ' ' '#'; i=$((i+1)); done";

std::string number3(unsigned n) {
  std::string digits = std::to_string(n);
  return std::string(3 - digits.size(), ' ') + digits;
}

// The entry line as the screen should show it: the fields in the columns
// under their headings, every stored byte one cell.
std::string entry_line(const Bytes& image, unsigned entry) {
  Bytes r = entry_record(image, entry);
  return number3(entry) + glyphs(r, kNameOffset, kNameWidth) + glyphs(r, kPhoneNumberOffset, kPhoneNumberWidth) + "  " +
         glyphs(r, kBaudRateOffset, kBaudRateWidth) + "    " + glyph(r[kParityOffset]) + std::string(8, ' ') +
         glyph(r[kDataBitsOffset]) + std::string(8, ' ') + glyph(r[kStopBitsOffset]);
}

// A listing screen of entries `first` to `last`, padded to 25 rows.
std::vector<std::string> listing(const Bytes& image, unsigned first, unsigned last) {
  std::vector<std::string> rows = {kHeading1, kHeading2};
  for (unsigned entry = first; entry <= last; ++entry) rows.push_back(entry_line(image, entry));
  rows.push_back(kCommandPrompt);
  rows.resize(test::kScreenRows);
  return rows;
}

void expect_screen(const Screen& screen, const std::vector<std::string>& rows, int x, int y) {
  EXPECT_EQ(screen.rows, rows) << test::describe(screen);
  EXPECT_EQ(screen.cursor_x, x) << test::describe(screen);
  EXPECT_EQ(screen.cursor_y, y) << test::describe(screen);
}

class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override { SKIP_OR_FAIL_UNLESS(test::tmux_available(), "tmux is not installed"); }
};

// Waits until `prompt` stands on the cursor's row with the cursor after it.
::testing::AssertionResult prompt_shown(const TerminalSession& session, const std::string& prompt) {
  Screen screen;
  if (session.wait_for_prompt(prompt, &screen)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "no prompt \"" << prompt << "\" on the " << test::describe(screen);
}

// ---------------------------------------------------------------------------
// Whole screens: what stands on the 25 rows and where the cursor is, after a
// few command lines typed on the sample directory.

struct ScreenCase {
  const char* label;
  bool with_file;
  std::vector<std::string> lines;  // typed, each after its prompt, with Enter
  std::string last_key;            // pressed after them, if any
  std::vector<std::string> rows;   // the 25 rows afterwards
  int cursor_x, cursor_y;
  int history;  // rows scrolled off the top: only the echo of an Enter on row 25 may scroll
  bool ends;    // the program has ended, with exit status 0
};

std::vector<ScreenCase> screen_cases() {
  Bytes image = sample_directory_image();
  std::vector<std::string> blank(test::kScreenRows);
  std::vector<std::string> not_found = blank;
  not_found[0] = kNotFound;
  // Ctrl-D on the first screen: the report follows the prompt and pushes the
  // screen up by its four line ends, nothing cleared.
  std::vector<std::string> report;
  for (unsigned entry = 3; entry <= 22; ++entry) report.push_back(entry_line(image, entry));
  report.push_back(kCommandPrompt);
  for (const std::string& row : report_rows(kOperation, "1103")) report.push_back(row);
  report.push_back("");
  return {
      {"FirstScreen", true, {}, "", listing(image, 1, 22), kPromptWidth, 24, 0, false},
      {"SecondScreen", true, {"N"}, "", listing(image, 23, 44), kPromptWidth, 24, 1, false},
      {"ThirdScreenPromptBelowEntry56", true, {"N", "n"}, "", listing(image, 45, 56), kPromptWidth, 14, 2, false},
      {"ExitLeavesABlankScreenCursorHome", true, {"E"}, "", blank, 0, 0, 1, true},
      {"NotFoundMessageInRowOne", false, {}, "", not_found, 0, 1, 0, true},
      {"CtrlDAtCommandPromptLeavesTheReport", true, {}, "C-d", report, 0, 24, 4, true},
  };
}

void PrintTo(const ScreenCase& c, std::ostream* out) { *out << c.label; }

class TerminalScreenTest : public TerminalTest, public ::testing::WithParamInterface<ScreenCase> {};

TEST_P(TerminalScreenTest, ShowsTheScreenCellByCell) {
  const ScreenCase& c = GetParam();
  test::ScratchFolder folder;
  if (c.with_file) test::make_sample_file(folder, "tambrix.dir");
  TerminalSession session(folder, kPaintScreen);
  for (const std::string& line : c.lines) {
    ASSERT_TRUE(prompt_shown(session, kCommandPrompt));
    session.type_line(line);
  }
  if (!c.last_key.empty()) {
    ASSERT_TRUE(prompt_shown(session, kCommandPrompt));
    session.press(c.last_key);
  }
  if (c.ends) {
    EXPECT_EQ(session.wait_for_exit(), 0);
  }
  Screen screen = session.wait_for(
      [&](const Screen& s) { return s.rows == c.rows && s.cursor_x == c.cursor_x && s.cursor_y == c.cursor_y; });
  expect_screen(screen, c.rows, c.cursor_x, c.cursor_y);
  // Drawing a screen never scrolls it: the headings stay in rows 1 and 2.
  EXPECT_EQ(screen.history, c.history) << test::describe(screen);
  // The painted colours are gone from every cell: the program's screens are
  // in the normal colours.
  EXPECT_EQ(session.capture_with_attributes().find('\x1b'), std::string::npos) << session.capture_with_attributes();
  if (c.ends) {
    EXPECT_EQ(session.settings_after(), session.settings_before());
  }
}

INSTANTIATE_TEST_SUITE_P(Screens, TerminalScreenTest, ::testing::ValuesIn(screen_cases()),
                         [](const ::testing::TestParamInfo<ScreenCase>& instance) { return instance.param.label; });

// ---------------------------------------------------------------------------
// An entry changed key by key: the dialogue as it stands on the screen, the
// redrawn screen with the change, and the bytes in the file.

struct EditCase {
  const char* label;
  unsigned entry;
  std::vector<std::string> answers;  // the six field answers; "\b" presses the erase key
  Field field;                       // the field the change lands in
  std::string stored;                // and the bytes it leaves there
  std::string shown;                 // the entry's line on the redrawn screen
};

const EditCase kEditCases[] = {
    {"PhoneNumberTypedKeyByKeyWithAnErasedTypo",
     3,
     {"", "555-77x\b77", "", "", "", ""},
     Field::phone_number,
     "      555-7777",
     "  3Night Owl Terminal            555-7777  9600    N        8        1"},
    // A character the code page lacks is stored as "?".
    {"TypedUmlautStoredAsItsCodePageByte",
     1,
     {"Z\u00fcrich \u20ac1", "", "", "", "", ""},
     Field::name,
     "Z\x81rich ?1" + std::string(15, ' '),
     "  1Z\u00fcrich ?1" + std::string(15, ' ') + "      555-0101  2400    N        8        1"},
};

// What the terminal's echo leaves of an answer once the erase
// keys took their characters.
std::string echoed(const std::string& answer) {
  std::vector<std::string> kept;
  for (const std::string& cell : test::cells(answer)) {
    if (cell == "\b") {
      kept.pop_back();
    } else {
      kept.push_back(cell);
    }
  }
  std::string text;
  for (const std::string& cell : kept) text += cell;
  return text;
}

void PrintTo(const EditCase& c, std::ostream* out) { *out << c.label; }

class TerminalEditTest : public TerminalTest, public ::testing::WithParamInterface<EditCase> {};

TEST_P(TerminalEditTest, TheChangeShowsOnTheRedrawnScreenAndLandsInTheFile) {
  const EditCase& c = GetParam();
  test::ScratchFolder folder;
  Bytes image = sample_directory_image();
  folder.write("tambrix.dir", image);
  const Bytes entry = entry_record(image, c.entry);

  TerminalSession session(folder);
  ASSERT_TRUE(prompt_shown(session, kCommandPrompt));
  session.type_line("c");
  ASSERT_TRUE(prompt_shown(session, kEntryPrompt));
  session.type_line(std::to_string(c.entry));
  // The dialogue, as the screen should show it at the last prompt: each
  // answer's echo ends its line and the next line follows at once, with no
  // empty line between.
  std::vector<std::string> dialogue = {kCommandPrompt + "c", kEntryPrompt + std::to_string(c.entry)};
  int history_before_redraw = -1;
  for (std::size_t field = 0; field < kFieldCount; ++field) {
    // The field as stored, every byte one glyph.
    const FieldSpan& span = kFieldSpans[field];
    ASSERT_TRUE(prompt_shown(session, kFieldQuestions[field].prompt));
    dialogue.push_back(kFieldQuestions[field].current + glyphs(entry, span.offset, span.width));
    dialogue.push_back(kFieldQuestions[field].prompt);
    if (field == kFieldCount - 1) {
      Screen screen = session.capture();
      std::vector<std::string> bottom(screen.rows.end() - static_cast<long>(dialogue.size()), screen.rows.end());
      EXPECT_EQ(bottom, dialogue) << test::describe(screen);
      history_before_redraw = screen.history;
    }
    dialogue.back() += echoed(c.answers[field]);
    for (const std::string& key : test::cells(c.answers[field])) {
      if (key == "\b") {
        session.press("BSpace");
      } else {
        session.type(key);
      }
    }
    session.press("Enter");
  }

  std::vector<std::string> redrawn = listing(image, 1, 22);
  redrawn[1 + c.entry] = c.shown;
  Screen screen = session.wait_for([&](const Screen& s) { return s.rows == redrawn; });
  expect_screen(screen, redrawn, kPromptWidth, 24);
  // The echo of the last Enter scrolled once; the redraw itself did not.
  EXPECT_EQ(screen.history, history_before_redraw + 1);

  session.type_line("E");
  EXPECT_EQ(session.wait_for_exit(), 0);
  Bytes expected = image;
  std::copy(c.stored.begin(), c.stored.end(), expected.begin() + static_cast<long>(field_offset(c.entry, c.field)));
  EXPECT_EQ(folder.read("tambrix.dir"), expected);
}

INSTANTIATE_TEST_SUITE_P(Edits, TerminalEditTest, ::testing::ValuesIn(kEditCases),
                         [](const ::testing::TestParamInfo<EditCase>& instance) { return instance.param.label; });

// ---------------------------------------------------------------------------
// Stored bytes that would be control sequences, control characters or
// another code page's letters if written raw.

TEST_F(TerminalTest, StoredControlAndHighBytesShowAsGlyphsInTheirColumns) {
  Bytes hostile = {0x1b, '[', '2', 'J', 0x07, '\r', 0x00};
  for (unsigned byte = 0x80; byte <= 0xff; ++byte) hostile.push_back(static_cast<std::uint8_t>(byte));
  for (unsigned byte = 0x01; byte <= 0x1f; ++byte) {
    if (byte != 0x07 && byte != 0x0d && byte != 0x1b) hostile.push_back(static_cast<std::uint8_t>(byte));
  }
  hostile.push_back(0x7f);
  hostile.resize((hostile.size() + kNameWidth - 1) / kNameWidth * kNameWidth, ' ');
  const unsigned fixture_entries = static_cast<unsigned>(hostile.size() / kNameWidth);

  Bytes image = sample_directory_image();
  for (unsigned entry = 1; entry <= fixture_entries; ++entry) {
    auto record = image.begin() + static_cast<long>(test::entry_offset(entry));
    std::copy_n(hostile.begin() + (entry - 1) * kNameWidth, kNameWidth, record + kNameOffset);
    record[kStopBitsOffset] = '1';  // so that each line's text ends in its last column
  }
  test::ScratchFolder folder;
  folder.write("tambrix.dir", image);
  TerminalSession session(folder);
  Screen screen;
  ASSERT_TRUE(session.wait_for_prompt(kCommandPrompt, &screen)) << test::describe(screen);

  // Not cleared, not scrolled, not moved: the whole screen
  // as the listing draws it.
  expect_screen(screen, listing(image, 1, 22), kPromptWidth, 24);
  EXPECT_EQ(screen.history, 0);
  for (unsigned entry = 1; entry <= fixture_entries; ++entry) {
    std::vector<std::string> row = test::cells(screen.rows[1 + entry]);
    ASSERT_EQ(row.size(), 70u) << "entry " << entry << ": " << screen.rows[1 + entry];
    // Seventy characters in seventy cells: every glyph is one cell wide.
    EXPECT_EQ(session.row_width(static_cast<int>(1 + entry)), 70) << "entry " << entry;
    // The phone number still ends under the end of its heading.
    Bytes record = entry_record(image, entry);
    std::string phone;
    const std::size_t phone_column = 3 + kNameWidth;  // after the entry number and the name
    for (std::size_t column = phone_column; column < phone_column + kPhoneNumberWidth; ++column) phone += row[column];
    EXPECT_EQ(phone, glyphs(record, kPhoneNumberOffset, kPhoneNumberWidth)) << "entry " << entry;
  }
  // A few glyphs spelled out, where they stand in the fixture.
  const struct {
    std::uint8_t byte;
    const char* shown;
  } spelled[] = {{0x1b, "\u2190"}, {0x07, "\u2022"}, {0x0d, "\u266a"}, {0x00, " "},     {0x81, "\u00fc"},
                 {0xb3, "\u2502"}, {0xff, "\u00a0"}, {0x0a, "\u25d9"}, {0x7f, "\u2302"}};
  for (const auto& s : spelled) {
    std::size_t at = static_cast<std::size_t>(std::find(hostile.begin(), hostile.end(), s.byte) - hostile.begin());
    std::vector<std::string> row = test::cells(screen.rows[2 + at / kNameWidth]);
    EXPECT_EQ(row[3 + at % kNameWidth], s.shown) << "byte " << static_cast<int>(s.byte);
  }
}

// ---------------------------------------------------------------------------
// Cursor and function keys pressed while typing an answer, as a user fixing
// a typo would: the terminal sends them as escape sequences, and none of
// their bytes may reach the file.

TEST_F(TerminalTest, CursorAndFunctionKeysInAnAnswerLeaveNoBytesInTheEntry) {
  test::ScratchFolder folder;
  Bytes image = sample_directory_image();
  folder.write("tambrix.dir", image);
  TerminalSession session(folder);
  ASSERT_TRUE(prompt_shown(session, kCommandPrompt));
  session.type_line("c");
  ASSERT_TRUE(prompt_shown(session, kEntryPrompt));
  session.type_line("3");
  // Each answer: letters typed, and named keys (in angle brackets) pressed
  // among them. A key alone leaves the field as it was.
  const std::vector<std::vector<std::string>> answers = {
      // With a click where an earlier program left mouse reporting on: X10
      // reports of press and release.
      {"Bo", "\x1b[M !!", "\x1b[M#!!", "b", "<Left>", "<Right>", "<F1>", "<Home>", "<DC>"},
      {"5", "<Up>", "55", "<End>", "-", "<F12>", "<Down>", "12", "<PPage>", "34", "<Left>", "<Left>"},
      {"<F5>"},
  };
  for (std::size_t field = 0; field < kFieldQuestions.size(); ++field) {
    ASSERT_TRUE(prompt_shown(session, kFieldQuestions[field].prompt));
    for (const std::string& part : field < answers.size() ? answers[field] : std::vector<std::string>{}) {
      if (part.front() == '<') {
        session.press(part.substr(1, part.size() - 2));
      } else {
        session.type(part);
      }
    }
    session.press("Enter");
  }
  ASSERT_TRUE(prompt_shown(session, kCommandPrompt));
  session.type_line("E");
  EXPECT_EQ(session.wait_for_exit(), 0);

  Bytes expected = image;
  std::string name = "Bob";
  name.resize(kNameWidth, ' ');  // left-justified
  const std::string number = "      555-1234";
  std::copy(name.begin(), name.end(), expected.begin() + static_cast<long>(field_offset(3, Field::name)));
  std::copy(number.begin(), number.end(), expected.begin() + static_cast<long>(field_offset(3, Field::phone_number)));
  Bytes file = folder.read("tambrix.dir");
  // The record through the phone number alone first, readably;
  // then every byte of the file.
  const auto readable = [](const Bytes& bytes) {
    return testing::PrintToString(
        std::string(reinterpret_cast<const char*>(entry_record(bytes, 3).data()), kAfterPhoneNumberOffset));
  };
  EXPECT_EQ(readable(file), readable(expected));
  EXPECT_EQ(file, expected);
}

// ---------------------------------------------------------------------------
// Ctrl-D after some characters sends them without an Enter, so no echo ends
// their line; a second Ctrl-D ends the input. The next prompt must still
// begin a line of its own.

TEST_F(TerminalTest, CtrlDAfterAnAnswerStillEndsItsLine) {
  test::ScratchFolder folder;
  test::make_sample_file(folder, "tambrix.dir");
  Bytes before = folder.read("tambrix.dir");
  TerminalSession session(folder);
  ASSERT_TRUE(prompt_shown(session, kCommandPrompt));
  session.type_line("c");
  ASSERT_TRUE(prompt_shown(session, kEntryPrompt));
  session.type_line("3");
  ASSERT_TRUE(prompt_shown(session, kFieldQuestions[0].prompt));
  session.type("ab");
  session.press("C-d");
  session.press("C-d");
  EXPECT_EQ(session.wait_for_exit(), 0);
  Screen screen = session.capture();
  std::vector<std::string> tail = {
      kFieldQuestions[0].prompt + "ab",
      kFieldQuestions[1].current + "      555-0142",
      kFieldQuestions[1].prompt,
  };
  for (const std::string& row : report_rows(kOperation, "1103")) tail.push_back(row);
  tail.push_back("");
  EXPECT_EQ(std::vector<std::string>(screen.rows.end() - static_cast<long>(tail.size()), screen.rows.end()), tail)
      << test::describe(screen);
  EXPECT_EQ(screen.cursor_x, 0);
  EXPECT_EQ(screen.cursor_y, 24);
  // The report came before the entry's last field: nothing was written back.
  EXPECT_EQ(folder.read("tambrix.dir"), before);
}

// ---------------------------------------------------------------------------
// Ctrl-C: the program ends at once by the signal's default action, and the
// terminal is left with exactly the settings it had.

TEST_F(TerminalTest, CtrlCEndsTheRunAndLeavesTheTerminalSettingsAsTheyWere) {
  test::ScratchFolder folder;
  test::make_sample_file(folder, "tambrix.dir");
  Bytes before = folder.read("tambrix.dir");
  TerminalSession session(folder);
  ASSERT_TRUE(prompt_shown(session, kCommandPrompt));
  session.type_line("c");
  ASSERT_TRUE(prompt_shown(session, kEntryPrompt));
  session.type("12");
  session.press("C-c");
  EXPECT_EQ(session.wait_for_exit(), 128 + SIGINT);
  std::string settings = session.settings_before();
  // The run began in the kernel's line mode, and that is how it stays.
  EXPECT_TRUE(settings.find("icanon") != std::string::npos && settings.find("-icanon") == std::string::npos)
      << settings;
  EXPECT_EQ(session.settings_after(), settings);
  EXPECT_EQ(folder.read("tambrix.dir"), before);
}

}  // namespace
}  // namespace tambrix
