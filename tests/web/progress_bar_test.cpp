// Progress displays: the console line, inline fragments, background status pages
// with their store, status requests, Cancel and the CPU limit.
#include "core/globals_struct.h"
#include "web/progress_bar.h"
#include "web/progress_state.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "config/language_module.h"
#include "core/errors.h"
#include "core/page_buffer.h"
#include "core/temp_string.h"
#include "configured_context.h"
#include "stdout_capture.h"
#include "test_context.h"
#include "core/unix_socket.h"
#include "core/process_record.h"
#include "core/thread_struct.h"
#include "core/write_buffer_figures.h"
#include "web/response_record.h"

namespace {

// Drives the progress reports of a task and checks what each kind of reader sees. A task calls
// start_progress, then update_progress with growing values; depending on its settings this writes
// a console line, adds fragments to one page, or stores a status page under the task's id for
// later requests to fetch. Update calls are also where a thread notices that it was cancelled and
// where it pauses to keep to its CPU share. The clocks, the write buffer figures, threads_enabled
// and the page store are shared by the whole process, so tests that replace one of the first three
// put it back.
std::string padded(std::string line) {
  line.resize(79, ' ');
  return line + "\r";
}

}  // namespace

TEST(Progress, ConsoleLineShowsBarCountsTimesAndMemory) {
  // The task's write buffers: 12 MB in memory, 3 MB (3072k) in buffer files.
  struct Figures {
    // Initialised before the constructor body runs, so it holds the reader that was installed
    // until then, which the destructor puts back.
    WriteBufferFiguresReader before = installed_write_buffer_figures();
    Figures() {
      install_write_buffer_figures([](globals_struct*, double* memory, double* disk) {
        *memory = 12 * 1048576.0;
        *disk = 3 * 1048576.0;
      });
    }
    ~Figures() { install_write_buffer_figures(before); }
  } figures;
  const struct {
    const char* label;
    const char* step;
    // The bar has 20 columns. 47 of 100 fills 9.4: nine full ones, and the remainder, in the
    // middle third of a column, is a "-". 48.5 fills 9.7, whose remainder in the upper third is a
    // "=". The percentage is cut, not rounded, to 48. The time left is the elapsed time x (maximum
    // - value) / value: 65 x 53 / 47 is 73 seconds, shown as 00:01:13. A maximum of 0 leaves both
    // unknown.
    double value, maximum;
    int use_progress_bar;
    std::string expected;
  } cases[] = {
      {"worked example", "Reading log data", 47, 100, 1,
       padded("R[#########-          ]47% 123456e E00:01:05 R00:01:13 12M/3072k")},
      {"upper third of a column", "Building", 48.5, 100, 1,
       padded("B[#########=          ]48% 123456e E00:01:05 R00:01:09 12M/3072k")},
      {"one-digit percent, empty label", "", 7, 100, 1,
       padded(" [#-                  ] 7% 123456e E00:01:05 R00:14:23 12M/3072k")},
      {"unknown maximum", "Reading", 47, 0, 1,
       padded("R[                    ]??% 123456e E00:01:05 R??:??:?? 12M/3072k")},
      {"above the maximum", "Reading", 250, 100, 1,
       padded("R[####################]100% 123456e E00:01:05 R00:00:00 12M/3072k")},
      {"switched off with -upb f", "Reading", 47, 100, 0, ""},
  };
  for (const auto& c : cases) {
    ConfiguredContext unit;
    unit.config.use_progress_bar = c.use_progress_bar;
    int now = int(time(nullptr));
    // The process clock and both start times come from one reading, so the elapsed time is 65
    // seconds, shown as E00:01:05.
    set_process_clock(now);
    unit.globals.task_start_time = now - 65;
    progress_state(&unit.globals).step_start_time = now - 65;
    progress_state(&unit.globals).progress_label = c.step;
    progress_state(&unit.globals).progress_maximum = c.maximum;
    unit.globals.log_entries_processed = 123456;
    StdoutCapture capture;
    write_status_page(unit.ctx(), &unit.globals, unit.ctx(), c.value, false);
    EXPECT_EQ(capture.finish(), c.expected) << c.label;
    EXPECT_EQ(unit.ctx()->error_pending, 0) << c.label;
  }
}

