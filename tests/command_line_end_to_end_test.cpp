// The command lines of the three built programs side by side, in one table:
// (program, arguments, standard input, where standard output goes) to
// (standard output, standard error, exit status, the folder's files after).
// They are one suite: a usage error, --help, --version, a missing file and a
// write error read the same in all three.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "directory/directory.h"
#include "sample/sample_directory.h"
#include "support/end_to_end.h"
#include "support/testing.h"

namespace tambrix {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Files = std::map<std::string, Bytes>;

// Starts the built programs as child processes and compares what they print, how they exit and
// what they leave in their folder with a table of expected results. rows() builds that table,
// wording the messages through small helpers so that the programs are held to the same phrases.
// The main test gives each row a new scratch folder with the sample directory in it, runs the
// program and checks the whole result. A second test measures the lines of the help texts. The
// converter takes part only when the build defines the path of its binary.
constexpr char kEditor[] = TAMBRIX_DIR_BINARY;
constexpr char kSample[] = TAMBRIX_SAMPLE_BINARY;
#ifdef TAMBRIX_DIR_CSV_BINARY
// Exists only under this macro, so code that uses it has to stand under the same #ifdef.
constexpr char kConverter[] = TAMBRIX_DIR_CSV_BINARY;
#endif

// `pipe` is read by the test, `full` is /dev/full, `closed` starts the child without descriptor 1,
// and `gone` is a pipe whose reader closes early. A new value needs a case in shown_args and in
// the main test.
enum class Output { pipe, full, closed, gone };

// Rows are filled in by position, so moving a field means changing the rows in the table. A new
// field fits best at the end with a default, as `extra` does.
struct Row {
  const char* program;
  std::vector<std::string> args;
  std::string input;
  Output output;
  std::string out;  // what standard output begins with; all of it when `whole_out`
  bool whole_out;
  std::string err;
  int status;
  Files after;       // the folder's files afterwards, every byte
  Files extra = {};  // files beside the sample tambrix.dir before the run
};

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name. For
// "a/tambrix-dir" the slash is at 1 and the name starts at 2.
std::string name_of(const char* program) {
  const std::string path = program;
  return path.substr(path.rfind('/') + 1);
}

// The name comes from the binary's path, so a program has to be built under the name it uses for
// itself in its messages.
std::string hint(const char* program) { return "Try '" + name_of(program) + " --help' for more information.\n"; }

// Two lines, the reason and the hint. The rows that expect it also expect status 2.
std::string usage(const char* program, const std::string& reason) {
  return name_of(program) + ": " + reason + "\n" + hint(program);
}

// One line without the hint, for a correct command line whose work failed; its rows expect status
// 1.
std::string said(const char* program, const std::string& what) { return name_of(program) + ": " + what + "\n"; }

// The pieces are joined as adjacent literals, so TAMBRIX_VERSION must itself be a string literal.
std::string version(const char* program) { return name_of(program) + " " TAMBRIX_VERSION "\n"; }

#ifdef TAMBRIX_DIR_CSV_BINARY
// Only the converter's rows need these.
Bytes text_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The sample with entry 3's name changed to `name`, as an import stores it.
Bytes sample_renamed(const std::string& name) {
  // Starts from the full sample, so a comparison with the result also shows that no byte outside
  // the name was changed.
  Bytes image = sample_directory_image();
  const std::size_t at = test::field_offset(3, Field::name);
  // Fills the field to its full width: "New" is followed by blanks up to kNameWidth, so nothing of
  // the longer old name remains.
  for (std::size_t i = 0; i < kNameWidth; ++i)
    image[at + i] = i < name.size() ? static_cast<std::uint8_t>(name[i]) : ' ';
  return image;
}
#endif

// Labels a failing row in the manner of a shell command. The quotes make an empty argument visible
// as ''.
std::string shown_args(const Row& row) {
  std::string shown = name_of(row.program);
  for (const std::string& arg : row.args) shown += " '" + arg + "'";
  switch (row.output) {
    case Output::pipe: break;
    case Output::full: shown += " >/dev/full"; break;
    case Output::closed: shown += " >&-"; break;
    case Output::gone: shown += " | (reader gone)"; break;
  }
  return shown;
}

// Every row runs in its own folder, so the rows don't depend on their order and one can be added
// anywhere.
std::vector<Row> rows() {
  const Bytes sample = sample_directory_image();
  // The folder as the main test sets it up before a row without `extra`, and so the expected end
  // of a row that must not write.
  const Files untouched = {{"tambrix.dir", sample}};
  // Both texts end in the system's wording for an errno value: ENOSPC, which writing to /dev/full
  // gives, and below it EBADF for a closed descriptor.
  const std::string full = "standard output: write error: No space left on device";
  const std::string closed = "standard output: write error: Bad file descriptor";
  std::vector<Row> table;
  // Rows in which the editor and the generator may differ only in their name. The converter has
  // its own further down, because it also takes --help and --version after a command.
  for (const char* program : {kEditor, kSample}) {
    // Only the beginning is compared. The blank after the name matters: without it "tambrix-dir"
    // would also match a longer name such as "tambrix-dir-csv".
    table.push_back(
        {program, {"--help"}, "", Output::pipe, "Usage: " + name_of(program) + " ", false, "", 0, untouched});
    table.push_back({program, {"--version"}, "", Output::pipe, version(program), true, "", 0, untouched});
    table.push_back({program, {"--help"}, "", Output::full, "", true, said(program, full), 1, untouched});
    table.push_back({program, {"--version"}, "", Output::closed, "", true, said(program, closed), 1, untouched});
    // The same request as on a full device, but a reader that has gone counts as success: status 0
    // and nothing on standard error.
    table.push_back({program, {"--help"}, "", Output::gone, "", true, "", 0, untouched});
    table.push_back(
        {program, {"--help", "x"}, "", Output::pipe, "", true, usage(program, "--help stands alone"), 2, untouched});
    // The message names the first of the two options, not the one that follows it.
    table.push_back({program,
                     {"--version", "--help"},
                     "",
                     Output::pipe,
                     "",
                     true,
                     usage(program, "--version stands alone"),
                     2,
                     untouched});
    table.push_back({program,
                     {"--help=1"},
                     "",
                     Output::pipe,
                     "",
                     true,
                     usage(program, "option '--help' takes no value"),
                     2,
                     untouched});
    table.push_back({program, {"-h"}, "", Output::pipe, "", true, usage(program, "unknown option '-h'"), 2, untouched});
    table.push_back({program,
                     {"-\x1b[2J"},
                     "",
                     Output::pipe,
                     "",
                     true,
                     usage(program, "unknown option '-\\x1B[2J'"),
                     2,
                     untouched});
  }

  // The editor takes nothing but those two, and "--".
  const std::string no_arguments =
      "takes no arguments: it edits tambrix.dir in the current directory (tambrix-dir-csv takes a file name)";
  // The input "e" would let an editor that started by mistake leave with status 0, as in the row
  // after this loop, so the expected 2 tells the two apart.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"tambrix.dir"}, {"other/TAMBRIX.DIR"}, {""}, {"-"}, {"--", "--help"}, {"--", "x"}}) {
    table.push_back({kEditor, args, "e\n", Output::pipe, "", true, usage(kEditor, no_arguments), 2, untouched});
  }
  // "--" with nothing after it is no operand, so the editor runs. Its first screen is compared
  // only up to the headings, and leaving with "e" keeps the file as it was.
  table.push_back({kEditor, {"--"}, "e\n", Output::pipe, test::kClearHome + test::kHeadings, false, "", 0, untouched});

