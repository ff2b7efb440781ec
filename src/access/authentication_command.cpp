// authentication_command: see authentication_command.h. The command runs
// with fork/exec; the password goes through a socket, never a command line.
#include "access/authentication_command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "config/config_struct.h"
#include "core/errors.h"
#include "core/thread_struct.h"
#include "core/utilities.h"

namespace {

// The longest answer line read, the longest password handed to the command,
// and how long it may take.
constexpr size_t COMMAND_LINE_LIMIT = 9999;
constexpr size_t COMMAND_PASSWORD_LIMIT = 4096;
constexpr int COMMAND_SECONDS = 10;
std::atomic<int> commands_running{0};

// Reads the first line the command writes to fd, until deadline.
void read_first_line(int fd, time_t deadline, sstring& first_line) {
  std::string line;
  for (;;) {
    time_t now = time(nullptr);
    if (now >= deadline) break;
    pollfd wait = {fd, POLLIN, 0};
    int ready = poll(&wait, 1, int(deadline - now) * 1000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char block[1024];
    ssize_t n = read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    line.append(block, size_t(n));
    size_t end = line.find('\n');
    if (end != std::string::npos) {
      line.resize(end);
      break;
    }
    if (line.size() >= COMMAND_LINE_LIMIT) break;
  }
  if (line.size() > COMMAND_LINE_LIMIT) line.resize(COMMAND_LINE_LIMIT);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  first_line = line.c_str();
}

// Waits for the child until deadline, then stops it.
void reap_child(pid_t child, time_t deadline) {
  for (;;) {
    int status = 0;
    pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child || (done < 0 && errno != EINTR)) return;
    if (time(nullptr) >= deadline) {
      kill(child, SIGKILL);
      while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      return;
    }
    sleep_milliseconds(5);
  }
}

}  // namespace

bool authentication_command_configured(thread_struct* ctx) {
  return !ctx->config->authentication_command_line.empty();
}

bool take_authentication_command_slot() {
  if (commands_running.fetch_add(1) < AUTHENTICATION_COMMANDS_AT_ONCE) return true;
  commands_running--;
  return false;
}

void give_back_authentication_command_slot() { commands_running--; }

bool run_authentication_command(thread_struct* ctx, const sstring& program, const sstring& user,
                                const sstring& password, sstring& first_line) {
  first_line = "";
  if (password.size() > int(COMMAND_PASSWORD_LIMIT)) return true;  // no such password: no answer
  // A name that looks like an option would be read as one: no such user.
  if (user.starts_with("-")) return true;
  int output[2], input[2];
  if (pipe2(output, O_CLOEXEC) != 0) {
    RAISE_ERROR(ctx, "{ERROR_AUTHENTICATION_COMMAND}", program.c_str(), strerror(errno));
    return false;
  }
  // A socket, not a pipe, for the password: a command that exits without
  // reading it must not stop this process with SIGPIPE.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0) {
    RAISE_ERROR(ctx, "{ERROR_AUTHENTICATION_COMMAND}", program.c_str(), strerror(errno));
    close(output[0]);
    close(output[1]);
    return false;
  }
  std::string program_text = program.c_str(), user_text = user.c_str();
  char* argv[] = {program_text.data(), user_text.data(), nullptr};
  pid_t child = fork();
  if (child == 0) {
    // Only async-signal-safe calls between fork and exec.
    dup2(input[1], 0);
    dup2(output[1], 1);
    execvp(argv[0], argv);
    _exit(0);  // a command that cannot start gives no answer
  }
  close(input[1]);
  close(output[1]);
  if (child < 0) {
    close(input[0]);
    close(output[0]);
    RAISE_ERROR(ctx, "{ERROR_AUTHENTICATION_FORK}");
    return false;
  }
  std::string secret = std::string(password.c_str()) + "\n";
  size_t sent = 0;
  while (sent < secret.size()) {
    ssize_t n = send(input[0], secret.data() + sent, secret.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sent += size_t(n);
  }
  shutdown(input[0], SHUT_WR);
  time_t deadline = time(nullptr) + COMMAND_SECONDS;
  read_first_line(output[0], deadline, first_line);
  close(output[0]);
  close(input[0]);
  reap_child(child, deadline);
  return true;
}