TEST(Progress, InlineFragmentsContinueOnePage) {
  ConfiguredContext unit;
  response_record(&unit.globals).browser_mode = 1;
  unit.config.use_progress_bar = 1;
  StdoutCapture capture;
  start_progress(unit.ctx(), "Reading <log>", 200);
  // 94 of 200 is 47%, and 500 is held at 100%. The step started with a maximum of 0 has no
  // percentage, so its update adds only a dot. The page header is written once, by the first step.
  update_progress(unit.ctx(), 94);
  update_progress(unit.ctx(), 500);
  start_progress(unit.ctx(), "Sorting", 0);
  update_progress(unit.ctx(), 3);
  finish_progress(unit.ctx());
  std::string padding(19980, ' ');
  EXPECT_EQ(capture.finish(),
            "Content-type: text/html\r\n\r\n"
            "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n"
            "<html><head><title>Brindle</title></head><body bgcolor=#ffffff>\n"
            "<font size=-2 color=#000000>Reading &lt;log&gt;.</font>\n"
            "<font size=-2 color=#000000>47%</font>\n" + padding + "\n" +
            "<font size=-2 color=#000000>100%</font>\n" + padding + "\n" +
            "<br>\n<font size=-2 color=#000000>Sorting.</font>\n"
            "<font size=-2 color=#000000>.</font>\n" + padding + "\n");
  EXPECT_EQ(unit.ctx()->error_pending, 0);
}

TEST(Progress, BackgroundTaskSendsItsFirstPageAndThenOnlyReplacesTheStoredOne) {
  int saved_threads = threads_enabled;
  threads_enabled = 1;
  ConfiguredContext unit;
  response_record(&unit.globals).browser_mode = 1;
  response_record(&unit.globals).web_server_mode = 1;
  unit.globals.program_name = "brindle";
  unit.config.use_progress_bar = 1;
  // The name holds markup and a template variable. The title must show the markup escaped and
  // {PRODUCT_NAME} as it stands: a name put into the title is not expanded again.
  unit.config.config_name = "site<1>{PRODUCT_NAME}";
  set_language_variable(unit.ctx(), "CONFIGURATION_STATUS_TITLE",
                        "Configuration Status: {CONFIGURATION_STATUS_CONFIGNAME}");
  // With an interval of 0 the next page is due at once, so the update to 50 replaces the stored
  // page without the test having to wait.
  unit.config.progress_page_interval = 0;
  int fds[2];
  // The test plays the browser at fds[1], while the task writes its page to fds[0].
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  UnixSocket connection(unit.ctx(), fds[0]);
  unit.ctx()->connection = &connection;
  TaskId id = task_id_of(&unit.globals);
  sstring content_type;

  start_progress(unit.ctx(), "Reading", 100);
  update_progress(unit.ctx(), 10);
  ASSERT_EQ(connection.open, 0);  // else the read below would wait for ever
  std::string sent;
  char buffer[4096];
  // Reads until the end of input, which comes because the task closed its end after the first
  // page.
  for (ssize_t n; (n = read(fds[1], buffer, sizeof buffer)) > 0;) sent.append(buffer, size_t(n));
  // The copy belongs to the caller, who releases it with free; an id with no stored page gives a
  // null pointer.
  char* first = copy_status_page(unit.ctx(), id, content_type, engine_requester());
  ASSERT_NE(first, nullptr);
  std::string first_page = first;
  free(first);
  EXPECT_NE(sent.find(first_page), std::string::npos);
  // Two different ids appear on the page: the refresh address names the task, whose page is
  // fetched, and the Cancel button names the thread, which is to stop.
  const std::string expected_parts[] = {
      "<meta http-equiv=\"Refresh\" content=\"0; URL=brindle?scs+__id_" + std::to_string(id) + "\">",
      "<title>Configuration Status: site&lt;1&gt;{PRODUCT_NAME}: 10%</title>",
      "name=\"cancel_id_" + std::to_string(unit.ctx()->thread_id) + "\"",
      "<td bgcolor=#404040 width=40 height=10>",
  };
  for (const std::string& part : expected_parts)
    EXPECT_NE(first_page.find(part), std::string::npos) << part;
  EXPECT_EQ(progress_state(&unit.globals).refreshing_page_sent, 1);

  // The connection is closed by now, so this page can reach a reader only through the store. Its
  // bar is 200 wide at 50%, against 40 at 10%: four for each percent.
  update_progress(unit.ctx(), 50);
  char* second = copy_status_page(unit.ctx(), id, content_type, engine_requester());
  ASSERT_NE(second, nullptr);
  EXPECT_NE(std::string(second).find("width=200 height=10>"), std::string::npos);
  free(second);
  EXPECT_EQ(unit.ctx()->error_pending, 0);
  // The socket object is declared after unit and so destroyed before it; without this line the
  // context would still point to it at that moment.
  unit.ctx()->connection = nullptr;
  close(fds[1]);
  threads_enabled = saved_threads;
  temp_string_reset(unit.ctx());
}

