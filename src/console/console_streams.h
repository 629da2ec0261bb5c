// Inside the console: its two byte streams, standard input read ahead in
// chunks and standard output collected before it is written, with their own
// close, flush and direct write. They stand apart from the line reading
// (console.h, which uses them) so that the end of a run and the failure
// report, which close and write them, need nothing of how answers are read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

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
  int error = 0;  // the errno of the first write that failed, 0 if none did
};

extern InputStream input_stream;
extern OutputStream output_stream;

// Reads the next chunk of standard input. Returns false, and marks the
// input ended, if there is none.
bool read_input_chunk();

// Makes sure the chunk holds unread bytes of standard input. Returns false
// once the input has ended.
inline bool fill_input_chunk() {
  if (input_stream.ended) return false;
  return input_stream.position < input_stream.length || read_input_chunk();
}

// Returns the next byte of standard input, or -1 once it has ended.
inline int next_input_byte() { return fill_input_chunk() ? input_stream.chunk[input_stream.position++] : -1; }

// Gives standard input back what was read ahead of the last byte consumed,
// where it can take it back, so that a later reader of the same file starts
// just past the lines the run used. The console input's own close.
void close_console_input();

// Writes out whatever output is collected. The console output's own close.
void flush_console_output();

// Writes `count` bytes after the collected output, unconverted, and writes
// both out at once.
void write_console_direct(const char* bytes, std::size_t count);

// Collects what does not fit into the room left, writing out a full buffer
// in between.
void put_output_in_parts(const char* bytes, std::size_t count);

// Collects `count` bytes for standard output, writing out a full buffer
// first. Nearly always they fit: then they are one copy, the last step, so
// that the writes which end in it need no frame of their own.
inline void put_output(const char* bytes, std::size_t count) {
  if (count <= kOutputCapacity - output_stream.used) [[likely]] {
    char* to = output_stream.buffer + output_stream.used;
    output_stream.used += count;
    std::memcpy(to, bytes, count);
  } else {
    put_output_in_parts(bytes, count);
  }
}

}  // namespace tambrix
