// The operating system for the real program: POSIX calls on fds 0 and 1 and
// on the directory file.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/platform.h"

namespace tambrix {

namespace {

bool equal_ignoring_case(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a - 'A' + 'a') : *a;
    char y = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b - 'A' + 'a') : *b;
    if (x != y) return false;
  }
  return *a == *b;
}

bool output_was_closed = false;

}  // namespace

void os_start() {
  // A descriptor left closed by whoever started the program would be the
  // next one an open returns: the directory file would become the screen or
  // the keyboard. The lower ones are open by the time each is reached, so
  // the open lands on it.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    if (fd == STDOUT_FILENO) output_was_closed = true;
    ::open("/dev/null", (fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) | O_NOCTTY);
  }
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

bool os_output_was_closed() { return output_was_closed; }

namespace {

// `mode` is the permission bits of a file that O_CREAT makes.
int open_retrying(const char* name, int flags, mode_t mode = 0) {
  int handle;
  do {
    handle = ::open(name, flags | O_CLOEXEC | O_NOCTTY, mode);
  } while (handle < 0 && errno == EINTR);
  return handle;
}

// Whether `name` is still the regular file `seen` was taken from, so that a
// blocking open cannot meet a FIFO put in its place.
bool still_regular(const char* name, const struct stat& seen) {
  struct stat now;
  return stat(name, &now) == 0 && S_ISREG(now.st_mode) && now.st_dev == seen.st_dev && now.st_ino == seen.st_ino;
}

// Where 0, 1 or 2 was closed and /dev/null could not stand in for it (a
// bare container), a file opened would otherwise take its place: the screens
// would be written into it and it would be read as the answers. Returns the
// handle moved above 2, or -1 with errno set (`handle` is then closed).
int above_standard(int handle) {
  if (handle < 0 || handle > STDERR_FILENO) return handle;
  int moved = fcntl(handle, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  const int why = errno;
  ::close(handle);
  errno = why;
  return moved;
}

// Opens `name` with `flags` only if it is a regular file once links are
// followed. A device, FIFO or socket is never opened for real: opening one
// can block (a FIFO without a writer) or act on the device.
int open_regular_file(const char* name, int flags) {
  struct stat status;
  if (stat(name, &status) != 0) {
    if (errno != ENOENT) return kCannotOpen;
    // A dangling link is still an entry of that name: no other
    // case may stand in for it.
    if (lstat(name, &status) != 0) return kNoSuchFile;
    errno = ENOENT;
    return kCannotOpen;
  }
  if (!S_ISREG(status.st_mode)) {
    errno = 0;
    return kCannotOpen;
  }
  int handle = open_retrying(name, flags | O_NONBLOCK);
  if (handle < 0 && errno == EWOULDBLOCK && still_regular(name, status)) {
    // Another process holds a lease on the file (a file server's oplock or
    // delegation): a plain open waits until it has been given up.
    handle = open_retrying(name, flags);
  }
  if (handle < 0) return errno == ENOENT ? kNoSuchFile : kCannotOpen;
  // The name may have been replaced between the two looks.
  if (fstat(handle, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(handle);
    errno = 0;
    return kCannotOpen;
  }
  int file_flags = fcntl(handle, F_GETFL);
  if (file_flags >= 0) fcntl(handle, F_SETFL, file_flags & ~O_NONBLOCK);
  handle = above_standard(handle);
  return handle < 0 ? kCannotOpen : handle;
}

}  // namespace

int os_open_existing(const char* name) {
  int handle = open_regular_file(name, O_RDWR);
  if (handle < 0) return handle;
  int locked;
  do {
    locked = flock(handle, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0 && errno == EWOULDBLOCK) {
    ::close(handle);
    return kInUse;
  }
  // Any other failure means the file system cannot lock (ENOLCK,
  // EOPNOTSUPP, ...): the file is still usable, only unguarded.
  return handle;
}

int os_open_existing_for_reading(const char* name) { return open_regular_file(name, O_RDONLY); }

bool os_find_name_ignoring_case(const char* name, char* found, std::size_t capacity) {
  DIR* directory = opendir(".");
  if (directory == nullptr) return false;
  bool any = false;
  while (const dirent* item = readdir(directory)) {
    if (!equal_ignoring_case(item->d_name, name)) continue;
    if (std::strlen(item->d_name) >= capacity) continue;
    if (!any || std::strcmp(item->d_name, found) < 0) {
      std::strcpy(found, item->d_name);
      any = true;
    }
  }
  closedir(directory);
  return any;
}

long os_read_at(int handle, void* bytes, std::size_t count, std::uint64_t offset) {
  for (;;) {
    ssize_t got = pread(handle, bytes, count, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<long>(got);
    if (errno != EINTR) return -1;
  }
}

bool os_write_at(int handle, const void* bytes, std::size_t count, std::uint64_t offset) {
  const char* next = static_cast<const char*>(bytes);
  while (count > 0) {
    ssize_t put = pwrite(handle, next, count, static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    next += put;
    count -= static_cast<std::size_t>(put);
    offset += static_cast<std::uint64_t>(put);
  }
  return true;
}

bool os_sync(int handle) {
  for (;;) {
    if (fdatasync(handle) == 0) return true;
    if (errno != EINTR) return false;
  }
}

namespace {

bool stamp_of(int fd, FileStamp& stamp) {
  struct stat status;
  if (fstat(fd, &status) != 0) return false;
  stamp.device = static_cast<std::uint64_t>(status.st_dev);
  stamp.inode = static_cast<std::uint64_t>(status.st_ino);
  stamp.size = static_cast<std::uint64_t>(status.st_size);
  stamp.modified_ns = std::int64_t{status.st_mtim.tv_sec} * 1000000000 + status.st_mtim.tv_nsec;
  stamp.changed_ns = std::int64_t{status.st_ctim.tv_sec} * 1000000000 + status.st_ctim.tv_nsec;
  return true;
}

}  // namespace

bool os_file_stamp(int handle, FileStamp& stamp) { return stamp_of(handle, stamp); }

bool os_output_stamp(FileStamp& stamp) { return stamp_of(STDOUT_FILENO, stamp); }

bool os_error_stamp(FileStamp& stamp) { return stamp_of(STDERR_FILENO, stamp); }

void os_pause(unsigned milliseconds) {
  timespec left{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

void os_close(int handle) { ::close(handle); }

namespace {

// Waits until `fd` is ready for `events`. A descriptor that whoever started
// the program left non-blocking answers "try again" where it would wait, and
// that is neither the end of the input nor a failure. Returns false if it
// cannot wait.
bool wait_until_ready(int fd, short events) {
  pollfd ready{fd, events, 0};
  for (;;) {
    if (poll(&ready, 1, -1) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace

long os_read_input(void* bytes, std::size_t count) {
  for (;;) {
    ssize_t got = read(STDIN_FILENO, bytes, count);
    if (got >= 0) return static_cast<long>(got);
    if (errno == EINTR) continue;
    if (errno != EAGAIN || !wait_until_ready(STDIN_FILENO, POLLIN)) return -1;
  }
}

void os_give_back_input(std::size_t unread) {
  // Fails on a pipe or a terminal, which keep no position: nothing to do then.
  if (unread > 0) lseek(STDIN_FILENO, -static_cast<off_t>(unread), SEEK_CUR);
}

int os_write_all(int handle, const void* bytes, std::size_t count) {
  const char* next = static_cast<const char*>(bytes);
  while (count > 0) {
    ssize_t put = write(handle, next, count);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && errno == EAGAIN && wait_until_ready(handle, POLLOUT)) continue;
    if (put < 0) return errno;
    if (put == 0) return EIO;
    next += put;
    count -= static_cast<std::size_t>(put);
  }
  return 0;
}

int os_write_output(const void* bytes, std::size_t count) { return os_write_all(STDOUT_FILENO, bytes, count); }

void os_write_error(const void* bytes, std::size_t count) { os_write_all(STDERR_FILENO, bytes, count); }

int os_open_for_reading(const char* name) { return above_standard(open_retrying(name, O_RDONLY)); }

long os_read(int handle, void* bytes, std::size_t count) {
  for (;;) {
    ssize_t got = read(handle, bytes, count);
    if (got >= 0) return static_cast<long>(got);
    if (errno != EINTR) return -1;
  }
}

int os_create_new(const char* name) {
  // O_EXCL also refuses a symbolic link, dangling or not.
  return above_standard(open_retrying(name, O_WRONLY | O_CREAT | O_EXCL, 0666));
}

int os_close_written(int handle) { return ::close(handle) == 0 ? 0 : errno; }

bool os_remove(const char* name) { return ::unlink(name) == 0; }

namespace {

// Flushes the entries of the folder that holds `name`, so that a rename in
// it lasts; where that cannot be done, the data is on the disk all the same.
void sync_folder_of(const char* name) {
  const char* slash = std::strrchr(name, '/');
  int fd = -1;
  if (slash == nullptr) {
    fd = open_retrying(".", O_RDONLY | O_DIRECTORY);
  } else {
    // Plain memory of libc, not std::string: the editor links this file and
    // needs nothing of the C++ runtime.
    const std::size_t length = slash == name ? 1 : static_cast<std::size_t>(slash - name);
    char* folder = static_cast<char*>(std::malloc(length + 1));
    if (folder == nullptr) return;
    std::memcpy(folder, name, length);
    folder[length] = '\0';
    fd = open_retrying(folder, O_RDONLY | O_DIRECTORY);
    std::free(folder);
  }
  if (fd < 0) return;
  fsync(fd);
  ::close(fd);
}

}  // namespace

int os_copy_file(int handle, const char* name) {
  struct stat status;
  if (fstat(handle, &status) != 0) return errno;
  static constexpr char kTemporarySuffix[] = ".XXXXXX";
  const std::size_t length = std::strlen(name);
  char* temporary = static_cast<char*>(std::malloc(length + sizeof kTemporarySuffix));
  if (temporary == nullptr) return ENOMEM;
  std::memcpy(temporary, name, length);
  std::memcpy(temporary + length, kTemporarySuffix, sizeof kTemporarySuffix);
  const int copy = mkostemp(temporary, O_CLOEXEC);
  if (copy < 0) {
    const int why = errno;
    std::free(temporary);
    return why;
  }
  // Made 0600; the copy gets the file's own bits, whatever the umask.
  int error = fchmod(copy, status.st_mode & 07777) == 0 ? 0 : errno;
  char bytes[8192];
  for (std::uint64_t offset = 0; error == 0;) {
    const long got = os_read_at(handle, bytes, sizeof bytes, offset);
    if (got < 0) error = errno;
    if (got <= 0) break;
    error = os_write_all(copy, bytes, static_cast<std::size_t>(got));
    offset += static_cast<std::uint64_t>(got);
  }
  if (error == 0 && fsync(copy) != 0) error = errno;
  if (::close(copy) != 0 && error == 0) error = errno;
  if (error == 0 && std::rename(temporary, name) != 0) error = errno;
  if (error != 0) ::unlink(temporary);
  std::free(temporary);
  if (error != 0) return error;
  sync_folder_of(name);
  return 0;
}

bool os_is_folder(const char* name) {
  struct stat status;
  return stat(name, &status) == 0 && S_ISDIR(status.st_mode);
}

int os_enter_folder(const char* name) { return chdir(name) == 0 ? 0 : errno; }

bool os_input_is_terminal() { return isatty(STDIN_FILENO) == 1; }
bool os_output_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

void os_exit(int status) { _exit(status); }

}  // namespace tambrix