TEST(Progress, StatusRequestAnswersWithTheStoredPageOrTheHeaderAlone) {
  ConfiguredContext task;
  PageBuffer* page = new PageBuffer(task.ctx(), 100);
  page->append("<html>stored</html>");
  store_status_page(task.ctx(), task_id_of(&task.globals), page, task.globals.requester);
  const struct {
    std::string status;
    std::string expected;
  } cases[] = {
      {"__id_" + std::to_string(task_id_of(&task.globals)),
       "Content-type: text/html\r\n\r\n<html>stored</html>"},
      {"__id_12345", "Content-type: text/html\r\n\r\n"},
  };
  for (const auto& c : cases) {
    ConfiguredContext request;
    response_record(&request.globals).browser_mode = 1;
    // The page was stored with the task's own requester, yet a request made as engine_requester
    // gets it too.
    request.globals.requester = engine_requester();
    request.config.show_configuration_status = c.status.c_str();
    StdoutCapture capture;
    serve_status_page(request.ctx());
    EXPECT_EQ(capture.finish(), c.expected) << c.status;
    // Serving a page ends the request by raising NO_ERROR_EXIT, so this text is the normal end and
    // not a failure. Cancel requests end the same way.
    EXPECT_EQ(request.ctx()->error_stream->str(), NO_ERROR_EXIT) << c.status;
  }
}

TEST(Progress, CancelStopsTheTargetThreadAndAnswersWithAnExactPage) {
  const std::string head =
      "Content-type: text/html\r\n\r\n"
      "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n"
      "<html><head><title>Cancelled</title></head>\n<body bgcolor=#ffffff>\n<center>\n";
  const std::string tail =
      "Please click your browser's Back button several times,\n"
      "to go back past the progress page(s) and return\n"
      "to the page where you started this operation.</br>\n</body>\n</html>\n";
  // Declared outside the loop because it must still exist after the requests: its own next update
  // shows that the cancel arrived.
  ConfiguredContext target;
  target.config.use_progress_bar = 1;
  const struct {
    unsigned long id;
    std::string expected;
  } cases[] = {
      {target.ctx()->thread_id,
       head + "<br><br><br><font size=+2>Operation Cancelled</font>\n<br><br>" + tail},
      {12345, head + "<br><br><br><font size=+2>Thread Does Not Exist</font>\n"
                     "<br><br>The operation you asked to cancel no longer exists.\n" + tail},
  };
  for (const auto& c : cases) {
    ConfiguredContext request;
    response_record(&request.globals).browser_mode = 1;
    request.globals.requester = engine_requester();
    StdoutCapture capture;
    cancel_background_task(request.ctx(), c.id);
    EXPECT_EQ(capture.finish(), c.expected);
    EXPECT_EQ(request.ctx()->error_stream->str(), NO_ERROR_EXIT);
  }
  StdoutCapture capture;
  // The cancel request only marks the target. The target finds the mark in its next update, which
  // raises the error instead of writing progress.
  update_progress(target.ctx(), 5);
  EXPECT_EQ(capture.finish(), "");
  EXPECT_EQ(target.ctx()->error_stream->str(), "Cancelled thread");
}

// A clock the test moves: every pause asked for is recorded and moves it on.
struct FakeProgressClock {
  // The clock's functions are lambdas without captures, so the time and the list of pauses are
  // static members. Each new object resets them, and only one may be in use at a time.
  FakeProgressClock() {
    seconds = 1700000000;
    pauses.clear();
    saved = install_progress_clock({[] { return seconds; }, [](int milliseconds) {
                                      pauses.push_back(milliseconds);
                                      // Whole seconds only: a slice of 111 or 500 milliseconds is
                                      // recorded but does not move the clock.
                                      seconds += milliseconds / 1000;
                                    }});
  }
  ~FakeProgressClock() { install_progress_clock(saved); }
  static inline int seconds;
  static inline std::vector<int> pauses;
  ProgressClock saved;
};