  // The generator: a length in either form, "--" before a name, and every wrong
  // length a usage error that writes nothing, one past 64 bits too.
  for (std::vector<std::string> args : {std::vector<std::string>{"--length=1000", "short.dir"},
                                        std::vector<std::string>{"short.dir", "--length", "1000"}}) {
    // 1000 bytes are 7 records of 128 (896 bytes) and the first 104 bytes of the eighth, so the
    // cut inside a record is tested too. `args` is the loop's own copy and may be moved from.
    table.push_back({kSample,
                     std::move(args),
                     "",
                     Output::pipe,
                     "",
                     true,
                     "",
                     0,
                     {{"tambrix.dir", sample}, {"short.dir", sample_directory_image(1000)}}});
  }
  // Without "--" this name would be taken for an option. No length is given, so the new file is
  // the whole default sample.
  table.push_back(
      {kSample, {"--", "-x.dir"}, "", Output::pipe, "", true, "", 0, {{"tambrix.dir", sample}, {"-x.dir", sample}}});
  // The limit is 65536 records of 128 bytes, written out as a number so that a changed constant
  // shows here. The text begins with the quote that closes the refused word.
  const std::string not_a_length = "': not a number of bytes from 0 to 8388608";
  // The first value is 2^64. parse_length refuses it at the eighth digit, where 18446744 passes
  // the limit, long before std::size_t could wrap. 8388609 is one past the limit, "-1" and "1e3"
  // fail at a character that is no digit, and the empty word is refused before the loop.
  for (const char* length : {"18446744073709551616", "18446744073709551615", "8388609", "-1", "1e3", ""}) {
    table.push_back({kSample,
                     {"--length", length, "new.dir"},
                     "",
                     Output::pipe,
                     "",
                     true,
                     usage(kSample, std::string("--length '") + length + not_a_length),
                     2,
                     untouched});
  }
  // As the last word, --length has nothing after it to take as its value.
  table.push_back({kSample,
                   {"--length"},
                   "",
                   Output::pipe,
                   "",
                   true,
                   usage(kSample, "option '--length' needs a value"),
                   2,
                   untouched});
  // Neither file appears: the generator writes only after it has read all its arguments, so the
  // error over the second name comes before any writing.
  table.push_back({kSample,
                   {"a.dir", "b.dir"},
                   "",
                   Output::pipe,
                   "",
                   true,
                   usage(kSample, "takes one FILE at most"),
                   2,
                   untouched});
  // Without a FILE the default name is used, which the folder already holds, so creation fails
  // with EEXIST and the old bytes stay.
  table.push_back(
      {kSample, {}, "", Output::pipe, "", true, said(kSample, "tambrix.dir: exists; not overwritten"), 1, untouched});
  // The folder named in the path doesn't exist, so the file is not even made and the message says
  // "created" rather than "written". The ESC byte in the name is shown as \x1B.
  table.push_back({kSample,
                   {"no\x1b[2J/x.dir"},
                   "",
                   Output::pipe,
                   "",
                   true,
                   said(kSample, "no\\x1B[2J/x.dir: cannot be created: No such file or directory"),
                   1,
                   untouched});

#ifdef TAMBRIX_DIR_CSV_BINARY
  const char* const csv = kConverter;
  // Closes both messages about the command word, the one for a missing command and the one for an
  // unknown command.
  const std::string commands = ": export, import or edit";
  // Follows the option's name. The converter's rule is wider than the plain "stands alone" of the
  // other two programs.
  const std::string help_rule = " stands alone or right after the command";
  table.push_back({csv, {"--help"}, "", Output::pipe, "Usage: tambrix-dir-csv export", false, "", 0, untouched});
  for (const char* command : {"export", "import"}) {
    const std::string c = command;
    table.push_back({csv, {c, "--help"}, "", Output::pipe, "Usage: tambrix-dir-csv export", false, "", 0, untouched});
    table.push_back({csv, {c, "--version"}, "", Output::pipe, version(csv), true, "", 0, untouched});
    table.push_back({csv, {c, "--version"}, "", Output::full, "", true, said(csv, full), 1, untouched});
    // Right after the command is the correct place, but a further word still makes it an error.
    table.push_back(
        {csv, {c, "--help", "x"}, "", Output::pipe, "", true, usage(csv, "--help" + help_rule), 2, untouched});
    // Here an operand stands between the command and --version, which breaks the rule from the
    // other side.
    table.push_back(
        {csv, {c, "x", "--version"}, "", Output::pipe, "", true, usage(csv, "--version" + help_rule), 2, untouched});
    table.push_back({csv, {c, "-q"}, "", Output::pipe, "", true, usage(csv, "unknown option '-q'"), 2, untouched});
  }
  table.push_back({csv, {"--version"}, "", Output::pipe, version(csv), true, "", 0, untouched});
  table.push_back({csv, {"--version"}, "", Output::closed, "", true, said(csv, closed), 1, untouched});
  table.push_back({csv, {"--help"}, "", Output::gone, "", true, "", 0, untouched});
  table.push_back(
      {csv, {"--version", "extra"}, "", Output::pipe, "", true, usage(csv, "--version" + help_rule), 2, untouched});
  // A command after --help doesn't help: the option is then neither alone nor behind the command.
  table.push_back(
      {csv, {"--help", "export"}, "", Output::pipe, "", true, usage(csv, "--help" + help_rule), 2, untouched});
  // Even a valid option of the command, placed in between, means that --help no longer comes right
  // after it.
  table.push_back({csv,
                   {"import", "--dry-run", "--help"},
                   "",
                   Output::pipe,
                   "",
                   true,
                   usage(csv, "--help" + help_rule),
                   2,
                   untouched});
  table.push_back({csv, {}, "", Output::pipe, "", true, usage(csv, "no command" + commands), 2, untouched});
  table.push_back(
      {csv, {"list"}, "", Output::pipe, "", true, usage(csv, "unknown command 'list'" + commands), 2, untouched});
  table.push_back({csv, {""}, "", Output::pipe, "", true, usage(csv, "unknown command ''" + commands), 2, untouched});
  // --dry-run is known to import only, so export reports it as it would any unknown option.
  table.push_back({csv,
                   {"export", "--dry-run"},
                   "",
                   Output::pipe,
                   "",
                   true,
                   usage(csv, "unknown option '--dry-run'"),
                   2,
                   untouched});
  table.push_back({csv,
                   {"import", "--dry-run=yes", "-"},
                   "",
                   Output::pipe,
                   "",
                   true,
                   usage(csv, "option '--dry-run' takes no value"),
                   2,
                   untouched});
  table.push_back({csv,
                   {"export", "a", "b"},
                   "",
                   Output::pipe,
                   "",
                   true,
                   usage(csv, "export takes at most one DIRECTORY"),
                   2,
                   untouched});
  table.push_back({csv, {"import"}, "", Output::pipe, "", true, usage(csv, "import needs a CSVFILE"), 2, untouched});

