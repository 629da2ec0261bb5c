// Running the real programs as a user would: each in a scratch folder of its
// own, with its standard input, output and error on pipes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/testing.h"  // SKIP_OR_FAIL_UNLESS, for the tests that run the binary

namespace tambrix::test {

// A fresh temporary folder, removed with everything in it at the end; any
// user may work in it. It lies in `base`, by default $TMPDIR or else /tmp.
struct ScratchFolder {
  std::string path;
  explicit ScratchFolder(const char* base = nullptr);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  std::string file(const std::string& name) const { return path + "/" + name; }
  void write(const std::string& name, const std::vector<std::uint8_t>& bytes) const;
  std::vector<std::uint8_t> read(const std::string& name) const;
  bool exists(const std::string& name) const;
  std::vector<std::string> names() const;  // what the folder holds, sorted
};

// The uid nobody has on Debian; any id without rights on root's files will do.
// Root ignores permission bits, so a test of a file that cannot be opened
// runs its child under this user.
inline constexpr uid_t kUnprivilegedUser = 65534;

// What a child may take at most, so that a fault that makes a program loop
// or grow fails its test instead of filling the machine: the address space
// of the child (RLIMIT_AS; large enough for the spreadsheets the tests run)
// and the output the runner keeps of each of its standard output and error.
inline constexpr std::uint64_t kChildAddressSpaceLimit = std::uint64_t{4} << 30;
inline constexpr std::size_t kChildOutputLimit = std::size_t{64} << 20;

// Whether a child's address space may be limited: not in a build with a
// sanitizer, whose shadow memory takes terabytes of it.
bool can_limit_address_space();

struct ChildOptions {
  std::optional<std::uint64_t> file_size_limit;  // RLIMIT_FSIZE in bytes
  // RLIMIT_AS in bytes; none is set where can_limit_address_space() is false.
  std::optional<std::uint64_t> address_space_limit = kChildAddressSpaceLimit;
  std::optional<uid_t> user;                   // run under this user and group id, no other groups
  std::vector<std::string> wrapper;            // e.g. {"strace", "-o", path}: run the binary under it
  bool close_output_early = false;             // read nothing of stdout and close it at once
  std::vector<int> closed_descriptors;         // of 0, 1, 2: closed in the child, as by <&- or >&-
  std::string output_file;                     // stdout goes to this file instead, as by >/dev/full
  bool append_output = false;                  // output_file is opened as by >>, not emptied as by >
  bool nonblocking_input = false;              // the child's stdin pipe is O_NONBLOCK
  bool nonblocking_output = false;             // the child's stdout pipe is O_NONBLOCK
  std::optional<int> output_pipe_size;         // bytes the stdout pipe holds (F_SETPIPE_SZ)
  std::chrono::milliseconds line_interval{0};  // sends the input one line at a time, this far apart
  std::chrono::milliseconds output_delay{0};   // reads nothing of stdout before then
  // In a mount namespace of its own with an empty tmpfs on /dev, so that not
  // even /dev/null exists; made after the pipes and the folder are set up,
  // which need nothing of /dev. Needs root (see can_hide_dev).
  bool empty_dev = false;

  // Points at which the runner waits for the child, in order. After `input`
  // the child's input stays open until its output holds the first hold's
  // text; there the child's peak memory is taken, the hold's signal is sent
  // if it has one, and the hold's input is written; then the next hold, and
  // the input is closed after the last. A child that saw the end of its
  // input could otherwise end the run before a signal reached it. A hold's
  // action runs before its signal and input, while the child waits. A hold
  // with an empty text is reached as soon as the child has started.
  struct Hold {
    std::string until;
    std::optional<int> signal;
    std::string then_input;
    std::function<void()> then_run = nullptr;
  };
  std::vector<Hold> holds;

  // The child, with everything it started, is killed when it has not
  // finished by then.
  std::chrono::milliseconds time_limit{20000};
};

struct ChildResult {
  std::string output;    // standard output
  std::string errors;    // standard error
  int exit_status = -1;  // -1 if killed by a signal
  int signal = 0;
  bool timed_out = false;  // killed by the runner at the time limit
  // Killed by the runner when its output or errors passed kChildOutputLimit;
  // what was kept is cut there.
  bool output_limit_reached = false;
  // The child's own peak resident memory (VmHWM) in KiB at each hold
  // reached. Not the ru_maxrss of wait4: that also counts the test process's
  // memory, which the child carries into its exec after the fork.
  std::vector<long> peak_memory_kib;
};

// The exit status by which the child reports that it could not hide /dev.
inline constexpr int kCannotHideDev = 124;

// Runs `binary` with `arguments` in `folder`, with `input` on its standard
// input. The child starts with the default action for every signal and none
// blocked, so what it ignores or catches is its own doing. It leads a process
// group of its own, which the runner kills whole once the child has ended or at
// the time limit, and which the watchdog kills should this process end first
// (see watch_process_group): nothing it starts outlives the run. It reports
// that it could not hide /dev, take on the user id, enter the folder or execute
// the binary by exit status 124 (kCannotHideDev), 125, 126 or 127.
ChildResult run_program(const std::string& binary, const std::vector<std::string>& arguments,
                        const ScratchFolder& folder, const std::string& input, const ChildOptions& options = {});

// Runs the built tambrix-dir the same way, without arguments.
ChildResult run_tambrix_dir(const ScratchFolder& folder, const std::string& input, const ChildOptions& options = {});

// Has `group` killed (SIGKILL to the process group) when this process ends
// in any way, by a crash or ctest's timeout too, until unwatch_process_group.
// A watchdog process that is no descendant of this one, so that killing this
// process's tree spares it, waits for this process's end; a forked child
// that calls this gets a watchdog of its own.
void watch_process_group(pid_t group);
void unwatch_process_group(pid_t group);

// Whether `pid` has ended: no such process, or only its exit status is left.
bool process_ended(pid_t pid);

// Whether this process may start a child with an empty /dev (empty_dev).
bool can_hide_dev();

// A child process that holds a read lease on `path`, as a file server's
// oplock or delegation does, and gives it up when told of the break (SIGIO).
struct LeaseHolder {
  pid_t pid = -1;
  bool holds = false;  // false: the system refused the lease and the child has ended
};
LeaseHolder start_lease_holder(const std::string& path);

// Waits for the holder to end and returns its wait status: exit status 0
// when it was told of the break within 15 s and gave the lease up.
int wait_for_lease_holder(const LeaseHolder& holder);

// Ends a holder that no open is going to break.
void stop_lease_holder(const LeaseHolder& holder);

// Whether `user` can enter `folder` and execute `binary` there: tried by a
// child under that user id, so that every rule of the system counts.
// Returns false as well if the child cannot be started.
bool user_can_run(uid_t user, const std::string& folder, const std::string& binary);

// A copy of a built program that `user` can run: root's build folder may be
// closed to that user, so the copy lies in a scratch folder of the first base
// folder ($TMPDIR, /tmp, /var/tmp, /dev/shm) where the user can execute it.
struct RunnableCopy {
  std::unique_ptr<ScratchFolder> folder;  // removed with the copy
  std::string path;                       // the copy; empty if no base folder would do
  std::string tried;                      // the base folders tried in vain, for the skip message
};
RunnableCopy copy_runnable_by(uid_t user, const std::string& binary);

// Writes the sample directory of `length` bytes (by default the
// generator's own: the whole sample) as `name` in `folder`, with the
// project's own generator.
void make_sample_file(const ScratchFolder& folder, const std::string& name,
                      std::optional<std::size_t> length = std::nullopt);

}  // namespace tambrix::test
