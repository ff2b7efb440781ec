// Process globals: accessors, the nesting graphics lock, the initial state of a globals record and the field model's saved state.
#include "core/globals_struct.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "database/field_model.h"
#include "configured_context.h"
#include "core/thread_struct.h"
#include "test_context.h"
#include "database/field_roles.h"
#include "web/request_record.h"
#include "web/response_record.h"

TEST(GlobalsStatics, LogAnalysisInfoDefaultsOnceAndKeepsIt) {
  sstring saved = get_log_analysis_info_dir();
  process_record().log_analysis_info_dir = "";
  EXPECT_EQ(get_log_analysis_info_dir(), "LogAnalysisInfo/");
  EXPECT_EQ(process_record().log_analysis_info_dir, "LogAnalysisInfo/");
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
  ASSERT_EQ(pthread_mutex_trylock(&process_record().graphics_lock.mutex), 0);
  pthread_mutex_unlock(&process_record().graphics_lock.mutex);
  unlock_graphics(ctx);  // not held: nothing happens
  EXPECT_EQ(ctx->globals->graphics_held, 0);
}

TEST(GlobalsRecord, StartsWithItsDocumentedValuesAndLeavesTheList) {
  globals_struct* record = new globals_struct(nullptr);
  EXPECT_EQ(record->client_host, "local");
  EXPECT_EQ(record->server_host, "(uncomputed)");
  EXPECT_EQ(record->pinned, 1);
  EXPECT_EQ(response_record(record).live_output, 1);
  EXPECT_EQ(record->field_model->owner, record);
  EXPECT_TRUE(std::all_of(std::begin(record->field_roles->entry_field_indices),
                          std::end(record->field_roles->entry_field_indices), [](int i) { return i == -1; }));
  record->field_roles->derived_field_indices[27] = 4;
  record->field_roles->derived_field_indices[28] = 5;
  record->field_roles->derived_counters[1] = 9;
  record->field_roles->reset_derived_field_indices();
  EXPECT_EQ(record->field_roles->derived_field_indices[27], -1);
  EXPECT_EQ(record->field_roles->derived_field_indices[28], 5);  // beyond the reset range
  EXPECT_EQ(record->field_roles->derived_counters[1], 0);
  EXPECT_EQ(database_field_count(record), 0);
  EXPECT_NE(std::find(process_record().all_globals.begin(), process_record().all_globals.end(), record), process_record().all_globals.end());
  delete record;
  EXPECT_EQ(std::find(process_record().all_globals.begin(), process_record().all_globals.end(), record), process_record().all_globals.end());
}

// Units of work on several threads at once, each with its own records, touching
// every piece of process-wide state a request touches: registration of records,
// the process clock, the request counters, a shared lock record and its holder,
// the trace text (replaced by one thread while the others raise errors). Checks
// the counts here; the ThreadSanitizer build checks that nothing races.
TEST(SharedState, UnitsOfWorkOnManyThreadsAtOnce) {
  test_context();  // the main context exists before any thread starts
  constexpr int THREADS = 6, ROUNDS = 200;
  static LockRecord shared_lock;
  static int shared_total = 0;  // guarded by shared_lock
  const int active_before = get_active_request_count();
  const sstring saved_trace = error_trace_intro();
  set_error_trace_intro("Error occurred at");
  std::atomic<int> wrong_holder{0}, missing_trace{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; t++)
    threads.emplace_back([&, t] {
      for (int round = 0; round < ROUNDS; round++) {
        globals_struct globals(nullptr);
        thread_struct ctx(&globals, nullptr);
        increment_active_request_count();
        if (t == 0) set_error_trace_intro(round % 2 ? "Error at" : "Error occurred at");
        update_process_clock();
        if (process_clock() <= 0) wrong_holder++;
        {
          MutexLockHolder hold(&ctx, &shared_lock);
          if (lock_holder(&shared_lock) != &ctx) wrong_holder++;
          shared_total++;
        }
        lock_holder(&shared_lock);  // a diagnostic look from outside the lock
        if (!threads_enabled) wrong_holder++;
        RAISE_ERROR(&ctx, "{ERROR_INTERNAL_MISC}");
        if (!ctx.error_trace.contains("Error")) missing_trace++;
        reset_error_state(&ctx);
        decrement_active_request_count();
      }
    });
  for (std::thread& thread : threads) thread.join();
  set_error_trace_intro(saved_trace);
  EXPECT_EQ(shared_total, THREADS * ROUNDS);
  EXPECT_EQ(wrong_holder, 0);
  EXPECT_EQ(missing_trace, 0);
  EXPECT_EQ(get_active_request_count(), active_before);
  EXPECT_EQ(lock_holder(&shared_lock), nullptr);
}

