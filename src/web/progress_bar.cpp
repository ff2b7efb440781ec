// Progress displays and status pages. progress_lock serialises every display;
// the status-page store lives in the process record under its status_lock.
// Another thread is cancelled only through its atomic cancel flag, set under
// thread_counter_lock so the context cannot vanish meanwhile. Profile names,
// labels and request texts shown on a page are HTML-escaped, and nothing from a
// request is ever expanded as a template.
#include "web/progress_bar.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <string>

#include "web/html_page.h"
#include "web/html_writer.h"
#include "web/request_record.h"
#include "web/response_capture.h"
#include "web/response_record.h"
#include "web/response_writer.h"
#include "web/progress_state.h"
#include "config/config_struct.h"
#include "config/text_expander.h"
#include "core/globals_struct.h"
#include "core/pithreads.h"
#include "config/language_module.h"
#include "core/errors.h"
#include "core/debug_output.h"
#include "core/page_buffer.h"
#include "core/pisocket.h"
#include "core/process_record.h"
#include "core/smalloc.h"
#include "core/string_ops.h"
#include "core/thread_struct.h"
#include "core/utilities.h"
#include "core/write_buffer_figures.h"
#include "config/count_text.h"

static constexpr const char* CANCELLED_THREAD = "Cancelled thread";
// The width of the status page's bar, in pixels.
static constexpr int BAR_PIXELS = 400;
// How long the last page of an ended task stays in the store: its browser reloads
// every progress_page_interval seconds and must find the final page there.
static constexpr int STATUS_PAGE_KEEP_SECONDS = 600;

// When the task of each stored page was first found ended; guarded by the
// status_lock of the process record, which holds the store.
static std::map<TaskId, int> task_ended_at;

