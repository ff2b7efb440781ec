#include "engine/seam_registry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "core/debug_output.h"
#include "core/errors.h"
#include "sources/log_source.h"
#include "test_context.h"

namespace {

// The empty slots after install_seams (and after change, when given), one
// name a line. The installation runs in a child: it changes process-wide
// tables that the other tests of this process see as they are.
template <typename Change>
std::string empty_slots_after_install(Change change) {
  ScratchDir scratch;
  std::string report = scratch.file("empty");
  int status = run_in_child([&] {
    install_seams();
    change();
    std::string names;
    for (const std::string& name : empty_seams()) names += name + "\n";
    write_whole_file(report, names);
    _exit(0);
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return read_whole_file(report);
}

TEST(SeamRegistry, InstallationLeavesNoBuiltSlotEmpty) {
  EXPECT_EQ(empty_slots_after_install([] {}), "");
  // A row lost from the table would pass unseen: the file-name date is pinned.
  bool file_name_date = false;
  for (const SeamRow& row : seam_rows())
    if (std::string(row.name) == "log_source_handlers.apply_filename_date") file_name_date = true;
  EXPECT_TRUE(file_name_date);
}

TEST(SeamRegistry, AnEmptiedSlotFailsTheCheck) {
  EXPECT_EQ(empty_slots_after_install([] { log_source_handlers.apply_filename_date = nullptr; }),
            "log_source_handlers.apply_filename_date\n");
  EXPECT_EQ(empty_slots_after_install([] { install_error_handlers({}); }),
            "error handlers: expand_message\n");
  EXPECT_EQ(empty_slots_after_install([] { install_debug_output_handlers({}); }),
            "debug output handlers: verbose_masks\n");
}

}  // namespace