// A pipeline thread hands its error on while the waiting context, on its own
// thread, polls its flag as PROPAGATE does.
TEST(SharedState, ErrorHandedOnFromAnotherThreadIsSeen) {
  test_context();
  config_struct* no_config = nullptr;
  globals_struct globals(no_config);
  thread_struct waiting(&globals, no_config);
  globals.waiting_context = &waiting;
  std::thread worker_thread([&] {
    thread_struct worker(&globals, no_config);
    RAISE_ERROR(&worker, "Parse failure in worker");
    hand_on_error(&worker);
    reset_error_state(&worker);
  });
  while (!waiting.error_pending) std::this_thread::yield();
  worker_thread.join();
  take_error_message(&waiting);
  EXPECT_EQ(waiting.error_message, "Parse failure in worker");
  reset_error_state(&waiting);
}

TEST(ResponseOutput, ParameterLookupNeverAddsAName) {
  ConfiguredContext unit;
  request_record(&unit.globals).form_values["rfcf"] = "site";
  EXPECT_STREQ(get_cgi_parameter(unit.ctx(), "rfcf").c_str(), "site");
  EXPECT_STREQ(get_cgi_parameter(unit.ctx(), "absent").c_str(), "");
  EXPECT_EQ(request_record(&unit.globals).form_values.size(), 1u);
}

TEST(ScriptName, ProgramNameWithoutExeInWebServerMode) {
  struct Case {
    const char* program;
    int web_server_mode;
    const char* script;
  } cases[] = {{"brindle.exe", 1, "brindle"}, {"brindle.exe", 0, "brindle.exe"}, {"brindle", 1, "brindle"}};
  for (const Case& c : cases) {
    globals_struct globals(nullptr);
    thread_struct ctx(&globals, nullptr);
    globals.program_name = c.program;
    response_record(&globals).web_server_mode = c.web_server_mode;
    EXPECT_STREQ(script_name(&ctx), c.script) << c.program;
    // Computed once: a later change of the program name is not seen.
    globals.program_name = "other";
    EXPECT_STREQ(script_name(&ctx), c.script) << c.program;
  }
}

// Records of the layers above: made in install order with the globals record,
// freed in reverse order with it; a pair installed twice runs once.
namespace {
std::string record_events;
void make_first(globals_struct*) { record_events += "+1"; }
void release_first(globals_struct*) { record_events += "-1"; }
void make_second(globals_struct*) { record_events += "+2"; }
void release_second(globals_struct*) { record_events += "-2"; }
}  // namespace

TEST(GlobalsRecordHandlers, MadeInOrderAndFreedInReverse) {
  install_globals_record_handlers({make_first, release_first});
  install_globals_record_handlers({make_second, release_second});
  install_globals_record_handlers({make_first, release_first});
  record_events.clear();
  {
    globals_struct record(nullptr);
    EXPECT_EQ(record_events, "+1+2");
    // The layers' own records are there as well.
    EXPECT_NE(record.language, nullptr);
    EXPECT_NE(record.database_settings, nullptr);
    EXPECT_NE(record.field_model, nullptr);
    EXPECT_NE(record.field_roles, nullptr);
    EXPECT_NE(record.search_engine_lists, nullptr);
  }
  EXPECT_EQ(record_events, "+1+2-2-1");
}
