// The supervisor's restart policy, with a child that can never start serving:
// it restarts it with growing pauses and gives up with a clear error. The
// policy's clock is one the test moves itself: the pauses asked for are
// checked exactly, and none is waited.
#include "engine/server_supervisor.h"

#include <gtest/gtest.h>

#include <string>

#include "configured_context.h"

namespace {

long supervisor_fake_now = 1000000;
std::string supervisor_pauses_asked;

long supervisor_fake_clock_now() { return supervisor_fake_now; }
void supervisor_fake_clock_pause(int seconds) {
  supervisor_pauses_asked += std::to_string(seconds) + " ";
  supervisor_fake_now += seconds;
}

}  // namespace

TEST(ServerSupervisor, GivesUpOnAChildThatKeepsFailing) {
  ConfiguredContext unit;
  std::string task_log = unit.path("TaskLog");
  std::string pauses_file = unit.path("pauses");
  int status = run_in_child([&] {
    install_supervisor_clock({supervisor_fake_clock_now, supervisor_fake_clock_pause});
    // The child fails at once, every time.
    program_path = "/bin/false";
    run_server_supervisor(unit.ctx());
    std::string raised = take_raised(unit.ctx());
    write_whole_file(pauses_file, supervisor_pauses_asked);
    _exit(raised == "{ERROR_SERVER_KEEPS_FAILING}" ? 0 : 1);
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::string log = read_whole_file(task_log);
  size_t restarts = 0;
  for (size_t at = log.find("RESTART_SERVER"); at != std::string::npos;
       at = log.find("RESTART_SERVER", at + 1))
    restarts++;
  EXPECT_EQ(restarts, size_t(SUPERVISOR_FAILURE_LIMIT)) << log;
  // Pauses of 1, 2, 4 and 8 seconds between the five starts: no tight loop.
  EXPECT_EQ(read_whole_file(pauses_file), "1 2 4 8 ");
}
