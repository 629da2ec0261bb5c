// Run-time failure handling: the error state every file object carries, the
// failure report, and the end of every run.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tambrix {

struct DirectoryFile;

// Longest name a file object carries, without a terminator.
inline constexpr std::size_t kFileNameCapacity = 21;

// Error kinds: the error status names one of these (0 is no failure).
inline constexpr std::uint8_t kStatusHardData = 1;
inline constexpr std::uint8_t kStatusOperation = 3;
inline constexpr std::uint8_t kStatusDeviceFull = 8;
inline constexpr std::uint8_t kStatusFileNotFound = 10;
inline constexpr std::uint8_t kStatusFileInUse = 12;
inline constexpr std::uint8_t kStatusDataFormat = 14;

// Error codes: the number of the check that failed.
inline constexpr std::uint16_t kCodeReadFailed = 1101;       // the directory file could not be read
inline constexpr std::uint16_t kCodeEndOfInput = 1103;       // console input ended
inline constexpr std::uint16_t kCodeWriteBackFailed = 1108;  // a changed block did not reach the disk
inline constexpr std::uint16_t kCodeNumberTooLong = 1117;    // a number of over 30 characters
inline constexpr std::uint16_t kCodeBadNumber = 1118;        // not a number within bounds
inline constexpr std::uint16_t kCodeBadRecordLength = 1120;  // a file set up for records that do not tile a block

// The error state of one file object.
struct FileError {
  bool trap = false;        // on: a failure only sets status and code
  std::uint8_t status = 0;  // 0, or the kind of the first failure
  std::uint16_t code = 0;   // set together with status
  char name[kFileNameCapacity] = {};
  std::uint8_t name_length = 0;
};

// Stores `name` (its first `count` characters, trailing blanks dropped) as
// the name that failure messages give.
void set_file_name(FileError& error, const char* name, std::size_t count);

// Records a failure unless one is recorded already (the first one counts).
void set_file_error(FileError& error, std::uint8_t status, std::uint16_t code);

// Returns the text that names error status `status` (1 to
// 15), or "" for any other.
const char* status_text(std::uint8_t status);

// Reports the failure `error` holds and ends the run through end_run. Does
// not return.
[[noreturn]] void report_file_error(const FileError& error);

// The last step of every file and console operation: returns if the status is
// 0 or the trap is on; otherwise reports the failure and ends the run.
inline void check_file_error(const FileError& error) {
  if (error.status != 0 && !error.trap) report_file_error(error);
}

// Writes the failure report for `message` (at most 255 characters) and
// `code`, then ends the run through end_run. Does not return.
[[noreturn]] void report_fatal_error(const char* message, std::size_t length, std::uint16_t code);

// The open-file list: every file opened and not yet closed, newest first.
enum class FileKind : std::uint8_t { console_input, console_output, directory };
// Puts a file at the head of the list.
void add_open_file(FileKind kind, DirectoryFile* directory);
// Takes a file off the list; nothing happens if it is not on it.
void remove_open_file(FileKind kind, DirectoryFile* directory);

// Closes every file on the open-file list, newest first, and ends the
// process with exit status 0; or, when standard output could not take what
// was written (or was closed at the start), says so on standard error and
// ends with 1. Does not return.
[[noreturn]] void end_run();

}  // namespace tambrix
