#include "console/key_filter.h"

namespace tambrix {

namespace {

constexpr std::uint8_t kLineFeed = 0x0A;
constexpr std::uint8_t kCtrlZ = 0x1A;
constexpr std::uint8_t kEscape = 0x1B;

// Bytes of an X10 mouse report after its ESC [ M; a click sends one where a
// program left mouse reporting on.
constexpr std::uint8_t kMouseReportBytes = 3;

// Takes the character `byte` starts as the end of the sequence; a UTF-8
// character brings its continuation bytes along.
bool end_with_character(EscapeFilter& filter, std::uint8_t byte) {
  filter.continuation_bytes = byte >= 0xC2 && byte <= 0xDF   ? 1
                              : byte >= 0xE0 && byte <= 0xEF ? 2
                              : byte >= 0xF0 && byte <= 0xF4 ? 3
                                                             : 0;
  filter.step = filter.continuation_bytes == 0 ? EscapeStep::none : EscapeStep::character_tail;
  return true;
}

}  // namespace

bool drops_escape_byte(EscapeFilter& filter, std::uint8_t byte) {
  if (byte == kLineFeed || byte == kCtrlZ) {
    filter = EscapeFilter{};
    return false;
  }
  if (byte == kEscape) {
    // Also inside a sequence: a new one starts, as with Alt and an arrow key.
    filter = EscapeFilter{EscapeStep::after_escape, 0};
    return true;
  }
  switch (filter.step) {
    case EscapeStep::none: return false;
    case EscapeStep::after_escape:
      if (byte == '[') {
        filter.step = EscapeStep::csi_start;
        return true;
      }
      if (byte == 'O') {
        filter.step = EscapeStep::one_character;
        return true;
      }
      return end_with_character(filter, byte);
    case EscapeStep::csi_start:
      if (byte == '[') {
        filter.step = EscapeStep::one_character;
        return true;
      }
      if (byte == 'M') {
        filter.step = EscapeStep::mouse_report;
        filter.continuation_bytes = kMouseReportBytes;
        return true;
      }
      [[fallthrough]];
    case EscapeStep::csi:
      filter.step = EscapeStep::csi;
      if (byte >= 0x20 && byte <= 0x3F) return true;
      filter.step = EscapeStep::none;
      return byte >= 0x40 && byte <= 0x7E;
    case EscapeStep::one_character: return end_with_character(filter, byte);
    case EscapeStep::mouse_report:
      // Any byte at all: a coordinate is 32 plus the column or row.
      if (--filter.continuation_bytes == 0) filter.step = EscapeStep::none;
      return true;
    case EscapeStep::character_tail:
      if (byte < 0x80 || byte > 0xBF) {
        filter.step = EscapeStep::none;
        return false;
      }
      if (--filter.continuation_bytes == 0) filter.step = EscapeStep::none;
      return true;
  }
  return false;
}

}  // namespace tambrix
