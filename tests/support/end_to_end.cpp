#include "support/end_to_end.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tambrix::test {

namespace {

void remove_tree(const std::string& path) {
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* item = readdir(dir)) {
      std::string name = item->d_name;
      if (name == "." || name == "..") continue;
      std::string child = path + "/" + name;
      struct stat info;
      if (lstat(child.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        remove_tree(child);
      } else {
        unlink(child.c_str());
      }
    }
    closedir(dir);
  }
  rmdir(path.c_str());
}

}  // namespace

ScratchFolder::ScratchFolder(const char* base) {
  if (base == nullptr) base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/tambrix-test-XXXXXX";
  std::vector<char> chars(pattern.begin(), pattern.end());
  chars.push_back('\0');
  if (mkdtemp(chars.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path = chars.data();
  chmod(path.c_str(), 0777);  // so that a child under another user id may work in it
}

ScratchFolder::~ScratchFolder() { remove_tree(path); }

void ScratchFolder::write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
  std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file(name));
}

std::vector<std::uint8_t> ScratchFolder::read(const std::string& name) const {
  std::ifstream in(file(name), std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool ScratchFolder::exists(const std::string& name) const {
  struct stat info;
  return lstat(file(name).c_str(), &info) == 0;
}

std::vector<std::string> ScratchFolder::names() const {
  std::vector<std::string> result;
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* item = readdir(dir)) {
      std::string name = item->d_name;
      if (name != "." && name != "..") result.push_back(name);
    }
    closedir(dir);
  }
  std::sort(result.begin(), result.end());
  return result;
}

bool can_limit_address_space() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
  return false;
#else
  return true;
#endif
#else
  return true;
#endif
}