  // One wording for a missing file, whichever the operand; the name as given,
  // its control bytes escaped.
  table.push_back(
      {csv, {"export", "nosuch"}, "", Output::pipe, "", true, said(csv, "nosuch: not found"), 1, untouched});
  // An empty name is shown as a pair of quotes; otherwise the message would name nothing.
  table.push_back({csv, {"export", ""}, "", Output::pipe, "", true, said(csv, "'': not found"), 1, untouched});
  table.push_back(
      {csv, {"import", "nosuch.csv"}, "", Output::pipe, "", true, said(csv, "nosuch.csv: not found"), 1, untouched});
  table.push_back({csv, {"import", ""}, "", Output::pipe, "", true, said(csv, "'': not found"), 1, untouched});
  // After "--" the word is a file name, so this is a missing file with status 1 and not a usage
  // error with status 2.
  table.push_back({csv,
                   {"import", "--", "--dry-run"},
                   "",
                   Output::pipe,
                   "",
                   true,
                   said(csv, "--dry-run: not found"),
                   1,
                   untouched});
  table.push_back({csv,
                   {"export", "\x1b]0;owned\x07"},
                   "",
                   Output::pipe,
                   "",
                   true,
                   said(csv, "\\x1B]0;owned\\x07: not found"),
                   1,
                   untouched});
  // The CSV text on standard input is good, and it is the directory that is missing. The line end
  // in its name becomes \x0A, which keeps the message on one line.
  table.push_back({csv,
                   {"import", "-", "a\nb.dir"},
                   "entry,name\n3,New\n",
                   Output::pipe,
                   "",
                   true,
                   said(csv, "a\\x0Ab.dir: not found"),
                   1,
                   untouched});
  // A bad line of a CSV file whose name holds a line end stays on one line.
  const Files bad_csv = {{"rows\n.csv", text_bytes("entry,name\n0,x\n")}};
  // `after` lists the whole folder, so the CSV file that `extra` puts there has to be expected as
  // well.
  Files bad_after = untouched;
  bad_after.insert(bad_csv.begin(), bad_csv.end());
  table.push_back({csv,
                   {"import", "rows\n.csv"},
                   "",
                   Output::pipe,
                   "",
                   true,
                   said(csv, "rows\\x0A.csv:2: column entry: \"0\": not an entry number from 1 to 56"),
                   1,
                   bad_after,
                   bad_csv});