TEST(Progress, CpuLimitPausesInProportionToTheWorkDone) {
  // t seconds of work at p percent earn t x (100 - p) / p seconds of pause, in
  // slices of at most a second; no pause without a usable share or a previous
  // report.
  const struct {
    int percent;
    int worked_seconds;
    // In milliseconds. One second at 90 percent earns 1 x 10 / 90, which is 111; one second at 40
    // percent earns 1 x 60 / 40 = 1.5 seconds, a full slice and one of 500. Shares of 100, 0 or
    // below earn none, nor does work of 0 seconds.
    std::vector<int> pauses;
  } cases[] = {
      {90, 1, {111}},
      {50, 2, {1000, 1000}},
      {25, 1, {1000, 1000, 1000}},
      {40, 1, {1000, 500}},
      {99, 0, {}},
      {100, 5, {}},
      {0, 5, {}},
      {-3, 5, {}},
  };
  for (const auto& c : cases) {
    FakeProgressClock clock;
    ConfiguredContext unit;
    unit.config.max_cpu_usage_percent = c.percent;
    unit.config.progress_page_interval = 3600;
    unit.ctx()->last_progress_time = clock.seconds - c.worked_seconds;
    update_progress(unit.ctx(), 1);
    EXPECT_EQ(clock.pauses, c.pauses) << c.percent;
    EXPECT_EQ(progress_state(&unit.globals).progress_value, 1) << c.percent;
    if (c.percent >= 1 && c.percent <= 99) {
      // The next pause counts the work from after this one.
      EXPECT_EQ(unit.ctx()->last_progress_time, clock.seconds) << c.percent;
    }
  }
  // The first report has nothing to measure.
  FakeProgressClock clock;
  ConfiguredContext unit;
  unit.config.max_cpu_usage_percent = 10;
  unit.config.progress_page_interval = 3600;
  // Zero means that no report came before. Taken as a time, it would make the whole clock value
  // count as work and earn an enormous pause.
  unit.ctx()->last_progress_time = 0;
  update_progress(unit.ctx(), 1);
  EXPECT_EQ(clock.pauses, std::vector<int>());
  // A cancelled thread stops pausing at once (and gets its error).
  unit.ctx()->last_progress_time = clock.seconds - 100;
  // At 10 percent those 100 seconds would earn 100 x 90 / 10 = 900 seconds of pause, so an empty
  // list shows that the cancel is noticed before the first slice.
  unit.ctx()->cancel_requested = 1;
  update_progress(unit.ctx(), 2);
  EXPECT_EQ(clock.pauses, std::vector<int>());
  EXPECT_EQ(take_raised(unit.ctx()), "Cancelled thread");
}

TEST(Progress, StoreDropsThePagesOfTasksEndedLongAgo) {
  thread_struct* ctx = test_context();
  // Allocated with new so that the test can end the task halfway by deleting it. The page is made
  // with the shared context because it has to outlast the task.
  ConfiguredContext* task = new ConfiguredContext;
  TaskId id = task_id_of(&task->globals);
  PageBuffer* page = new PageBuffer(ctx, 100);
  page->append("last page");
  store_status_page(ctx, id, page, TaskRequester());
  sstring content_type;
  char* nothing = copy_status_page(ctx, 987654321, content_type, engine_requester());
  EXPECT_EQ(nothing, nullptr);
  auto stored = [&](TaskId key) { return process_record().status_pages.count(key) == 1; };
  int now = int(time(nullptr));
  const struct {
    const char* label;
    bool end_task;
    int clock;
    // A page stays while its task runs and for 600 seconds after the end, that second included; at
    // 601 it goes.
    bool kept;
  } steps[] = {
      {"running", false, now, true},
      {"just ended", true, now, true},
      {"ended ten minutes ago", false, now + 600, true},
      {"ended longer ago", false, now + 601, false},
  };
  for (const auto& step : steps) {
    // The task ends while the process clock still stands at now from the step before, so the later
    // steps lie exactly 600 and 601 seconds after its end.
    if (step.end_task) delete task;
    set_process_clock(step.clock);
    expire_status_pages(ctx);
    EXPECT_EQ(stored(id), step.kept) << step.label;
    // Asking for an unknown id must not leave an empty entry in the store.
    EXPECT_FALSE(stored(987654321)) << step.label;
  }
  // Later tests share the process clock, which would otherwise stay 601 seconds ahead.
  set_process_clock(now);
}

