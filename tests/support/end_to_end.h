// Running the real tambrix-dir binary as a user would: in a scratch folder of
// its own, with its standard input and output on pipes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tambrix::test {

// A fresh temporary folder, removed with everything in it at the end.
struct ScratchFolder {
  std::string path;
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  std::string file(const std::string& name) const { return path + "/" + name; }
  void write(const std::string& name, const std::vector<std::uint8_t>& bytes) const;
  std::vector<std::uint8_t> read(const std::string& name) const;
  bool exists(const std::string& name) const;
  std::vector<std::string> names() const;  // what the folder holds, sorted
};

struct ChildOptions {
  std::optional<std::uint64_t> file_size_limit;  // RLIMIT_FSIZE in bytes
  std::optional<uid_t> user;                     // run under this user and group id
  std::vector<std::string> wrapper;              // e.g. {"strace", "-o", path}: run the binary under it
  bool close_output_early = false;               // read nothing of stdout and close it at once
  std::optional<int> signal_after_output;        // sent once the output holds `signal_when`
  std::string signal_when;
};

struct ChildResult {
  std::string output;
  int exit_status = -1;  // -1 if killed by a signal
  int signal = 0;
};

// Runs tambrix-dir in `folder` with `input` on its standard input.
ChildResult run_tambrix_dir(const ScratchFolder& folder, const std::string& input,
                            const ChildOptions& options = {});

// Writes the sample directory of `length` bytes as `name` in `folder`, with
// the project's own generator.
void make_sample_file(const ScratchFolder& folder, const std::string& name, std::size_t length = 7680);

}  // namespace tambrix::test
