// database_info_page: see database_info_page.h. The sizes are those of the
// database's files on disk, grouped by part (docs/segment_file_format.md and
// database/database_files name the entries), so they agree with what du
// shows for the folder.
#include "admin/database_info_page.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "access/form_token.h"
#include "admin/authentication_pages.h"
#include "admin/main_menu.h"
#include "admin/wizard.h"
#include "config/language_module.h"
#include "config/config_struct.h"
#include "config/count_text.h"
#include "config/profile_names.h"
#include "config/text_expander.h"
#include "core/errors.h"
#include "core/pithreads.h"
#include "core/globals_struct.h"
#include "core/thread_struct.h"
#include "core/utilities.h"
#include "database/database_field_info.h"
#include "database/field_model.h"
#include "database/field_roles.h"
#include "database/integer_lists.h"
#include "database/item_labels.h"
#include "database/itemnums.h"
#include "database/post_config.h"
#include "database/profile_database.h"
#include "core/login_sessions.h"
#include "import/log_scan_record.h"
#include "import/read_log_data.h"
#include "reports/day_range.h"
#include "sources/log_source.h"
#include "sources/log_source_info.h"
#include "web/engine_url.h"
#include "web/html_page.h"
#include "web/html_writer.h"
#include "web/request_record.h"
#include "web/response_writer.h"

