#include <cstring>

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
constexpr char kBlanks[] = "        ";
constexpr std::size_t kGapBefore[kFieldCount] = {0, 0, 2, 4, 8, 8};

static_assert(sizeof kHeadingLine1 - 1 == 74 && sizeof kHeadingLine2 - 1 == 74);
static_assert(sizeof kCommandPrompt - 1 == 68);

void write_entry_line(std::uint16_t entry_number) {
  write_number(entry_number, kEntryNumberWidth);
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    const Field field = static_cast<Field>(i);
    if (kGapBefore[i] > 0) write_text(kBlanks, kGapBefore[i]);
    write_text(field_chars(run.edited_entry, field), field_span(field).width);
  }
  end_line();
}

// Draws the screen that begins at current_record and leaves current_record
// where the next screen begins (61 after the last entry).
void show_screen() {
  clear_screen();
  home_cursor();
  write_literal(kHeadingLine1);
  end_line();
  write_literal(kHeadingLine2);
  end_line();
  run.page_first_record = run.current_record;
  for (run.current_record = run.page_first_record; run.current_record < run.page_first_record + kLinesPerScreen;
       ++run.current_record) {
    if (run.current_record > kLastEntryRecord) break;
    seek_record(run.directory, run.current_record);
    read_record(run.directory);
    decode_entry(run.directory.record_buffer, run.edited_entry);
    write_entry_line(entry_of_record(run.current_record));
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
