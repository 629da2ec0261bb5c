#include <cstring>

#include "console/console.h"
#include "dialogue/dialogue.h"
#include "dialogue/run_state.h"
#include "failure/failure.h"
#include "platform/platform.h"

namespace tambrix {

RunState run;

namespace {

constexpr char kFileName[] = "tambrix.dir";
constexpr char kNotFoundMessage[] = "TAMBRIX.DIR not found on current drive or directory";
constexpr char kInUseMessage[] = "TAMBRIX.DIR is in use by another program";
constexpr char kHeadingLine1[] =
    "   Name                      Phone number  Baud Parity Data bits Stop bits";
constexpr char kHeadingLine2[] =
    "--------------------------------------------------------------------------";
constexpr char kCommandPrompt[] =
    "Enter \"N\" for next screen, \"E\" to exit, or \"C\" to change an entry : ";
constexpr std::uint16_t kLinesPerScreen = 22;
constexpr std::size_t kEntryNumberWidth = 3;

// Gaps between the fields of an entry line, so that each field stands
// under its heading, and the columns that makes.
constexpr std::size_t kGapAfterPhoneNumber = 2;
constexpr std::size_t kGapAfterBaudRate = 4;
constexpr std::size_t kGapAfterParity = 8;
constexpr std::size_t kGapAfterDataBits = 8;
constexpr std::size_t kNameColumn = kEntryNumberWidth;
constexpr std::size_t kPhoneNumberColumn = kNameColumn + kNameWidth;
constexpr std::size_t kBaudRateColumn = kPhoneNumberColumn + kPhoneNumberWidth + kGapAfterPhoneNumber;
constexpr std::size_t kParityColumn = kBaudRateColumn + kBaudRateWidth + kGapAfterBaudRate;
constexpr std::size_t kDataBitsColumn = kParityColumn + 1 + kGapAfterParity;
constexpr std::size_t kStopBitsColumn = kDataBitsColumn + 1 + kGapAfterDataBits;
constexpr std::size_t kEntryLineWidth = kStopBitsColumn + 1;
static_assert(kEntryNumberWidth == 3 && kEntryCount < 1000, "entry numbers fit their columns");

static_assert(sizeof kHeadingLine1 - 1 == 74 && sizeof kHeadingLine2 - 1 == 74);
static_assert(sizeof kCommandPrompt - 1 == 68);

template <std::size_t N>
void write_literal(const char (&text)[N]) {
  write_text(text, N - 1);
}

// Writes the line of entry `entry_number` from its record's bytes, put
// together whole first so that it goes out in one piece.
void write_entry_line(std::uint16_t entry_number, const std::uint8_t* record) {
  char line[kEntryLineWidth];
  std::memset(line, ' ', sizeof line);
  // Right-justified in its three columns.
  line[2] = static_cast<char>('0' + entry_number % 10);
  if (entry_number >= 10) line[1] = static_cast<char>('0' + entry_number / 10 % 10);
  if (entry_number >= 100) line[0] = static_cast<char>('0' + entry_number / 100);
  std::memcpy(line + kNameColumn, record + kNameOffset, kNameWidth);
  std::memcpy(line + kPhoneNumberColumn, record + kPhoneNumberOffset, kPhoneNumberWidth);
  std::memcpy(line + kBaudRateColumn, record + kBaudRateOffset, kBaudRateWidth);
  line[kParityColumn] = static_cast<char>(record[kParityOffset]);
  line[kDataBitsColumn] = static_cast<char>(record[kDataBitsOffset]);
  line[kStopBitsColumn] = static_cast<char>(record[kStopBitsOffset]);
  write_line(line, sizeof line);
}

// Draws the screen that begins at current_record and leaves current_record
// where the next screen begins (61 after the last entry).
void show_screen() {
  clear_screen();
  home_cursor();
  write_line(kHeadingLine1, sizeof kHeadingLine1 - 1);
  write_line(kHeadingLine2, sizeof kHeadingLine2 - 1);
  run.page_first_record = run.current_record;
  for (run.current_record = run.page_first_record;
       run.current_record < run.page_first_record + kLinesPerScreen; ++run.current_record) {
    if (run.current_record > kLastEntryRecord) break;
    read_record_at(run.directory, run.current_record);
    write_entry_line(static_cast<std::uint16_t>(run.current_record - kRecordsBeforeEntries),
                     run.directory.record_buffer);
  }
}

// Shows screens and acts on the commands until "E" or "e".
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
      case 'n':
        break;
      case 'E':
      case 'e':
        return;
      default:
        edit_entry();
        run.current_record = run.page_first_record;
        break;
    }
  }
}

}  // namespace

void run_program() {
  run = RunState{};
  open_console();
  set_up(run.directory, kRecordSize);
  run.directory.access_mode = AccessMode::direct;
  run.directory.error.trap = true;
  assign_name(run.directory, kFileName, sizeof kFileName - 1);
  open(run.directory);
  if (run.directory.error.status == 0) {
    // Only the open is trapped: from here on a failure of the file is
    // reported, so that no change is ever lost without a word.
    run.directory.error.trap = false;
    browse_directory();
    close(run.directory);
    clear_screen();
    home_cursor();
  } else {
    // Another instance (or an import) has the file: editing it too would let
    // one undo the other's changes.
    bool in_use = run.directory.error.status == kStatusFileInUse;
    close(run.directory);
    clear_screen();
    home_cursor();
    if (in_use) {
      write_literal(kInUseMessage);
    } else {
      write_literal(kNotFoundMessage);
    }
    end_line();
  }
}

void run_and_end() {
  os_start();
  run_program();
  end_run();
}

}  // namespace tambrix
