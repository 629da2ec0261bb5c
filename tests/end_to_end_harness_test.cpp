// The runner of the end-to-end tests keeps its children in bounds: nothing a
// child starts outlives the run or the test process, and a child that loops
// or grows is stopped by its limits instead of filling the machine.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "support/end_to_end.h"
#include "support/terminal.h"

namespace tambrix::test {
namespace {

using namespace std::chrono_literals;

// Waits up to `limit` for `pid` to end; kills it should it not, so that a
// failing test leaves nothing behind either.
bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!process_ended(pid)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      return false;
    }
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The numbers in a file a child wrote, or -1 for each one missing.
std::vector<pid_t> pids_in(const std::string& path, std::size_t count) {
  std::ifstream in(path);
  std::vector<pid_t> pids(count, -1);
  for (pid_t& pid : pids) in >> pid;
  return pids;
}

// A shell that leaves a sleep running in its group and writes its id
// to `pid`; `then` follows.
std::vector<std::string> shell_leaving_a_sleep(const std::string& then) {
  return {"-c", "sleep 30 & echo $! > pid; " + then};
}

TEST(ChildRunTest, NothingTheChildStartedOutlivesTheRun) {
  struct Case {
    const char* what;
    std::string then;
    std::chrono::milliseconds time_limit;
    bool times_out;
  };
  const Case cases[] = {
      {"the child ends, its sleep still running", "exit 0", 10s, false},
      {"the child waits for its sleep past the time limit", "wait", 300ms, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder folder;
    ChildOptions options;
    options.time_limit = c.time_limit;
    const auto started = std::chrono::steady_clock::now();
    const ChildResult result = run_program("sh", shell_leaving_a_sleep(c.then), folder, "", options);
    EXPECT_EQ(result.timed_out, c.times_out);
    // The sleep holds the pipes open: the run ends as the child
    // does, not at the time limit.
    EXPECT_LT(std::chrono::steady_clock::now() - started, c.time_limit + 2s);
    const pid_t sleep = pids_in(folder.file("pid"), 1)[0];
    ASSERT_GT(sleep, 0);
    EXPECT_TRUE(ends_within(sleep, 2s)) << "the child's sleep outlived the run";
  }
}

TEST(ChildRunTest, TheChildsAddressSpaceIsBounded) {
  if (!can_limit_address_space()) GTEST_SKIP() << "a sanitizer's shadow memory needs the whole address space";
  ScratchFolder folder;
  const ChildResult limit = run_program("sh", {"-c", "ulimit -v"}, folder, "");
  EXPECT_EQ(limit.output, std::to_string(kChildAddressSpaceLimit >> 10) + "\n");

  // A shell that holds 100 MB does not get them under a limit of 64 MiB.
  ChildOptions options;
  options.address_space_limit = std::uint64_t{64} << 20;
  const ChildResult grown =
      run_program("sh", {"-c", "x=$(head -c 100000000 /dev/zero | tr '\\0' x); echo grew ${#x}"}, folder, "", options);
  EXPECT_EQ(grown.output.find("grew"), std::string::npos);
  EXPECT_TRUE(grown.exit_status != 0 || grown.signal != 0);

  // The program in a terminal pane runs under the same limit.
  if (!tmux_available()) SKIP_OR_FAIL_UNLESS(false, "tmux is not installed");
  TerminalSession session(folder, "ulimit -v > pane-limit.new && mv pane-limit.new pane-limit");
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!folder.exists("pane-limit") && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  std::ifstream pane(folder.file("pane-limit"));
  std::string pane_limit;
  std::getline(pane, pane_limit);
  EXPECT_EQ(pane_limit, std::to_string(kChildAddressSpaceLimit >> 10));
}

TEST(ChildRunTest, OutputPastTheLimitIsCutAndTheChildKilled) {
  ScratchFolder folder;
  ChildOptions options;
  options.time_limit = 10s;
  const ChildResult result = run_program("head", {"-c", "100000000", "/dev/zero"}, folder, "", options);
  EXPECT_TRUE(result.output_limit_reached);
  EXPECT_EQ(result.output.size(), kChildOutputLimit);
  EXPECT_NE(result.signal, 0);
  EXPECT_FALSE(result.timed_out);

  const ChildResult within = run_program("head", {"-c", "1000000", "/dev/zero"}, folder, "", options);
  EXPECT_FALSE(within.output_limit_reached);
  EXPECT_EQ(within.output.size(), 1000000u);
  EXPECT_EQ(within.exit_status, 0);
}

// Runs `body` in a forked copy of this test process that then dies by
// SIGKILL, as under ctest's timeout; returns what it wrote to `pids`.
std::vector<pid_t> pids_left_by_a_killed_test(const ScratchFolder& folder, std::size_t count,
                                              const std::function<void()>& body) {
  const pid_t test = fork();
  if (test == 0) {
    try {
      body();
    } catch (...) {
    }
    _exit(3);  // the body kills this process; reaching here is a failure
  }
  int status = 0;
  waitpid(test, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
  return pids_in(folder.file("pids"), count);
}

TEST(ChildRunTest, WhatATestStartedDiesWithTheTestProcess) {
  ScratchFolder folder;
  const std::vector<pid_t> left = pids_left_by_a_killed_test(folder, 1, [&] {
    ChildOptions options;
    options.holds = {{"started", std::nullopt, "", [] { kill(getpid(), SIGKILL); }}};
    run_program("sh", {"-c", "sleep 30 & echo $! > pids; echo started; wait"}, folder, "", options);
  });
  ASSERT_GT(left[0], 0);
  EXPECT_TRUE(ends_within(left[0], 5s)) << "the child's sleep outlived the test process";

  if (!tmux_available()) SKIP_OR_FAIL_UNLESS(false, "tmux is not installed");
  ScratchFolder pane_folder;
  const std::vector<pid_t> servers = pids_left_by_a_killed_test(pane_folder, 2, [&] {
    TerminalSession session(pane_folder);
    std::ofstream(pane_folder.file("pids")) << session.server << " " << session.pane << "\n";
    kill(getpid(), SIGKILL);
  });
  for (pid_t pid : servers) {
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(ends_within(pid, 5s)) << "process " << pid << " outlived the test process";
  }
}

}  // namespace
}  // namespace tambrix::test
