// Inside the console: its two byte streams, standard input read ahead in
// chunks and standard output collected before it is written. They stand
// apart from the line reading so that the end of a run (which closes both)
// needs nothing of how answers are read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace tambrix {

// Room for a whole screen with its prompt even when every stored byte
// becomes a three-byte glyph.
inline constexpr std::size_t kOutputCapacity = 8192;

struct InputStream {
  std::uint8_t chunk[kInputChunk] = {};
  std::size_t length = 0;
  std::size_t position = 0;
  bool ended = false;  // nothing more is read once it has ended
};

struct OutputStream {
  char buffer[kOutputCapacity] = {};
  std::size_t used = 0;
};

extern InputStream input_stream;
extern OutputStream output_stream;

// Returns the next byte of standard input, or -1 once it has ended.
int next_input_byte();

// Collects `count` bytes for standard output, writing out a full buffer first.
void put_output(const char* bytes, std::size_t count);

}  // namespace tambrix
