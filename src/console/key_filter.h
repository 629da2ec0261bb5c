// The key filter: on a terminal, the escape sequences that cursor, function
// and Alt keys send are dropped from a typed line before anything else, as
// if those keys had never been pressed.
#pragma once

#include <cstdint>

namespace tambrix {

// How far a key's escape sequence has come in the typed bytes.
enum class EscapeStep : std::uint8_t {
  none,            // not in a sequence
  after_escape,    // ESC seen: "[" starts a CSI, "O" an SS3, anything else is an Alt key's character
  csi_start,       // ESC [ seen: a further "[" is the Linux console's function key prefix
  csi,             // in parameters and intermediates, up to the final byte
  one_character,   // the sequence ends with the next character
  character_tail,  // continuation bytes of that character still to come
  mouse_report,    // ESC [ M seen: the button and the two coordinates, one byte each, follow
};

// State of the filter; a zero-initialised filter is outside any sequence.
struct EscapeFilter {
  EscapeStep step = EscapeStep::none;
  std::uint8_t continuation_bytes = 0;
};

// Returns whether the raw typed `byte` belongs to an escape sequence and is
// to be dropped. LF and Ctrl-Z are never part of one: they keep their meaning
// and the sequence ends there. A byte that cannot go on a sequence ends it and
// is kept.
bool drops_escape_byte(EscapeFilter& filter, std::uint8_t byte);

}  // namespace tambrix
