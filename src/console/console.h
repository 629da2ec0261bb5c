// The console: answers read one console line at a time from standard input,
// texts and numbers written to standard output, and the two screen operations.
//
// Input lines end at LF (a CR just before it belongs to the Enter); at most
// 126 bytes of a line count and the rest of it is dropped. A Ctrl-Z byte
// ends its line and, once that line is finished, the input; so does the end
// of the stream. On a terminal, the escape sequences that cursor, function
// and Alt keys send, and mouse reports, are dropped from a line before
// anything else. Output is collected and written out before each console
// line is read and when the run ends, so a prompt is always on the screen
// before its answer is awaited.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tambrix {

// Longest console line the program sees, in bytes.
inline constexpr std::size_t kConsoleLineCapacity = 126;
// Most characters of a number that read_number takes.
inline constexpr std::size_t kNumberTokenCapacity = 30;

// An answer typed by the user: `length` characters in chars[0..length).
template <std::size_t Capacity>
struct AnswerString {
  static constexpr std::size_t capacity = Capacity;
  std::uint8_t length = 0;
  char chars[Capacity] = {};
};

// Sets up console input and output under the name "USER" and puts both on
// the open-file list. Reads and writes nothing.
void open_console();

// Writes `count` bytes of `chars` as they are (on a terminal each stored byte
// becomes the one glyph the old text screen showed for it).
void write_text(const char* chars, std::size_t count);

// Where `count` bytes (at most 8 KiB) go straight into the collected output
// when standard output is no terminal: the caller fills them in, and they go
// out as they are. On a terminal, where each byte becomes its glyph, returns
// nullptr: the caller writes them with write_text.
char* text_in_place(std::size_t count);

// Writes the string literal `text` without its terminating NUL, as write_text.
template <std::size_t N>
void write_literal(const char (&text)[N]) {
  // On a pipe a copy of constant length, which needs no call.
  if (char* to = text_in_place(N - 1); to != nullptr) [[likely]] {
    std::memcpy(to, text, N - 1);
  } else {
    write_text(text, N - 1);
  }
}

// Writes `value` in decimal, right-justified in `width` columns; a longer
// number is written whole.
void write_number(std::uint16_t value, std::size_t width);

// The line end every line written ends with: CR LF.
inline constexpr char kLineEnd[] = "\r\n";

// Writes the line end.
void end_line();

// Writes `count` bytes of `chars` as write_text does, then the line end: one
// call for a whole line.
void write_line(const char* chars, std::size_t count);

// As text_in_place, for a line of `count` bytes, its line end already
// after it; on a terminal the caller writes it with write_line.
char* line_in_place(std::size_t count);

// Blanks the whole screen in the normal colours; the cursor does not move.
void clear_screen();

// Puts the cursor in the top left corner of the screen.
void home_cursor();

// Returns the current character (a blank at the line end) and consumes it.
// Ends the run with the failure report if the console input has ended.
char read_char();

// Reads a number between `lower` and `upper` (decimal, or radix#digits, with
// an optional leading sign), passing over blanks and empty lines before it.
// Ends the run with the failure report if there is none or it is out of bounds.
std::uint16_t read_number(std::uint16_t lower, std::uint16_t upper);

// Copies characters up to `capacity` or the line end into `chars`, and sets
// `length`; positions beyond the copied ones keep their bytes. Ends the run
// with the failure report if the console input has ended.
void read_answer(std::uint8_t& length, char* chars, std::size_t capacity);

template <std::size_t Capacity>
void read_answer(AnswerString<Capacity>& answer) {
  read_answer(answer.length, answer.chars, Capacity);
}

// Discards the rest of the current console line and its line end, reading a
// new line first if the current one is finished. Ends the run with the
// failure report if the console input has ended.
void skip_line();

}  // namespace tambrix
