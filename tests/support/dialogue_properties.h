// Properties of a whole run of the dialogue, for any file and any input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tambrix::fuzz {

// The whole dialogue on an in-memory directory file. Bytes 0 to 3 choose
// the file's name, where its image comes from (the sample generator or the
// input itself), whether standard input and output are terminals, a fault
// of the platform and the image's length (0 to 9,000 bytes); then come the
// image's bytes (when it is taken from the input) and the console input.
// Properties: the run ends with exit status 0, normally or with a report
// that matches what went wrong, and closes the file; block 0 (records 1 to
// 4) is never written; a write covers one whole block, changes at most one
// record of it and, within the file, only that record's six fields; nothing
// is written after a failed read or write; the file ends up as its image
// with exactly these writes, so it grows only to the end of a written block;
// every listing screen shows each record as the file (with the changes made
// so far) holds it, so a written record reads back as written; on a
// terminal the run does with the file what it does on a pipe, its output is
// UTF-8 without a control character but the program's own escape sequences
// and line ends, and it is the pipe's output with every byte the dialogue
// shows turned into its one glyph, no byte from the file or in a listed
// field kept as a control byte; and a second run on the same input does
// exactly the same.
std::string check_whole_dialogue(const std::uint8_t* data, std::size_t size);

}  // namespace tambrix::fuzz