  // Standard output: a write error is an error; a reader that has gone ends the
  // run quietly and the file is changed all the same.
  table.push_back({csv, {"export"}, "", Output::full, "", true, said(csv, full), 1, untouched});
  table.push_back({csv, {"export"}, "", Output::closed, "", true, said(csv, closed), 1, untouched});
  table.push_back({csv, {"export"}, "", Output::gone, "", true, "", 0, untouched});
  // The change itself is valid, yet the directory must stay as it was, because a dry run doesn't
  // store it.
  table.push_back({csv, {"import", "--dry-run", "-"}, "entry,name\n3,New\n", Output::gone, "", true, "", 0, untouched});
  table.push_back({csv,
                   {"import", "-"},
                   "entry,name\n3,New\n",
                   Output::gone,
                   "",
                   true,
                   "",
                   0,
                   {{"tambrix.dir", sample_renamed("New")}}});
  table.push_back({csv,
                   {"import", "-"},
                   "entry,name\n3,New\n",
                   Output::pipe,
                   "changed entry 3 in tambrix.dir\n",
                   true,
                   "",
                   0,
                   {{"tambrix.dir", sample_renamed("New")}}});
  // Even after "--" a lone "-" means standard input. The old name is the one the sample gives
  // entry 3, so a change to the sample's text needs a change here.
  table.push_back({csv,
                   {"import", "--dry-run", "--", "-"},
                   "entry,name\n3,New\n",
                   Output::pipe,
                   "entry 3 name: \"Night Owl Terminal\" -> \"New\"\n",
                   true,
                   "",
                   0,
                   untouched});
#endif
  return table;
}