namespace {

// The write end of the pipe to this process's watchdog, and the process it
// belongs to: a forked child that inherited it starts a watchdog of its own.
int watchdog_fd = -1;
pid_t watchdog_owner = 0;

// In the watchdog: follows the groups it is told of, a positive number to
// watch and a negative one to forget, until every writer has gone (the
// process it watches has ended), then kills those still watched.
[[noreturn]] void keep_watch() {
  std::vector<pid_t> groups;
  for (;;) {
    std::int32_t told = 0;
    const ssize_t got = ::read(STDIN_FILENO, &told, sizeof told);
    if (got < 0 && errno == EINTR) continue;
    if (got != static_cast<ssize_t>(sizeof told)) break;
    if (told > 0) {
      groups.push_back(told);
    } else {
      groups.erase(std::remove(groups.begin(), groups.end(), -told), groups.end());
    }
  }
  for (pid_t group : groups) kill(-group, SIGKILL);
  _exit(0);
}

void start_watchdog() {
  if (watchdog_fd >= 0) close(watchdog_fd);
  watchdog_fd = -1;
  watchdog_owner = getpid();
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return;
  const pid_t first = fork();
  if (first == 0) {
    // A session of its own and no parent in this tree: ctest's timeout kills
    // the test's descendants, and a kill of its group or a Ctrl-C would reach
    // a watchdog that stayed in it.
    setsid();
    if (fork() != 0) _exit(0);
    dup2(ends[0], STDIN_FILENO);
    close_range(STDOUT_FILENO, ~0U, 0);
    keep_watch();
  }
  close(ends[0]);
  if (first < 0) {
    close(ends[1]);
    return;
  }
  waitpid(first, nullptr, 0);
  watchdog_fd = ends[1];
}

void tell_watchdog(std::int32_t told) {
  if (watchdog_owner != getpid()) start_watchdog();
  if (watchdog_fd >= 0 && ::write(watchdog_fd, &told, sizeof told) < 0) {
    // Nothing to do: without a watchdog the runner's
    // own kills are all there is.
  }
}

// The child's own peak resident memory in KiB, or -1 if it cannot be read.
long peak_memory_of(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// In a child: a mount namespace of its own whose /dev is an empty tmpfs.
// Needs CAP_SYS_ADMIN.
bool hide_dev() {
  return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         mount("tmpfs", "/dev", "tmpfs", 0, "size=64k") == 0;
}

// In the child, between fork and exec.
[[noreturn]] void start_child(int input_fd, int output_fd, int error_fd, const std::vector<std::string>& words,
                              const ScratchFolder& folder, const ChildOptions& options) {
  // A group of its own, so that whatever it starts can be killed with it.
  setpgid(0, 0);
  dup2(input_fd, STDIN_FILENO);
  dup2(output_fd, STDOUT_FILENO);
  if (!options.output_file.empty()) {
    const int file = open(options.output_file.c_str(),
                          O_WRONLY | O_CREAT | O_CLOEXEC | (options.append_output ? O_APPEND : O_TRUNC), 0644);
    if (file < 0 || dup2(file, STDOUT_FILENO) < 0) _exit(126);
  }
  dup2(error_fd, STDERR_FILENO);
  // Set on the pipes' shared ends, as a parent that left them so would have.
  if (options.nonblocking_input) fcntl(STDIN_FILENO, F_SETFL, O_NONBLOCK);
  if (options.nonblocking_output) fcntl(STDOUT_FILENO, F_SETFL, O_NONBLOCK);
  for (int fd : options.closed_descriptors) close(fd);
  if (chdir(folder.path.c_str()) != 0) _exit(126);
  // After the folder is entered and every descriptor is in place: the
  // folder, or $TMPDIR, may lie below /dev (/dev/shm).
  if (options.empty_dev && !hide_dev()) _exit(kCannotHideDev);
  // The test process ignores SIGPIPE; an ignored signal would stay ignored
  // across exec and hide whether the program copes with it by itself.
  for (int number = 1; number < NSIG; ++number) signal(number, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (options.file_size_limit) {
    rlimit limit{*options.file_size_limit, *options.file_size_limit};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  if (options.address_space_limit && can_limit_address_space()) {
    rlimit limit{*options.address_space_limit, *options.address_space_limit};
    setrlimit(RLIMIT_AS, &limit);
  }
  if (options.user) {
    if (setgroups(0, nullptr) != 0 || setgid(*options.user) != 0 || setuid(*options.user) != 0) _exit(125);
  }
  std::vector<std::string> copies = words;
  std::vector<char*> argv;
  for (auto& word : copies) argv.push_back(word.data());
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  _exit(127);
}

}  // namespace

ChildResult run_program(const std::string& binary, const std::vector<std::string>& arguments,
                        const ScratchFolder& folder, const std::string& input, const ChildOptions& options) {
  std::vector<std::string> words = options.wrapper;
  words.push_back(binary);
  words.insert(words.end(), arguments.begin(), arguments.end());
  int to_child[2], from_child[2], errors_from_child[2];
  if (pipe2(to_child, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (pipe2(from_child, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (pipe2(errors_from_child, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (options.output_pipe_size && fcntl(from_child[0], F_SETPIPE_SZ, *options.output_pipe_size) < 0) {
    throw std::runtime_error("F_SETPIPE_SZ failed");
  }
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) start_child(to_child[0], from_child[1], errors_from_child[1], words, folder, options);
  setpgid(pid, pid);  // as the child does, so that the group exists whichever runs first
  watch_process_group(pid);
  close(to_child[0]);
  close(from_child[1]);
  close(errors_from_child[1]);
  signal(SIGPIPE, SIG_IGN);  // the child may stop reading its input at any time

  ChildResult result;
  int in_fd = to_child[1];
  int out_fd = from_child[0];
  int err_fd = errors_from_child[0];
  fcntl(in_fd, F_SETFL, O_NONBLOCK);
  if (options.close_output_early) {
    close(out_fd);
    out_fd = -1;
  }
  std::string pending = input;
  std::size_t written = 0;
  std::size_t next_hold = 0;    // the input is closed once every hold is passed
  std::size_t search_from = 0;  // where the next hold's text may begin
  // Passes every hold whose text the output now shows.
  auto reach_holds = [&] {
    while (next_hold < options.holds.size()) {
      const ChildOptions::Hold& hold = options.holds[next_hold];
      std::size_t found = result.output.find(hold.until, search_from);
      if (found == std::string::npos) {
        // Searched once: only a text split between two reads may begin there.
        if (result.output.size() >= hold.until.size()) {
          search_from = std::max(search_from, result.output.size() - hold.until.size() + 1);
        }
        break;
      }
      result.peak_memory_kib.push_back(peak_memory_of(pid));
      if (hold.then_run) hold.then_run();
      if (hold.signal) kill(pid, *hold.signal);
      pending += hold.then_input;
      search_from = found + hold.until.size();
      ++next_hold;
    }
  };
  // Once the child has ended, what it left running in its group is killed, so
  // that a descendant holding the pipes open cannot keep the run going.
  bool group_killed = false;
  auto kill_group_once_ended = [&] {
    siginfo_t info{};
    if (!group_killed && waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid) {
      kill(-pid, SIGKILL);
      group_killed = true;
    }
  };
  constexpr auto kEndCheck = std::chrono::milliseconds(50);
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto deadline = start + options.time_limit;
  const auto reading_from = start + options.output_delay;
  // The bytes of the input that may be sent by `now`: all of them, or with
  // a line interval one more line each interval.
  auto sendable = [&](Clock::time_point now) {
    if (options.line_interval.count() <= 0) return pending.size();
    auto lines = (now - start) / options.line_interval + 1;
    std::size_t end = 0;
    for (; lines > 0 && end < pending.size(); --lines) {
      std::size_t line_end = pending.find('\n', end);
      end = line_end == std::string::npos ? pending.size() : line_end + 1;
    }
    return end;
  };

  if (out_fd >= 0) reach_holds();
  while (in_fd >= 0 || out_fd >= 0 || err_fd >= 0) {
    const auto now = Clock::now();
    bool input_left = in_fd >= 0 && written < pending.size();
    if (in_fd >= 0 && !input_left && (next_hold == options.holds.size() || out_fd < 0)) {
      close(in_fd);  // the child sees the end of its input
      in_fd = -1;
      continue;
    }
    if (now >= deadline) {
      result.timed_out = true;
      break;
    }
    kill_group_once_ended();
    auto wake = std::min(deadline, now + kEndCheck);
    bool want_write = input_left && written < sendable(now);
    if (input_left && !want_write) {
      wake = std::min(wake, start + options.line_interval * ((now - start) / options.line_interval + 1));
    }
    bool want_read = out_fd >= 0 && now >= reading_from;
    if (out_fd >= 0 && !want_read) wake = std::min(wake, reading_from);
    pollfd fds[3];
    nfds_t count = 0;
    if (want_write) fds[count++] = pollfd{in_fd, POLLOUT, 0};
    if (want_read) fds[count++] = pollfd{out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[count++] = pollfd{err_fd, POLLIN, 0};
    auto timeout = std::chrono::ceil<std::chrono::milliseconds>(wake - now);
    int ready = poll(fds, count, static_cast<int>(timeout.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if (ready == 0) continue;  // a line is due, the reading starts, or the time limit is up
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_fd) {
        ssize_t put = ::write(in_fd, pending.data() + written, sendable(Clock::now()) - written);
        if (put > 0) written += static_cast<std::size_t>(put);
        if (put < 0 && errno != EAGAIN && errno != EINTR) {
          // The child no longer reads its input: nothing more can reach it.
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      int& fd = fds[i].fd == out_fd ? out_fd : err_fd;
      char buffer[65536];
      ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        close(fd);
        fd = -1;
        continue;
      }
      std::string& kept = &fd == &err_fd ? result.errors : result.output;
      const std::size_t room = kChildOutputLimit - kept.size();
      kept.append(buffer, std::min(room, static_cast<std::size_t>(got)));
      if (static_cast<std::size_t>(got) > room) {
        result.output_limit_reached = true;
        break;
      }
      if (&fd == &out_fd) reach_holds();
    }
    if (result.output_limit_reached) break;
  }
  if (in_fd >= 0) close(in_fd);
  if (out_fd >= 0) close(out_fd);
  if (err_fd >= 0) close(err_fd);
  if (result.timed_out || result.output_limit_reached) kill(-pid, SIGKILL);

  // Whatever happened above, neither the child nor anything it started may
  // outlive the run. It is waited for without being reaped, so that its
  // group's id cannot be taken by another process before the group is killed.
  siginfo_t info{};
  bool ended = false;
  for (int i = 0; i < 500 && !ended; ++i) {
    ended = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
    if (!ended) usleep(10000);
  }
  if (!ended) result.timed_out = true;
  kill(-pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  unwatch_process_group(pid);
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

ChildResult run_tambrix_dir(const ScratchFolder& folder, const std::string& input, const ChildOptions& options) {
  return run_program(TAMBRIX_DIR_BINARY, {}, folder, input, options);
}

LeaseHolder start_lease_holder(const std::string& path) {
  int ready[2];
  LeaseHolder holder;
  if (pipe(ready) != 0) return holder;
  holder.pid = fork();
  if (holder.pid == 0) {
    sigset_t io;
    sigemptyset(&io);
    sigaddset(&io, SIGIO);
    sigprocmask(SIG_BLOCK, &io, nullptr);
    int fd = ::open(path.c_str(), O_RDONLY);
    char taken = fcntl(fd, F_SETLEASE, F_RDLCK) == 0 ? 'y' : 'n';
    if (write(ready[1], &taken, 1) != 1 || taken != 'y') _exit(1);
    timespec patience{15, 0};
    if (sigtimedwait(&io, nullptr, &patience) != SIGIO) _exit(2);
    if (fcntl(fd, F_GETLEASE) != F_UNLCK) _exit(3);  // being broken for a writer
    _exit(fcntl(fd, F_SETLEASE, F_UNLCK) == 0 ? 0 : 4);
  }
  ::close(ready[1]);
  char taken = 0;
  holder.holds = holder.pid > 0 && read(ready[0], &taken, 1) == 1 && taken == 'y';
  ::close(ready[0]);
  if (holder.pid > 0 && !holder.holds) waitpid(holder.pid, nullptr, 0);
  return holder;
}

int wait_for_lease_holder(const LeaseHolder& holder) {
  int status = -1;
  if (holder.pid > 0) waitpid(holder.pid, &status, 0);
  return status;
}

void stop_lease_holder(const LeaseHolder& holder) {
  if (holder.pid <= 0) return;
  kill(holder.pid, SIGKILL);
  waitpid(holder.pid, nullptr, 0);
}

void watch_process_group(pid_t group) { tell_watchdog(static_cast<std::int32_t>(group)); }

void unwatch_process_group(pid_t group) { tell_watchdog(-static_cast<std::int32_t>(group)); }

bool process_ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  // The state follows the command name, which is in
  // parentheses and may hold blanks.
  const std::size_t name_end = line.rfind(')');
  return name_end == std::string::npos || line.compare(name_end, 3, ") Z") == 0 ||
         line.compare(name_end, 3, ") X") == 0;
}

bool can_hide_dev() {
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) _exit(hide_dev() ? 0 : 1);
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool user_can_run(uid_t user, const std::string& folder, const std::string& binary) {
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    bool can = setgroups(0, nullptr) == 0 && setgid(user) == 0 && setuid(user) == 0 && chdir(folder.c_str()) == 0 &&
               access(binary.c_str(), X_OK) == 0;
    _exit(can ? 0 : 1);
  }
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

RunnableCopy copy_runnable_by(uid_t user, const std::string& binary) {
  std::ifstream built(binary, std::ios::binary);
  const std::vector<std::uint8_t> program{std::istreambuf_iterator<char>(built), std::istreambuf_iterator<char>()};
  if (program.empty()) throw std::runtime_error("cannot read " + binary);
  const std::string name = binary.substr(binary.rfind('/') + 1);
  RunnableCopy copy;
  const char* const bases[] = {std::getenv("TMPDIR"), "/tmp", "/var/tmp", "/dev/shm"};
  for (const char* base : bases) {
    if (base == nullptr) continue;
    auto folder = std::make_unique<ScratchFolder>(base);
    folder->write(name, program);
    if (chmod(folder->file(name).c_str(), 0755) == 0 && user_can_run(user, folder->path, folder->file(name))) {
      copy.path = folder->file(name);
      copy.folder = std::move(folder);
      return copy;
    }
    copy.tried += std::string(copy.tried.empty() ? "" : ", ") + base;
  }
  return copy;
}

void make_sample_file(const ScratchFolder& folder, const std::string& name, std::optional<std::size_t> length) {
  std::vector<std::string> arguments = {name};
  if (length) arguments.insert(arguments.end(), {"--length", std::to_string(*length)});
  const ChildResult made = run_program(TAMBRIX_SAMPLE_BINARY, arguments, folder, "");
  if (made.exit_status != 0) throw std::runtime_error("sample generator failed: " + made.errors);
}

}  // namespace tambrix::test
