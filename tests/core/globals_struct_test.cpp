// Process globals: accessors, the nesting graphics lock, the status-page store,
// the initial state of a globals record and the field model's saved state.
#include "core/globals_struct.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/page_buffer.h"
#include "test_context.h"

TEST(GlobalsStatics, LogAnalysisInfoDefaultsOnceAndKeepsIt) {
  sstring saved = get_log_analysis_info_dir();
  log_analysis_info_dir = "";
  EXPECT_EQ(get_log_analysis_info_dir(), "LogAnalysisInfo/");
  EXPECT_EQ(log_analysis_info_dir, "LogAnalysisInfo/");
  set_log_analysis_info_dir("/elsewhere/");
  EXPECT_EQ(get_log_analysis_info_dir(), "/elsewhere/");
  set_log_analysis_info_dir(saved);
}

TEST(GlobalsStatics, GraphicsLockNestsWithinOneRecord) {
  thread_struct* ctx = test_context();
  lock_graphics(ctx);
  lock_graphics(ctx);  // a second image of the same page: no deadlock
  EXPECT_EQ(ctx->globals->graphics_held, 1);
  unlock_graphics(ctx);
  EXPECT_EQ(ctx->globals->graphics_held, 0);
  ASSERT_EQ(pthread_mutex_trylock(&graphics_lock.mutex), 0);
  pthread_mutex_unlock(&graphics_lock.mutex);
  unlock_graphics(ctx);  // not held: nothing happens
  EXPECT_EQ(ctx->globals->graphics_held, 0);
}

TEST(GlobalsRecord, StartsWithItsDocumentedValuesAndLeavesTheList) {
  globals_struct* record = new globals_struct(nullptr);
  EXPECT_EQ(record->client_host, "local");
  EXPECT_EQ(record->server_host, "(uncomputed)");
  EXPECT_EQ(record->pinned, 1);
  EXPECT_EQ(record->live_output, 1);
  EXPECT_EQ(record->superitems_chunk, 50);
  EXPECT_EQ(record->field_model->owner, record);
  EXPECT_TRUE(std::all_of(std::begin(record->entry_field_indices),
                          std::end(record->entry_field_indices), [](int i) { return i == -1; }));
  record->derived_field_indices[27] = 4;
  record->derived_field_indices[28] = 5;
  record->derived_counters[1] = 9;
  record->reset_derived_field_indices();
  EXPECT_EQ(record->derived_field_indices[27], -1);
  EXPECT_EQ(record->derived_field_indices[28], 5);  // beyond the reset range
  EXPECT_EQ(record->derived_counters[1], 0);
  EXPECT_EQ(database_field_count(record), 0);
  EXPECT_NE(std::find(all_globals.begin(), all_globals.end(), record), all_globals.end());
  delete record;
  EXPECT_EQ(std::find(all_globals.begin(), all_globals.end(), record), all_globals.end());
}

TEST(GlobalsRecord, StatusPagesAreReplacedAndCopied) {
  thread_struct* ctx = test_context();
  globals_struct record(nullptr);
  sstring content_type = "unchanged";
  EXPECT_EQ(record.copy_status_page_buffer(ctx, 7, content_type), nullptr);
  EXPECT_EQ(content_type, "unchanged");

  PageBuffer* first = new PageBuffer(ctx, 100);
  first->append("old page");
  record.set_status_page_buffer(7, first);
  PageBuffer* second = new PageBuffer(ctx, 100);
  second->append("a,b\n");
  second->content_type = "text/csv";
  record.set_status_page_buffer(7, second);  // the first is destroyed (checked by ASan)

  char* copy = record.copy_status_page_buffer(ctx, 7, content_type);
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "a,b\n");
  EXPECT_EQ(content_type, "text/csv");
  free(copy);
}

TEST(FieldModel, KeepsOnlyTheProcessedFileNames) {
  globals_struct record(nullptr);
  FieldModel& model = *record.field_model;
  set_saved_state_value(model, test_context(), "processed_filenames", "a.log,b.log");
  set_saved_state_value(model, test_context(), "all_hosts_are_fully_qualified", "1");
  EXPECT_EQ(model.processed_filenames, "a.log,b.log");
  EXPECT_EQ(format_processed_filenames(model), "processed_filenames \"a.log,b.log\"\n");
}
