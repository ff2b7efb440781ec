// Database settings: the saved state of the info file.
#include "config/database_settings.h"

#include <gtest/gtest.h>

#include "core/globals_struct.h"
#include "test_context.h"

TEST(DatabaseSettings, KeepsOnlyTheProcessedFileNames) {
  globals_struct record(nullptr);
  DatabaseSettings& model = *record.database_settings;
  set_saved_state_value(model, test_context(), "processed_filenames", "a.log,b.log");
  // A second setting is stored under another name to show that it leaves no trace: the formatted
  // text below holds one line, with the value in quotes and a newline at its end.
  set_saved_state_value(model, test_context(), "all_hosts_are_fully_qualified", "1");
  EXPECT_EQ(model.processed_filenames, "a.log,b.log");
  EXPECT_EQ(format_processed_filenames(model), "processed_filenames \"a.log,b.log\"\n");
}
