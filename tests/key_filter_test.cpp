// The key filter on its own: which typed bytes belong to a key's escape
// sequence and are dropped.
#include <gtest/gtest.h>

#include <string>

#include "console/key_filter.h"

namespace tambrix {
namespace {

// The bytes of `typed` that the filter keeps, fed one by one to one filter.
std::string kept(const std::string& typed) {
  // One filter lasts for the whole string, since a byte's fate depends on those before it: in
  // "Bob\x1b[D" the D goes only because ESC and [ came first.
  EscapeFilter filter;
  std::string result;
  for (char c : typed) {
    // Each call also moves the filter's state on, so every byte must pass through once and in
    // order, kept or not. The cast gives bytes from 80h up their unsigned value.
    if (!drops_escape_byte(filter, static_cast<std::uint8_t>(c))) result += c;
  }
  return result;
}

TEST(KeyFilterTest, DropsTheSequencesOfCursorFunctionAndAltKeys) {
  struct Case {
    const char* label;
    // Filled from a plain literal, which ends at its first NUL, so a row cannot hold a 00h byte.
    std::string typed;
    std::string kept;
  };
  // Literals are split where a hex escape meets a letter such as b or c, which would otherwise be
  // read as another hex digit. In "a\x1b\xc3\xc3\xa9", ESC and the first C3h are dropped; the
  // second C3h cannot continue that glyph, so it starts a new one and stays with A9h.
  const Case cases[] = {
      {"left and right after the name", "Bob\x1b[D\x1b[C", "Bob"},
      {"letters around the keys", "Bo\x1b[Dx\x1b[Cb", "Boxb"},
      {"home, delete, F5 and ctrl-right", "a\x1b[Hb\x1b[3~c\x1b[15~d\x1b[1;5Ce", "abcde"},
      {"F1 as SS3 and as the Linux console sends it", "a\x1bOPb\x1b[[Ac", "abc"},
      {"Alt with a letter, a glyph and an arrow key",
       "a\x1bxb\x1b\xc3\xbc"
       "c\x1b\x1b[Ad",
       "abcd"},
      {"a byte that cannot go on a sequence ends it and stays",
       "a\x1b[1\xc3\xbc"
       "b\x1b[\x7f",
       "a\xc3\xbc"
       "b\x7f"},
      {"parameters and intermediates from blank to ?, finals from @ to ~", "a\x1b[?1 @b\x1b[ ~c", "abc"},
      {"Alt with the first and the last character of each UTF-8 length",
       "a\x1b\xc2\x80"
       "b\x1b\xdf\xbf"
       "c\x1b\xe0\xa0\x80"
       "d\x1b\xef\xbf\xbf"
       "e\x1b\xf0\x90\x80\x80"
       "f\x1b\xf4\x8f\xbf\xbf"
       "g",
       "abcdefg"},
      {"Alt with a byte that starts no character takes that byte alone",
       "a\x1b\xf5\x80"
       "b\x1b\x80\x80"
       "c",
       "a\x80"
       "b\x80"
       "c"},
      {"a broken glyph after Alt ends the sequence and stays",
       "a\x1b\xc3"
       "b\xc3\xa9",
       "ab\xc3\xa9"},
      {"a lead byte where Alt's glyph goes on starts a character of its own, kept whole",
       "a\x1b\xc3\xc3\xa9"
       "b\x1b\xe2\x82\xe2\x82\xac"
       "c",
       "a\xc3\xa9"
       "b\xe2\x82\xac"
       "c"},
      {"Alt with C0h or C1h, which start no character, takes that byte alone",
       "a\x1b\xc0\x80"
       "b\x1b\xc1\xbf"
       "c",
       "a\x80"
       "b\xbf"
       "c"},
      {"SS3 and the Linux console's prefix end with a whole glyph",
       "a\x1bO\xc3\xa9"
       "b\x1b[[\xe2\x82\xac"
       "c\x1bO\xf0\x9f\x98\x80"
       "d",
       "abcd"},
      {"LF ends a sequence and is kept", "a\x1b[1;\nb", "a\nb"},
      {"Ctrl-Z ends a sequence and is kept",
       "a\x1bO\x1a"
       "b",
       "a\x1a"
       "b"},
      {"plain text is kept whole", "plain text 123", "plain text 123"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each row gets a filter of its own inside kept(), so a sequence one row leaves unfinished
    // cannot swallow bytes of the next.
    EXPECT_EQ(kept(c.typed), c.kept);
  }
}

}  // namespace
}  // namespace tambrix
