/*
 * Drives a program inside a private tmux server and reads back the screen it renders. The
 * constructor writes a shell script into the scratch folder, starts a detached session running it,
 * checks the pane's size and then creates a go file that releases the script. Keys are sent and
 * screens fetched by short-lived tmux clients addressing the session's socket, while the exit
 * status and the terminal settings come back through files in the folder. The waiting methods poll
 * a capture or the status file until a deadline. The destructor kills the pane's process group and
 * then the server.
 */
#include "support/terminal.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// POSIX leaves this declaration to the program itself.
extern char** environ;

namespace tambrix::test {

namespace {

constexpr char kSession[] = "tambrix";
constexpr char kScript[] = "pane-run.sh";
// Its existence is the signal; the file stays empty.
constexpr char kGoFile[] = "pane-go";
// Put in place by a rename, so once it exists its content is complete.
constexpr char kStatusFile[] = "pane-status";
constexpr char kSettingsBefore[] = "pane-stty-before";
constexpr char kSettingsAfter[] = "pane-stty-after";
constexpr auto kPollStep = std::chrono::milliseconds(20);

// A status of -1 means that tmux could not be spawned or did not exit normally. Only standard
// output is collected.
struct CommandResult {
  int status = -1;
  std::string output;
};

// tmux's own environment: a UTF-8 locale, and no trace of a tmux the tests
// themselves may run in.
std::vector<std::string> tmux_environment() {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string item = *entry;
    // rfind from position 0 matches a prefix only. The LC_ variables go as well because LC_ALL and
    // LC_CTYPE would override the LANG set at the end.
    if (item.rfind("TMUX=", 0) == 0 || item.rfind("TMUX_PANE=", 0) == 0 || item.rfind("LANG=", 0) == 0 ||
        item.rfind("LC_", 0) == 0) {
      continue;
    }
    result.push_back(item);
  }
  result.push_back("LANG=C.UTF-8");
  return result;
}

// Runs tmux with `arguments` and returns its exit status and standard output.
CommandResult run_tmux(const std::vector<std::string>& arguments) {
  std::vector<std::string> words = {"tmux", "-u"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  // The pointers refer into `words`, which must not change until the spawn is done; `envp` depends
  // on `environment` in the same way.
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = tmux_environment();
  std::vector<char*> envp;
  for (auto& item : environment) envp.push_back(item.data());
  envp.push_back(nullptr);

  int out[2];
  // Both ends close on exec, but the copy dup2 makes does not carry the flag, so tmux holds the
  // pipe only as its standard output.
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  int spawned = posix_spawnp(&pid, "tmux", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent's own write end has to go before the loop below, or read would never report the end
  // of the output.
  close(out[1]);
  CommandResult result;
  if (spawned != 0) {
    close(out[0]);
    return result;
  }
  char buffer[8192];
  // Output is drained before waitpid: a child with more to say than the pipe holds would otherwise
  // block while the parent waits for it.
  for (;;) {
    ssize_t got = read(out[0], buffer, sizeof buffer);
    if (got > 0) {
      result.output.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  close(out[0]);
  int status = 0;
  // An interrupted wait is repeated, so that the child is reaped and `status` is filled in.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Makes one shell word of `text`. Within single quotes only the quote itself is special, so it
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
  std::string result = "'";
  for (char c : text) {
    if (c == '\'') {
      result += "'\\''";
    } else {
      result += c;
    }
  }
  return result + "'";
}

// A file that cannot be opened reads as empty text.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool file_exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// A final newline starts no further line, while empty lines in between are kept: "a\n\nb\n" gives
// "a", "" and "b".
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace

bool tmux_available() { return tool_on_path("tmux"); }

std::string describe(const Screen& screen) {
  std::string text = "screen (cursor " + std::to_string(screen.cursor_x) + "," + std::to_string(screen.cursor_y) +
                     ", history " + std::to_string(screen.history) + "):\n";
  for (std::size_t row = 0; row < screen.rows.size(); ++row) {
    if (row < 10) text += ' ';
    text += std::to_string(row) + "|" + screen.rows[row] + "|\n";
  }
  return text;
}

// Bytes of the form 10xxxxxx continue the character before them, so C3 A9 41 gives two cells. One
// at the very start has nothing to join and becomes a cell of its own.
std::vector<std::string> cells(const std::string& row) {
  std::vector<std::string> result;
  for (char c : row) {
    if ((static_cast<unsigned char>(c) & 0xC0) == 0x80 && !result.empty()) {
      result.back() += c;
    } else {
      result.emplace_back(1, c);
    }
  }
  return result;
}

// Keeps a reference to the folder, which must therefore outlive the session. Throws if the script
// cannot be written, the session does not start or the pane has the wrong size.
TerminalSession::TerminalSession(const ScratchFolder& folder_in, const std::string& before_run,
                                 const std::string& program)
    : folder(folder_in) {
  // The process id separates test processes and the counter separates sessions within one, as in
  // tambrix-test-4321-2.
  static int sessions = 0;
  socket = "tambrix-test-" + std::to_string(getpid()) + "-" + std::to_string(++sessions);

  // The script waits for the go file, so that the program starts only once
  // the pane is set up and measured.
  std::ofstream script(folder.file(kScript));
  // ulimit -v counts in KiB, hence the shift by 10. The settings are saved before the status
  // appears, and the status is renamed into place so that no reader finds it half written. The
  // closing wait is for the sleeping background job, which keeps the shell and its pane alive
  // after the program ends.
  script << "trap : INT\n"  // the shell outlives a Ctrl-C; the program still gets the default action
                            // Should the test die without killing the server,
                            // nothing in the pane outlives this.
         << "(sleep 120; kill -KILL 0) >/dev/null 2>&1 &\n"
         << "cd " << quoted(folder.path) << " || exit 1\n"
         << "export LANG=C.UTF-8\n"
         << "i=0\n"
         << "while [ ! -e " << kGoFile << " ] && [ $i -lt 500 ]; do sleep 0.01; i=$((i+1)); done\n"
         << "stty -a > " << kSettingsBefore << "\n"
         << (can_limit_address_space() ? "ulimit -v " + std::to_string(kChildAddressSpaceLimit >> 10) + "\n" : "")
         << before_run << "\n"
         << (program.empty() ? quoted(TAMBRIX_DIR_BINARY) : program) << "\n"
         << "status=$?\n"
         << "stty -a > " << kSettingsAfter << "\n"
         << "echo $status > " << kStatusFile << ".new && mv " << kStatusFile << ".new " << kStatusFile << "\n"
         << "wait\n";
  // Closing first flushes the buffer, so that the test below also sees a failed final write.
  script.close();
  if (!script) throw std::runtime_error("cannot write the pane script");

  // An empty configuration keeps the user's settings out. With scroll-on-clear off, clearing the
  // screen does not add its rows to the history. mode-keys is fixed because tmux otherwise chooses
  // it by VISUAL or EDITOR, and row_width relies on where copy mode puts its cursor.
  CommandResult start = run_tmux({"-L",
                                  socket,
                                  "-f",
                                  "/dev/null",
                                  "new-session",
                                  "-d",
                                  "-s",
                                  kSession,
                                  "-x",
                                  std::to_string(kScreenColumns),
                                  "-y",
                                  std::to_string(kScreenRows),
                                  "-c",
                                  folder.path,
                                  "sh " + quoted(folder.file(kScript)),
                                  ";",
                                  "set-option",
                                  "-g",
                                  "-w",
                                  "scroll-on-clear",
                                  "off",
                                  ";",
                                  "set-option",
                                  "-g",
                                  "mode-keys",
                                  "emacs"});
  if (start.status != 0) throw std::runtime_error("tmux new-session failed");
  started = true;
  // The server is a daemon, out of the test's tree, and the pane a session of
  // its own: should the test end before its destructor runs, the watchdog
  // kills both, the program in the pane with them.
  CommandResult ids = run_tmux({"-L", socket, "display-message", "-p", "-t", kSession, "#{pid} #{pane_pid}"});
  if (std::sscanf(ids.output.c_str(), "%d %d", &server, &pane) == 2) {
    watch_process_group(server);
    watch_process_group(pane);
  }
  CommandResult size =
      run_tmux({"-L", socket, "display-message", "-p", "-t", kSession, "#{pane_width}x#{pane_height}"});
  std::string expected = std::to_string(kScreenColumns) + "x" + std::to_string(kScreenRows) + "\n";
  if (size.output != expected) {
    // No destructor runs for an object whose constructor throws, so the server has to be killed
    // here.
    run_tmux({"-L", socket, "kill-server"});
    throw std::runtime_error("the pane is " + size.output + ", not " + expected);
  }
  // Must come last, as it releases the program. The script looks for the file up to 500 times at
  // 10 ms, about five seconds, and then goes on without it.
  std::ofstream go(folder.file(kGoFile));
}

TerminalSession::~TerminalSession() {
  // The pane's group first: a program that ignores the hangup of kill-server
  // would stay behind.
  if (pane > 0) kill(-pane, SIGKILL);
  if (started) run_tmux({"-L", socket, "kill-server"});
  // Unwatched only after the kills, so that the watchdog still covers the shutdown itself.
  if (pane > 0) unwatch_process_group(pane);
  if (server > 0) unwatch_process_group(server);
}

void TerminalSession::type(const std::string& text) const {
  for (const std::string& key : cells(text)) {
    // -l sends the text literally, so that no key name is recognised in it, and -- lets a typed
    // "-" through as text rather than an option.
    run_tmux({"-L", socket, "send-keys", "-t", kSession, "-l", "--", key});
  }
}

void TerminalSession::press(const std::string& key) const {
  run_tmux({"-L", socket, "send-keys", "-t", kSession, key});
}

void TerminalSession::type_line(const std::string& text) const {
  type(text);
  press("Enter");
}

Screen TerminalSession::capture() const {
  // One tmux command line, so that the rows and the cursor belong together.
  CommandResult result = run_tmux({"-L", socket, "capture-pane", "-p", "-N", "-t", kSession, ";", "display-message",
                                   "-p", "-t", kSession, "#{cursor_x},#{cursor_y},#{history_size}"});
  Screen screen;
  std::vector<std::string> lines = split_lines(result.output);
  // A failed tmux command prints nothing; the caller then gets no rows and a cursor of -1.
  if (lines.empty()) return screen;
  // The last line is display-message's answer and must come off before the rest is taken as rows.
  std::string position = lines.back();
  lines.pop_back();
  std::sscanf(position.c_str(), "%d,%d,%d", &screen.cursor_x, &screen.cursor_y, &screen.history);
  // Guarantees kScreenRows entries, so that a cursor row within the screen can be used as an
  // index.
  lines.resize(kScreenRows);
  screen.rows = lines;
  return screen;
}

int TerminalSession::row_width(int row) const {
  // Copy mode's cursor, sent to the end of the row, stands just after its
  // last non-blank cell. The program in the pane notices nothing.
  std::vector<std::string> arguments = {"-L",        socket, "copy-mode", "-t", kSession,  ";",
                                        "send-keys", "-t",   kSession,    "-X", "top-line"};
  // top-line already stands on row 0, so moving down is needed only for later rows.
  if (row > 0) {
    arguments.insert(arguments.end(),
                     {";", "send-keys", "-t", kSession, "-X", "-N", std::to_string(row), "cursor-down"});
  }
  // The closing cancel leaves copy mode, so that later keys reach the program again.
  arguments.insert(arguments.end(),
                   {";", "send-keys", "-t", kSession, "-X", "end-of-line", ";", "display-message", "-p", "-t", kSession,
                    "#{copy_cursor_x},#{copy_cursor_y}", ";", "send-keys", "-t", kSession, "-X", "cancel"});
  CommandResult result = run_tmux(arguments);
  int x = -1, y = -1;
  // A cursor that did not land on the requested row says nothing about its width, hence -1.
  if (std::sscanf(result.output.c_str(), "%d,%d", &x, &y) != 2 || y != row) return -1;
  return x;
}

std::string TerminalSession::capture_with_attributes() const {
  return run_tmux({"-L", socket, "capture-pane", "-p", "-e", "-t", kSession}).output;
}

Screen TerminalSession::wait_for(const std::function<bool(const Screen&)>& done,
                                 std::chrono::milliseconds limit) const {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    Screen screen = capture();
    // The condition is tested before the deadline, so even a limit of zero gives one look. The
    // returned screen does not tell which of the two ended the wait.
    if (done(screen) || std::chrono::steady_clock::now() >= deadline) return screen;
    std::this_thread::sleep_for(kPollStep);
  }
}

bool TerminalSession::wait_for_prompt(const std::string& prompt, Screen* last) const {
  // Counted in characters, not bytes, to compare with a column: "é: " has four bytes but a width
  // of 3.
  int width = static_cast<int>(cells(prompt).size());
  Screen screen = wait_for([&](const Screen& s) {
    // The range test comes first because a failed capture has cursor row -1 and no rows to index.
    return s.cursor_y >= 0 && s.cursor_y < kScreenRows && s.rows[static_cast<std::size_t>(s.cursor_y)] == prompt &&
           s.cursor_x == width;
  });
  if (last != nullptr) *last = screen;
  // Tested again because wait_for also returns a screen when time ran out.
  return screen.cursor_y >= 0 && screen.rows[static_cast<std::size_t>(screen.cursor_y)] == prompt &&
         screen.cursor_x == width;
}

std::optional<int> TerminalSession::wait_for_exit(std::chrono::milliseconds limit) const {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!file_exists(folder.file(kStatusFile))) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(kPollStep);
  }
  return std::stoi(read_file(folder.file(kStatusFile)));
}

std::string TerminalSession::settings_before() const { return read_file(folder.file(kSettingsBefore)); }
// Complete once wait_for_exit has returned a status, since the script writes this file before the
// status file.
std::string TerminalSession::settings_after() const { return read_file(folder.file(kSettingsAfter)); }

}  // namespace tambrix::test
