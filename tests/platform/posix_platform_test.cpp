// The real operating-system layer on its own, in a scratch folder: what each
// kind of name opens to, the lock, reads and writes at offsets, and standard
// input and output in the states a parent may leave them in. Calls on fds 0
// to 2 run in forked children, so that the test process keeps its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/end_to_end.h"
#include "support/testing.h"

namespace tambrix {
namespace {

using test::ScratchFolder;
using Bytes = std::vector<std::uint8_t>;

Bytes patterned(std::size_t length) {
  Bytes bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(1 + i % 251);
  return bytes;
}

// Runs `body` in a forked child and returns its exit status, or -1 if a
// signal ended it. The child ends by _exit, never by returning into gtest.
int in_child(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class PosixPlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A call that blocks where it must not would otherwise hang the suite.
    alarm(20);
    ASSERT_EQ(getcwd(previous, sizeof previous), previous);
    ASSERT_EQ(chdir(folder.path.c_str()), 0);
  }
  void TearDown() override {
    alarm(0);
    EXPECT_EQ(chdir(previous), 0);
  }
  void write_file(const std::string& name, const Bytes& bytes) { folder.write(name, bytes); }
  Bytes stored(const std::string& name) { return folder.read(name); }

  ScratchFolder folder;
  char previous[4096] = {};
};

TEST_F(PosixPlatformTest, OnlyARegularFileOpensAndADanglingNameIsStillAName) {
  write_file("plain.dir", patterned(700));
  ASSERT_EQ(symlink("plain.dir", "link.dir"), 0);
  ASSERT_EQ(symlink("gone.dir", "dangling.dir"), 0);
  ASSERT_EQ(symlink("loop.dir", "loop.dir"), 0);
  ASSERT_EQ(symlink("/dev/zero", "zero.dir"), 0);
  ASSERT_EQ(symlink("/dev/full", "full.dir"), 0);
  ASSERT_EQ(mkdir("folder.dir", 0755), 0);
  ASSERT_EQ(mkfifo("fifo.dir", 0644), 0);  // no writer: opening it for real would wait
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, "socket.dir");
  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  close(listener);

  struct Case {
    const char* name;
    int outcome;  // 0: a handle
  };
  for (Case c :
       {Case{"plain.dir", 0}, Case{"link.dir", 0}, Case{"missing.dir", kNoSuchFile}, Case{"dangling.dir", kCannotOpen},
        Case{"loop.dir", kCannotOpen}, Case{"zero.dir", kCannotOpen}, Case{"full.dir", kCannotOpen},
        Case{"folder.dir", kCannotOpen}, Case{"fifo.dir", kCannotOpen}, Case{"socket.dir", kCannotOpen}}) {
    SCOPED_TRACE(c.name);
    int handle = os_open_existing(c.name);
    if (c.outcome == 0) {
      ASSERT_GT(handle, STDERR_FILENO);
      EXPECT_EQ(fcntl(handle, F_GETFL) & (O_ACCMODE | O_NONBLOCK), O_RDWR);
      EXPECT_NE(fcntl(handle, F_GETFD) & FD_CLOEXEC, 0);
      os_close(handle);
    } else {
      EXPECT_EQ(handle, c.outcome);
      // A refusal says why; a name that is there but no regular file says 0.
      const std::string name = c.name;
      if (handle == kCannotOpen) {
        EXPECT_EQ(errno, name == "loop.dir" ? ELOOP : name == "dangling.dir" ? ENOENT : 0);
      }
    }
  }
  EXPECT_EQ(stored("plain.dir"), patterned(700));
  EXPECT_FALSE(folder.exists("missing.dir"));
}

// A name is a path used byte for byte: a folder in it is entered, a blank at
// its end is part of it, and no length of 21 characters or letter case
// applies; the file system's refusal comes back in errno.
TEST_F(PosixPlatformTest, ANameIsAPathUsedAsGiven) {
  ASSERT_EQ(mkdir("sub", 0755), 0);
  write_file("sub/a-name-of-more-than-twenty-one-characters.dir", patterned(100));
  write_file("a.dir ", patterned(200));
  write_file("a.dir", patterned(300));
  const std::string absolute = folder.file("sub/a-name-of-more-than-twenty-one-characters.dir");
  for (const char* name : {"sub/a-name-of-more-than-twenty-one-characters.dir", absolute.c_str()}) {
    const int handle = os_open_existing_for_reading(name);
    ASSERT_GE(handle, 0) << name;
    char byte = 0;
    EXPECT_EQ(os_read_at(handle, &byte, 1, 99), 1);
    EXPECT_EQ(byte, static_cast<char>(patterned(100)[99]));
    os_close(handle);
  }
  const int blank = os_open_existing("a.dir ");
  ASSERT_GE(blank, 0);
  char byte = 0;
  // 200 bytes: "a.dir " itself, not the 300 of a.dir.
  EXPECT_EQ(os_read_at(blank, &byte, 1, 199), 1);
  EXPECT_EQ(os_read_at(blank, &byte, 1, 200), 0);
  os_close(blank);
  EXPECT_EQ(os_open_existing("A.DIR"), kNoSuchFile);
  EXPECT_EQ(os_open_existing("a.dir/x"), kCannotOpen);
  EXPECT_EQ(errno, ENOTDIR);
}

