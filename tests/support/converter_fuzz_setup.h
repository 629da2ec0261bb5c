// How an input of the converter's fuzz target becomes a run of the command:
// the command line, the in-memory folder and the fault it stands for, and what
// the run left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/test_platform.h"

namespace tambrix::fuzz::converter_input {

inline constexpr char kProgramName[] = "tambrix-dir-csv";

enum class Command : std::uint8_t { export_csv, import, dry_run, words };

// What the platform does wrong in a run, at most one thing.
enum class Fault : std::uint8_t {
  none,
  read,            // the n-th read of a file fails
  write,           // the n-th write of a file fails
  sync,            // the flush to the disk fails
  no_growth,       // the directory file may not grow
  full_output,     // standard output is on a full disk
  reader_gone,     // nobody reads standard output any more
  copy,            // the backup cannot be written
  locked,          // another program holds the directory's lock
  unopenable,      // the directory file refuses to open
  output_is_file,  // standard output is the directory file itself
  output_closed,   // standard output was closed at the start
  short_reads,     // reads of files and of standard input return little at a time
  error_is_file,   // standard error is the directory file
  both_are_file,   // both standard output and standard error are
  count
};

// Where DIRECTORY points, when the command line has one.
enum class Operand : std::uint8_t { none, file, folder, missing };

// What one input stands for.
struct Setup {
  Command command = Command::export_csv;
  bool raw = false;     // export --raw
  bool backup = false;  // import --backup
  bool quiet = false;
  bool accept_rewrites = false;
  char separator = 0;  // export --separator, 0: not given
  bool csv_on_input = false;
  Operand operand = Operand::none;
  bool capitals = false;       // the file is TAMBRIX.DIR
  bool older_backup = false;   // a copy of an earlier backup is there
  bool numbered_copy = false;  // and a numbered one, the first
  bool edit = false;           // edit in place of import (--quiet then stands for --yes)
  bool terminal = false;       // standard input is a terminal
  bool editor_fails = false;   // the user's editor ends with exit status 1
  Fault fault = Fault::none;
  unsigned fault_at = 1;  // which call fails, from 1
  test::Bytes image;
  std::vector<std::string> words;  // the command line after the program's name, for Command::words
  std::string csv;
};

// What a run of the command left.
struct Run {
  int status = -1;
  std::string out, err;
  std::map<std::string, test::Bytes> files;  // the folder afterwards
  std::vector<test::FileCopy> copies;        // each with the count of writes before it as below
  std::vector<test::FileWrite> writes;       // of the files but the edit's copy
  int open_handles = 0;
};

// What the input stands for, read as check_converter describes it.
Setup setup_of(const std::uint8_t* data, std::size_t size);

// The command line the setup stands for, after the program's name.
std::vector<std::string> words_of(const Setup& setup);

// DIRECTORY as the command line gives it, "" for none.
std::string operand_word(const Setup& setup);

// Where the directory file lies, and the name --backup gives its copy.
std::string path_of(const Setup& setup);
std::string backup_name(const Setup& setup);

// Whether `name` is the edit's copy.
bool is_temporary(const std::string& name);

// Sets the platform up for a run with `fault`, the CSV text `input` on
// standard input, in its file and left by the user's editor.
void set_up(const Setup& setup, Fault fault, const std::string& input);

// Runs the converter on `words` after the program's name and returns what it
// left.
Run run(std::vector<std::string> words);

}  // namespace tambrix::fuzz::converter_input
