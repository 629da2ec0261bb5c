// tambrix-dir-csv edit, built and run in a scratch folder: a small script
// stands in for the user's editor (on a pipe with --yes, and in a tmux pane
// where the program asks), and a real vi in one run. What is checked: the
// directory file's bytes afterwards, the messages, the exit status, and the
// edited copy, removed or kept where the message says.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "csv/directory_csv.h"
#include "sample/sample_directory.h"
#include "support/csv_testing.h"
#include "support/end_to_end.h"
#include "support/terminal.h"

namespace tambrix {
namespace {

using test::ChildOptions;
using test::ChildResult;
using test::ScratchFolder;
using Bytes = std::vector<std::uint8_t>;

std::string shell_quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The sample with entry 3's name changed as an edit would store it.
Bytes sample_renamed(const std::string& name) {
  csv::Entries entries = test::entries_of(sample_directory_image());
  EXPECT_EQ(csv::store_field(name, csv::Column::name, entries[2]), "");
  return test::image_with(entries);
}

// A scratch folder with the sample as tambrix.dir, a folder tmp/ for the
// temporary files, and a script `editor` that does `body` to the file "$1".
struct EditFolder {
  ScratchFolder folder;
  std::string tmp = folder.file("tmp");

  explicit EditFolder(const std::string& body) {
    folder.write("tambrix.dir", sample_directory_image());
    mkdir(tmp.c_str(), 0700);
    script("editor", body);
  }

  void script(const std::string& name, const std::string& body) const {
    const std::string path = folder.file(name);
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), 0755);
  }

  // The environment of a run: this editor, the temporaries in tmp/.
  std::vector<std::string> environment(const std::string& editor = "") const {
    return {"env", "VISUAL=", "EDITOR=" + (editor.empty() ? folder.file("editor") : editor), "TMPDIR=" + tmp};
  }