// The lookup in other letter case: of several spellings the first in byte
// order, one that would not fit with its NUL never, and the folder's handle
// is given back each time.
TEST_F(PosixPlatformTest, ANameInOtherLetterCaseIsFoundInTheFolder) {
  for (const char* name : {"Tambrix.Dir", "TAMBRIX.DIR", "tambrix.dirx", "other", "AZ.DIR"}) {
    write_file(name, patterned(10));
  }
  const int next_free = dup(STDIN_FILENO);
  ASSERT_GE(next_free, 0);
  close(next_free);
  char found[32] = {};
  EXPECT_TRUE(os_find_name_ignoring_case("tambrix.dir", found, sizeof found));
  EXPECT_STREQ(found, "TAMBRIX.DIR");
  // Every letter from A to Z.
  EXPECT_TRUE(os_find_name_ignoring_case("az.dir", found, sizeof found));
  EXPECT_STREQ(found, "AZ.DIR");
  char small[12] = "unchanged";
  EXPECT_FALSE(os_find_name_ignoring_case("tambrix.dir", small, 11));
  EXPECT_STREQ(small, "unchanged");
  EXPECT_FALSE(os_find_name_ignoring_case("missing.dir", found, sizeof found));
  const int after = dup(STDIN_FILENO);
  EXPECT_EQ(after, next_free) << "a handle on the folder was left open";
  close(after);
}

// Only A to Z fold, on either side: the bytes beside their ranges ('@' and
// '[' beside A and Z, '`' and '{' beside a and z) are no letters, nor is a
// byte that the case bit alone would turn into another (0Eh into '.').
TEST_F(PosixPlatformTest, OnlyTheLettersAToZFoldInALookup) {
  struct Case {
    const char* in_folder;
    const char* sought;
    bool found;
  };
  const Case cases[] = {
      {"A.dir", "a.dir", true},
      {"a.dir", "A.dir", true},
      {"Z.dir", "z.dir", true},
      {"z.dir", "Z.dir", true},
      {"@.dir", "`.dir", false},
      {"`.dir", "@.dir", false},
      {"[.dir", "{.dir", false},
      {"{.dir", "[.dir", false},
      {"TAMBRIX\016DIR", "tambrix.dir", false},
      {"TAMBRIX.DIR", "tambrix\016dir", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.in_folder) + " sought as " + c.sought);
    write_file(c.in_folder, patterned(10));
    char found[32] = {};
    EXPECT_EQ(os_find_name_ignoring_case(c.sought, found, sizeof found), c.found);
    if (c.found) {
      EXPECT_STREQ(found, c.in_folder);
    }
    ASSERT_EQ(unlink(c.in_folder), 0);
  }
}

