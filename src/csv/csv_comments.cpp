// Comment lines above the header, for a CSV text that carries its own
// instructions: the text the edit command hands to the user's editor.
#include <cstring>

#include "csv/directory_csv.h"

namespace tambrix::csv {

namespace {

// Where the filter stands in the text.
struct CommentState {
  bool line_start = true;
  bool in_comment = false;
  bool past = false;  // the first other line has begun: nothing more is dropped
};

bool is_line_end_byte(char c) { return c == '\n' || c == '\r'; }

// Drops the comment lines' bytes from the `length` bytes at `bytes`, keeping
// their line ends so that every line keeps its number. Returns the bytes kept.
std::size_t drop_comments(CommentState& state, char* bytes, std::size_t length) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const char c = bytes[i];
    if (state.past) {
      // The rest goes as it is, in one move.
      std::memmove(bytes + kept, bytes + i, length - i);
      return kept + length - i;
    }
    if (state.in_comment || (state.line_start && c == kCommentMark)) {
      state.in_comment = !is_line_end_byte(c);
      state.line_start = !state.in_comment;
      if (!state.in_comment) bytes[kept++] = c;
    } else if (is_line_end_byte(c)) {
      bytes[kept++] = c;
    } else {
      state.past = true;
      bytes[kept++] = c;
    }
  }
  return kept;
}

}  // namespace

Reading read_csv(const std::function<long(char*, std::size_t)>& read, const ReadOptions& options) {
  if (!options.comment_lines) return read_csv(read);
  CommentState state;
  return read_csv([&](char* bytes, std::size_t count) -> long {
    for (;;) {
      const long got = read(bytes, count);
      if (got <= 0 || state.past) return got;
      // A read of nothing but comment would look like the end.
      const std::size_t kept = drop_comments(state, bytes, static_cast<std::size_t>(got));
      if (kept != 0) return static_cast<long>(kept);
    }
  });
}

}  // namespace tambrix::csv