  ChildResult run(const std::vector<std::string>& arguments, const std::string& editor = "",
                  ChildOptions options = {}) const {
    options.wrapper = environment(editor);
    std::vector<std::string> words = {"edit"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return test::run_program(TAMBRIX_DIR_CSV_BINARY, words, folder, "", options);
  }

  // The temporaries left in tmp/, each by its path.
  std::vector<std::string> left() const {
    std::vector<std::string> paths;
    if (DIR* listing = opendir(tmp.c_str())) {
      while (const dirent* found = readdir(listing)) {
        const std::string name = found->d_name;
        if (name != "." && name != "..") paths.push_back(tmp + "/" + name);
      }
      closedir(listing);
    }
    return paths;
  }
};

// The edit that renames entry 3: what every scripted editor here types.
constexpr char kRename[] = "sed -i 's/^3,Night Owl Terminal,/3,Owl Board,/' \"$1\"";

// The path that a message names as the kept copy, "" if none.
std::string kept_copy(const std::string& errors) {
  std::smatch match;
  if (!std::regex_search(errors, match, std::regex("the edited copy is kept as (\\S+)\n"))) return "";
  return match[1];
}

TEST(CsvEdit, StoresTheEditWithYes) {
  // The script keeps what it was given, and its mode.
  EditFolder edit(std::string("cp \"$1\" given.csv; stat -c %a \"$1\" > mode; ") + kRename);
  const ChildResult result = edit.run({"--yes"});
  EXPECT_EQ(result.exit_status, 0) << result.errors;
  EXPECT_EQ(result.output, "entry 3 name: \"Night Owl Terminal\" -> \"Owl Board\"\nchanged entry 3 in tambrix.dir\n");
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(edit.folder.read("tambrix.dir"), sample_renamed("Owl Board"));
  EXPECT_EQ(text_of(edit.folder.read("mode")), "600\n");
  EXPECT_TRUE(edit.left().empty());
  // Comment lines, then the header without the record column, a row an entry.
  const std::string given = text_of(edit.folder.read("given.csv"));
  const std::size_t header = given.find("entry,name,phone_number,baud_rate,parity,data_bits,stop_bits\n");
  ASSERT_NE(header, std::string::npos) << given;
  EXPECT_EQ(given[0], '#');
  EXPECT_EQ(given.find("\n#", header), std::string::npos);
  EXPECT_NE(given.find("\n3,Night Owl Terminal,555-0142,9600,N,8,1\n", header), std::string::npos) << given;
  EXPECT_NE(given.find("\n56,"), std::string::npos) << given;
}

// --backup, --backup=CONTROL and --suffix as import takes them: the file as
// it was, beside it, before the first change, and the summary names it; no
// copy without them, nor from an edit that changes nothing.
TEST(CsvEdit, BackupAsImportTakesIt) {
  struct Case {
    std::vector<std::string> options;
    std::string copy;  // "" for none
  };
  for (const Case& c : std::vector<Case>{{{"--backup"}, "tambrix.dir~"},
                                         {{"--backup=numbered"}, "tambrix.dir.~1~"},
                                         {{"--suffix=.orig"}, "tambrix.dir.orig"},
                                         {{}, ""}}) {
    SCOPED_TRACE(c.options.empty() ? "no backup" : c.options[0]);
    EditFolder edit(kRename);
    std::vector<std::string> arguments = {"--yes"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const ChildResult result = edit.run(arguments);
    EXPECT_EQ(result.exit_status, 0) << result.errors;
    EXPECT_EQ(result.output, "entry 3 name: \"Night Owl Terminal\" -> \"Owl Board\"\nchanged entry 3 in tambrix.dir" +
                                 (c.copy.empty() ? "" : "; as it was before: " + c.copy) + "\n");
    EXPECT_EQ(edit.folder.read("tambrix.dir"), sample_renamed("Owl Board"));
    std::vector<std::string> expected = {"editor", "tambrix.dir", "tmp"};
    if (!c.copy.empty()) {
      EXPECT_EQ(edit.folder.read(c.copy), sample_directory_image());
      expected.push_back(c.copy);
      std::sort(expected.begin(), expected.end());
    }
    EXPECT_EQ(edit.folder.names(), expected);
  }
  EditFolder unchanged("true");
  EXPECT_EQ(unchanged.run({"--yes", "--backup"}).exit_status, 0);
  EXPECT_FALSE(unchanged.folder.exists("tambrix.dir~"));
}

// A file left as written changes nothing, and so does a text that differs
// but stores the same bytes; the copy goes in both.
TEST(CsvEdit, AnUnchangedEditChangesNothing) {
  for (const std::string body :
       {"true", "sed -i '1d' \"$1\"", "sed -i 's/^3,Night Owl Terminal,/3,\"Night Owl Terminal\",/' \"$1\""}) {
    SCOPED_TRACE(body);
    EditFolder edit(body);
    const ChildResult result = edit.run({"--yes"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.output, "nothing changed in tambrix.dir\n");
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(edit.folder.read("tambrix.dir"), sample_directory_image());
    EXPECT_TRUE(edit.left().empty());
  }
}

// The editor failing, or killed: nothing stored, the copy kept with the edit.
TEST(CsvEdit, AFailedEditorKeepsTheCopy) {
  struct Case {
    std::string body, why;
  };
  const Case cases[] = {
      {std::string(kRename) + "; exit 3", "ended with exit status 3"},
      {std::string(kRename) + "; kill -KILL $$", "was killed by SIGKILL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EditFolder edit(c.body);
    const ChildResult result = edit.run({"--yes"});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.output, "");
    const std::string copy = kept_copy(result.errors);
    EXPECT_EQ(result.errors, "tambrix-dir-csv: the editor '" + edit.folder.file("editor") + "' " + c.why +
                                 "; nothing was changed in tambrix.dir; the edited copy is kept as " + copy + "\n");
    EXPECT_EQ(edit.folder.read("tambrix.dir"), sample_directory_image());
    EXPECT_EQ(edit.left(), std::vector<std::string>{copy});
    std::ifstream in(copy);
    const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(kept.find("\n3,Owl Board,"), std::string::npos);
  }
}

TEST(CsvEdit, AnEditorThatCannotStartKeepsNothingStored) {
  EditFolder edit("");
  const ChildResult result = edit.run({"--yes"}, edit.folder.file("no such editor"));
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_NE(result.errors.find("ended with exit status 127"), std::string::npos) << result.errors;
  EXPECT_EQ(edit.folder.read("tambrix.dir"), sample_directory_image());
}

// Someone else changed the directory while the editor ran: nothing stored.
TEST(CsvEdit, ADirectoryChangedMeanwhileIsNotWritten) {
  EditFolder edit(std::string(kRename) + "; printf 'Z' | dd of=tambrix.dir bs=1 seek=600 conv=notrunc 2>/dev/null");
  Bytes theirs = sample_directory_image();
  theirs[600] = 'Z';
  const ChildResult result = edit.run({"--yes"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.output, "entry 3 name: \"Night Owl Terminal\" -> \"Owl Board\"\n");
  const std::string copy = kept_copy(result.errors);
  EXPECT_EQ(result.errors,
            "tambrix-dir-csv: tambrix.dir was changed by another program while the editor ran; nothing was changed in "
            "tambrix.dir; the edited copy is kept as " +
                copy + "\n");
  EXPECT_EQ(edit.folder.read("tambrix.dir"), theirs);
  EXPECT_EQ(edit.left(), std::vector<std::string>{copy});
}

// SIGTERM or SIGHUP while the editor runs: passed on to it, nothing stored,
// the copy kept, and the program ends by the signal.
TEST(CsvEdit, AStopSignalWhileTheEditorRunsStoresNothing) {
  for (const int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    EditFolder edit(std::string(kRename) + "; touch started; sleep 30");
    ChildOptions options;
    options.holds.push_back({"", signal, "", [&] {
                               for (int i = 0; i < 500 && !edit.folder.exists("started"); ++i) usleep(10000);
                             }});
    const ChildResult result = edit.run({"--yes"}, "", options);
    EXPECT_EQ(result.signal, signal) << result.errors;
    EXPECT_FALSE(result.timed_out);
    const std::string copy = kept_copy(result.errors);
    EXPECT_EQ(result.errors, std::string("tambrix-dir-csv: interrupted by SIG") + sigabbrev_np(signal) +
                                 "; nothing was changed in tambrix.dir; the edited copy is kept as " + copy + "\n");
    EXPECT_EQ(edit.folder.read("tambrix.dir"), sample_directory_image());
    EXPECT_EQ(edit.left(), std::vector<std::string>{copy});
  }
}

// Problems found with --yes: listed by line, nothing stored, the copy kept.
TEST(CsvEdit, ProblemsWithYesKeepTheCopy) {
  EditFolder edit("sed -i 's/^3,Night Owl Terminal,/3,This name is far too long for it,/' \"$1\"");
  const ChildResult result = edit.run({"--yes"});
  EXPECT_EQ(result.exit_status, 1);
  const std::string copy = kept_copy(result.errors);
  ASSERT_NE(copy, "") << result.errors;
  std::ifstream in(copy);
  std::string line;
  std::size_t number = 0, bad = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.rfind("3,", 0) == 0) bad = number;
  }
  EXPECT_EQ(result.errors.substr(0, result.errors.find('\n') + 1),
            "tambrix-dir-csv: " + copy + ":" + std::to_string(bad) +
                ": column name: \"This name is far too long for it\": longer than 24 characters\n");
  EXPECT_EQ(edit.folder.read("tambrix.dir"), sample_directory_image());
}

// --dry-run lists the changes and stores nothing; the copy is kept.
TEST(CsvEdit, ADryRunListsAndStoresNothing) {
  EditFolder edit(kRename);
  const ChildResult result = edit.run({"--dry-run", "--yes"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.output, "entry 3 name: \"Night Owl Terminal\" -> \"Owl Board\"\n");
  const std::string copy = kept_copy(result.errors);
  EXPECT_EQ(result.errors, "tambrix-dir-csv: --dry-run: nothing was stored; the edited copy is kept as " + copy + "\n");
  EXPECT_EQ(edit.folder.read("tambrix.dir"), sample_directory_image());
}

// Without a terminal on standard input and without --yes: a usage error that
// points at import, before anything is made or run.
TEST(CsvEdit, WithoutATerminalItIsRefused) {
  EditFolder edit("touch ran");
  const ChildResult result = edit.run({});
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_EQ(result.errors,
            "tambrix-dir-csv: edit asks on the terminal, and standard input is none: give --yes to store without "
            "asking, or change the entries with import\nTry 'tambrix-dir-csv --help' for more information.\n");
  EXPECT_FALSE(edit.folder.exists("ran"));
  EXPECT_TRUE(edit.left().empty());
}

// $VISUAL before $EDITOR, a value with blanks and arguments run as the shell
// reads it, then `editor` on PATH, then vi.
TEST(CsvEdit, TheEditorIsChosenAsOtherToolsChooseIt) {
  EditFolder edit("");
  edit.script("mark", "echo \"$0 $*\" > \"$(dirname \"$0\")/chosen\"");
  mkdir(edit.folder.file("bin").c_str(), 0755);
  mkdir(edit.folder.file("only-vi").c_str(), 0755);
  edit.script("bin/editor", "echo \"editor\" > chosen");
  edit.script("only-vi/vi", "echo \"vi\" > chosen");
  struct Case {
    std::vector<std::string> environment;
    std::string chosen;
  };
  const std::string mark = edit.folder.file("mark");
  const Case cases[] = {
      {{"VISUAL=" + mark + " visual", "EDITOR=" + mark + " editor"}, mark + " visual"},
      {{"VISUAL=", "EDITOR=" + shell_quoted(mark) + " --wait 'two words'"}, mark + " --wait two words"},
      {{"VISUAL=", "EDITOR=", "PATH=" + edit.folder.file("bin") + ":/usr/bin:/bin"}, "editor"},
      {{"VISUAL=", "EDITOR=", "PATH=" + edit.folder.file("only-vi")}, "vi"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    std::remove(edit.folder.file("chosen").c_str());
    ChildOptions options;
    options.wrapper = {"env", "-u", "VISUAL", "-u", "EDITOR", "TMPDIR=" + edit.tmp};
    options.wrapper.insert(options.wrapper.end(), c.environment.begin(), c.environment.end());
    const ChildResult result = test::run_program(TAMBRIX_DIR_CSV_BINARY, {"edit", "--yes"}, edit.folder, "", options);
    EXPECT_EQ(result.exit_status, 0) << result.errors;
    const std::string chosen = text_of(edit.folder.read("chosen"));
    EXPECT_EQ(chosen.substr(0, chosen.find(" /")), c.chosen + (c.chosen == "editor" || c.chosen == "vi" ? "\n" : ""));
  }
}

// The same in a terminal, where the program asks.
struct EditTerminal {
  EditFolder edit;
  test::TerminalSession pane;

  EditTerminal(const std::string& body, const std::string& editor = "")
      : edit(body), pane(edit.folder, "", command(edit, editor)) {}

  static std::string command(const EditFolder& edit, const std::string& editor) {
    std::string words;
    for (const std::string& word : edit.environment(editor)) words += shell_quoted(word) + " ";
    return words + shell_quoted(TAMBRIX_DIR_CSV_BINARY) + " edit";
  }

  // Waits until the screen shows `text`.
  bool shows(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    const test::Screen screen = pane.wait_for(
        [&](const test::Screen& s) {
          std::string all;
          for (const std::string& row : s.rows) all += row;
          return all.find(text) != std::string::npos;
        },
        limit);
    // Rows joined as they are: a line the terminal wrapped reads whole.
    std::string all;
    for (const std::string& row : screen.rows) all += row;
    EXPECT_NE(all.find(text), std::string::npos) << test::describe(screen);
    return all.find(text) != std::string::npos;
  }
};

constexpr char kStoreQuestion[] = "Store these changes in tambrix.dir? (yes, no, or edit again) ";
constexpr char kAgainQuestion[] = "Edit again (yes), or give up (no)? ";

TEST(CsvEditTerminal, YesStoresAndNoThrowsAway) {
  SKIP_OR_FAIL_UNLESS(test::tmux_available(), "tmux is not installed");
  {
    EditTerminal terminal(kRename);
    ASSERT_TRUE(terminal.shows(kStoreQuestion));
    EXPECT_TRUE(terminal.shows("entry 3 name: \"Night Owl Terminal\" -> \"Owl Board\""));
    terminal.pane.type_line("yes");
    EXPECT_EQ(terminal.pane.wait_for_exit(), 0);
    EXPECT_TRUE(terminal.shows("changed entry 3 in tambrix.dir"));
    EXPECT_EQ(terminal.edit.folder.read("tambrix.dir"), sample_renamed("Owl Board"));
    EXPECT_TRUE(terminal.edit.left().empty());
  }
  {
    EditTerminal terminal(kRename);
    ASSERT_TRUE(terminal.shows(kStoreQuestion));
    // An answer it does not know is asked again.
    terminal.pane.type_line("maybe");
    terminal.pane.type_line("no");
    EXPECT_EQ(terminal.pane.wait_for_exit(), 0);
    EXPECT_TRUE(terminal.shows("nothing changed in tambrix.dir; the edit was thrown away"));
    EXPECT_EQ(terminal.edit.folder.read("tambrix.dir"), sample_directory_image());
    EXPECT_TRUE(terminal.edit.left().empty());
  }
}

// A name too long, then a second round that fixes it: the problem comes back
// as a comment at the top, its line number that of the row in the file the
// editor then shows, and what was typed is still there.
TEST(CsvEditTerminal, ProblemsThenASecondEdit) {
  SKIP_OR_FAIL_UNLESS(test::tmux_available(), "tmux is not installed");
  EditTerminal terminal(
      "if [ -e round1 ]; then cp \"$1\" round2; sed -i 's/This name is far too long for it/Owl Board/' \"$1\"; else "
      "touch round1; "
      "sed -i 's/^3,Night Owl Terminal,/3,This name is far too long for it,/' \"$1\"; fi");
  ASSERT_TRUE(terminal.shows(kAgainQuestion));
  terminal.pane.type_line("yes");
  ASSERT_TRUE(terminal.shows(kStoreQuestion));
  terminal.pane.type_line("y");
  EXPECT_EQ(terminal.pane.wait_for_exit(), 0);
  EXPECT_EQ(terminal.edit.folder.read("tambrix.dir"), sample_renamed("Owl Board"));
  const std::string second = text_of(terminal.edit.folder.read("round2"));
  std::smatch match;
  ASSERT_TRUE(std::regex_search(second, match,
                                std::regex("\n# line ([0-9]+): column name: \"This name is far too long for it\": ")))
      << second;
  std::size_t line = 1;
  for (std::size_t at = 0; (at = second.find('\n', at)) != std::string::npos && second.compare(at + 1, 2, "3,") != 0;
       ++at) {
    ++line;
  }
  EXPECT_EQ(std::to_string(line + 1), match[1].str()) << second;
  EXPECT_NE(second.find("\n3,This name is far too long for it,555-0142,"), std::string::npos);
  EXPECT_EQ(second.find("\n# line", second.find("\n# line") + 1), std::string::npos) << second;
  EXPECT_TRUE(terminal.edit.left().empty());
}

TEST(CsvEditTerminal, GivingUpKeepsTheCopy) {
  SKIP_OR_FAIL_UNLESS(test::tmux_available(), "tmux is not installed");
  EditTerminal terminal("sed -i 's/^3,Night Owl Terminal,/3,This name is far too long for it,/' \"$1\"");
  ASSERT_TRUE(terminal.shows(kAgainQuestion));
  terminal.pane.type_line("no");
  EXPECT_EQ(terminal.pane.wait_for_exit(), 1);
  const std::vector<std::string> left = terminal.edit.left();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(terminal.shows("given up; nothing was changed in tambrix.dir; the edited copy is kept as"));
  EXPECT_EQ(terminal.edit.folder.read("tambrix.dir"), sample_directory_image());
}

// Ctrl-C while the editor runs reaches both: nothing stored, the copy kept.
TEST(CsvEditTerminal, ControlCWhileTheEditorRuns) {
  SKIP_OR_FAIL_UNLESS(test::tmux_available(), "tmux is not installed");
  EditTerminal terminal(std::string(kRename) + "; echo editing; sleep 30");
  ASSERT_TRUE(terminal.shows("editing"));
  terminal.pane.press("C-c");
  EXPECT_EQ(terminal.pane.wait_for_exit(), 128 + SIGINT);
  EXPECT_TRUE(terminal.shows("interrupted by SIGINT; nothing was changed in tambrix.dir; the edited copy is kept"));
  EXPECT_EQ(terminal.edit.left().size(), 1u);
  EXPECT_EQ(terminal.edit.folder.read("tambrix.dir"), sample_directory_image());
}

// A real vi: the entries on its screen, a substitution typed, saved.
TEST(CsvEditTerminal, ARealVi) {
  SKIP_OR_FAIL_UNLESS(test::tmux_available(), "tmux is not installed");
  const std::string vi = test::tool_on_path("vim.tiny") ? "vim.tiny -u NONE -N" : "vi";
  SKIP_OR_FAIL_UNLESS(test::tool_on_path("vim.tiny") || test::tool_on_path("vi"), "no vi is installed");
  EditTerminal terminal("", vi);
  ASSERT_TRUE(terminal.shows("3,Night Owl Terminal,555-0142,9600,N,8,1"));
  terminal.pane.type(":%s/^3,Night Owl Terminal,/3,Owl Board,/");
  terminal.pane.press("Enter");
  terminal.pane.type(":wq");
  terminal.pane.press("Enter");
  ASSERT_TRUE(terminal.shows(kStoreQuestion));
  terminal.pane.type_line("yes");
  EXPECT_EQ(terminal.pane.wait_for_exit(), 0);
  EXPECT_EQ(terminal.edit.folder.read("tambrix.dir"), sample_renamed("Owl Board"));
  EXPECT_TRUE(terminal.edit.left().empty());
}

}  // namespace
}  // namespace tambrix
