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

// The folder a name is looked up in, as the *at calls take it.
int at_folder(int folder) { return folder == kCurrentFolder ? AT_FDCWD : folder; }

// Opens `name` in `folder` (kCurrentFolder or a handle of os_open_folder);
// `mode` is the permission bits of a file that O_CREAT makes.
int open_retrying(const char* name, int flags, mode_t mode = 0, int folder = kCurrentFolder) {
  int handle;
  do {
    handle = ::openat(at_folder(folder), name, flags | O_CLOEXEC | O_NOCTTY, mode);
  } while (handle < 0 && errno == EINTR);
  return handle;
}

// Whether `name` is still the regular file `seen` was taken from, so that a
// blocking open cannot meet a FIFO put in its place.
bool still_regular(int folder, const char* name, const struct stat& seen) {
  struct stat now;
  return fstatat(at_folder(folder), name, &now, 0) == 0 && S_ISREG(now.st_mode) && now.st_dev == seen.st_dev &&
         now.st_ino == seen.st_ino;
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
int open_regular_file(int folder, const char* name, int flags) {
  struct stat status;
  if (fstatat(at_folder(folder), name, &status, 0) != 0) {
    if (errno != ENOENT) return kCannotOpen;
    // A dangling link is still an entry of that name: no other
    // case may stand in for it.
    if (fstatat(at_folder(folder), name, &status, AT_SYMLINK_NOFOLLOW) != 0) return kNoSuchFile;
    errno = ENOENT;
    return kCannotOpen;
  }
  if (!S_ISREG(status.st_mode)) {
    errno = 0;
    return kCannotOpen;
  }
  int handle = open_retrying(name, flags | O_NONBLOCK, 0, folder);
  if (handle < 0 && errno == EWOULDBLOCK && still_regular(folder, name, status)) {
    // Another process holds a lease on the file (a file server's oplock or
    // delegation): a plain open waits until it has been given up.
    handle = open_retrying(name, flags, 0, folder);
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

int os_open_folder(const char* name) {
  // A handle that only names the folder, as entering it would: reading
  // the folder's list is checked when a lookup reads it.
  const int handle = above_standard(open_retrying(name, O_PATH | O_DIRECTORY));
  if (handle < 0) return -1;
  if (faccessat(handle, ".", X_OK, AT_EACCESS) != 0) {
    const int why = errno;
    ::close(handle);
    errno = why;
    return -1;
  }
  return handle;
}

int os_open_existing(const char* name, int folder) {
  int handle = open_regular_file(folder, name, O_RDWR);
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

int os_open_existing_for_reading(const char* name, int folder) { return open_regular_file(folder, name, O_RDONLY); }

bool os_find_name_ignoring_case(const char* name, char* found, std::size_t capacity, int folder) {
  const int listing = open_retrying(".", O_RDONLY | O_DIRECTORY, 0, folder);
  if (listing < 0) return false;
  DIR* directory = fdopendir(listing);
  if (directory == nullptr) {
    ::close(listing);
    return false;
  }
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

void stamp_from(const struct stat& status, FileStamp& stamp) {
  stamp.device = static_cast<std::uint64_t>(status.st_dev);
  stamp.inode = static_cast<std::uint64_t>(status.st_ino);
  stamp.size = static_cast<std::uint64_t>(status.st_size);
  stamp.modified_ns = std::int64_t{status.st_mtim.tv_sec} * 1000000000 + status.st_mtim.tv_nsec;
  stamp.changed_ns = std::int64_t{status.st_ctim.tv_sec} * 1000000000 + status.st_ctim.tv_nsec;
}

bool stamp_of(int fd, FileStamp& stamp) {
  struct stat status;
  if (fstat(fd, &status) != 0) return false;
  stamp_from(status, stamp);
  return true;
}

bool is_file(int fd) {
  struct stat status;
  return fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

bool os_file_stamp(int handle, FileStamp& stamp) { return stamp_of(handle, stamp); }

bool os_output_stamp(FileStamp& stamp) { return stamp_of(STDOUT_FILENO, stamp); }

bool os_error_stamp(FileStamp& stamp) { return stamp_of(STDERR_FILENO, stamp); }

namespace {

bool appends(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_APPEND) != 0;
}

}  // namespace

bool os_output_appends() { return appends(STDOUT_FILENO); }
bool os_error_appends() { return appends(STDERR_FILENO); }

bool os_output_is_file() { return is_file(STDOUT_FILENO); }
bool os_error_is_file() { return is_file(STDERR_FILENO); }

int os_name_stamp(const char* name, FileStamp& stamp, int folder) {
  struct stat status;
  if (fstatat(at_folder(folder), name, &status, 0) != 0) {
    if (errno != ENOENT) return kCannotOpen;
    // As the opens tell it: a dangling link is an entry all the same.
    return fstatat(at_folder(folder), name, &status, AT_SYMLINK_NOFOLLOW) == 0 ? kCannotOpen : kNoSuchFile;
  }
  if (!S_ISREG(status.st_mode)) return kCannotOpen;
  stamp_from(status, stamp);
  return 0;
}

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

namespace {

// The rest of os_write_all once the first write did not take all: `put` is
// what it returned.
[[gnu::noinline]] int write_rest(int handle, const char* next, std::size_t count, ssize_t put) {
  for (;; put = write(handle, next, count)) {
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && errno == EAGAIN && wait_until_ready(handle, POLLOUT)) continue;
    if (put < 0) return errno;
    if (put == 0) return EIO;
    next += put;
    count -= static_cast<std::size_t>(put);
    if (count == 0) return 0;
  }
}

}  // namespace

int os_write_all(int handle, const void* bytes, std::size_t count) {
  if (count == 0) return 0;
  // Nearly always one write takes it all.
  const ssize_t put = write(handle, bytes, count);
  if (put == static_cast<ssize_t>(count)) [[likely]]
    return 0;
  return write_rest(handle, static_cast<const char*>(bytes), count, put);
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

// The signals that end a run from outside; while a temporary file exists
// they wait, so that it is always removed before the process ends.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

void hold_ending_signals(sigset_t& before) {
  sigset_t held;
  sigemptyset(&held);
  for (const int signal_number : kEndingSignals) sigaddset(&held, signal_number);
  sigprocmask(SIG_BLOCK, &held, &before);
}

// Whether a signal held since hold_ending_signals will end the process once
// let through: what the temporary was for is then given up.
bool ending_signal_waits() {
  sigset_t pending;
  if (sigpending(&pending) != 0) return false;
  for (const int signal_number : kEndingSignals) {
    struct sigaction action;
    if (sigismember(&pending, signal_number) == 1 && sigaction(signal_number, nullptr, &action) == 0 &&
        action.sa_handler == SIG_DFL) {
      return true;
    }
  }
  return false;
}

// The longest name one folder entry may have on the file systems in use.
constexpr std::size_t kNameMax = 255;

// Makes a new temporary file (mode 0600) beside `name`, named after it with
// ".XXXXXX" added, the last part of `name` cut short where that would not
// fit in one entry (never inside a UTF-8 character), so that any name that
// can be made can be made through its temporary. Returns its handle, with
// its name in `temporary` (malloc'd, for the caller to free), or -1 with
// errno set (EISDIR: `name` ends in a slash).
int make_temporary_beside(const char* name, char*& temporary) {
  static constexpr char kTemporarySuffix[] = ".XXXXXX";
  const char* slash = std::strrchr(name, '/');
  const std::size_t folder_length = slash == nullptr ? 0 : static_cast<std::size_t>(slash - name) + 1;
  std::size_t base_length = std::strlen(name) - folder_length;
  if (base_length == 0) {
    errno = EISDIR;
    return -1;
  }
  if (base_length > kNameMax - (sizeof kTemporarySuffix - 1)) {
    base_length = kNameMax - (sizeof kTemporarySuffix - 1);
    while (base_length > 1 && (static_cast<unsigned char>(name[folder_length + base_length]) & 0xC0) == 0x80) {
      --base_length;
    }
  }
  temporary = static_cast<char*>(std::malloc(folder_length + base_length + sizeof kTemporarySuffix));
  if (temporary == nullptr) {
    errno = ENOMEM;
    return -1;
  }
  std::memcpy(temporary, name, folder_length + base_length);
  std::memcpy(temporary + folder_length + base_length, kTemporarySuffix, sizeof kTemporarySuffix);
  const int handle = mkostemp(temporary, O_CLOEXEC);
  if (handle < 0) {
    const int why = errno;
    std::free(temporary);
    temporary = nullptr;
    errno = why;
  }
  return handle;
}

// Whether a failed fchmod means only that the file system keeps no mode
// (a FAT image through FUSE, a share mounted without them): the copy is
// whole without it.
bool mode_not_kept(int error) { return error == ENOSYS || error == EOPNOTSUPP || error == EPERM; }

// Gives the copy of `file` the file's owner and group where the caller may
// (root may), else the group alone where the caller belongs to it, and the
// file's permission bits, never its setuid, setgid or sticky bit. A copy
// left in the caller's own group lets that group in no further than the
// file lets others in. Returns 0 or the errno of the fchmod that failed.
int keep_owner_and_mode(int copy, const struct stat& file) {
  mode_t mode = file.st_mode & 0777;
  if (fchown(copy, file.st_uid, file.st_gid) != 0 && fchown(copy, static_cast<uid_t>(-1), file.st_gid) != 0) {
    mode &= ~static_cast<mode_t>(S_IRWXG) | static_cast<mode_t>((mode & S_IRWXO) << 3);
  }
  if (fchmod(copy, mode) == 0 || mode_not_kept(errno)) return 0;
  return errno;
}

// Copies the bytes of `handle` from its start to the end of `copy`. Returns
// 0 or the errno of the step that failed.
int copy_bytes(int handle, int copy) {
  char bytes[8192];
  for (std::uint64_t offset = 0;;) {
    const long got = os_read_at(handle, bytes, sizeof bytes, offset);
    if (got < 0) return errno;
    if (got == 0) return 0;
    if (const int error = os_write_all(copy, bytes, static_cast<std::size_t>(got)); error != 0) return error;
    offset += static_cast<std::uint64_t>(got);
  }
}

// Puts the temporary in the place of `name` without replacing anything there
// (EEXIST then): where the file system cannot rename so, through a link, and
// where it has no links either (FAT), by a rename once the name is seen free.
int place_without_replacing(const char* temporary, const char* name) {
  if (renameat2(AT_FDCWD, temporary, AT_FDCWD, name, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (link(temporary, name) == 0) {
    ::unlink(temporary);
    return 0;
  }
  if (errno != EPERM && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
  struct stat status;
  if (lstat(name, &status) == 0) return EEXIST;
  return std::rename(temporary, name) == 0 ? 0 : errno;
}

// Ends the use of a temporary made by make_temporary_beside, after `error`
// (0: all written): flushes and closes it and puts it in place of `name`,
// replacing what is there or not, or removes it after a failure or when an
// ending signal waits; then flushes the folder and lets the held signals
// through. Returns 0 or the errno of the step that failed.
int finish_temporary(int handle, char* temporary, const char* name, int error, bool replace, const sigset_t& before) {
  if (error == 0 && fsync(handle) != 0) error = errno;
  if (::close(handle) != 0 && error == 0) error = errno;
  if (error == 0 && ending_signal_waits()) error = EINTR;
  if (error == 0) {
    if (replace) {
      error = std::rename(temporary, name) == 0 ? 0 : errno;
    } else {
      error = place_without_replacing(temporary, name);
    }
  }
  if (error != 0) ::unlink(temporary);
  std::free(temporary);
  if (error == 0) sync_folder_of(name);
  sigprocmask(SIG_SETMASK, &before, nullptr);
  return error;
}

// Holds the ending signals and makes the temporary beside `name`, as
// make_temporary_beside does; when it cannot, lets the signals through again
// and returns -1 with errno set. Otherwise finish_temporary ends both.
int begin_temporary(const char* name, char*& temporary, sigset_t& before) {
  hold_ending_signals(before);
  const int handle = make_temporary_beside(name, temporary);
  if (handle < 0) {
    const int why = errno;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    errno = why;
  }
  return handle;
}

}  // namespace

int os_copy_file(int handle, const char* name) {
  struct stat status;
  if (fstat(handle, &status) != 0) return errno;
  sigset_t before;
  char* temporary = nullptr;
  const int copy = begin_temporary(name, temporary, before);
  if (copy < 0) return errno;
  int error = copy_bytes(handle, copy);
  if (error == 0) error = keep_owner_and_mode(copy, status);
  return finish_temporary(copy, temporary, name, error, true, before);
}

int os_write_new_file(const char* name, const void* bytes, std::size_t count, bool& made) {
  made = false;
  // A name that ends in a slash names a folder, existing or not.
  const std::size_t length = std::strlen(name);
  if (length > 0 && name[length - 1] == '/') return EISDIR;
  struct stat status;
  if (lstat(name, &status) == 0) return EEXIST;
  sigset_t before;
  char* temporary = nullptr;
  const int handle = begin_temporary(name, temporary, before);
  if (handle < 0) return errno;
  made = true;
  // Made 0600; a new file is as open as the umask lets it be.
  const mode_t mask = umask(0);
  umask(mask);
  int error = fchmod(handle, 0666 & ~mask) == 0 || mode_not_kept(errno) ? 0 : errno;
  if (error == 0) error = os_write_all(handle, bytes, count);
  error = finish_temporary(handle, temporary, name, error, false, before);
  if (error == EEXIST) made = false;
  return error;
}

bool os_list_folder(const char* folder, void (*each)(const char* name, void* context), void* context) {
  DIR* entries = opendir(folder);
  if (entries == nullptr) return false;
  while (const dirent* item = readdir(entries)) each(item->d_name, context);
  closedir(entries);
  return true;
}

bool os_is_folder(const char* name) {
  struct stat status;
  return stat(name, &status) == 0 && S_ISDIR(status.st_mode);
}

bool os_input_is_terminal() { return isatty(STDIN_FILENO) == 1; }
bool os_output_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

void os_exit(int status) { _exit(status); }

}  // namespace tambrix
