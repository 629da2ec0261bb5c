// Running the real tambrix-dir binary in a terminal emulator (tmux) and
// looking at the rendered screen cell by cell, as a user sees it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/end_to_end.h"
#include "support/testing.h"

namespace tambrix::test {

inline constexpr int kScreenColumns = 80;
inline constexpr int kScreenRows = 25;

// Whether tmux is installed.
bool tmux_available();

// What the pane shows at one moment.
struct Screen {
  std::vector<std::string> rows;  // kScreenRows rows of UTF-8, trailing blanks kept
  int cursor_x = -1;              // column, from 0
  int cursor_y = -1;              // row, from 0
  int history = -1;               // rows scrolled off the top since the pane started
};

// The screen as text, one row a line, with the cursor position: for messages.
std::string describe(const Screen& screen);

// The cells of a row: one UTF-8 character each.
std::vector<std::string> cells(const std::string& row);

// A tmux server of its own (its own socket, so tests may run in parallel)
// with one 80 by 25 pane in `folder`. The pane runs a shell script that
// records `stty -a` before the program, runs tambrix-dir (in the address
// space a child of run_program has), then records its
// exit status and `stty -a` again and stays quiet, so the screen keeps what
// the program left on it. The server is killed when the object goes.
struct TerminalSession {
  // `before_run` is shell code run in the pane just before the program;
  // `program`, when given, is the shell command run in tambrix-dir's place.
  explicit TerminalSession(const ScratchFolder& folder, const std::string& before_run = "",
                           const std::string& program = "");
  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  // Types `text` one character at a time, as literal keys.
  void type(const std::string& text) const;
  // Presses a named key: "Enter", "C-d", "C-c", "BSpace".
  void press(const std::string& key) const;
  // Types `text` and presses Enter: one answered line.
  void type_line(const std::string& text) const;

  // The screen as rendered, rows and cursor taken at the same moment.
  Screen capture() const;
  // How many cells of `row` the terminal lays out up to its last non-blank
  // one: where its text ends on the screen, whatever its characters' bytes.
  int row_width(int row) const;
  // The screen with its colour and attribute sequences (capture-pane -e).
  std::string capture_with_attributes() const;

  // Polls every 20 ms until `done` holds for the screen or `limit` passes;
  // returns the last screen captured.
  Screen wait_for(const std::function<bool(const Screen&)>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
  // Waits until the row the cursor is on holds exactly `prompt` with the
  // cursor right after it. Returns whether it came.
  bool wait_for_prompt(const std::string& prompt, Screen* last = nullptr) const;
  // Waits until the program has ended. Returns its exit status as the shell
  // gives it (128 + n after signal n), or nothing if it is still running.
  std::optional<int> wait_for_exit(std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

  // `stty -a` of the pane's terminal before and after the program.
  std::string settings_before() const;
  std::string settings_after() const;

  const ScratchFolder& folder;
  std::string socket;
  bool started = false;
  pid_t server = -1;  // the tmux server, which leads a process group of its own
  pid_t pane = -1;    // the pane's shell, the leader of the group the program runs in
};

}  // namespace tambrix::test
