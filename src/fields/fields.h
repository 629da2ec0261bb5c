// The field rules: how a typed answer is stored in a fixed-width field of a
// record. The editor and the CSV import both store answers through them.
#pragma once

#include <cstddef>

#include "directory/directory.h"

namespace tambrix {

// Stores `length` characters of `answer` (length <= width) left-justified in
// the `width` characters at `field`: the answer, then blanks to the end.
void take_left_justified(const char* answer, std::size_t length, char* field, std::size_t width);

// Stores `answer` right-justified: without its trailing blanks it ends in the
// field's last position, blanks before it.
void take_right_justified(const char* answer, std::size_t length, char* field, std::size_t width);

// Stores `answer` (length <= span.width) at `field` as span.justify says; an
// empty answer gives a field of blanks.
void take_answer(const char* answer, std::size_t length, const FieldSpan& span, char* field);

// The parity letters a record stores, in capitals: none, even, odd.
inline constexpr char kParityLetters[] = {'N', 'E', 'O'};

// Returns the parity letter stored for the typed `letter`, or 0 when it stands
// for none: the lower-case n, e and o, and with `capitals_too` N, E and O.
// The editor has always taken only the lower-case ones; the CSV import, whose
// rows come back from spreadsheets, takes either.
char parity_letter(char letter, bool capitals_too);

}  // namespace tambrix
