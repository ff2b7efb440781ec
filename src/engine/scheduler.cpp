// The scheduler's runner: the check of due minutes and the tasks that run
// child engines. The process's checker is guarded by scheduler_lock in the web
// server, like the schedule itself (admin/schedule), and belongs to the one
// thread of a -scheduler run. A task thread reads only its own copies of
// the item's profile and action and clears the item's atomic running flag.
// Never starts a shell: children get an argument array.
#include "engine/scheduler.h"

#include <dirent.h>
#include <fcntl.h>
#include <regex.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "config/config_action.h"
#include "config/config_struct.h"
#include "config/init.h"
#include "config/locate_log_analysis_info.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/pithreads.h"
#include "core/string_ops.h"
#include "core/temp_string.h"
#include "core/thread_struct.h"
#include "core/utilities.h"
#include "database/post_config.h"
#include "engine/error_reporting.h"
#include "config/task_log.h"

namespace {

ScheduleCheck process_check;  // guarded by scheduler_lock

long long minute_of(time_t when) {
  long long seconds = (long long)when;
  return seconds >= 0 ? seconds / 60 : (seconds - 59) / 60;
}

bool due_in_minute(const ScheduledItem& item, long long minute) {
  time_t when = time_t(minute * 60);
  struct tm local;
  if (!localtime_r(&when, &local)) return false;
  return scheduled_item_is_due(item, local);
}

// ---------------------------------------------------------------------------
// Tasks.

// The profile names of Configs in LogAnalysisInfo, without the engine's own
// files there, in name order.
void list_profile_names(thread_struct* ctx, std::vector<sstring>& names) {
  static const char* const OWN_FILES[] = {
      "debugcc",    "BrindlePrefs", "ccpasswd",  "BrindlePassword", "IPNumberCache",
      "ccsecurity", "interview",    "preconfig", "BrindleErrors",   "Icon\r"};
  static const char* const OWN_ENDINGS[] = {"~", ".in2", ".IN2", "hidden"};
  sstring folder = get_log_analysis_info_dir() + "Configs";
  DIR* directory = opendir(folder.c_str());
  if (!directory) {
    if (errno == ENOENT) return;  // no profiles yet
    RAISE_ERROR(ctx, "{ERROR_READ_DIR_CONTENTS}", folder, errno_text(errno));
    return;
  }
  while (struct dirent* entry = readdir(directory)) {
    sstring name(entry->d_name);
    if (name.starts_with('.') || name.contains('^')) continue;
    bool own = false;
    for (const char* file : OWN_FILES) own = own || name == file;
    for (const char* ending : OWN_ENDINGS) own = own || name.ends_with(ending);
    struct stat info;
    sstring path = folder + "/" + name;
    if (own || stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) continue;
    names.push_back(name);
  }
  closedir(directory);
  std::sort(names.begin(), names.end(),
            [](const sstring& a, const sstring& b) { return strcmp(a.c_str(), b.c_str()) < 0; });
}

// The profiles an item's profile field stands for: every profile for "*",
// those matching the wildcard after "pattern:", else the one named.
void profiles_of(thread_struct* ctx, const sstring& profile, std::vector<sstring>& profiles) {
  if (profile != "*" && !profile.starts_with("pattern:")) {
    profiles.push_back(profile);
    return;
  }
  sstring expression(".*");
  if (profile != "*") wildcard_to_regexp(expression, profile.substr(8), true);
  regex_t compiled;
  int failed;
  {
    MutexLockHolder hold(ctx, &process_record().regex_lock);
    failed = regcomp(&compiled, expression.c_str(), REG_EXTENDED | REG_NOSUB);
  }
  if (failed) {
    RAISE_ERROR(ctx, "{ERROR_COMPILING_SCHEDULE_PATTERN}", expression, profile.substr(8));
    return;
  }
  std::vector<sstring> names;
  list_profile_names(ctx, names);
  for (const sstring& name : names) {
    if (ctx->error_pending) break;
    MutexLockHolder hold(ctx, &process_record().regex_lock);
    if (regexec(&compiled, name.c_str(), 0, nullptr, 0) == 0) profiles.push_back(name);
  }
  {
    MutexLockHolder hold(ctx, &process_record().regex_lock);
    regfree(&compiled);
  }
  PROPAGATE(ctx);
}

// How one child run ended.
struct ChildEnd {
  int start_errno = 0;  // the child could not be started (fork, exec)
  int status = 0;       // its wait status otherwise
};

// Runs the program of arguments[0] (looked up in PATH when it has no "/") and
// waits for it. The child keeps standard input and output and nothing else of
// this process's descriptors; a failed exec comes back through a pipe.
ChildEnd run_child_engine(const std::vector<std::string>& arguments) {
  std::vector<std::string> words = arguments;
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  ChildEnd end;
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    end.start_errno = errno;
    return end;
  }
  pid_t child = fork();
  if (child < 0) {
    end.start_errno = errno;
    close(report[0]);
    close(report[1]);
    return end;
  }
  if (child == 0) {
    // Only async-signal-safe calls until exec: the parent has other threads.
    close(report[0]);
    int writer = report[1];
    if (writer != 3 && dup3(writer, 3, O_CLOEXEC) == 3) writer = 3;
    if (close_range(unsigned(writer) + 1, ~0U, 0) != 0)
      for (int fd = writer + 1; fd < 1024; fd++) close(fd);
    execvp(argv[0], argv.data());
    int error = errno;
    ssize_t written = write(writer, &error, sizeof error);
    (void)written;
    _exit(127);
  }
  close(report[1]);
  int error = 0;
  ssize_t got;
  while ((got = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  while (waitpid(child, &end.status, 0) < 0) {
    if (errno == EINTR) continue;
    end.status = -1;
    break;
  }
  if (got == ssize_t(sizeof error)) end.start_errno = error;
  return end;
}

// Raises the error of a child run that did not end well; nothing for a
// successful one.
void raise_child_failure(thread_struct* ctx, const ChildEnd& end, const sstring& program,
                         const sstring& profile, const sstring& action) {
  if (end.start_errno) {
    RAISE_ERROR(ctx, "{ERROR_SCHEDULED_ACTION_NOT_STARTED}", action, profile, program,
                errno_text(end.start_errno));
  } else if (end.status == -1) {
    RAISE_ERROR(ctx, "{ERROR_SCHEDULED_ACTION_LOST}", action, profile);
  } else if (WIFSIGNALED(end.status)) {
    int number = WTERMSIG(end.status);
    const char* name = strsignal(number);
    std::string signal = std::to_string(number) + " (" + (name ? name : "unknown") + ")";
    RAISE_ERROR(ctx, "{ERROR_SCHEDULED_ACTION_KILLED}", action, profile, signal);
  } else if (WIFEXITED(end.status) && WEXITSTATUS(end.status) != 0) {
    RAISE_ERROR(ctx, "{ERROR_SCHEDULED_ACTION_FAILED}", action, profile,
                std::to_string(WEXITSTATUS(end.status)));
  }
}

// Reports ctx's pending error as one of the task, under the action and the
// profile it concerns, and clears it.
void report_task_error(thread_struct* ctx, const sstring& profile, const sstring& action) {
  ctx->config->configuration_mode = action;
  ctx->config->config_name = profile;
  report_error(ctx);
  reset_error_state(ctx);
}

// The body of run_scheduled_task in the task's unit of work; the failures.
int run_task_profiles(thread_struct* ctx, const sstring& profile, const sstring& action,
                      std::vector<sstring>& failed) {
  // Only a known spelling is passed on: any other text could carry further
  // options into the child's command line.
  if (find_config_action(action.c_str()) == ConfigAction::Unknown) {
    RAISE_ERROR(ctx, "{ERROR_UNKNOWN_SCHEDULED_ACTION}", action, profile);
    report_task_error(ctx, profile, action);
    failed.push_back(profile);
    return 1;
  }
  std::vector<sstring> profiles;
  profiles_of(ctx, profile, profiles);
  if (ctx->error_pending) {
    report_task_error(ctx, profile, action);
    failed.push_back(profile);
    return 1;
  }
  int failures = 0;
  for (const sstring& name : profiles) {
    ChildEnd end = run_child_engine(scheduled_run_arguments(name, action));
    raise_child_failure(ctx, end, process_record().program_path, name, action);
    if (!ctx->error_pending) continue;
    failures++;
    failed.push_back(name);
    report_task_error(ctx, name, action);
    temp_string_reset(ctx);
  }
  return failures;
}

struct TaskStart {
  std::shared_ptr<ScheduledItem> item;
  sstring profile;
  sstring action;
};

void scheduled_task_thread(void* argument) {
  std::unique_ptr<TaskStart> start(static_cast<TaskStart*>(argument));
  run_scheduled_task(start->item, start->profile, start->action);
}

// Starts item's task as check_schedule says; the failures of a task run here.
int start_task(thread_struct* ctx, const std::shared_ptr<ScheduledItem>& item,
               std::vector<sstring>& failed) {
  item->running = 1;
  if (!ctx->run_tasks_inline) {
    auto* start = new TaskStart{item, item->profile, item->action};
    ThreadHandle* handle = create_thread(ctx, scheduled_task_thread, 9, start);
    if (handle) {
      // Nobody waits for a task: its thread ends on its own.
      pthread_detach(handle->thread);
      free_thread_handle(handle);
      return 0;
    }
    delete start;
    if (ctx->error_pending) {
      item->running = 0;
      PROPAGATE(ctx, 0);
    }
    // Without threads the task runs here.
  }
  return run_scheduled_task(item, item->profile, item->action, &failed);
}

}  // namespace

bool scheduled_item_is_due(const ScheduledItem& item, const struct tm& local) {
  auto matches = [](int wanted, int actual) { return wanted == -1 || wanted == actual; };
  return matches(item.month, local.tm_mon + 1) && matches(item.monthday, local.tm_mday) &&
         matches(item.weekday, local.tm_wday + 1) && matches(item.hour, local.tm_hour) &&
         matches(item.minute, local.tm_min);
}

void check_schedule(thread_struct* ctx, ScheduleCheck& check, time_t now) {
  // A damaged file is reported once, not every minute; the Scheduler page shows it.
  reload_schedule(ctx, UnreadSchedule::WhenRead);
  PROPAGATE(ctx);
  if (server_termination_requested()) return;
  long long minute = minute_of(now);
  long long last = check.last_minute;
  // The minute was handled, or the clock stepped back into handled minutes.
  if (last >= 0 && minute <= last && last - minute <= SCHEDULE_CATCH_UP_MINUTES) return;
  long long first = minute;
  if (last >= 0 && minute > last && minute - last <= SCHEDULE_CATCH_UP_MINUTES + 1)
    first = last + 1;
  int failures = 0;
  std::vector<sstring> failed;
  std::vector<sstring> failed_actions;
  // A copy: an inline task may take long, and the list must not change under
  // the loop if it is reloaded meanwhile.
  ScheduleItems items = schedule_items();
  for (const auto& item : items) {
    if (item->running) continue;
    check.last_minute = minute;
    bool due = false;
    for (long long m = first; m <= minute && !due; m++) due = due_in_minute(*item, m);
    if (!due) continue;
    append_task_log(ctx, "RUN_SCHEDULED_TASK", item->action.c_str(), item->profile.c_str(), "", "",
                    "", "");
    int failed_here = start_task(ctx, item, failed);
    failures += failed_here;
    if (failed_here > 0 && !item->action.empty() &&
        std::find(failed_actions.begin(), failed_actions.end(), item->action) ==
            failed_actions.end())
      failed_actions.push_back(item->action);
    PROPAGATE(ctx);
  }
  if (failures > 0) {
    // The report of the pass names the profiles that failed and the actions
    // asked of them, not the pass's own unit of work.
    auto joined = [](const std::vector<sstring>& texts) {
      sstring all;
      for (const sstring& text : texts) all += all.empty() ? text : sstring(", ") + text;
      return all;
    };
    sstring names = joined(failed), actions = joined(failed_actions);
    if (!names.empty()) ctx->config->config_name = names;
    if (!actions.empty()) ctx->config->configuration_mode = actions;
    RAISE_ERROR(ctx, "{ERROR_SCHEDULED_ACTIONS_FAILED}", std::to_string(failures));
    return;
  }
  // The other entries ran; one whose time never comes is named once after the
  // file was read.
  report_schedule_damage(ctx);
}

void run_due_scheduled_items(thread_struct* ctx) {
  check_schedule(ctx, process_check, time_t(process_clock()));
  PROPAGATE(ctx);
}

int run_scheduled_task(const std::shared_ptr<ScheduledItem>& item, const sstring& profile,
                       const sstring& action, std::vector<sstring>* failed) {
  config_struct* config = create_config_struct();
  globals_struct* globals = new globals_struct(config);
  thread_struct* ctx = new thread_struct(globals, config);
  if (!ctx->error_pending) init_program(ctx);
  // A unit that could not be fully set up (a damaged preferences file) still
  // starts the children, which report for themselves.
  if (ctx->error_pending) report_task_error(ctx, profile, action);
  std::vector<sstring> failed_here;
  int failures = run_task_profiles(ctx, profile, action, failed_here);
  if (failed) failed->insert(failed->end(), failed_here.begin(), failed_here.end());
  temp_string_reset(ctx);
  delete globals;
  destroy_config_struct(config);
  delete ctx;
  item->running = 0;
  return failures;
}

std::vector<std::string> scheduled_run_arguments(const sstring& profile, const sstring& action) {
  // The engine splits its arguments at "+", folds "\*", backslash-quote and
  // CR LF, and decodes %XX once in a profile name: those bytes go encoded.
  std::string name;
  for (const char* p = profile.c_str(); *p; p++) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '%' || c == '+' || c == '\\' || c == '\r' || c == '\n') {
      static const char hex[] = "0123456789ABCDEF";
      name += '%';
      name += hex[c >> 4];
      name += hex[c & 15];
    } else {
      name += char(c);
    }
  }
  return {
      process_record().program_path.c_str(), "-rfcf", name, "-cm", action.c_str(), "-v", "0", "-upb", "f", "-iso",
      "scheduled"};
}