TEST(CommandLineEndToEnd, TheThreeProgramsSpeakWithOneVoice) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(shown_args(row));
    // Made inside the loop, so that files written by one row can't make a later one pass or fail.
    const test::ScratchFolder folder;
    folder.write("tambrix.dir", sample_directory_image());
    for (const auto& [name, bytes] : row.extra) folder.write(name, bytes);
    test::ChildOptions options;
    switch (row.output) {
      case Output::pipe: break;
      case Output::full: options.output_file = "/dev/full"; break;
      case Output::closed: options.closed_descriptors = {1}; break;
      case Output::gone: options.close_output_early = true; break;
    }
    const test::ChildResult result = test::run_program(row.program, row.args, folder, row.input, options);
    // An empty `out` is a real check only with `whole_out`: as a mere beginning it would match any
    // output.
    if (row.whole_out) {
      EXPECT_EQ(result.output, row.out);
    } else {
      EXPECT_EQ(result.output.rfind(row.out, 0), 0u) << result.output;
    }
    EXPECT_EQ(result.errors, row.err);
    // A signal of 0 means that the program ended by itself. This matters most with the reader
    // gone, where SIGPIPE would by default kill the writer.
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_status, row.status);
    // Reads back whatever the folder now holds, so a stray file, such as a temporary one left
    // behind, fails the row just as a changed byte does.
    Files after;
    for (const std::string& name : folder.names()) after[name] = folder.read(name);
    EXPECT_TRUE(after == row.after) << "the folder holds other files or other bytes";
  }
}

// Every line of every --help fits in 80 columns.
TEST(CommandLineEndToEnd, EveryHelpFitsEightyColumns) {
  // The program's path comes first and its argument second; the loop takes them apart by index.
  std::vector<std::vector<std::string>> runs = {{kEditor, "--help"}, {kSample, "--help"}};
#ifdef TAMBRIX_DIR_CSV_BINARY
  runs.push_back({kConverter, "--help"});
#endif
  for (const std::vector<std::string>& run : runs) {
    SCOPED_TRACE(run[0]);
    const test::ScratchFolder folder;
    const std::string help = test::run_program(run[0], {run[1]}, folder, "").output;
    // With an empty help the loop below would find no line to measure and the test would pass.
    ASSERT_FALSE(help.empty());
    // `end - at` leaves out the line end itself, so a line of exactly 80 characters still fits.
    for (std::size_t at = 0, end; (end = help.find('\n', at)) != std::string::npos; at = end + 1) {
      EXPECT_LE(end - at, 80u) << help.substr(at, end - at);
    }
  }
}

}  // namespace
}  // namespace tambrix
