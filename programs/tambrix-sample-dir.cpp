// tambrix-sample-dir: writes the sample directory file for trying the program
// out. It only ever creates a new file, so it cannot destroy a real directory.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "sample/sample_directory.h"

namespace {

constexpr const char* kProgram = "tambrix-sample-dir";

// Record numbers are 16-bit, so the program never reaches past 65536 records.
constexpr std::size_t kMaximumLength = 65536 * tambrix::kRecordSize;

constexpr const char* kHelpFormat =
    "Usage: tambrix-sample-dir [FILE] [--length BYTES]\n"
    "Writes a fictional sample directory file of 60 records to FILE (default\n"
    "tambrix.dir), for trying tambrix-dir and tambrix-dir-csv. An existing file is\n"
    "never overwritten, and nothing is written through a symbolic link.\n"
    "\n"
    "  --length BYTES  the length of the file, 0 to %zu (default %zu)\n"
    "  --help          show this help and exit\n"
    "  --version       show the version and exit\n"
    "\n"
    "Exit status: 0 written, 1 the file exists or cannot be written, 2 a usage error.\n";

// A write error on stdout fails the run, as it does for the other commands.
int flushed() {
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return 0;
  std::fprintf(stderr, "%s: standard output: %s\n", kProgram, std::strerror(errno));
  return 1;
}

int usage() {
  std::fprintf(stderr, "usage: %s [FILE] [--length BYTES]  (BYTES 0 to %zu, default %zu)\n", kProgram, kMaximumLength,
               tambrix::kSampleImageLength);
  return 2;
}

// Accepts plain decimal digits only, so "-1", "0x10" or "12k" are refused.
bool parse_length(const char* text, std::size_t& length) {
  if (*text == '\0') return false;
  std::size_t value = 0;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return false;
    value = value * 10 + static_cast<std::size_t>(*text - '0');
    if (value > kMaximumLength) return false;
  }
  length = value;
  return true;
}

bool write_all(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const char* file = tambrix::kDirectoryFileName;
  bool file_given = false;
  std::size_t length = tambrix::kSampleImageLength;
  bool length_given = false;

  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::printf(kHelpFormat, kMaximumLength, tambrix::kSampleImageLength);
    return flushed();
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s %s\n", kProgram, TAMBRIX_VERSION);
    return flushed();
  }
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (std::strcmp(argument, "--length") == 0) {
      if (length_given || i + 1 >= argc || !parse_length(argv[i + 1], length)) return usage();
      length_given = true;
      ++i;
    } else if (argument[0] == '-' || argument[0] == '\0' || file_given) {
      return usage();
    } else {
      file = argument;
      file_given = true;
    }
  }

  // Past a file-size limit the write must fail with EFBIG rather than end
  // the run by SIGXFSZ, so that the incomplete file is removed below.
  std::signal(SIGXFSZ, SIG_IGN);
  // O_EXCL also refuses a symbolic link, dangling or not, so nothing is
  // written through one.
  const int fd = ::open(file, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) {
      std::fprintf(stderr, "%s: %s exists; not overwritten\n", kProgram, file);
    } else {
      std::fprintf(stderr, "%s: %s: %s\n", kProgram, file, std::strerror(errno));
    }
    return 1;
  }

  const std::vector<std::uint8_t> image = tambrix::sample_directory_image(length);
  const bool written = write_all(fd, image);
  const int write_error = errno;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) {
    std::fprintf(stderr, "%s: %s: %s\n", kProgram, file, std::strerror(written ? errno : write_error));
    // The file is this run's own and incomplete; left behind it would pass
    // for a sample and block the next attempt.
    ::unlink(file);
    return 1;
  }
  return 0;
}
