// Properties of the converter's whole command, for any command line,
// directory file, CSV text and failing system call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tambrix::fuzz {

// Runs run_converter on the in-memory platform. Byte 0 chooses the command
// (export, import, import --dry-run, or a command line of words from a list and
// from the input), its options and where the CSV comes from; byte 1 DIRECTORY,
// the directory file's name, earlier backups, whether its image comes from the
// sample or from the input, edit in place of import, a terminal, and whether
// the user's editor fails; byte 2 a fault of the platform (a failed read,
// write, flush, copy or output, a file that may not grow, a lock held, standard
// output or error on the file, standard output closed, reads cut short) and
// whether a numbered backup exists; bytes 3 and 4 the image's length (0 to
// 9,000 bytes); then come the image's bytes (when taken from the input), the
// words, and the CSV text, which the editor leaves in the edit's copy too.
// Properties: the exit status is 0, 1 or 2, with a message of the program's
// when it is not 0; a usage error, an export and a dry run change no file; a
// standard stream on the directory file ends the command with status 1 and
// nothing written; status 1 leaves the file as it was unless a write, the flush
// or standard output failed; no file but the directory and its backup changes,
// the backup only with --backup and only when import or edit changed something:
// once, before the first block written, under the name GNU's backup control
// gives, the file's bytes as they were; a copy the edit leaves is named, and
// gone after an edit that ended well; an answer of no stores nothing; an export
// has one separator, the one asked for, in every row, no text beginning with a
// formula leader unless --raw, and imports back changing nothing; a dry run
// lists exactly the records that the same import without it changes, and the
// import's summary names them; an edit that stores without asking ends as an
// import of the same text.
std::string check_converter(const std::uint8_t* data, std::size_t size);

}  // namespace tambrix::fuzz
