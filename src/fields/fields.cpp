/*
 * Turns typed answers into blank-padded fields with no terminator. take_answer picks the padding
 * rule from the span; parity_letter works apart from it, mapping one letter to its stored capital.
 */
#include "fields/fields.h"

#include <cstring>

namespace tambrix {

void take_left_justified(const char* answer, std::size_t length, char* field, std::size_t width) {
  std::memset(field, ' ', width);
  std::memcpy(field, answer, length);
}

void take_right_justified(const char* answer, std::size_t length, char* field, std::size_t width) {
  std::size_t j = length;
  while (j > 0 && answer[j - 1] == ' ') --j;
  // Filling runs from the right end: "12 " in width 4 gives two blanks, then 12.
  for (std::size_t position = width; position > 0; --position) {
    field[position - 1] = j > 0 ? answer[--j] : ' ';
  }
}

void take_answer(const char* answer, std::size_t length, const FieldSpan& span, char* field) {
  switch (span.justify) {
    case Justify::left: take_left_justified(answer, length, field, span.width); break;
    case Justify::right: take_right_justified(answer, length, field, span.width); break;
    case Justify::single: *field = length > 0 ? answer[0] : ' '; break;
  }
}

char parity_letter(char letter, bool capitals_too) {
  for (char stored : kParityLetters) {
    // ASCII small letters lie 32 above capitals, so 'e' matches stored 'E'.
    if (letter == stored + ('a' - 'A') || (capitals_too && letter == stored)) return stored;
  }
  return 0;
}

}  // namespace tambrix