// The stamp changes with a write through another descriptor and stays while
// nothing is written.
TEST_F(PosixPlatformTest, TheStampTellsAWriteBySomeoneElse) {
  write_file("tambrix.dir", patterned(1024));
  const int handle = os_open_existing_for_reading("tambrix.dir");
  ASSERT_GE(handle, 0);
  FileStamp first, again, after;
  ASSERT_TRUE(os_file_stamp(handle, first));
  ASSERT_TRUE(os_file_stamp(handle, again));
  EXPECT_EQ(first, again);
  const int other = ::open("tambrix.dir", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  // A write of the same length: only the times can tell. Waiting for the
  // clock the file system stamps with to move on makes the test certain.
  timespec pause{0, 20 * 1000 * 1000};
  nanosleep(&pause, nullptr);
  ASSERT_EQ(pwrite(other, "x", 1, 10), 1);
  ::close(other);
  ASSERT_TRUE(os_file_stamp(handle, after));
  EXPECT_NE(after, first);
  EXPECT_EQ(after.size, first.size);
  // A writer that puts the modification time back (cp -p, rsync -t) still
  // leaves the change time.
  struct stat seen;
  ASSERT_EQ(stat("tambrix.dir", &seen), 0);
  nanosleep(&pause, nullptr);
  const int writer = ::open("tambrix.dir", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(pwrite(writer, "y", 1, 10), 1);
  const timespec times[2] = {seen.st_atim, seen.st_mtim};
  ASSERT_EQ(futimens(writer, times), 0);
  ::close(writer);
  FileStamp restored;
  ASSERT_TRUE(os_file_stamp(handle, restored));
  EXPECT_EQ(restored.modified_ns, after.modified_ns);
  EXPECT_NE(restored, after);
  os_close(handle);
  EXPECT_FALSE(os_file_stamp(-1, after));
}

TEST_F(PosixPlatformTest, TheLockKeepsEveryOtherOpenOutUntilTheClose) {
  write_file("tambrix.dir", patterned(700));
  int first = os_open_existing("tambrix.dir");
  ASSERT_GE(first, 0);
  const int next_free = dup(STDIN_FILENO);
  ASSERT_GE(next_free, 0);
  close(next_free);
  EXPECT_EQ(os_open_existing("tambrix.dir"), kInUse);  // a second open in the same process
  const int after_refusal = dup(STDIN_FILENO);
  EXPECT_EQ(after_refusal, next_free) << "the refused open left its descriptor open";
  close(after_refusal);
  os_close(first);
  int again = os_open_existing("tambrix.dir");
  ASSERT_GE(again, 0);
  os_close(again);

  // Any lock another open file holds, shared or exclusive.
  for (int kind : {LOCK_EX, LOCK_SH}) {
    SCOPED_TRACE(kind == LOCK_EX ? "exclusive" : "shared");
    int other = open("tambrix.dir", O_RDONLY);
    ASSERT_EQ(flock(other, kind), 0);
    EXPECT_EQ(os_open_existing("tambrix.dir"), kInUse);
    close(other);
  }

  // Another process: it holds the lock until the test lets it go.
  int locked[2], release[2];
  ASSERT_EQ(pipe(locked), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t holder = fork();
  if (holder == 0) {
    close(release[1]);  // so that the test's close is the end of the pipe
    int fd = open("tambrix.dir", O_RDWR);
    char go = flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
    if (write(locked[1], &go, 1) != 1) _exit(1);
    if (read(release[0], &go, 1) < 0) _exit(1);
    _exit(0);
  }
  char answer = 0;
  ASSERT_EQ(read(locked[0], &answer, 1), 1);
  ASSERT_EQ(answer, 'y');
  EXPECT_EQ(os_open_existing("tambrix.dir"), kInUse);
  close(release[1]);
  int status = 0;
  waitpid(holder, &status, 0);
  int after = os_open_existing("tambrix.dir");
  EXPECT_GE(after, 0);
  if (after >= 0) os_close(after);
  for (int fd : {locked[0], locked[1], release[0]}) close(fd);
  EXPECT_EQ(stored("tambrix.dir"), patterned(700));
}

TEST_F(PosixPlatformTest, ReadsAndWritesAtOffsetsGrowTheFileOnlyByWhatIsWritten) {
  const Bytes image = patterned(1000);
  write_file("tambrix.dir", image);
  int handle = os_open_existing("tambrix.dir");
  ASSERT_GE(handle, 0);
  std::uint8_t block[512];
  struct Read {
    std::uint64_t offset;
    long got;
  };
  for (Read r : {Read{0, 512}, Read{100, 512}, Read{512, 488}, Read{999, 1}, Read{1000, 0}, Read{5000, 0}}) {
    SCOPED_TRACE(r.offset);
    std::memset(block, 0, sizeof block);
    ASSERT_EQ(os_read_at(handle, block, sizeof block, r.offset), r.got);
    if (r.got > 0) {
      EXPECT_TRUE(std::equal(block, block + r.got, image.begin() + static_cast<long>(r.offset)));
    }
  }

  Bytes expected = image;
  std::memset(block, 0xA5, sizeof block);
  ASSERT_TRUE(os_write_at(handle, block, 128, 128));
  std::fill(expected.begin() + 128, expected.begin() + 256, 0xA5);
  EXPECT_EQ(stored("tambrix.dir"), expected);
  ASSERT_TRUE(os_write_at(handle, block, sizeof block, 1536));  // past the end: a gap of zero bytes
  expected.resize(1536, 0);
  expected.insert(expected.end(), block, block + sizeof block);
  EXPECT_EQ(stored("tambrix.dir"), expected);
  EXPECT_TRUE(os_sync(handle));
  os_close(handle);

  // A closed handle fails every call, and says so.
  EXPECT_EQ(os_read_at(handle, block, sizeof block, 0), -1);
  EXPECT_FALSE(os_write_at(handle, block, sizeof block, 0));
  EXPECT_FALSE(os_sync(handle));
  EXPECT_EQ(stored("tambrix.dir"), expected);
}

TEST_F(PosixPlatformTest, AWriteCutShortByTheFileSizeLimitFails) {
  write_file("tambrix.dir", patterned(1024));
  // In a child, since the limit stays with the process.
  int status = in_child([] {
    signal(SIGXFSZ, SIG_DFL);
    os_start();  // a write past the limit fails instead of raising SIGXFSZ
    rlimit limit{700, 700};
    setrlimit(RLIMIT_FSIZE, &limit);
    int handle = os_open_existing("tambrix.dir");
    std::uint8_t block[512];
    std::memset(block, 0xA5, sizeof block);
    return handle >= 0 && !os_write_at(handle, block, sizeof block, 512) ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  // What lay below the limit was written, the rest not.
  Bytes expected = patterned(1024);
  std::fill(expected.begin() + 512, expected.begin() + 700, 0xA5);
  EXPECT_EQ(stored("tambrix.dir"), expected);
}

// A copy holds the bytes and the permission bits, replaces a file or a link
// of its name (never what the link leads to), and leaves no temporary file;
// one that fails leaves the old name as it was.
TEST_F(PosixPlatformTest, ACopyReplacesItsNameWholeOrNotAtAll) {
  write_file("tambrix.dir", patterned(3000));
  ASSERT_EQ(chmod("tambrix.dir", 0604), 0);
  write_file("elsewhere", Bytes{'x'});
  ASSERT_EQ(symlink("elsewhere", "tambrix.dir~"), 0);
  const int handle = os_open_existing_for_reading("tambrix.dir");
  ASSERT_GE(handle, 0);
  EXPECT_EQ(os_copy_file(handle, "tambrix.dir~"), 0);
  EXPECT_EQ(stored("tambrix.dir~"), patterned(3000));
  EXPECT_EQ(stored("elsewhere"), Bytes{'x'});
  struct stat status;
  ASSERT_EQ(lstat("tambrix.dir~", &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
  EXPECT_EQ(status.st_mode & 07777, 0604u);
  // Again over the copy, and then over a folder, which is refused.
  EXPECT_EQ(os_copy_file(handle, "tambrix.dir~"), 0);
  ASSERT_EQ(mkdir("folder~", 0755), 0);
  EXPECT_EQ(os_copy_file(handle, "folder~"), EISDIR);
  os_close(handle);
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"elsewhere", "folder~", "tambrix.dir", "tambrix.dir~"}));

  // Cut short by the file-size limit: the old copy stays whole.
  write_file("tambrix.dir", patterned(5000));
  const int status_of_child = in_child([] {
    os_start();
    rlimit limit{4000, 4000};
    setrlimit(RLIMIT_FSIZE, &limit);
    const int source = os_open_existing_for_reading("tambrix.dir");
    return source >= 0 && os_copy_file(source, "tambrix.dir~") == EFBIG ? 0 : 1;
  });
  EXPECT_EQ(status_of_child, 0);
  EXPECT_EQ(stored("tambrix.dir~"), patterned(3000));
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"elsewhere", "folder~", "tambrix.dir", "tambrix.dir~"}));
}

// Standard output's stamp tells the file it is on from another one.
TEST_F(PosixPlatformTest, TheStampOfStandardOutputIsThatOfItsFile) {
  write_file("tambrix.dir", patterned(700));
  write_file("other", patterned(700));
  const int status = in_child([] {
    const int out = ::open("tambrix.dir", O_WRONLY | O_APPEND);
    if (out < 0 || dup2(out, STDOUT_FILENO) < 0) return 2;
    FileStamp output, same, other;
    const int file = os_open_existing_for_reading("tambrix.dir");
    const int another = os_open_existing_for_reading("other");
    if (!os_output_stamp(output) || !os_file_stamp(file, same) || !os_file_stamp(another, other)) return 3;
    const bool right =
        output.device == same.device && output.inode == same.inode && output.size == 700 && output.inode != other.inode;
    return right ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
}

// The device numbers of /dev/null.
dev_t null_device() {
  struct stat info;
  return stat("/dev/null", &info) == 0 ? info.st_rdev : 0;
}

TEST_F(PosixPlatformTest, ClosedStandardDescriptorsAreOpenedOnDevNull) {
  write_file("tambrix.dir", patterned(700));
  const dev_t null = null_device();
  ASSERT_NE(null, 0u);
  for (const std::vector<int>& closed : std::vector<std::vector<int>>{{0}, {1}, {2}, {0, 1, 2}, {1, 2}}) {
    SCOPED_TRACE(testing::PrintToString(closed));
    // Exit status: 0, or 10 * fd + the check that failed there.
    int status = in_child([&closed, null] {
      struct stat before[3];
      for (int fd = 0; fd <= 2; ++fd) {
        if (fstat(fd, &before[fd]) != 0) return 99;  // the test needs them open to begin with
      }
      for (int fd : closed) close(fd);
      os_start();
      for (int fd = 0; fd <= 2; ++fd) {
        struct stat now;
        if (fstat(fd, &now) != 0) return 10 * fd + 1;
        bool was_closed = std::find(closed.begin(), closed.end(), fd) != closed.end();
        if (!was_closed) {
          if (now.st_dev != before[fd].st_dev || now.st_ino != before[fd].st_ino) return 10 * fd + 2;
          continue;
        }
        if (!S_ISCHR(now.st_mode) || now.st_rdev != null) return 10 * fd + 3;
        int mode = fcntl(fd, F_GETFL) & O_ACCMODE;
        if (mode != (fd == 0 ? O_RDONLY : O_WRONLY)) return 10 * fd + 4;
      }
      // Whether standard output was among them is kept for the converter.
      const bool output_closed = std::find(closed.begin(), closed.end(), 1) != closed.end();
      if (os_output_was_closed() != output_closed) return 60;
      int handle = os_open_existing("tambrix.dir");
      return handle > STDERR_FILENO ? 0 : 50;
    });
    EXPECT_EQ(status, 0);
  }
  EXPECT_EQ(stored("tambrix.dir"), patterned(700));
}

// Where /dev/null cannot be opened either (a bare container), 0 to 2 stay
// closed: the file must still not land on one of them.
TEST_F(PosixPlatformTest, TheFileNeverTakesAStandardDescriptorLeftClosed) {
  write_file("tambrix.dir", patterned(700));
  for (bool for_reading : {false, true}) {
    SCOPED_TRACE(for_reading ? "for reading" : "for reading and writing");
    int status = in_child([for_reading] {
      for (int fd = 0; fd <= 2; ++fd) close(fd);
      int handle = for_reading ? os_open_existing_for_reading("tambrix.dir") : os_open_existing("tambrix.dir");
      if (handle <= STDERR_FILENO) return 1;
      if ((fcntl(handle, F_GETFD) & FD_CLOEXEC) == 0) return 2;
      for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0) return 3;  // nothing left behind on them either
      }
      std::uint8_t byte = 0;
      if (os_read_at(handle, &byte, 1, 699) != 1 || byte != patterned(700)[699]) return 4;
      os_close(handle);
      // The lock went with the descriptor that moved.
      handle = os_open_existing("tambrix.dir");
      return handle > STDERR_FILENO ? 0 : 5;
    });
    EXPECT_EQ(status, 0);
  }
  EXPECT_EQ(stored("tambrix.dir"), patterned(700));
}

// A file server's oplock or delegation is a lease: an open for writing waits
// until the holder, told of the break, gives it up.
TEST_F(PosixPlatformTest, AnOpenWaitsForALeaseToBeGivenUp) {
  write_file("tambrix.dir", patterned(700));
  const test::LeaseHolder holder = test::start_lease_holder("tambrix.dir");
  SKIP_OR_FAIL_UNLESS(holder.holds, "this file system or this system refuses read leases");
  int handle = os_open_existing("tambrix.dir");
  EXPECT_GT(handle, STDERR_FILENO);
  if (handle < 0) test::stop_lease_holder(holder);
  const int status = test::wait_for_lease_holder(holder);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the holder was not told of the break: " << status;
  if (handle >= 0) {
    std::uint8_t byte = 0xA5;
    EXPECT_TRUE(os_write_at(handle, &byte, 1, 0));
    os_close(handle);
  }
  Bytes expected = patterned(700);
  expected[0] = 0xA5;
  EXPECT_EQ(stored("tambrix.dir"), expected);
}

TEST_F(PosixPlatformTest, AFileOnStandardInputGetsBackWhatWasReadAhead) {
  const std::string script = "e\nleft for the next reader\n";
  write_file("script", Bytes(script.begin(), script.end()));
  int status = in_child([] {
    int fd = open("script", O_RDONLY);
    if (fd < 0 || dup2(fd, STDIN_FILENO) != STDIN_FILENO) return 1;
    char chunk[4096];
    if (os_read_input(chunk, sizeof chunk) != 27) return 2;
    os_give_back_input(25);  // "e\n" consumed
    if (lseek(STDIN_FILENO, 0, SEEK_CUR) != 2) return 3;
    os_give_back_input(0);
    if (lseek(STDIN_FILENO, 0, SEEK_CUR) != 2) return 4;
    return 0;
  });
  EXPECT_EQ(status, 0);

  // A pipe keeps no position: nothing is given back and nothing goes wrong.
  status = in_child([] {
    int ends[2];
    if (pipe(ends) != 0 || dup2(ends[0], STDIN_FILENO) != STDIN_FILENO) return 1;
    if (write(ends[1], "abcdef", 6) != 6) return 2;
    char chunk[16];
    if (os_read_input(chunk, sizeof chunk) != 6) return 3;
    os_give_back_input(3);
    if (write(ends[1], "gh", 2) != 2) return 4;
    if (os_read_input(chunk, sizeof chunk) != 2 || std::memcmp(chunk, "gh", 2) != 0) return 5;
    return 0;
  });
  EXPECT_EQ(status, 0);
}

TEST_F(PosixPlatformTest, NonBlockingStandardInputAndOutputAreWaitedFor) {
  // Input: nothing there yet when the read starts; the line comes later.
  int input[2];
  ASSERT_EQ(pipe(input), 0);
  pid_t reader = fork();
  if (reader == 0) {
    dup2(input[0], STDIN_FILENO);
    fcntl(STDIN_FILENO, F_SETFL, O_NONBLOCK);
    close(input[1]);
    char chunk[64];
    long got = os_read_input(chunk, sizeof chunk);
    _exit(got == 5 && std::memcmp(chunk, "late\n", 5) == 0 ? 0 : 1);
  }
  close(input[0]);
  usleep(200000);  // the child is waiting by now, or finds the line at once
  ASSERT_EQ(write(input[1], "late\n", 5), 5);
  close(input[1]);
  int status = 0;
  waitpid(reader, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  // Output: far more than the pipe holds, read only after a while.
  constexpr std::size_t kLength = 200000;
  int output[2];
  ASSERT_EQ(pipe(output), 0);
  pid_t writer = fork();
  if (writer == 0) {
    dup2(output[1], STDOUT_FILENO);
    fcntl(STDOUT_FILENO, F_SETFL, O_NONBLOCK);
    close(output[0]);
    std::vector<char> bytes(kLength);
    for (std::size_t i = 0; i < kLength; ++i) bytes[i] = static_cast<char>('a' + i % 26);
    os_write_output(bytes.data(), bytes.size());
    _exit(0);
  }
  close(output[1]);
  usleep(200000);  // the pipe is full by now
  std::string received;
  char buffer[65536];
  for (ssize_t got; (got = read(output[0], buffer, sizeof buffer)) > 0;) {
    received.append(buffer, static_cast<std::size_t>(got));
  }
  close(output[0]);
  waitpid(writer, &status, 0);
  ASSERT_EQ(received.size(), kLength);
  for (std::size_t i = 0; i < kLength; i += 4999) ASSERT_EQ(received[i], static_cast<char>('a' + i % 26)) << i;
}

// The writer keeps its end open and is silent for a while, and a timer
// signal whose handler is installed without SA_RESTART interrupts every
// wait. The read waits for readable input, asleep: the line must arrive
// while the writer's end is still open, and the wait must not spin.
TEST_F(PosixPlatformTest, AReadOfStandardInputWaitsThroughSignalsForTheLineToCome) {
  for (bool nonblocking : {false, true}) {
    SCOPED_TRACE(nonblocking ? "non-blocking" : "blocking");
    int input[2], verdict_pipe[2];
    ASSERT_EQ(pipe(input), 0);
    ASSERT_EQ(pipe(verdict_pipe), 0);
    pid_t reader = fork();
    if (reader == 0) {
      dup2(input[0], STDIN_FILENO);
      if (nonblocking) fcntl(STDIN_FILENO, F_SETFL, O_NONBLOCK);
      close(input[1]);
      struct sigaction tick {};
      tick.sa_handler = [](int) {};
      sigemptyset(&tick.sa_mask);
      tick.sa_flags = 0;  // no SA_RESTART: each signal ends the call waiting with EINTR
      sigaction(SIGALRM, &tick, nullptr);
      itimerval every{{0, 2000}, {0, 2000}};
      setitimer(ITIMER_REAL, &every, nullptr);
      char chunk[64];
      long got = os_read_input(chunk, sizeof chunk);
      itimerval off{};
      setitimer(ITIMER_REAL, &off, nullptr);
      rusage usage{};
      getrusage(RUSAGE_SELF, &usage);
      const long cpu_ms = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000 +
                          (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
      // y: the line, n: not the line, s: it spun instead of sleeping
      char verdict = got != 5 || std::memcmp(chunk, "late\n", 5) != 0 ? 'n' : cpu_ms < 150 ? 'y' : 's';
      _exit(write(verdict_pipe[1], &verdict, 1) == 1 ? 0 : 1);
    }
    close(input[0]);
    close(verdict_pipe[1]);
    usleep(400000);                                   // silence, with the end open
    auto previous_action = signal(SIGPIPE, SIG_IGN);  // a reader that gave up has closed its end
    EXPECT_EQ(write(input[1], "late\n", 5), 5);
    signal(SIGPIPE, previous_action);
    pollfd answer{verdict_pipe[0], POLLIN, 0};
    char verdict = '?';  // no verdict while the writer's end stayed open
    if (poll(&answer, 1, 10000) == 1 && read(verdict_pipe[0], &verdict, 1) != 1) verdict = '?';
    close(input[1]);
    int status = 0;
    waitpid(reader, &status, 0);
    close(verdict_pipe[0]);
    EXPECT_EQ(verdict, 'y');
  }
}

TEST_F(PosixPlatformTest, OutputToAClosedReaderIsDiscardedWithoutASignal) {
  int status = in_child([] {
    int ends[2];
    if (pipe(ends) != 0 || dup2(ends[1], STDOUT_FILENO) != STDOUT_FILENO) return 1;
    close(ends[0]);
    close(ends[1]);
    signal(SIGPIPE, SIG_DFL);
    os_start();
    return os_write_output("lost\r\n", 6) == EPIPE ? 0 : 2;
  });
  EXPECT_EQ(status, 0) << "-1: ended by a signal";
}

// Writes of any length, a single byte too, arrive whole and say so.
TEST_F(PosixPlatformTest, OutputArrivesWholeAndSaysSo) {
  int status = in_child([] {
    int ends[2];
    if (pipe(ends) != 0 || dup2(ends[1], STDOUT_FILENO) != STDOUT_FILENO) return 1;
    close(ends[1]);
    if (os_write_output("x", 1) != 0 || os_write_output("yz", 2) != 0) return 2;
    char got[4] = {};
    if (read(ends[0], got, sizeof got) != 3 || std::memcmp(got, "xyz", 3) != 0) return 3;
    return 0;
  });
  EXPECT_EQ(status, 0);
}

// A new file: created only where no name stands, a dangling link included,
// written in full from its start, and removed on request.
TEST_F(PosixPlatformTest, ANewFileIsCreatedOnlyWhereNoNameStands) {
  write_file("taken", patterned(10));
  ASSERT_EQ(symlink("nowhere", "dangling"), 0);
  for (const char* name : {"taken", "dangling"}) {
    SCOPED_TRACE(name);
    errno = 0;
    EXPECT_EQ(os_create_new(name), -1);
    EXPECT_EQ(errno, EEXIST);
  }
  EXPECT_EQ(stored("taken"), patterned(10));
  EXPECT_FALSE(folder.exists("nowhere"));
  errno = 0;
  EXPECT_EQ(os_create_new("no-such-folder/new"), -1);
  EXPECT_EQ(errno, ENOENT);

  const int handle = os_create_new("new");
  ASSERT_GT(handle, STDERR_FILENO);
  EXPECT_NE(fcntl(handle, F_GETFD) & FD_CLOEXEC, 0);
  const Bytes bytes = patterned(100000);
  EXPECT_EQ(os_write_all(handle, bytes.data(), 60000), 0);
  EXPECT_EQ(os_write_all(handle, bytes.data() + 60000, bytes.size() - 60000), 0);
  EXPECT_EQ(os_close_written(handle), 0);
  EXPECT_EQ(stored("new"), bytes);
  EXPECT_TRUE(os_remove("new"));
  EXPECT_FALSE(folder.exists("new"));
  EXPECT_FALSE(os_remove("new"));
}

// Past the file-size limit the write fails with EFBIG, not by SIGXFSZ.
TEST_F(PosixPlatformTest, AWriteOfANewFilePastTheLimitSaysWhy) {
  int status = in_child([] {
    signal(SIGXFSZ, SIG_DFL);
    os_start();
    rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    const int handle = os_create_new("big");
    const Bytes bytes = patterned(5000);
    return handle > STDERR_FILENO && os_write_all(handle, bytes.data(), bytes.size()) == EFBIG ? 0 : 1;
  });
  EXPECT_EQ(status, 0) << "-1: ended by a signal";
  EXPECT_EQ(stored("big"), patterned(4096));
}

// Any kind of file opens for reading from its start: a file, a FIFO, a folder
// (whose read then fails); a missing one says ENOENT.
TEST_F(PosixPlatformTest, AnyFileOpensForReadingInSequence) {
  write_file("rows.csv", patterned(70000));
  const int handle = os_open_for_reading("rows.csv");
  ASSERT_GT(handle, STDERR_FILENO);
  Bytes got;
  char chunk[4096];
  for (long count; (count = os_read(handle, chunk, sizeof chunk)) > 0;) got.insert(got.end(), chunk, chunk + count);
  os_close(handle);
  EXPECT_EQ(got, patterned(70000));

  ASSERT_EQ(mkfifo("fifo", 0600), 0);
  const pid_t writer = fork();
  if (writer == 0) {
    const int end = open("fifo", O_WRONLY);
    _exit(end >= 0 && write(end, "abc", 3) == 3 ? 0 : 1);
  }
  const int fifo = os_open_for_reading("fifo");  // waits for the writer, as any open of a FIFO does
  ASSERT_GT(fifo, STDERR_FILENO);
  char bytes[8] = {};
  EXPECT_EQ(os_read(fifo, bytes, sizeof bytes), 3);
  EXPECT_STREQ(bytes, "abc");
  os_close(fifo);
  int status = -1;
  EXPECT_EQ(waitpid(writer, &status, 0), writer);
  EXPECT_EQ(status, 0);

  ASSERT_EQ(mkdir("folder", 0700), 0);
  const int listing = os_open_for_reading("folder");
  ASSERT_GT(listing, STDERR_FILENO);
  errno = 0;
  EXPECT_EQ(os_read(listing, bytes, sizeof bytes), -1);
  EXPECT_EQ(errno, EISDIR);
  os_close(listing);
  errno = 0;
  EXPECT_EQ(os_open_for_reading("missing.csv"), -1);
  EXPECT_EQ(errno, ENOENT);
}

// A folder opened looks names up in it as the current directory would, and
// leaves the current directory where it was.
TEST_F(PosixPlatformTest, AFolderIsToldApartAndLooksNamesUpInItself) {
  write_file("file", patterned(1));
  ASSERT_EQ(mkdir("sub", 0700), 0);
  ASSERT_EQ(symlink("sub", "link"), 0);
  write_file("sub/TAMBRIX.DIR", patterned(600));
  write_file("tambrix.dir", patterned(1));
  EXPECT_TRUE(os_is_folder("sub"));
  EXPECT_TRUE(os_is_folder("link"));
  EXPECT_FALSE(os_is_folder("file"));
  EXPECT_FALSE(os_is_folder("missing"));
  errno = 0;
  EXPECT_EQ(os_open_folder("missing"), -1);
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_EQ(os_open_folder("file"), -1);
  EXPECT_EQ(errno, ENOTDIR);
  const int sub = os_open_folder("link");
  ASSERT_GT(sub, STDERR_FILENO);
  EXPECT_EQ(os_open_existing("tambrix.dir", sub), kNoSuchFile);
  char found[32] = {};
  ASSERT_TRUE(os_find_name_ignoring_case("tambrix.dir", found, sizeof found, sub));
  EXPECT_EQ(std::string(found), "TAMBRIX.DIR");
  for (const bool read_only : {false, true}) {
    const int handle = read_only ? os_open_existing_for_reading(found, sub) : os_open_existing(found, sub);
    ASSERT_GT(handle, STDERR_FILENO);
    FileStamp stamp;
    ASSERT_TRUE(os_file_stamp(handle, stamp));
    EXPECT_EQ(stamp.size, 600u);
    os_close(handle);
  }
  os_close(sub);
  char now[4096] = {};
  ASSERT_EQ(getcwd(now, sizeof now), now);
  EXPECT_EQ(std::string(now), folder.path);
  // A folder that may not be entered is refused, as entering it would be.
  if (geteuid() != 0) {
    ASSERT_EQ(chmod("sub", 0600), 0);
    errno = 0;
    EXPECT_EQ(os_open_folder("sub"), -1);
    EXPECT_EQ(errno, EACCES);
    ASSERT_EQ(chmod("sub", 0700), 0);
  }
}

}  // namespace
}  // namespace tambrix
