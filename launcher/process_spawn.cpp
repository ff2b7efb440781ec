#include "launcher/process_spawn.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// In the child before exec: stdin from /dev/null, every descriptor past
// stderr closed at exec (keep_open stays open until then).
void prepare_child_files() {
  int null = open("/dev/null", O_RDONLY);
  if (null >= 0 && null != 0) {
    dup2(null, 0);
    close(null);
  }
  if (syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = 3; fd < 1024; fd++) fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
}

std::vector<char*> argument_array(const std::vector<std::string>& argv) {
  std::vector<char*> array;
  for (const std::string& argument : argv) array.push_back(const_cast<char*>(argument.c_str()));
  array.push_back(nullptr);
  return array;
}

}  // namespace

pid_t spawn_program(const std::vector<std::string>& argv, std::string* failure) {
  if (argv.empty()) return -1;
  std::vector<char*> array = argument_array(argv);
  // The child reports a failed exec through this pipe; a successful exec closes it.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    *failure = argv[0] + ": " + strerror(errno);
    return -1;
  }
  pid_t pid = fork();
  if (pid < 0) {
    *failure = argv[0] + ": " + strerror(errno);
    close(report[0]);
    close(report[1]);
    return -1;
  }
  if (pid == 0) {
    close(report[0]);
    prepare_child_files();
    execvp(array[0], array.data());
    int error = errno;
    ssize_t ignored = write(report[1], &error, sizeof error);
    (void)ignored;
    _exit(127);
  }
  close(report[1]);
  int error = 0;
  ssize_t got;
  do got = read(report[0], &error, sizeof error);
  while (got < 0 && errno == EINTR);
  close(report[0]);
  if (got == ssize_t(sizeof error)) {
    waitpid(pid, nullptr, 0);
    *failure = argv[0] + ": " + strerror(error);
    return -1;
  }
  return pid;
}

bool open_url_detached(const std::string& url) {
  pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    // The grandchild is adopted by init when this child ends, which is at once.
    setsid();
    if (fork() == 0) {
      prepare_child_files();
      std::vector<std::string> argv = {"xdg-open", url};
      std::vector<char*> array = argument_array(argv);
      execvp(array[0], array.data());
      _exit(127);
    }
    _exit(0);
  }
  int status;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return true;
}

std::string wait_status_text(int status) {
  if (WIFSIGNALED(status)) return "was killed by signal " + std::to_string(WTERMSIG(status));
  return "exited with status " + std::to_string(WEXITSTATUS(status));
}