namespace {

int system_seconds() { return int(time(nullptr)); }

// Set at start-up or by a test, before any task runs; read without a lock.
ProgressClock progress_clock = {system_seconds, sleep_milliseconds};

// The clock a test run asks for: each reading one second after the one before,
// so that every update finds the display interval passed.
std::atomic<int> stepping_clock_readings{0};
int stepping_seconds() { return system_seconds() + ++stepping_clock_readings; }

// What one display shows, computed once from the task's state.
struct Figures {
  double value;          // limited to the maximum
  double maximum;        // 0 or less: unknown
  int elapsed;           // seconds since the task began
  int remaining;         // estimated seconds left in this step
  double buffer_memory;  // write-buffer bytes held in memory
  double buffer_disk;    // write-buffer bytes in files not yet consolidated
};

struct HoursMinutesSeconds {
  int hours, minutes, seconds;
};

HoursMinutesSeconds split_seconds(int total) {
  return {total >= 3600 ? total / 3600 : 0, (total % 3600) / 60, total % 60};
}

Figures compute_figures(globals_struct* task, double value) {
  ProgressState& progress = progress_state(task);
  Figures figures{};
  figures.maximum = progress.progress_maximum;
  figures.value = figures.maximum > 0 && value > figures.maximum ? figures.maximum : value;
  int now = process_clock();
  figures.elapsed = now - task->task_start_time;
  int step = now - progress.step_start_time;
  if (figures.value > 0) {
    // A tiny value early in a big step would overflow an int.
    double whole_step = figures.maximum * step / figures.value;
    figures.remaining = int(std::min(whole_step, double(INT_MAX / 2))) - step;
  }
  write_buffer_figures(task, &figures.buffer_memory, &figures.buffer_disk);
  return figures;
}

std::string percent_of(const Figures& figures) {
  return std::to_string(int(figures.value * 100 / figures.maximum));
}

std::string clock_text(int seconds) {
  HoursMinutesSeconds split = split_seconds(seconds);
  char text[48];
  snprintf(text, sizeof text, "%02d:%02d:%02d", split.hours, split.minutes, split.seconds);
  return text;
}

// The console line before its "\r", padded to 79 columns.
std::string console_line(const char* label, const Figures& figures, int entries,
                         const sstring& memory, const sstring& disk) {
  bool known = figures.maximum > 0;
  std::string percent = known ? percent_of(figures) : "??";
  if (percent.size() == 1) percent = " " + percent;
  std::string line(1, label[0] ? label[0] : ' ');
  line += "[" + std::string(20, ' ') + "]" + percent + "% " + std::to_string(entries) + "e E" +
          clock_text(figures.elapsed) + " R" +
          (known ? clock_text(figures.remaining) : std::string("??:??:??")) + " " +
          memory.c_str() + "/" + disk.c_str();
  if (line.size() < 79) line.append(79 - line.size(), ' ');
  if (known && figures.value > 0) {
    double bar = figures.value * 20 / figures.maximum;
    int whole = int(floor(bar));
    for (int i = 2; i <= whole + 1; i++) line[size_t(i)] = '#';
    double fraction = bar - whole;
    if (whole < 20) {
      if (fraction > 2.0 / 3) line[size_t(whole) + 2] = '=';
      else if (fraction > 1.0 / 3) line[size_t(whole) + 2] = '-';
    }
  }
  return line;
}

sstring size_text(thread_struct* ctx, double bytes) {
  sstring out;
  format_count_or_size(out, ctx, false, bytes, false, false, false, false);
  return out;
}

void set_number_variable(thread_struct* ctx, const char* name, long value) {
  set_language_variable(ctx, name, long_to_text(ctx, value));
}

void set_time_variables(thread_struct* ctx, const char* suffix, int seconds) {
  HoursMinutesSeconds split = split_seconds(seconds);
  std::string prefix[3] = {"HOURS_", "MINUTES_", "SECONDS_"};
  int values[3] = {split.hours, split.minutes, split.seconds};
  for (int i = 0; i < 3; i++) {
    set_number_variable(ctx, (prefix[i] + suffix).c_str(), values[i]);
    PROPAGATE(ctx);
  }
}

// The label cell of a details row: {key} between "<tr><td>" and after.
void write_row_label(thread_struct* ctx, const char* key, html::Raw after) {
  write_expanded_between(ctx, html::raw("<tr><td>"), (std::string("{") + key + "}").c_str(), after);
}

// A details row showing value as text (a number, a size, or a text that comes
// from a profile or a log source).
void write_task_row(thread_struct* ctx, const char* key, std::string_view value,
                    html::Raw row_end = html::raw("</td></tr>\n")) {
  write_row_label(ctx, key, html::raw(": </td><td>"));
  PROPAGATE(ctx);
  write_html(ctx, html::text(value), row_end);
}

// A details row whose value is the expansion of a template, then row_end.
void write_expanded_task_row(thread_struct* ctx, const char* key, const char* value_template,
                             html::Raw row_end) {
  write_row_label(ctx, key, html::raw(": </td><td>"));
  PROPAGATE(ctx);
  write_expanded_between(ctx, html::raw(""), value_template, row_end);
  PROPAGATE(ctx);
}

// A memory row: "<tr><td>{key}:</td><td>" and the size.
void write_memory_row(thread_struct* ctx, const char* key, double bytes) {
  write_row_label(ctx, key, html::raw(":</td><td>"));
  PROPAGATE(ctx);
  sstring size = size_text(ctx, bytes);
  PROPAGATE(ctx);
  write_html(ctx, html::text(size), html::raw("</td></tr>\n"));
}

// Speed row: entries and bytes per second over seconds (nothing to divide by in
// the first second of a task, or twice in one second: the speed then shows 0).
void write_speed_row(thread_struct* ctx, const char* key, long entries, double bytes, int seconds) {
  set_number_variable(ctx, "ENTRIES_PER_SECOND", seconds > 0 ? entries / seconds : 0);
  PROPAGATE(ctx);
  sstring per_second = size_text(ctx, seconds > 0 ? bytes / seconds : 0);
  PROPAGATE(ctx);
  set_language_variable(ctx, "BYTES_PER_SECOND", per_second.c_str());
  PROPAGATE(ctx);
  write_expanded_task_row(ctx, key, " {ENTRIES_BYTES_PER_SECOND_VALUE}", html::raw("</td></tr>\n"));
  PROPAGATE(ctx);
}

bool is_action_name(const sstring& mode) {
  if (mode.empty()) return false;
  for (const char* p = mode.c_str(); *p; p++)
    if (!((*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') || *p == '_')) return false;
  return true;
}

// The rows of a resident task: what it does, how far and how fast.
void write_task_rows(thread_struct* ctx, globals_struct* task, const Figures& figures) {
  ProgressState& progress = progress_state(task);
  config_struct* options = ctx->config;
  write_task_row(ctx, "CONFIGURATION_NAME_LABEL", options->config_name.c_str());
  PROPAGATE(ctx);
  const sstring& mode = task->config->configuration_mode;
  // Only a plain action name becomes part of a key.
  std::string major = is_action_name(mode) ? "{MAJOR_TASK_TEXT_" + std::string(mode.c_str()) + "}" : "";
  write_expanded_task_row(ctx, "MAJOR_TASK_LABEL", major.c_str(), html::raw("</td></tr>"));
  PROPAGATE(ctx);
  write_task_row(ctx, "MINOR_TASK_LABEL", progress.progress_label.c_str(), html::raw("</td></tr>"));
  PROPAGATE(ctx);
  if (!progress.progress_sublabel.empty()) {
    write_task_row(ctx, "MINOR_MINOR_TASK_LABEL", progress.progress_sublabel.c_str(),
                   html::raw("</td></tr>"));
    PROPAGATE(ctx);
  }
  if (mode == "generate_html_files") return;

  write_task_row(ctx, "LOG_ENTRIES_PROCESSED_LABEL", long_to_text(ctx, task->log_entries_processed));
  PROPAGATE(ctx);
  sstring bytes = size_text(ctx, task->log_bytes_processed);
  PROPAGATE(ctx);
  write_task_row(ctx, "LOG_BYTES_PROCESSED_LABEL", bytes.c_str());
  PROPAGATE(ctx);
  write_task_row(ctx, "LOG_ENTRIES_ACCEPTED_LABEL", long_to_text(ctx, task->log_entries_accepted));
  PROPAGATE(ctx);
  set_time_variables(ctx, "ELAPSED", figures.elapsed);
  PROPAGATE(ctx);
  write_expanded_task_row(ctx, "TIME_ELAPSED_LABEL", "{TIME_ELAPSED}", html::raw("</td></tr>\n"));
  PROPAGATE(ctx);
  write_speed_row(ctx, "AVERAGE_PROCESSING_SPEED_LABEL", task->log_entries_processed,
                  task->log_bytes_processed, figures.elapsed);
  PROPAGATE(ctx);
  globals_struct* serving = ctx->globals;
  ProgressState& shown = progress_state(serving);
  if (shown.speed_snapshot_entries != 0) {
    write_speed_row(ctx, "CURRENT_PROCESSING_SPEED_LABEL",
                    task->log_entries_processed - shown.speed_snapshot_entries,
                    task->log_bytes_processed - shown.speed_snapshot_bytes,
                    figures.elapsed - shown.speed_snapshot_elapsed);
    PROPAGATE(ctx);
  }
  if (figures.maximum > 0) {
    set_time_variables(ctx, "REMAINING", figures.remaining);
    PROPAGATE(ctx);
    write_expanded_task_row(ctx, "ESTIMATED_TIME_REMAINING_LABEL", "{TIME_REMAINING}",
                            html::raw("</td></tr>\n"));
    PROPAGATE(ctx);
  }
  if (!options->look_up_ip_numbers) return;
  const struct {
    const char* key;
    int value;
  } dns_rows[] = {
      {"DNS_LOOKUPS_ATTEMPTED_LABEL", task->dns_lookups_attempted},
      {"DNS_LOOKUPS_SUCCEEDED_NETWORK_LABEL", task->dns_lookups_succeeded_network},
      {"DNS_LOOKUPS_SUCCEEDED_CACHE_LABEL", task->dns_lookups_succeeded_cache},
      {"DNS_LOOKUPS_FAILED_LABEL", task->dns_lookups_failed},
      {"DNS_LOOKUPS_TIMED_OUT_LABEL", task->dns_lookups_timed_out},
  };
  for (const auto& row : dns_rows) {
    write_task_row(ctx, row.key, long_to_text(ctx, row.value));
    PROPAGATE(ctx);
  }
}

void write_details_table(thread_struct* ctx, globals_struct* task, const Figures& figures) {
  write_html(ctx, html::raw("<table border=\"0\" cellpadding=\"10\"><tr><td>\n<center>\n"
                            "<table border=\"0\">\n"));
  if (task->is_pinned()) {
    write_task_rows(ctx, task, figures);
    PROPAGATE(ctx);
  }
  config_struct* options = ctx->config;
  if (options->internal_scratch_option != "scanlog" &&
      options->action != ConfigAction::GenerateHtmlFiles) {
    write_memory_row(ctx, "MEMORY_USED_BY_WRITE_BUFFER", figures.buffer_memory);
    PROPAGATE(ctx);
    write_memory_row(ctx, "DISK_USED_BY_WRITE_BUFFER", figures.buffer_disk);
    PROPAGATE(ctx);
  }
  write_html(ctx, html::raw("</table>\n"), html::raw("</td></tr></table>\n"));
}

// The link that switches the details table on or off, and its note.
void write_details_switch(thread_struct* ctx, globals_struct* task) {
  config_struct* options = ctx->config;
  std::string link = std::string(ctx->globals->program_name.c_str()) + "?rfcf+%22" +
                     html_string(html::url_part(request_plan(ctx).profile)) + "%22+sapi+" +
                     (options->show_advanced_progress_info ? "f" : "t") + "+scs+__id_" +
                     std::to_string(task_id_of(task));
  write_html(ctx, html::raw("&nbsp;\n<a"), html::attribute("href", link), html::raw("> "));
  write_expanded_text(ctx, "{DETAILS_LABEL}");
  PROPAGATE(ctx);
  write_html(ctx, html::raw("</a>"));
  set_number_variable(ctx, "PARAM", options->progress_page_interval);
  PROPAGATE(ctx);
  write_expanded_between(
      ctx, html::raw(" "),
      options->show_advanced_progress_info ? "{DETAILS_DISAPPEAR_NOTE}" : "{DETAILS_APPEAR_NOTE}",
      html::raw("&nbsp;&nbsp;<br>\n"));
  PROPAGATE(ctx);
}

void write_bar(thread_struct* ctx, const Figures& figures) {
  int done = int(figures.value * BAR_PIXELS / figures.maximum);
  html::Number done_width = html::number(done), left_width = html::number(BAR_PIXELS - done);
  write_html(ctx,
             html::raw("<table cellspacing=0 cellpadding=0 border=1><tr><td>\n"
                       "<table cellspacing=0 cellpadding=0 border=0><tr>\n"
                       "<td bgcolor=#404040 width="),
             done_width, html::raw(" height=10><spacer type=block width="), done_width,
             html::raw(" height=10></td><td bgcolor=#c0c0f0 width="), left_width,
             html::raw(" height=10><spacer type=block width="), left_width,
             html::raw(" height=10></td>\n</tr></table>\n</td></tr></table>\n<br>"));
}

void write_page(thread_struct* ctx, globals_struct* task, thread_struct* task_thread,
                const Figures& figures, bool refreshing) {
  ProgressState& progress = progress_state(task);
  globals_struct* serving = ctx->globals;
  ProgressState& shown = progress_state(serving);
  config_struct* options = ctx->config;
  std::string profile = html_string(html::text(task->config->config_name));
  // The title template shows this variable: the name must not act as a template.
  const char* literal_profile = protect_from_expansion(ctx, profile.c_str());
  PROPAGATE(ctx);
  set_language_variable(ctx, "CONFIGURATION_STATUS_CONFIGNAME", literal_profile);
  PROPAGATE(ctx);
  write_html(ctx, html::raw(HTML_DOCTYPE), html::raw("<html><head>\n<form"),
             html::attribute("action", script_name(ctx)), html::raw(" method=POST>\n"));
  // Its Cancel button changes state: the form carries the login's token.
  write_form_token_field(ctx);
  PROPAGATE(ctx);
  std::string url;
  if (refreshing) {
    std::string interval = "0";
    if (task->is_pinned()) {
      url = std::string(serving->program_name.c_str()) + "?scs+__id_" + std::to_string(task_id_of(task));
      interval = std::to_string(task->config->progress_page_interval);
    } else {
      url = std::string(serving->program_name.c_str()) + "?rfcf+%22" +
            html_string(html::url_part(task->config->config_name)) + "%22";
    }
    write_html(ctx, html::raw("<meta http-equiv=\"Refresh\" content=\""), html::text(interval),
               html::raw("; URL="), html::attribute_value(url), html::raw("\">\n"));
    progress.refreshing_page_sent = 1;
  }
  write_expanded_between(ctx, html::raw("<title>"), "{CONFIGURATION_STATUS_TITLE}", html::raw(""));
  PROPAGATE(ctx);
  if (figures.maximum > 0) {
    write_html(ctx, html::raw(": "), html::text(percent_of(figures)), html::raw("%"));
  }
  write_html(ctx, html::raw("</title></head><body bgcolor=#ffffff>\n"
                            "<table border=\"0\" width=\"100%\">\n<tr>\n"));
  write_html(ctx, html::raw("<td align=\"center\">"));
  write_expanded_between(ctx, html::raw(""), "{PROCESSING_PLEASE_WAIT}", html::raw("<br><br>"));
  PROPAGATE(ctx);
  if (figures.maximum > 0) {
    write_bar(ctx, figures);
    PROPAGATE(ctx);
  }
  if (response_record(serving).browser_mode && response_record(serving).web_server_mode && threads_enabled && task_thread) {
    write_expanded_between(ctx, html::raw("<input type=\"submit\" value=\""), "{CANCEL_BUTTON}",
                           html::raw("\" name=\"cancel_id_"));
    PROPAGATE(ctx);
    write_html(ctx, html::text(std::to_string(task_thread->thread_id)), html::raw("\">\n"));
    if (!url.empty()) {
      write_html(ctx, html::raw("&nbsp;&nbsp;&nbsp;&nbsp;"));
      write_expanded_text(ctx, "{REFRESH_LINK_START}");
      PROPAGATE(ctx);
      // The link's start leaves its href open for the address.
      write_html(ctx, html::attribute_value(url));
      write_expanded_text(ctx, "{REFRESH_LINK_END}");
      PROPAGATE(ctx);
    }
  }
  write_html(ctx, html::raw("</td>\n</tr></table><hr>"));
  if (!task->is_pinned()) {
    write_expanded_between(ctx, html::raw("<center>"), "{CONFIGURATION_IDLE}",
                           html::raw("</center>\n"));
    PROPAGATE(ctx);
  }
  bool details_allowed =
      !shown.view_output_active || options->action == ConfigAction::GenerateHtmlFiles;
  if (refreshing && details_allowed) {
    write_details_switch(ctx, task);
    PROPAGATE(ctx);
  }
  // A click on the switch changes what the running task shows from its next page.
  task->config->show_advanced_progress_info = options->show_advanced_progress_info;
  if (options->show_advanced_progress_info && details_allowed) {
    write_details_table(ctx, task, figures);
    PROPAGATE(ctx);
  }
  write_html(ctx, html::raw("</center><br>\n"), html::raw("</form>"), html::raw("</body>\n"));
  if (refreshing && task->is_pinned()) {
    write_html(ctx, html::raw("<head>\n<meta http-equiv=\"Refresh\" content=\""),
               html::number(task->config->progress_page_interval), html::raw("; URL="),
               html::attribute_value(url), html::raw("\">\n</head>\n"));
  }
  write_html(ctx, html::raw("</html>\n"));
  shown.status_page_written = 1;
}

// While it lives, the progress display answers the browser, header and
// framing, even while its task writes pages offline (a static export turns
// live output off meanwhile).
struct LiveResponse {
  int& live;
  int offline = live;
  explicit LiveResponse(thread_struct* ctx) : live(response_record(ctx->globals).live_output) {
    live = 1;
  }
  ~LiveResponse() { live = offline; }
  LiveResponse(const LiveResponse&) = delete;
  LiveResponse& operator=(const LiveResponse&) = delete;
};

void write_inline_progress(thread_struct* ctx, globals_struct* task, double value) {
  ProgressState& progress = progress_state(task);
  globals_struct* serving = ctx->globals;
  ProgressState& shown = progress_state(serving);
  response_record(serving).capture_buffer = nullptr;
  if (!shown.inline_progress_started) {
    {
      LiveResponse answer(ctx);
      write_html_response_header(ctx);
    }
    PROPAGATE(ctx);
    write_html(ctx, html::raw(HTML_DOCTYPE),
               html::raw("<html><head><title>Brindle</title></head><body bgcolor=#ffffff>\n"));
  }
  if (progress.progress_label != shown.progress_previous_label) {
    if (!shown.progress_previous_label.empty()) {
      write_html(ctx, html::raw("<br>\n"));
    }
    write_html(ctx, html::raw("<font size=-2 color=#000000>"), html::text(progress.progress_label),
               html::raw(".</font>\n"));
    shown.progress_previous_label = progress.progress_label;
  }
  double maximum = progress.progress_maximum;
  std::string percent = maximum <= 0      ? "."
                        : value > maximum ? "100%"
                                          : std::to_string(int(value * 100 / maximum)) + "%";
  write_html(ctx, html::raw("<font size=-2 color=#000000>"), html::text(percent),
             html::raw("</font>\n"));
  send_flush_padding(ctx);
  PROPAGATE(ctx);
  shown.inline_progress_started = 1;
}

void write_console_progress(thread_struct* ctx, globals_struct* task, const Figures& figures) {
  ProgressState& progress = progress_state(task);
  sstring memory, disk;
  format_count_or_size(memory, ctx, false, figures.buffer_memory, false, false, true, false);
  format_count_or_size(disk, ctx, false, figures.buffer_disk, false, false, true, false);
  std::string line = console_line(progress.progress_label.c_str(), figures,
                                  task->log_entries_processed, memory, disk);
  write_debug_line(ctx, DEBUG_ALWAYS, line.c_str());
  write_debug_line(ctx, DEBUG_ALWAYS, "\r");
  progress.console_line_open = true;
}

// Stores the task's new status page; the first one is also sent as the whole
// response, after which the browser follows the page's refresh link.
void display_in_background(thread_struct* ctx) {
  globals_struct* task = ctx->globals;
  ProgressState& progress = progress_state(task);
  ResponseCapture status_page(ctx);
  PROPAGATE(ctx);
  bool written_before = progress.status_page_written;
  write_status_page(ctx, task, ctx, progress.progress_value, true);
  // A failed capture shows here, before the page is stored.
  if (!status_page.finish(ctx)) PROPAGATE(ctx);
  store_status_page(ctx, task_id_of(task), status_page.release(), task->requester);
  if (written_before) return;
  sstring content_type;
  char* page = copy_status_page(ctx, task_id_of(task), content_type, engine_requester());
  PROPAGATE(ctx);
  {
    ResponseCapture response(ctx, nullptr);
    LiveResponse answer(ctx);
    write_html_response_header(ctx);
    if (!ctx->error_pending) append_to_response(ctx, page);
    if (!ctx->error_pending) end_response(ctx, false);
  }
  SFREE(page);
  PROPAGATE(ctx);
  if (ctx->connection) ctx->connection->close();
}

// Builds the display in a scratch buffer: console and inline output bypass it,
// a pushed page is sent from it as the next part of the response.
void display_in_foreground(thread_struct* ctx) {
  globals_struct* task = ctx->globals;
  ProgressState& progress = progress_state(task);
  ResponseCapture display(ctx);
  PROPAGATE(ctx);
  write_status_page(ctx, task, ctx, progress.progress_value, false);
  // A failed capture shows here, before the page is sent.
  if (!display.finish(ctx)) PROPAGATE(ctx);
  if (response_record(task).browser_mode && response_record(task).server_push) {
    ResponseCapture response(ctx, nullptr);
    LiveResponse answer(ctx);
    write_html_response_header(ctx);
    if (!ctx->error_pending) append_to_response(ctx, display.page()->text());
    if (!ctx->error_pending) end_response(ctx, true);
  }
  PROPAGATE(ctx);
}

// Sleeps so that this thread uses about max_cpu_usage_percent of a processor:
// t seconds of work earn t x (100 - p) / p seconds of pause. A cancelled thread
// stops pausing at once.
// Who asks for a status page or a Cancel in the run of ctx: the requester its
// authentication decided for a browser; the local user of a command line.
TaskRequester status_requester_of(thread_struct* ctx) {
  return response_record(ctx).browser_mode ? ctx->globals->requester : engine_requester();
}

void pause_for_cpu_limit(thread_struct* ctx, int now) {
  int percent = ctx->config->max_cpu_usage_percent;
  // 0 or below names no usable share (and would divide by zero): no limit.
  if (percent > 99 || percent < 1) return;
  if (ctx->last_progress_time != 0 && now != ctx->last_progress_time) {
    double pause = double(now - ctx->last_progress_time) * (100 - percent) / percent;
    long milliseconds = long(pause * 1000);
    while (milliseconds > 0 && !ctx->cancel_requested && !server_termination_requested()) {
      int slice = milliseconds > 1000 ? 1000 : int(milliseconds);
      progress_clock.sleep(slice);
      milliseconds -= slice;
    }
    set_process_clock(progress_clock.now());
  }
  ctx->last_progress_time = process_clock();
}

}  // namespace

void raise_progress_error(thread_struct* ctx, const char* message) { RAISE_ERROR(ctx, message); }

ProgressClock install_progress_clock(ProgressClock clock) {
  ProgressClock previous = progress_clock;
  progress_clock.now = clock.now ? clock.now : system_seconds;
  progress_clock.sleep = clock.sleep ? clock.sleep : sleep_milliseconds;
  return previous;
}

void install_progress_clock_from_environment() {
  if (getenv("BRINDLE_TEST_STEPPING_PROGRESS_CLOCK"))
    install_progress_clock({stepping_seconds, nullptr});
}

void start_progress(thread_struct* ctx, const char* label, double maximum) {
  globals_struct* task = ctx->globals;
  ProgressState& progress = progress_state(task);
  int now = process_clock();
  {
    // A progress thread may be drawing the display from these meanwhile (an
    // update's skip of processed data starts a display of its own).
    MutexLockHolder hold(ctx, &process_record().progress_lock);
    progress.step_start_time = now;
    progress.last_progress_display_time = now;
    progress.progress_label = label;
    progress.progress_maximum = maximum;
    progress.progress_value = 0;
  }
  hook_progress_changed(ctx);
  hook_status_text(ctx, label);
}

void update_progress(thread_struct* ctx, double value) {
  if (ctx->cancel_requested || server_termination_requested()) {
    raise_progress_error(ctx, CANCELLED_THREAD);
    return;
  }
  globals_struct* task = ctx->globals;
  ProgressState& progress = progress_state(task);
  config_struct* options = ctx->config;
  int now = progress_clock.now();
  set_process_clock(now);
  pause_for_cpu_limit(ctx, now);
  if (value != -1) progress.progress_value = value;
  if (progress.progress_thread_mode) {
    if (ctx != progress.progress_thread_context) return;
  } else {
    if (now - progress.last_progress_display_time < options->progress_page_interval) return;
    progress.last_progress_display_time = now;
  }
  MutexLockHolder hold(ctx, &process_record().progress_lock);
  if (!options->use_progress_bar) return;
  hook_progress_bar_start(ctx);
  if (response_record(task).browser_mode && threads_enabled && response_record(task).web_server_mode) display_in_background(ctx);
  else display_in_foreground(ctx);
  PROPAGATE(ctx);
  hook_progress_bar_end(ctx);
}

void show_waiting(thread_struct* ctx, const char* label) {
  ProgressState& progress = progress_state(ctx->globals);
  sstring step_label;
  double step_maximum;
  {
    MutexLockHolder hold(ctx, &process_record().progress_lock);
    step_label = progress.progress_label;
    step_maximum = progress.progress_maximum;
    progress.progress_label = label;
    progress.progress_maximum = 0;
  }
  update_progress(ctx, -1);
  MutexLockHolder hold(ctx, &process_record().progress_lock);
  progress.progress_label = step_label;
  progress.progress_maximum = step_maximum;
}

void end_waiting(thread_struct* ctx) {
  ProgressState& progress = progress_state(ctx->globals);
  if (response_record(ctx->globals).browser_mode || !progress.console_line_open) return;
  write_debug_line(ctx, DEBUG_ALWAYS, "\n");
  progress.console_line_open = false;
}

void finish_progress(thread_struct* ctx) {
  globals_struct* task = ctx->globals;
  ProgressState& progress = progress_state(task);
  if (ctx->config->action == ConfigAction::GenerateHtmlFiles || response_record(task).browser_mode) return;
  write_status_page(ctx, task, ctx, progress.progress_maximum, false);
  PROPAGATE(ctx);
}

void write_status_page(thread_struct* ctx, globals_struct* task, thread_struct* task_thread,
                       double value, bool refreshing) {
  globals_struct* serving = ctx->globals;
  ProgressState& shown = progress_state(serving);
  if (response_record(serving).browser_mode && !(threads_enabled && response_record(serving).web_server_mode) &&
      !response_record(serving).server_push) {
    write_inline_progress(ctx, task, value);
    PROPAGATE(ctx);
    return;
  }
  if (!response_record(serving).browser_mode && !task->config->use_progress_bar) return;
  Figures figures = compute_figures(task, value);
  if (response_record(serving).browser_mode) write_page(ctx, task, task_thread, figures, refreshing);
  else write_console_progress(ctx, task, figures);
  PROPAGATE(ctx);
  shown.speed_snapshot_elapsed = figures.elapsed;
  shown.speed_snapshot_entries = task->log_entries_processed;
  shown.speed_snapshot_bytes = task->log_bytes_processed;
}

// The task of the running unit of work that works on profile and that
// requester may reach, the most recent one when several do; 0 when none.
static TaskId task_of_profile(thread_struct* ctx, const sstring& profile,
                       const TaskRequester& requester) {
  TaskId found = 0;
  MutexLockHolder hold(ctx, &thread_counter_lock);
  for (globals_struct* task : process_record().all_globals)
    if (task != ctx->globals && task->config && task->config->config_name == profile &&
        requester_may_reach(requester, task->requester))
      found = task_id_of(task);
  return found;
}

void serve_status_page(thread_struct* ctx) {
  const sstring& status = ctx->config->show_configuration_status;
  TaskId profile_task = 0;
  if (!status.starts_with("__id_"))
    profile_task = task_of_profile(ctx, status, status_requester_of(ctx));
  if (status.starts_with("__id_") || profile_task) {
    TaskId id = profile_task ? profile_task : strtoul(status.c_str() + 5, nullptr, 10);
    sstring content_type;
    char* page = copy_status_page(ctx, id, content_type, status_requester_of(ctx));
    PROPAGATE(ctx);
    write_html_response_header(ctx);
    if (!ctx->error_pending && page) append_to_response(ctx, page);
    if (!ctx->error_pending) end_response(ctx, false);
    SFREE(page);
    PROPAGATE(ctx);
    RAISE_ERROR(ctx, NO_ERROR_EXIT);
    return;
  }
  // No task of this requester works on the profile now.
  RAISE_ERROR(ctx, "{ERROR_CONFIG_NOT_RESIDENT}");
}

void cancel_background_task(thread_struct* ctx, unsigned long target_id) {
  bool found = false;
  TaskRequester requester = status_requester_of(ctx);
  {
    MutexLockHolder hold(ctx, &thread_counter_lock);
    auto cancel_if_match = [&](thread_struct* candidate) {
      if (candidate->thread_id != target_id) return;
      // A task the requester may not reach is answered as one that does not exist.
      globals_struct* task = candidate->globals;
      if (!task || std::find(process_record().all_globals.begin(), process_record().all_globals.end(), task) == process_record().all_globals.end() ||
          !requester_may_reach(requester, task->requester))
        return;
      candidate->cancel_requested = 1;
      found = true;
    };
    cancel_if_match(main_context);
    for (thread_struct* other : *main_context->all_contexts) cancel_if_match(other);
  }
  write_html_response_header(ctx);
  PROPAGATE(ctx);
  append_to_response(ctx, fixed_page(found ? FixedPage::OperationCancelled : FixedPage::NoSuchThread));
  end_response(ctx, false);
  PROPAGATE(ctx);
  RAISE_ERROR(ctx, NO_ERROR_EXIT);
}

void expire_status_pages(thread_struct* ctx) {
  std::set<TaskId> running;
  {
    MutexLockHolder hold(ctx, &thread_counter_lock);
    for (globals_struct* globals : process_record().all_globals) running.insert(task_id_of(globals));
  }
  ProcessRecord& store = process_record();
  MutexLockHolder hold(ctx, &store.status_lock);
  int now = process_clock();
  for (auto entry = store.status_pages.begin(); entry != store.status_pages.end();) {
    TaskId id = entry->first;
    if (running.count(id)) {
      task_ended_at.erase(id);
      ++entry;
      continue;
    }
    // Lookups of unknown ids leave empty entries: those go at once.
    auto ended = task_ended_at.emplace(id, now).first;
    if (entry->second.page && now - ended->second <= STATUS_PAGE_KEEP_SECONDS) {
      ++entry;
      continue;
    }
    delete entry->second.page;
    task_ended_at.erase(ended);
    entry = store.status_pages.erase(entry);
  }
}
