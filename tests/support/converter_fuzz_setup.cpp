#include "support/converter_fuzz_setup.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "converter/converter.h"
#include "csv/directory_csv.h"
#include "sample/sample_directory.h"
#include "support/fuzz_input.h"

namespace tambrix::fuzz::converter_input {

namespace {

using test::Bytes;
using test::platform;

constexpr std::size_t kImageLimit = 9000;
constexpr char kCsvName[] = "rows.csv";
constexpr char kFolder[] = "sub";
constexpr char kMissingName[] = "none.dir";

// Words a command line is made of; the fuzzer adds words of its own.
constexpr const char* kWords[] = {
    "export",
    "import",
    "--separator",
    "comma",
    "semicolon",
    "tab",
    "--raw",
    "--dry-run",
    "--backup",
    "--quiet",
    "--accept-rewrites",
    "--help",
    "--version",
    "--",
    "-",
    kCsvName,
    "tambrix.dir",
    "TAMBRIX.DIR",
    kFolder,
    kMissingName,
    "--backup=numbered",
    "--backup=existing",
    "--backup=none",
    "--suffix=.old",
    "--separator=tab",
    "--raw=1",
    "",
    "--separator=",
    "-x",
};
constexpr std::size_t kWordCount = sizeof kWords / sizeof kWords[0];

// The directory file's name: in capitals, as DOS wrote it, or not.
std::string stored_name(const Setup& setup) { return setup.capitals ? "TAMBRIX.DIR" : "tambrix.dir"; }

// A free word of the fuzzer's own: a length byte, then its bytes.
std::string free_word(ByteSource& source) {
  std::string word;
  for (std::size_t length = source.next() & 31u; length > 0 && source.at < source.size; --length) {
    word += static_cast<char>(source.next());
  }
  return word;
}

// Makes the platform do `fault` on the directory file `name`, at call `at`.
void apply(Fault fault, unsigned at, const std::string& name) {
  test::Platform& p = platform();
  switch (fault) {
    case Fault::none: break;
    case Fault::read: p.fail_read_call = static_cast<int>(at); break;
    case Fault::write: p.fail_write_call = static_cast<int>(at); break;
    case Fault::sync: p.fail_sync = true; break;
    case Fault::no_growth: p.file_size_limit = p.files[name].size(); break;
    case Fault::full_output: p.output_error = ENOSPC; break;
    case Fault::reader_gone: p.output_error = EPIPE; break;
    case Fault::copy: p.copy_error = ENOSPC; break;
    case Fault::locked: p.locked = {name}; break;
    case Fault::unopenable: p.unopenable = {name}; break;
    case Fault::output_is_file: p.output_file = name; break;
    case Fault::error_is_file: p.error_file = name; break;
    case Fault::both_are_file: p.output_file = p.error_file = name; break;
    case Fault::output_closed: p.output_closed = true; break;
    case Fault::short_reads: p.read_chunk = p.input_chunk = at; break;
    case Fault::count: break;
  }
}

}  // namespace

// Where the directory file lies: in the folder when DIRECTORY names it.
std::string path_of(const Setup& setup) {
  return (setup.operand == Operand::folder ? std::string(kFolder) + "/" : "") + stored_name(setup);
}

// The edit's copy, in $TMPDIR, which the platform leaves unset.
bool is_temporary(const std::string& name) { return name.rfind("/tmp/", 0) == 0; }

// The name --backup gives the copy: numbered once a numbered copy exists.
std::string backup_name(const Setup& setup) { return path_of(setup) + (setup.numbered_copy ? ".~2~" : "~"); }

Setup setup_of(const std::uint8_t* data, std::size_t size) {
  ByteSource source{data, size};
  Setup setup;
  const std::uint8_t what = source.next();
  setup.command = static_cast<Command>(what & 3u);
  setup.raw = setup.backup = (what & 4u) != 0;
  setup.quiet = (what & 8u) != 0;
  setup.accept_rewrites = (what & 16u) != 0;
  constexpr char kAsked[] = {0, ',', ';', '\t'};
  setup.separator = kAsked[(what >> 5) & 3u];
  setup.csv_on_input = (what & 128u) != 0;
  const std::uint8_t where = source.next();
  setup.operand = static_cast<Operand>(where & 3u);
  setup.capitals = (where & 4u) != 0;
  setup.older_backup = (where & 8u) != 0;
  const bool image_from_input = (where & 16u) != 0;
  setup.edit = (where & 32u) != 0 && (setup.command == Command::import || setup.command == Command::dry_run);
  setup.terminal = (where & 64u) != 0 || (setup.edit && !setup.quiet);
  setup.editor_fails = (where & 128u) != 0;
  const std::uint8_t fault = source.next();
  setup.fault = (fault & 15u) < static_cast<unsigned>(Fault::count) ? static_cast<Fault>(fault & 15u) : Fault::none;
  setup.fault_at = 1u + ((fault >> 4) & 7u);
  setup.numbered_copy = (fault & 128u) != 0;
  const std::size_t length = (source.next() | std::size_t{source.next()} << 8) % (kImageLimit + 1);
  if (image_from_input) {
    const std::size_t taken = std::min(length, size - std::min(size, source.at));
    setup.image.assign(data + source.at, data + source.at + taken);
    source.at += taken;
  } else {
    // The sample's bytes do not depend on its length: made once, cut to it.
    static const Bytes kSample = sample_directory_image();
    setup.image.assign(kSample.begin(), kSample.begin() + static_cast<long>(std::min(length, kSample.size())));
  }
  if (setup.command == Command::words) {
    for (std::size_t count = source.next() & 15u; count > 0; --count) {
      const std::uint8_t word = source.next();
      setup.words.push_back(word < kWordCount ? kWords[word] : free_word(source));
    }
  }
  setup.csv = source.rest();
  return setup;
}

std::string operand_word(const Setup& setup) {
  switch (setup.operand) {
    case Operand::none: return "";
    case Operand::file: return stored_name(setup);
    case Operand::folder: return kFolder;
    case Operand::missing: return kMissingName;
  }
  return "";
}

// The command line the setup stands for, after the program's name.
std::vector<std::string> words_of(const Setup& setup) {
  if (setup.command == Command::words) return setup.words;
  std::vector<std::string> words;
  if (setup.command == Command::export_csv) {
    words.push_back("export");
    constexpr const char* kNames[] = {"comma", "semicolon", "tab"};
    const char* separator = std::strchr(csv::kSeparators, setup.separator);
    if (setup.separator != 0 && separator != nullptr) {
      words.insert(words.end(), {"--separator", kNames[separator - csv::kSeparators]});
    }
    if (setup.raw) words.push_back("--raw");
  } else if (setup.edit) {
    words.push_back("edit");
    if (setup.command == Command::dry_run) words.push_back("--dry-run");
    if (setup.backup) words.push_back("--backup");
    if (setup.quiet) words.push_back("--yes");
  } else {
    words.push_back("import");
    if (setup.command == Command::dry_run) words.push_back("--dry-run");
    if (setup.accept_rewrites) words.push_back("--accept-rewrites");
    if (setup.quiet) words.push_back("--quiet");
    if (setup.backup) words.push_back("--backup");
    words.push_back(setup.csv_on_input ? "-" : kCsvName);
  }
  if (setup.operand != Operand::none) words.push_back(operand_word(setup));
  return words;
}

// Sets the platform up for a run: the directory file, the CSV on standard
// input or in its file, the folder, an older backup, and the fault.
void set_up(const Setup& setup, Fault fault, const std::string& input) {
  test::reset_platform();
  test::Platform& p = platform();
  p.files[path_of(setup)] = setup.image;
  if (setup.older_backup) p.files[path_of(setup) + "~"] = {'o', 'l', 'd'};
  if (setup.numbered_copy) p.files[path_of(setup) + ".~1~"] = {'o', 'n', 'e'};
  p.folders = {kFolder};
  if (setup.csv_on_input) {
    p.input = input;
  } else {
    p.files[kCsvName] = Bytes(input.begin(), input.end());
  }
  // The user's editor leaves the CSV text in the copy, or fails; the user
  // answers each question yes, or no when --accept-rewrites has no meaning.
  p.environment["EDITOR"] = "the-editor";
  p.input_terminal = setup.terminal;
  p.answers = {setup.accept_rewrites ? "n" : "y"};
  p.editor = [csv = input, fails = setup.editor_fails](const std::string&, Bytes& file) {
    if (fails) return EditorRun{EditorEnd::exited, 1};
    file.assign(csv.begin(), csv.end());
    return EditorRun{EditorEnd::exited, 0};
  };
  apply(fault, setup.fault_at, path_of(setup));
}

Run run(std::vector<std::string> words) {
  words.insert(words.begin(), kProgramName);
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  Run outcome;
  try {
    outcome.status = run_converter(static_cast<int>(words.size()), argv.data());
  } catch (const test::ProcessExit& exit) {
    outcome.status = exit.status;
  }
  test::Platform& p = platform();
  outcome.out = p.output;
  outcome.err = p.error_output;
  outcome.files = p.files;
  for (const test::FileWrite& write : p.file_writes) {
    if (!is_temporary(write.name)) outcome.writes.push_back(write);
  }
  for (test::FileCopy copy : p.copies) {
    const auto end = p.file_writes.begin() + static_cast<long>(copy.writes_before);
    copy.writes_before = static_cast<std::size_t>(std::count_if(
        p.file_writes.begin(), end, [](const test::FileWrite& write) { return !is_temporary(write.name); }));
    outcome.copies.push_back(copy);
  }
  outcome.open_handles = p.open_handles;
  return outcome;
}

}  // namespace tambrix::fuzz::converter_input
