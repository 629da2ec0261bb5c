// The command line of the three programs: their arguments read by one rule,
// and what they say around their work on standard output and standard error,
// in one voice: "PROGRAM: WHAT: REASON", usage errors with a pointer to
// --help, one wording for each kind of failure. It serves only what happens
// around the editor's dialogue, never the dialogue itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace tambrix {

inline constexpr int kExitDone = 0;
inline constexpr int kExitProblem = 1;  // a problem with the data, a file or standard output
inline constexpr int kExitUsage = 2;    // a wrong command line

// Starts a run of the program `name` (e.g. "tambrix-dir-csv", a text that
// outlives the run), the name every message starts with: called first.
void start_program(const char* name);

// An option a program (or one of its sub-commands) takes, e.g. "--dry-run";
// one that takes a value is given as "--length 100" or "--length=100", one
// whose value may be left out only as "--backup=numbered" (the next word
// is never its value). --help, --version and "--" are known to every program
// and are not listed.
struct OptionSpec {
  std::string_view name;
  bool takes_value = false;
  bool value_optional = false;
};

// The arguments being read, word by word.
struct Arguments {
  int count = 0;                       // argc
  const char* const* words = nullptr;  // argv
  int next = 1;                        // the next word to read
  int help_place = 1;                  // where --help or --version may stand (alone)
  bool commands = false;               // the program takes a sub-command first
  bool options_ended = false;          // "--" was read: every word after it is an operand
};

Arguments arguments_of(int argc, const char* const* argv, bool commands = false);

enum class ArgumentKind : std::uint8_t { end, operand, option, help, version };

struct Argument {
  ArgumentKind kind = ArgumentKind::end;
  std::string_view text;   // the operand, or the option's name as listed
  std::string_view value;  // the value of an option that takes one
  bool has_value = false;  // a value was given (it may be empty)
};

// Reads the next word: an operand (after "--" every word is one, and so is
// "-"), an option of `options`, or --help or --version where they may stand:
// as the only word, or as the only word after a sub-command (see
// take_command). Anything else that starts with "-" (an unknown option, a
// value missing or given to an option that takes none, --help beside other
// words) ends the process as a usage error. Returns `end` after the last word.
Argument next_argument(Arguments& arguments, std::span<const OptionSpec> options = {});

// Marks the operand just read as the sub-command: --help and --version may
// stand alone right after it.
void take_command(Arguments& arguments);

// The directory file the program would work on, which --help, --version and
// usage errors must never write into through a standard stream that is it:
// `name` (a text that outlives the run) in the current folder, found as the
// editor finds it (in another letter case where no entry has that very name).
// Called before the command line is read.
void guard_directory_file(const char* name);

// For a command that takes a DIRECTORY: the operand in place `place` (from 0)
// among the words after the command, picked out without judging them (an
// unknown option as one that takes no value), is guarded too, before any
// usage error about them: the file itself, or in a folder the file the name
// of guard_directory_file finds in it.
void guard_directory_operand(const Arguments& arguments, std::span<const OptionSpec> options, int place);

// Answers --help (with `help`) or --version on standard output and returns
// the exit status: 0, or 1 when it could not be written, or when standard
// output is a directory file guarded (nothing is written into it, which is
// said in refuse_streams_on_file's words).
int answer(ArgumentKind request, std::string_view help);

// Writes "PROGRAM: REASON" and the line "Try 'PROGRAM --help' for more
// information." on standard error (on standard output when standard error
// is a directory file guarded, nowhere when both are) and ends the process
// with status 2.
[[noreturn]] void usage_error(std::string_view reason);

// Writes "PROGRAM: NAME: REASON" on standard error,
// NAME as shown_name shows it.
void say(std::string_view name, std::string_view reason);
// Writes "PROGRAM: NAME:LINE: REASON", for a line of a file.
void say_at(std::string_view name, std::size_t line, std::string_view reason);
// Writes "PROGRAM: NAME: WHAT: REASON", REASON the text of the errno `error`.
void say(std::string_view name, std::string_view what, int error);
// Writes "PROGRAM: REASON", for what concerns no file.
void say(std::string_view reason);

// One wording for each kind of failure, with the errno's text where there
// is one: "NAME: not found", "NAME: cannot be opened: REASON", "NAME:
// cannot be read: REASON".
void say_not_found(std::string_view name);
void say_cannot_open(std::string_view name, int error);
void say_cannot_read(std::string_view name, int error);

// Writes `text` on standard output. Returns true when it was written, or when
// the reader of standard output has gone (EPIPE): the run then ends quietly,
// as a filter's does, and nothing more is written there. Otherwise says
// "standard output: write error: REASON" (also for a standard output closed
// at the start) and returns false.
bool write_output(std::string_view text);

// Judges how standard output took what was written to it, as write_output
// does, from the errno of the first write that failed (0 if none did).
// Returns true when it was all written, or the reader had gone; otherwise
// says "standard output: write error: REASON" and returns false.
bool output_written(int error);

// Which of standard output and standard error are the open file of `stamp`
// (the same device and inode): nothing may be written through them then.
struct StreamsOnFile {
  bool output = false;
  bool error = false;
};
StreamsOnFile streams_on_file(const FileStamp& stamp);

// Writes "PROGRAM: NAME: REASON" where none of it reaches that file: on
// standard error, on standard output when standard error is the file, and
// nowhere when both are.
void say_beside_file(StreamsOnFile on, std::string_view name, std::string_view reason);

// Whether standard output or standard error is the directory file NAME of
// stamp `file`; if so, says, as say_beside_file does, that the first such
// stream is the file too, so nothing was written, and when the file is empty
// and that stream was not opened for appending, that the shell emptied it.
bool refuse_streams_on_file(std::string_view name, const FileStamp& file);

// A name as messages show it: each control byte (and each byte of a name
// that is not UTF-8) as \xNN, so that no name can split a message or steer
// the terminal; the empty name as ''.
std::string shown_name(std::string_view name);

// A word of the command line within a reason: in single quotes, its control
// bytes shown as shown_name shows them, e.g. 'list'.
std::string quoted_word(std::string_view word);

}  // namespace tambrix
