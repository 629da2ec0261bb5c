// The maintenance dialogue: the program's own flow from start to end.
#pragma once

#include <cstddef>

#include "directory/directory.h"

namespace tambrix {

// Opens ./tambrix.dir, lets the user page through its entries and change
// them until "E", then closes it and leaves a blank screen; or, if the file
// cannot be opened, leaves the not-found message on a blank screen. The
// command line is not read. end_run follows it.
void run_program();

// A whole run as the process performs it: blocks the signals that would turn
// a failed write into a crash, runs the dialogue, then ends the run through
// end_run. Does not return.
[[noreturn]] void run_and_end();

// How the editor stores a non-empty answer of `length` characters in a field
// of `width` (length <= width); the CSV import stores changed fields the same way.
// Left-justified (the name): the answer, then blanks to the end of the field.
void take_left_justified(const char* answer, std::size_t length, char* field, std::size_t width);
// Right-justified (phone number, baud rate): the answer without its trailing
// blanks ends in the field's last position, blanks before it.
void take_right_justified(const char* answer, std::size_t length, char* field, std::size_t width);
// Stores `answer` in the field at `field` as `span` says; an empty answer gives blanks.
void take_answer(const char* answer, std::size_t length, const FieldSpan& span, char* field);

}  // namespace tambrix