namespace {

using FileKey = std::pair<dev_t, ino_t>;

// Adds the blocks of the entries of the open folder fd (closed here) and of
// its subfolders; each inode once.
int64_t usage_below(int fd, std::set<FileKey>& seen, int depth) {
  DIR* folder = fdopendir(fd);
  if (!folder) {
    close(fd);
    return 0;
  }
  int64_t total = 0;
  while (struct dirent* entry = readdir(folder)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info;
    if (fstatat(dirfd(folder), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!seen.insert({info.st_dev, info.st_ino}).second) continue;
    total += int64_t(info.st_blocks) * 512;
    // Deep enough for any database; a deeper tree is not the database's.
    if (S_ISDIR(info.st_mode) && depth < 16) {
      int child = openat(dirfd(folder), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) total += usage_below(child, seen, depth + 1);
    }
  }
  closedir(folder);
  return total;
}

// The sizes of the database's parts, in bytes of data (not blocks).
struct PartSizes {
  int64_t tables = 0;       // the cross-reference groups' segment files
  int64_t indices = 0;      // the item tables
  int64_t hierarchies = 0;  // the item hierarchies
};

int64_t file_bytes_below(const sstring& folder) {
  int64_t total = 0;
  DIR* handle = opendir(folder.c_str());
  if (!handle) return 0;
  while (struct dirent* entry = readdir(handle)) {
    struct stat info;
    sstring path = folder + "/" + entry->d_name;
    if (lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) total += info.st_size;
  }
  closedir(handle);
  return total;
}

PartSizes part_sizes(const sstring& folder) {
  PartSizes sizes;
  DIR* handle = opendir(folder.c_str());
  if (!handle) return sizes;
  while (struct dirent* entry = readdir(handle)) {
    std::string name = entry->d_name;
    sstring path = folder + name.c_str();
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) continue;
    if (name.starts_with("items_dbfield") && S_ISREG(info.st_mode)) sizes.indices += info.st_size;
    else if (name.starts_with("hierarchy_dbfield") && S_ISREG(info.st_mode))
      sizes.hierarchies += info.st_size;
    else if (name.starts_with("hits_") && S_ISDIR(info.st_mode))
      sizes.tables += file_bytes_below(path);
  }
  closedir(handle);
  return sizes;
}

// One row: the expanded label, then the value as it stands (markup made here).
void write_label_value_row(thread_struct* ctx, const char* label, const std::string& value) {
  write_html(ctx, html::raw("<tr><td align=\"right\" valign=\"top\"><b>"));
  write_expanded_text(ctx, label);
  PROPAGATE(ctx);
  write_html(ctx, html::raw(":</b></td><td>"));
  append_to_response(ctx, value);
  write_html(ctx, html::raw("</td></tr>\n"));
}

void write_text_row(thread_struct* ctx, const char* label, const sstring& value) {
  write_label_value_row(ctx, label, html_string(html::text(value)));
}

// A size as the page shows it: in its unit, then in bytes.
std::string size_html(thread_struct* ctx, int64_t bytes) {
  sstring text;
  format_count_or_size(text, ctx, false, double(bytes), false, false, false, false);
  return html_string(html::text(text), html::raw(" ("), html::number(bytes), html::raw(" bytes)"));
}

void write_size_row(thread_struct* ctx, const char* label, int64_t bytes) {
  std::string size = size_html(ctx, bytes);
  PROPAGATE(ctx);
  write_label_value_row(ctx, label, size);
}

// when as text in format: in local time, or (utc) as the calendar day it names.
std::string time_text(time_t when, const char* format, bool utc) {
  struct tm parts;
  char text[64] = "";
  if (utc ? gmtime_r(&when, &parts) : localtime_r(&when, &parts))
    strftime(text, sizeof text, format, &parts);
  return text;
}

// The earliest and latest day of the database, when it has a date/time field.
void write_date_rows(thread_struct* ctx) {
  int field = field_roles_of(ctx)->entry_field_indices[date_time_database_field];
  if (field < 0) return;
  DayRange range = find_day_range(ctx, field, nullptr);
  PROPAGATE(ctx);
  // The day items count days since 1970 as dates, without a time zone.
  sstring first = range.found ? time_text(time_t(range.first), "%d/%b/%Y", true).c_str() : "";
  sstring last = range.found ? time_text(time_t(range.last), "%d/%b/%Y", true).c_str() : "";
  write_text_row(ctx, "{OVERVIEW_EARLIEST_ENTRY_LABEL}", first);
  PROPAGATE(ctx);
  write_text_row(ctx, "{OVERVIEW_LATEST_ENTRY_LABEL}", last);
}

// Whether the profile describes a log source of its own: a list whose only
// entry is an empty local path names none (its log comes with each run).
bool profile_names_log_source(thread_struct* ctx) {
  const std::vector<TreeObject*>* sources = ctx->config->log_sources;
  if (!sources || sources->empty()) return false;
  const auto* first = static_cast<const LogSourceInfo*>(sources->front());
  return sources->size() > 1 || first->type != "local" || !first->pathname.empty();
}

// The log source's newest modification; a source that cannot tell (a
// command, standard input, FTP, HTTP) says so instead of showing 1970. A
// profile without a log source, or one that cannot be read now (files
// removed, a pattern that matches nothing), says so in the row: the page
// goes on with the rows below.
void write_log_source_row(thread_struct* ctx) {
  if (!profile_names_log_source(ctx)) {
    const char* none = expand_text(ctx, "{OVERVIEW_NO_LOG_SOURCE}");
    PROPAGATE(ctx);
    write_label_value_row(ctx, "{OVERVIEW_LOG_SOURCE_MODIFIED_LABEL}", none);
    return;
  }
  std::unique_ptr<LogSource> source(create_log_source(ctx, 0));
  long modified = ctx->error_pending ? 0 : source->last_modified();
  source.reset();
  if (ctx->error_pending) {
    take_error_message(ctx);
    sstring message = ctx->error_message;
    reset_error_state(ctx);
    write_text_row(ctx, "{OVERVIEW_LOG_SOURCE_MODIFIED_LABEL}", message);
    return;
  }
  if (modified == 0) {
    const char* unknown = expand_text(ctx, "{OVERVIEW_LOG_SOURCE_NOT_DATED}");
    PROPAGATE(ctx);
    write_label_value_row(ctx, "{OVERVIEW_LOG_SOURCE_MODIFIED_LABEL}", unknown);
    return;
  }
  write_text_row(ctx, "{OVERVIEW_LOG_SOURCE_MODIFIED_LABEL}",
                 time_text(time_t(modified), "%d/%b/%Y %H:%M:%S", false).c_str());
}

// The bytes of the database this engine holds in memory for the profile now:
// the item tables and hierarchies read so far (a table still waiting for its
// first use counts nothing).
int64_t resident_bytes(thread_struct* ctx) {
  FieldModel* model = field_model_of(ctx);
  int64_t total = 0;
  for (size_t field = 0; field < model->item_tables.size(); field++) {
    if (field < model->deferred_tables.size() && model->deferred_tables[field] &&
        model->deferred_tables[field]->pending)
      continue;
    if (ItemTable* table = model->item_tables[field].get()) {
      MutexLockHolder hold(ctx, &table->lock);
      total += table->pool_capacity + int64_t(table->offsets.capacity() + table->hash.capacity()) *
                                          int64_t(sizeof(uint32_t));
    }
    if (field < model->subitems.size() && model->subitems[field])
      total += int64_t(model->subitems[field]->memory_bytes());
  }
  return total;
}

// What a scan of the log source found: the files it matches now, and what
// the import read and accepted from them without building anything.
struct SourceScan {
  struct File {
    sstring name;
    bool is_file = false;  // a file on this machine (else a description of the source)
    int64_t size = 0;
    time_t modified = 0;
  };
  std::vector<File> files;
  LogScanRecord record;
};

void list_matched_files(thread_struct* ctx, SourceScan& scan) {
  std::unique_ptr<LogSource> source(create_log_source(ctx, 0));
  PROPAGATE(ctx);
  source->list_files();
  PROPAGATE(ctx);
  for (const sstring& name : source->file_names) {
    SourceScan::File file{name};
    struct stat info;
    if (stat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      file.is_file = true;
      file.size = int64_t(info.st_size);
      file.modified = info.st_mtime;
    }
    scan.files.push_back(file);
  }
}

// Reads the whole log source the way a build would, counting only. The page
// answers once, when the scan is done: no progress pages meanwhile.
void scan_log_source(thread_struct* ctx, SourceScan& scan) {
  list_matched_files(ctx, scan);
  PROPAGATE(ctx);
  globals_struct* g = ctx->globals;
  int progress = ctx->config->use_progress_bar;
  ctx->config->use_progress_bar = 0;
  g->scan_record = &scan.record;
  read_log_data(ctx, 0, 0, 0);
  g->scan_record = nullptr;
  ctx->config->use_progress_bar = progress;
}

void write_scan_rows(thread_struct* ctx, const SourceScan& scan) {
  // One line per file: its name, and for a file on this machine its size
  // and when it last changed.
  std::string files;
  for (const SourceScan::File& file : scan.files) {
    if (!files.empty()) append_html(files, html::raw("<br>\n"));
    append_html(files, html::text(file.name));
    if (!file.is_file) continue;
    std::string size = size_html(ctx, file.size);
    PROPAGATE(ctx);
    // The size is markup made here.
    files += "&nbsp;&nbsp;" + size;
    append_html(files, html::raw("&nbsp;&nbsp;"),
                html::text(time_text(file.modified, "%d/%b/%Y %H:%M:%S", false)));
  }
  write_label_value_row(ctx, "{SCAN_LOG_FILES}", files);
  PROPAGATE(ctx);
  write_label_value_row(ctx, "{SCAN_LOG_ENTRIES}", std::to_string(scan.record.entries));
  PROPAGATE(ctx);
  write_label_value_row(ctx, "{SCAN_LOG_ENTRIES_ACCEPTED}", std::to_string(scan.record.accepted));
  PROPAGATE(ctx);
  for (size_t field = 0; field < scan.record.maximum_depth.size(); field++) {
    sstring name = database_field_name(ctx, int(field));
    PROPAGATE(ctx);
    // The label shows the name through a variable: escaped, and never a template.
    const char* literal = protect_from_expansion(ctx, html_string(html::text(name)).c_str());
    PROPAGATE(ctx);
    set_language_variable(ctx, "FIELD", literal);
    PROPAGATE(ctx);
    sstring label;
    format_item_label(label, ctx, int(field), scan.record.deepest_value[field]);
    PROPAGATE(ctx);
    write_label_value_row(ctx, "{SCAN_LOG_FIELD_DEPTH}",
                          html_string(html::number(scan.record.maximum_depth[field]),
                                      html::raw("&nbsp;&nbsp;("), html::text(label),
                                      html::raw(")")));
    PROPAGATE(ctx);
  }
  write_html(ctx, html::raw("<tr><td colspan=\"2\"><hr></td></tr>\n"));
}

void write_information_table(thread_struct* ctx, const sstring& folder, bool built,
                             const SourceScan* scan) {
  globals_struct* g = ctx->globals;
  write_html(ctx, html::raw("<table border=\"0\" class=\"database_info\">\n"));
  if (scan) {
    write_scan_rows(ctx, *scan);
    PROPAGATE(ctx);
  }
  write_text_row(ctx, "{OVERVIEW_NAME_LABEL}", ctx->config->config_name);
  PROPAGATE(ctx);
  std::string fields;
  if (g->field_model->database_fields)
    for (const DatabaseFieldInfo* field : *g->field_model->database_fields) {
      if (!fields.empty()) append_html(fields, html::raw(",<br>"));
      fields += html_string(html::text(field->name));
    }
  write_label_value_row(ctx, "{OVERVIEW_DBFIELDS_LABEL}", fields);
  PROPAGATE(ctx);
  write_label_value_row(ctx, "{OVERVIEW_DBBUILT_LABEL}", built ? "yes" : "no");
  PROPAGATE(ctx);
  if (built) {
    write_date_rows(ctx);
    PROPAGATE(ctx);
  }
  write_log_source_row(ctx);
  PROPAGATE(ctx);
  if (built) {
    PartSizes sizes = part_sizes(folder);
    write_size_row(ctx, "{OVERVIEW_TOTAL_DATABASE_SIZE_LABEL}", sizes.tables);
    PROPAGATE(ctx);
    write_size_row(ctx, "{OVERVIEW_RESIDENT_DATABASE_SIZE_LABEL}", resident_bytes(ctx));
    PROPAGATE(ctx);
    write_size_row(ctx, "{OVERVIEW_INDICES_SIZE_LABEL}", sizes.indices);
    PROPAGATE(ctx);
    write_size_row(ctx, "{OVERVIEW_HIERARCHIES_SIZE_LABEL}", sizes.hierarchies);
    PROPAGATE(ctx);
    write_size_row(ctx, "{OVERVIEW_DATABASE_FOLDER_SIZE_LABEL}", folder_disk_usage(folder));
    PROPAGATE(ctx);
  }
  sstring link;
  std::string query = "?rfcf+%22" + html_string(html::url_part(ctx->config->config_name)) +
                      "%22+cm+vs";
  make_full_url_link(link, ctx, query.c_str());
  PROPAGATE(ctx);
  write_label_value_row(ctx, "{OVERVIEW_DIRECT_URL_LABEL}", link.c_str());
  PROPAGATE(ctx);
  write_html(ctx, html::raw("</table>\n"));
}

}  // namespace