TEST(Progress, DetailsTableShowsTheTaskItsSpeedAndEscapedTexts) {
  const struct {
    const char* label;
    int elapsed;
    int look_up_ip_numbers;
    const char* scratch;
    std::vector<std::string> present, absent;
    // 123456 entries in 65 seconds are 1899 a second, the fraction cut off. In the first second
    // the elapsed time is 0 and the speed is given as 0, with no division by it.
    const char* entries_per_second;
  } cases[] = {
      {"a minute into the task", 65, 1, "",
       {"Updating</td></tr>", "Reading &lt;x&gt;</td></tr>",
        "123456</td></tr>", "DNS lookups failed", "Memory used by the database write buffer"},
       {},
       "1899"},
      {"first second, no DNS, scanning", 0, 0, "scanlog",
       {"123456</td></tr>"},
       {"DNS lookups failed", "Memory used by the database write buffer"},
       "0"},
  };
  int saved_threads = threads_enabled;
  threads_enabled = 1;
  for (const auto& c : cases) {
    ConfiguredContext unit;
    response_record(&unit.globals).browser_mode = 1;
    response_record(&unit.globals).web_server_mode = 1;
    unit.config.show_advanced_progress_info = 1;
    unit.config.configuration_mode = "update_database";
    unit.config.look_up_ip_numbers = c.look_up_ip_numbers;
    unit.config.internal_scratch_option = c.scratch;
    set_language_variable(unit.ctx(), "MAJOR_TASK_TEXT_update_database", "Updating");
    set_process_clock(int(time(nullptr)));
    unit.globals.task_start_time = process_clock() - c.elapsed;
    progress_state(&unit.globals).progress_label = "Reading <x>";
    unit.globals.log_entries_processed = 123456;
    PageBuffer page(unit.ctx(), 100);
    response_record(&unit.globals).capture_buffer = &page;
    write_status_page(unit.ctx(), &unit.globals, nullptr, 0, true);
    // The page buffer is destroyed before unit, so the record must let go of it first.
    response_record(&unit.globals).capture_buffer = nullptr;
    std::string text = page.text();
    for (const std::string& part : c.present)
      EXPECT_NE(text.find(part), std::string::npos) << c.label << ": " << part;
    for (const std::string& part : c.absent)
      EXPECT_EQ(text.find(part), std::string::npos) << c.label << ": " << part;
    EXPECT_EQ(text.find("<x>"), std::string::npos) << c.label;
    // Writing the page leaves the speed in this language variable, so it can be read only after
    // write_status_page.
    EXPECT_STREQ(get_language_text(unit.ctx(), "ENTRIES_PER_SECOND").c_str(), c.entries_per_second)
        << c.label;
    EXPECT_EQ(unit.ctx()->error_pending, 0) << c.label;
  }
  threads_enabled = saved_threads;
}

// Status and Cancel requests must not reveal or guess memory addresses.
TEST(Progress, TaskAndThreadIdsAreRandomAndNeverAddresses) {
  // Both contexts stay alive to the end, so the four ids are in use at the same time and have to
  // differ.
  ConfiguredContext first, second;
  const unsigned long ids[] = {task_id_of(&first.globals), task_id_of(&second.globals),
                               first.ctx()->thread_id, second.ctx()->thread_id};
  const void* records[] = {&first.globals, &second.globals, first.ctx(), second.ctx()};
  for (int i = 0; i < 4; i++) {
    EXPECT_NE(ids[i], 0u);
    EXPECT_LE(ids[i], 0x7fffffffffffffffUL);  // prints the same with "%ld"
    EXPECT_NE(ids[i], reinterpret_cast<unsigned long>(records[i]));
    // Comparing each id with those before it covers every pair once, a task's id against a
    // thread's included.
    for (int j = 0; j < i; j++) EXPECT_NE(ids[i], ids[j]);
  }
}
