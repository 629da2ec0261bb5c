#include "support/end_to_end.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

ScratchFolder::ScratchFolder() {
  const char* base = std::getenv("TMPDIR");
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

ChildResult run_tambrix_dir(const ScratchFolder& folder, const std::string& input,
                            const ChildOptions& options) {
  int to_child[2], from_child[2];
  if (pipe(to_child) != 0 || pipe(from_child) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(to_child[0], STDIN_FILENO);
    dup2(from_child[1], STDOUT_FILENO);
    close(to_child[0]);
    close(to_child[1]);
    close(from_child[0]);
    close(from_child[1]);
    if (chdir(folder.path.c_str()) != 0) _exit(126);
    if (options.file_size_limit) {
      rlimit limit{*options.file_size_limit, *options.file_size_limit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.user) {
      if (setgid(*options.user) != 0 || setuid(*options.user) != 0) _exit(125);
    }
    std::vector<std::string> words = options.wrapper;
    words.push_back(TAMBRIX_DIR_BINARY);
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(to_child[0]);
  close(from_child[1]);
  signal(SIGPIPE, SIG_IGN);
  if (options.close_output_early) {
    close(from_child[0]);
    from_child[0] = -1;
  }

  ChildResult result;
  std::size_t written = 0;
  bool signalled = false;
  int in_fd = to_child[1];
  if (input.empty()) {
    close(in_fd);
    in_fd = -1;
  } else {
    fcntl(in_fd, F_SETFL, O_NONBLOCK);
  }
  while (in_fd >= 0 || from_child[0] >= 0) {
    pollfd fds[2];
    int count = 0;
    if (in_fd >= 0) fds[count++] = pollfd{in_fd, POLLOUT, 0};
    if (from_child[0] >= 0) fds[count++] = pollfd{from_child[0], POLLIN, 0};
    if (poll(fds, static_cast<nfds_t>(count), 20000) <= 0) break;  // a hung child fails the test
    for (int i = 0; i < count; ++i) {
      if (fds[i].fd == in_fd && (fds[i].revents & (POLLOUT | POLLERR | POLLHUP))) {
        ssize_t put = ::write(in_fd, input.data() + written, input.size() - written);
        if (put > 0) written += static_cast<std::size_t>(put);
        if (put < 0 && errno != EAGAIN) written = input.size();
        if (written == input.size()) {
          close(in_fd);
          in_fd = -1;
        }
      } else if (fds[i].fd == from_child[0] && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
        char buffer[65536];
        ssize_t got = ::read(from_child[0], buffer, sizeof buffer);
        if (got <= 0) {
          close(from_child[0]);
          from_child[0] = -1;
        } else {
          result.output.append(buffer, static_cast<std::size_t>(got));
          if (options.signal_after_output && !signalled &&
              result.output.find(options.signal_when) != std::string::npos) {
            kill(pid, *options.signal_after_output);
            signalled = true;
          }
        }
      }
    }
  }
  if (in_fd >= 0) close(in_fd);
  if (from_child[0] >= 0) close(from_child[0]);
  int status = 0;
  // Whatever happened above, the child must not outlive the test.
  if (waitpid(pid, &status, WNOHANG) == 0) {
    for (int i = 0; i < 200 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(50000);
    if (kill(pid, 0) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
  }
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

void make_sample_file(const ScratchFolder& folder, const std::string& name, std::size_t length) {
  std::string command = std::string("'") + TAMBRIX_SAMPLE_BINARY + "' '" + folder.file(name) +
                        "' --length " + std::to_string(length);
  if (std::system(command.c_str()) != 0) throw std::runtime_error("sample generator failed");
}

}  // namespace tambrix::test
