// Properties of the console's reading of input, for any input.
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

// Keys pressed while a line is typed on a terminal. From byte 2 on, the first
// input line without its ESC and Ctrl-Z bytes is the line typed; the bytes of
// the second line choose where keys are pressed in it (one byte for each
// place, from the first: 80h and above presses a key from a list of cursor,
// function and Alt keys). Property: with or without a line end, the line with
// the keys reads exactly as the line alone, and shows the same.
std::string check_keys_leave_no_trace(const std::uint8_t* data, std::size_t size);

}  // namespace tambrix::fuzz
