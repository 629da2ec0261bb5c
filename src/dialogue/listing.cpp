#include <array>
#include <cstring>
#include <utility>

#include "charset/charset.h"
#include "console/console.h"
#include "dialogue/run_state.h"

namespace tambrix {

namespace {

constexpr char kHeadingLine1[] = "   Name                      Phone number  Baud Parity Data bits Stop bits";
constexpr char kHeadingLine2[] = "--------------------------------------------------------------------------";
constexpr char kCommandPrompt[] = "Enter \"N\" for next screen, \"E\" to exit, or \"C\" to change an entry : ";
constexpr std::uint16_t kLinesPerScreen = 22;
constexpr std::size_t kEntryNumberWidth = 3;

// Blanks before each field of an entry line, so that each field stands
// under its heading.
constexpr std::size_t kGapBefore[kFieldCount] = {0, 0, 2, 4, 8, 8};

// Where each field starts in an entry line, and how wide the line is.
struct EntryLineLayout {
  std::size_t column[kFieldCount];
  std::size_t width;
};

constexpr EntryLineLayout entry_line_layout() {
  EntryLineLayout layout{};
  std::size_t column = kEntryNumberWidth;
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    column += kGapBefore[i];
    layout.column[i] = column;
    column += kFieldSpans[i].width;
  }
  layout.width = column;
  return layout;
}

constexpr EntryLineLayout kEntryLine = entry_line_layout();
static_assert(kEntryNumberWidth == 3 && kEntryCount < 1000, "entry numbers fit their columns");

static_assert(sizeof kHeadingLine1 - 1 == 74 && sizeof kHeadingLine2 - 1 == 74);
static_assert(sizeof kCommandPrompt - 1 == 68);

// Copies each field of `record` to its column of `line`, a copy of constant
// width each, so that none becomes a call.
template <std::size_t... Field>
void copy_fields(char* line, const std::uint8_t* record, std::index_sequence<Field...>) {
  (std::memcpy(line + kEntryLine.column[Field], record + kFieldSpans[Field].offset, kFieldSpans[Field].width), ...);
}

// An entry line with its line end, and what it holds before its fields are
// put in: blanks, and its number right-justified in its three columns. One
// for each entry, put together once by the rule every number is written by.
constexpr std::size_t kEntryLineWithEnd = kEntryLine.width + sizeof kLineEnd - 1;
using EntryLineStart = std::array<char, kEntryLineWithEnd>;

constexpr std::array<EntryLineStart, kEntryCount> entry_line_starts() {
  std::array<EntryLineStart, kEntryCount> starts{};
  for (std::uint16_t entry = 1; entry <= kEntryCount; ++entry) {
    EntryLineStart& line = starts[entry - 1];
    for (std::size_t i = 0; i < kEntryLine.width; ++i) line[i] = ' ';
    for (std::size_t i = 0; i + 1 < sizeof kLineEnd; ++i) line[kEntryLine.width + i] = kLineEnd[i];
    decimal_digits_before(line.data() + kEntryNumberWidth, entry);
  }
  return starts;
}

constexpr std::array<EntryLineStart, kEntryCount> kEntryLineStarts = entry_line_starts();

// Puts the line of entry `entry_number` (1 to 56) together from its
// record's bytes, its line end too.
[[gnu::always_inline]] inline void fill_entry_line(char* line, std::uint16_t entry_number, const std::uint8_t* record) {
  std::memcpy(line, kEntryLineStarts[entry_number - 1u].data(), kEntryLineWithEnd);
  copy_fields(line, record, std::make_index_sequence<kFieldCount>{});
}

// Writes the lines of the `records` that begin at current_record, and moves
// current_record past them: on a pipe each is put together where it goes
// out, on a terminal whole first, so that it goes out in one piece.
void write_entry_lines(const RecordRun& records) {
  const std::uint16_t first = run.current_record;
  run.current_record = static_cast<std::uint16_t>(first + records.count);
  if (char* out = text_in_place(kEntryLineWithEnd * records.count); out != nullptr) [[likely]] {
    for (std::uint32_t i = 0; i < records.count; ++i, out += kEntryLineWithEnd) {
      fill_entry_line(out, entry_of_record(static_cast<std::uint16_t>(first + i)), records.bytes + i * records.stride);
    }
    return;
  }
  for (std::uint32_t i = 0; i < records.count; ++i) {
    char line[kEntryLineWithEnd];
    fill_entry_line(line, entry_of_record(static_cast<std::uint16_t>(first + i)), records.bytes + i * records.stride);
    write_line(line, kEntryLine.width);
  }
}

// Draws the screen that begins at current_record and leaves current_record
// where the next screen begins (61 after the last entry).
void show_screen() {
  clear_screen();
  home_cursor();
  write_line(kHeadingLine1, sizeof kHeadingLine1 - 1);
  write_line(kHeadingLine2, sizeof kHeadingLine2 - 1);
  run.page_first_record = run.current_record;
  const std::uint32_t page_end = run.page_first_record + kLinesPerScreen;
  const std::uint32_t end = page_end < kLastEntryRecord + 1u ? page_end : kLastEntryRecord + 1u;
  // A block's records at a time, read where they lie.
  while (run.current_record < end) {
    write_entry_lines(read_records_at(run.directory, run.current_record, end - run.current_record));
  }
}

}  // namespace

void browse_directory() {
  run.current_record = kFirstEntryRecord;
  for (;;) {
    if (run.current_record > kLastEntryRecord) run.current_record = kFirstEntryRecord;
    show_screen();
    write_literal(kCommandPrompt);
    run.command_letter = read_char();
    skip_line();
    switch (run.command_letter) {
      case 'N':
      case 'n': break;
      case 'E':
      case 'e': return;
      default:
        edit_entry();
        run.current_record = run.page_first_record;
        break;
    }
  }
}

}  // namespace tambrix
