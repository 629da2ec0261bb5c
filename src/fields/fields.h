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

}  // namespace tambrix
