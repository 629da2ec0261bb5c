#include "console/console_streams.h"

#include <cstring>

namespace tambrix {

InputStream input_stream;
OutputStream output_stream;

bool read_input_chunk() {
  long got = os_read_input(input_stream.chunk, kInputChunk);
  if (got <= 0) {
    input_stream.ended = true;
    return false;
  }
  input_stream.length = static_cast<std::size_t>(got);
  input_stream.position = 0;
  return true;
}

void put_output_in_parts(const char* bytes, std::size_t count) {
  while (count > 0) {
    if (output_stream.used == kOutputCapacity) flush_console_output();
    std::size_t room = kOutputCapacity - output_stream.used;
    std::size_t part = count < room ? count : room;
    std::memcpy(output_stream.buffer + output_stream.used, bytes, part);
    output_stream.used += part;
    bytes += part;
    count -= part;
  }
}

void close_console_input() {
  // Everything read ahead beyond the last byte consumed: the line that ended
  // the run was consumed through its line end (or its Ctrl-Z).
  os_give_back_input(input_stream.length - input_stream.position);
  input_stream.position = input_stream.length;
}

void flush_console_output() {
  if (output_stream.used == 0) return;
  // The run goes on all the same, so that no typed change is lost; its end
  // tells of the failure.
  const int error = os_write_output(output_stream.buffer, output_stream.used);
  if (output_stream.error == 0) output_stream.error = error;
  output_stream.used = 0;
}

void write_console_direct(const char* bytes, std::size_t count) {
  put_output(bytes, count);
  flush_console_output();
}

}  // namespace tambrix