int64_t folder_disk_usage(const sstring& folder) {
  struct stat info;
  if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return 0;
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  std::set<FileKey> seen{{info.st_dev, info.st_ino}};
  return int64_t(info.st_blocks) * 512 + usage_below(fd, seen, 0);
}

void generate_database_info_page(thread_struct* ctx) {
  if (!require_administrator(ctx)) return;
  globals_struct* g = ctx->globals;
  const sstring profile = ctx->config->config_name;
  if (!check_profile_name(ctx, profile.c_str())) return;
  RequestRecord& request = request_record(ctx);
  if (request.form_token.empty()) {
    request.form_token = request_form_token(ctx);
    PROPAGATE(ctx);
  }
  derive_server_paths(ctx);
  PROPAGATE(ctx);
  sstring folder = g->field_model->database_directory;
  if (!folder.empty() && !folder.ends_with('/')) folder += "/";
  bool built = !folder.empty() && file_exists(ctx, (folder + "config").c_str());
  if (built) {
    if (g->field_model->owner == g) {
      if (!connect_requested_database(ctx)) PROPAGATE(ctx);
    }
    init_profile_database_once(ctx);
    PROPAGATE(ctx);
  }
  // The scan button's form, from the administrator with the login's token.
  std::unique_ptr<SourceScan> scan;
  if (!get_cgi_parameter(ctx, "cgionly_scanlogsource").empty() && request.method == "POST" &&
      request.state_change_allowed) {
    scan = std::make_unique<SourceScan>();
    scan_log_source(ctx, *scan);
    PROPAGATE(ctx);
  }
  begin_html_page(ctx, "{DATABASE_INFO_PAGE_TITLE}", TitleBar::Admin);
  PROPAGATE(ctx);
  write_html(ctx, html::raw("<form method=\"POST\""), html::attribute("action", script_name(ctx)),
             html::raw(">\n<input type=\"hidden\" name=\"rfcf\""),
             html::attribute("value", profile), html::raw(">\n"));
  write_form_token_field(ctx);
  write_html(ctx, html::raw("<table align=\"center\" border=\"0\">\n<tr>\n<td>"));
  write_expanded_between(ctx, html::raw("<input type=\"submit\" name=\"cgionly_configpage\" value=\""),
                         "{BACK_TO_CONFIG_MENU_BUTTON}", html::raw("\">"));
  PROPAGATE(ctx);
  write_html(ctx, html::raw("</td>\n</tr>\n</table>\n<hr>\n"
                            "<table border=\"0\" width=\"100%\">\n<tr><td align=\"center\">\n"));
  write_expanded_between(ctx, html::raw(""), "{FOR_MORE_INFORMATION_LABEL}",
                         html::raw(": <input type=\"submit\" name=\"cgionly_scanlogsource\" value=\""));
  PROPAGATE(ctx);
  write_expanded_between(ctx, html::raw(""), "{SCAN_AND_SUMMARIZE_BUTTON}", html::raw("\">"));
  PROPAGATE(ctx);
  write_html(ctx, html::raw("\n</td></tr>\n</table>\n<hr>\n"
                            "<table border=\"0\" align=\"center\"><tr><td>\n"));
  write_information_table(ctx, folder, built, scan.get());
  PROPAGATE(ctx);
  write_html(ctx, html::raw("</td></tr></table>\n</form>\n"));
  end_html_page(ctx);
  PROPAGATE(ctx);
  RAISE_ERROR(ctx, NO_ERROR_EXIT);
}
