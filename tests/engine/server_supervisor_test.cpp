// The supervisor's restart policy, with a child that can never start serving:
// it restarts it with growing pauses and gives up with a clear error.
#include "core/process_record.h"
#include "engine/http/server_supervisor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "configured_context.h"

TEST(ServerSupervisor, GivesUpOnAChildThatKeepsFailing) {
  ConfiguredContext unit;
  std::string task_log = unit.path("TaskLog");
  auto started = std::chrono::steady_clock::now();
  int status = run_in_child([&] {
    // The child fails at once, every time.
    process_record().program_path = "/bin/false";
    run_server_supervisor(unit.ctx());
    std::string raised = take_raised(unit.ctx());
    _exit(raised == "{ERROR_SERVER_KEEPS_FAILING}" ? 0 : 1);
  });
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::string log = read_whole_file(task_log);
  size_t restarts = 0;
  for (size_t at = log.find("RESTART_SERVER"); at != std::string::npos;
       at = log.find("RESTART_SERVER", at + 1))
    restarts++;
  EXPECT_EQ(restarts, size_t(SUPERVISOR_FAILURE_LIMIT)) << log;
  // Pauses of 1, 2, 4 and 8 seconds between the five starts: no tight loop.
  EXPECT_GE(took, std::chrono::seconds(14));
}
