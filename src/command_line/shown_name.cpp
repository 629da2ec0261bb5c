// Apart from the rest of the room, so that a program that never asks for a
// name as a string (the editor) links nothing of the string library.
#include "charset/charset.h"
#include "command_line/command_line.h"

namespace tambrix {

namespace {

std::string escaped(std::string_view text) {
  ShownText pieces = shown_text_of(text.data(), text.size());
  std::string shown;
  char piece[kShownPieceSize];
  while (const std::size_t length = next_shown_piece(pieces, piece)) shown.append(piece, length);
  return shown;
}

}  // namespace

std::string shown_name(std::string_view name) { return name.empty() ? "''" : escaped(name); }

std::string quoted_word(std::string_view word) {
  // Appended in place: g++ 12 at -O3 warns (wrongly) of
  // overlapping copies in "'" + text.
  std::string quoted(1, '\'');
  quoted += escaped(word);
  quoted += '\'';
  return quoted;
}

}  // namespace tambrix
