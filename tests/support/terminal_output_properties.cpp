// The whole-run properties of a run whose output is a terminal: UTF-8 with
// no control character but the program's own, and the pipe's output with
// every byte shown as its glyph.
#include <algorithm>
#include <iterator>
#include <vector>

#include "support/dialogue_run.h"
#include "support/testing.h"

namespace tambrix::fuzz {

namespace {

// Decodes `output` as UTF-8 and checks that it holds no control character
// (U+0000 to U+001F, U+007F to U+009F) but the program's own: the escape
// sequences of clear_screen and home_cursor, CR LF, and the LF that stands
// for the Enter nobody echoed when standard input is no terminal.
std::string check_controls(const std::string& output, bool input_terminal) {
  static const std::string kOwnEscapes[] = {test::kNormalColours, test::kClearScreen, test::kHomeCursor};
  auto byte_at = [&](std::size_t i) { return i < output.size() ? static_cast<std::uint8_t>(output[i]) : 0u; };
  for (std::size_t at = 0; at < output.size();) {
    // Told only when something broke: the check runs for every byte.
    auto where = [at] { return " at output byte " + std::to_string(at); };
    unsigned lead = byte_at(at);
    std::size_t length = lead < 0x80                    ? 1
                         : lead >= 0xC2 && lead <= 0xDF ? 2
                         : lead >= 0xE0 && lead <= 0xEF ? 3
                         : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                        : 0;
    if (length == 0) return "the terminal got no UTF-8" + where();
    std::uint32_t code_point = length == 1 ? lead : lead & (0x7Fu >> length);
    for (std::size_t i = 1; i < length; ++i) {
      unsigned next = byte_at(at + i);
      if ((next & 0xC0) != 0x80) return "the terminal got no UTF-8" + where();
      code_point = code_point << 6 | (next & 0x3F);
    }
    static constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code_point < kLeast[length] || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) {
      return "the terminal got no UTF-8" + where();
    }
    bool control = code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F);
    if (!control) {
      at += length;
      continue;
    }
    if (code_point == '\r' && byte_at(at + 1) == '\n') {
      at += 2;
      continue;
    }
    if (code_point == '\n' && !input_terminal) {
      at += 1;
      continue;
    }
    auto own = std::find_if(std::begin(kOwnEscapes), std::end(kOwnEscapes),
                            [&](const std::string& escape) { return output.compare(at, escape.size(), escape) == 0; });
    if (own == std::end(kOwnEscapes))
      return "the terminal got control character " + std::to_string(code_point) + where();
    at += own->size();
  }
  return "";
}

// Lines the terminal output up with the pipe-mode output of the same run:
// each byte of the latter must stand in the former as its glyph, or else be
// a CR, LF or ESC kept as it is (a glyph never begins with one, so the two
// cannot be confused). Marks in `kept_raw` the bytes that were kept.
std::string match_glyphs(const std::string& on_pipe, const std::string& on_terminal, std::vector<bool>& kept_raw) {
  // The glyphs as the testing library tells them, made once.
  static const std::vector<std::string> kGlyphs = [] {
    std::vector<std::string> glyphs;
    for (int byte = 0; byte < 256; ++byte) glyphs.push_back(test::glyph(static_cast<std::uint8_t>(byte)));
    return glyphs;
  }();
  kept_raw.assign(on_pipe.size(), false);
  std::size_t at = 0;
  for (std::size_t i = 0; i < on_pipe.size(); ++i) {
    char byte = on_pipe[i];
    const std::string& shown = kGlyphs[static_cast<std::uint8_t>(byte)];
    std::size_t same = 0;
    while (same < shown.size() && at + same < on_terminal.size() && on_terminal[at + same] == shown[same]) ++same;
    if (same == shown.size()) {
      at += shown.size();
    } else if ((byte == '\r' || byte == '\n' || byte == '\x1b') && at < on_terminal.size() && on_terminal[at] == byte) {
      kept_raw[i] = true;
      ++at;
    } else {
      return "byte " + std::to_string(i) + " of the pipe output (" + std::to_string(static_cast<std::uint8_t>(byte)) +
             ") is not shown as its glyph on the terminal";
    }
  }
  return at == on_terminal.size() ? "" : "the terminal output goes on past the pipe output's";
}

}  // namespace

// On a terminal the run must do what it does on a pipe, and write the same
// output with every byte the dialogue shows as its one glyph. A second
// pipe-mode run on the image with every byte changed tells which output
// bytes come from the file: none of them may reach the terminal as a
// control byte, nor may a byte in the field columns of a listing screen.
std::string check_terminal_output(const DialogueSetup& setup, const DialogueRun& run) {
  std::string broken = check_controls(run.output, setup.input_terminal);
  if (!broken.empty()) return broken;
  DialogueSetup on_pipe = setup;
  on_pipe.output_terminal = false;
  DialogueRun reference = run_dialogue(on_pipe);
  if (reference.status != run.status || reference.file != run.file || !same_writes(reference.writes, run.writes)) {
    return "on a terminal the run did otherwise with the file than on a pipe";
  }
  std::vector<bool> kept_raw;
  broken = match_glyphs(reference.output, run.output, kept_raw);
  if (!broken.empty()) return broken;

  DialogueSetup flipped = on_pipe;
  for (std::uint8_t& byte : flipped.image) byte = static_cast<std::uint8_t>(byte ^ 0x80);
  std::string flipped_output = run_dialogue(flipped).output;
  if (flipped_output.size() != reference.output.size()) return "the run depends on the bytes of the file";
  for (std::size_t i = 0; i < kept_raw.size(); ++i) {
    if (kept_raw[i] && flipped_output[i] != reference.output[i]) {
      return "byte " + std::to_string(i) + " of the output comes from the file and reached the terminal unconverted";
    }
  }
  return check_screens(on_pipe, reference, &kept_raw);
}

}  // namespace tambrix::fuzz
