// Properties that must hold for any input whatever, checked on the in-memory
// platform. The fuzz targets call them on generated inputs; the ordinary
// tests call them on the committed corpus and on every past finding.
//
// Each check returns "" when every property held, or else a description of
// the first one that broke. An input that once broke one is kept in
// fuzz/corpus/<target>/, where the ordinary tests pick it up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tambrix::fuzz {

// Console input. Byte 0 chooses the kinds of read (two bits per question,
// in turn: read_char, read_number, read_answer of capacity 24, read_answer
// of capacity 14, 4 or 1), byte 1 whether standard input is a terminal, the
// bounds of read_number and how many bytes each read of standard input
// delivers; the rest is the input stream. The questions follow the
// dialogue's pattern (prompt, one read, skip_line) until the run ends.
// Properties: every question uses up input, so the run ends, and it ends
// with exit status 0 through the right report; an accepted number lies
// within its bounds; an answer is no longer than its capacity and leaves
// the positions after it alone.
std::string check_console_input(const std::uint8_t* data, std::size_t size);

// Number tokens as read_number takes them. From byte 2 on, each input line
// (up to 16) with everything but "#", "+", "-", digits and letters left out
// becomes a token of up to 34 characters; byte 1 chooses the bounds as for
// check_console_input. Each token is typed alone on a line. Property: it is
// accepted exactly when a separate evaluation in decimal digit strings, with
// no machine word that could wrap, finds a number within the bounds, and then
// with that value; otherwise it fails with 1117 or 1118 as that evaluation says.
std::string check_number_tokens(const std::uint8_t* data, std::size_t size);

// Keys pressed while a line is typed on a terminal. From byte 2 on, the first
// input line without its ESC and Ctrl-Z bytes is the line typed; the bytes of
// the second line choose where keys are pressed in it (one byte for each
// place, from the first: 80h and above presses a key from a list of cursor,
// function and Alt keys). Property: with or without a line end, the line with
// the keys reads exactly as the line alone, and shows the same.
std::string check_keys_leave_no_trace(const std::uint8_t* data, std::size_t size);

// How a number is typed: the value, its radix (2 to 36) and the spelling.
struct NumberSpelling {
  std::uint16_t value = 0;
  unsigned radix = 10;
  bool plain_decimal = false;     // no "#": digits in radix 10 (radix is ignored)
  bool plus_sign = false;
  std::size_t radix_zeros = 0;    // leading zeros before the radix
  bool radix_left_out = false;    // for radix 16: "#digits" rather than "16#digits"
  std::size_t digit_zeros = 0;    // leading zeros before the digits; cut to fit 30 characters
  std::uint8_t uppercase_mask = 0;// letter digit i is a capital if bit i % 8 is set
  std::uint8_t before = 0;        // before the number: 0 nothing, 1 a blank and a TAB,
                                  // 2 two empty lines, 3 a form feed and blanks
  std::uint8_t after = 0;         // after it: 0 the line end, 1 blanks and letters, 2 ".5", 3 ",7"
};

// The text of the number token `spelling` asks for (at most 30 characters).
std::string number_token(const NumberSpelling& spelling);

// Types `spelling` as the answer to a number prompt and checks that it reads
// back as its value and that skip_line then takes the rest of the line.
std::string check_number_reads_back(const NumberSpelling& spelling);

// Derives up to 16 spellings from the bytes (six bytes each) and checks each.
std::string check_number_round_trips(const std::uint8_t* data, std::size_t size);

// The whole dialogue on an in-memory directory file. Bytes 0 to 3 choose
// the file's name, where its image comes from (the sample generator or the
// input itself), whether standard input and output are terminals, a fault
// of the platform and the image's length (0 to 9,000 bytes); then come the
// image's bytes (when it is taken from the input) and the console input.
// Properties: the run ends with exit status 0, normally or with a report
// that matches what went wrong, and closes the file; block 0 (records 1 to
// 4) is never written; a write covers one whole block, changes at most one
// record of it and, within the file, only that record's six fields; nothing
// is written after a failed read or write; the file ends up as its image
// with exactly these writes, so it grows only to the end of a written block;
// every listing screen shows each record as the file (with the changes made
// so far) holds it, so a written record reads back as written; on a
// terminal the run does with the file what it does on a pipe, its output is
// UTF-8 without a control character but the program's own escape sequences
// and line ends, and it is the pipe's output with every byte the dialogue
// shows turned into its one glyph, no byte from the file or in a listed
// field kept as a control byte; and a second run on the same input does
// exactly the same.
std::string check_whole_dialogue(const std::uint8_t* data, std::size_t size);

// CSV import on an in-memory directory file. Byte 0 chooses where the image
// comes from (the sample generator or the input) and a fault of the platform
// (a failed write, a failed flush, a file that may not grow), bytes 1 and 2
// the image's length (0 to 9,000 bytes); then come the image's bytes (when
// taken from the input) and the CSV text. Properties: a text with problems
// writes nothing; otherwise every write is one whole block of entries, each
// entry the plan changes holds its new record and every other byte of the
// file is as before, a change without a record column touches only the six
// fields, the file grows only to the end of the last changed block, and an
// export of the result imported back changes nothing.
std::string check_csv_import(const std::uint8_t* data, std::size_t size);

}  // namespace tambrix::fuzz
