// database_info_page: see database_info_page.h. The sizes are those of the
// database's files on disk, grouped by part (docs/segment_file_format.md and
// database/database_files name the entries), so they agree with what du
// shows for the folder.
#include "engine/database_info_page.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "admin/main_menu.h"
#include "config/config_struct.h"
#include "config/count_text.h"
#include "config/profile_names.h"
#include "config/text_expander.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/thread_struct.h"
#include "core/utilities.h"
#include "database/database_field_info.h"
#include "database/field_model.h"
#include "database/field_roles.h"
#include "database/item_labels.h"
#include "database/post_config.h"
#include "engine/authentication.h"
#include "engine/database_connection.h"
#include "engine/do_commands.h"
#include "engine/login_sessions.h"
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
  // From here the folder stream owns fd and closedir closes it too; only when fdopendir fails must
  // fd be closed by hand.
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
    // A file with two hard links in the tree shows the same device and inode twice; insert refuses
    // the second, so its blocks count once.
    if (!seen.insert({info.st_dev, info.st_ino}).second) continue;
    // st_blocks counts units of 512 bytes whatever the file system's block size: 8 blocks are 4096
    // bytes. A sparse file therefore adds less than its length.
    total += int64_t(info.st_blocks) * 512;
    // Deep enough for any database; a deeper tree is not the database's.
    if (S_ISDIR(info.st_mode) && depth < 16) {
      // Opened relative to the folder already held, and without following a link, so an entry
      // swapped for a link after the fstatat above is not entered. When the open fails, the
      // subfolder's own blocks are already in the total and only its contents are left out.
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

// Adds the lengths of the regular files directly in folder, without going into subfolders. Because
// lstat describes a link itself, linked files are not counted. A folder that cannot be opened
// gives 0.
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

// Sorts the entries into parts by the start of their names. folder must end with "/", since each
// name is appended to it directly; generate_database_info_page sees to that. Entries that fit no
// group, such as config, are counted nowhere, so the three sums need not add up to the folder's
// size.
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
  // The value goes out unchanged, so callers must have turned plain text into markup before;
  // write_text_row does this for them.
  append_to_response(ctx, value);
  write_html(ctx, html::raw("</td></tr>\n"));
}

void write_text_row(thread_struct* ctx, const char* label, const sstring& value) {
  write_label_value_row(ctx, label, html_string(html::text(value)));
}

// Shows the size twice, as the formatted text and then as the exact number of bytes in
// parentheses, both escaped or built here as markup.
void write_size_row(thread_struct* ctx, const char* label, int64_t bytes) {
  sstring text;
  format_count_or_size(text, ctx, false, double(bytes), false, false, false, false);
  PROPAGATE(ctx);
  write_label_value_row(ctx, label,
                        html_string(html::text(text), html::raw(" ("), html::number(bytes),
                                    html::raw(" bytes)")));
}

// when as text in format: in local time, or (utc) as the calendar day it names.
std::string time_text(time_t when, const char* format, bool utc) {
  // text starts empty and is filled only when the conversion succeeds, so a time that cannot be
  // converted gives "". With utc, 86400 gives the day 02/Jan/1970 everywhere; local time would
  // show 01/Jan/1970 west of Greenwich.
  struct tm parts;
  char text[64] = "";
  if (utc ? gmtime_r(&when, &parts) : localtime_r(&when, &parts))
    strftime(text, sizeof text, format, &parts);
  return text;
}

// The earliest and latest day of the database, when it has a date/time field.
void write_date_rows(thread_struct* ctx) {
  int field = ctx->globals->field_roles->entry_field_indices[date_time_database_field];
  // A negative index means that the profile has no date/time field; both rows are then left out.
  if (field < 0) return;
  DayRange range = find_day_range(ctx, field, nullptr);
  PROPAGATE(ctx);
  // The day items count days since 1970 as dates, without a time zone.
  sstring first = range.found ? time_text(time_t(range.first), "%d/%b/%Y", true).c_str() : "";
  // Without a day found, both rows still appear, but with empty values instead of a date in 1970.
  sstring last = range.found ? time_text(time_t(range.last), "%d/%b/%Y", true).c_str() : "";
  write_text_row(ctx, "{OVERVIEW_EARLIEST_ENTRY_LABEL}", first);
  PROPAGATE(ctx);
  write_text_row(ctx, "{OVERVIEW_LATEST_ENTRY_LABEL}", last);
}

// The log source's newest modification; a source that cannot tell (a
// command, standard input, FTP, HTTP) says so instead of showing 1970.
void write_log_source_row(thread_struct* ctx) {
  std::unique_ptr<LogSource> source(create_log_source(ctx, 0));
  PROPAGATE(ctx);
  long modified = source->last_modified();
  // The error is checked before modified is used, so a failed query is not mistaken for the 0 of a
  // source without a date.
  PROPAGATE(ctx);
  source.reset();
  if (modified == 0) {
    const char* unknown = expand_text(ctx, "{OVERVIEW_LOG_SOURCE_NOT_DATED}");
    PROPAGATE(ctx);
    // The expanded text is written as markup, not escaped as write_text_row would do.
    write_label_value_row(ctx, "{OVERVIEW_LOG_SOURCE_MODIFIED_LABEL}", unknown);
    return;
  }
  write_text_row(ctx, "{OVERVIEW_LOG_SOURCE_MODIFIED_LABEL}",
                 time_text(time_t(modified), "%d/%b/%Y %H:%M:%S", false).c_str());
}

// Writes the rows in a fixed order. Those that need database contents or files, the dates and the
// sizes, appear only when built is true; name, fields, log source and direct link are shown either
// way.
void write_information_table(thread_struct* ctx, const sstring& folder, bool built) {
  globals_struct* g = ctx->globals;
  write_html(ctx, html::raw("<table border=\"0\" class=\"database_info\">\n"));
  write_text_row(ctx, "{OVERVIEW_NAME_LABEL}", ctx->config->config_name);
  PROPAGATE(ctx);
  std::string fields;
  if (g->field_model->database_fields)
    for (const DatabaseFieldInfo* field : *g->field_model->database_fields) {
      // The separator goes before each field but the first, so names a and b give "a,<br>b" with
      // nothing trailing.
      if (!fields.empty()) fields += ",<br>";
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
    write_size_row(ctx, "{OVERVIEW_INDICES_SIZE_LABEL}", sizes.indices);
    PROPAGATE(ctx);
    write_size_row(ctx, "{OVERVIEW_HIERARCHIES_SIZE_LABEL}", sizes.hierarchies);
    PROPAGATE(ctx);
    // This row counts disk blocks, while the three above add file lengths. A 100-byte file adds
    // 100 there, but 4096 here if the file system gives it one 4 KiB block.
    write_size_row(ctx, "{OVERVIEW_DATABASE_FOLDER_SIZE_LABEL}", folder_disk_usage(folder));
    PROPAGATE(ctx);
  }
  sstring link;
  // In the query + stands for a space and %22 for a double quote: a profile named abc gives
  // ?rfcf+%22abc%22+cm+vs. The name passes through url_part so that its own characters cannot
  // break the query apart.
  std::string query = "?rfcf+%22" + html_string(html::url_part(ctx->config->config_name)) +
                      "%22+cm+vs";
  make_full_url_link(link, ctx, query.c_str());
  PROPAGATE(ctx);
  write_label_value_row(ctx, "{OVERVIEW_DIRECT_URL_LABEL}", link.c_str());
  PROPAGATE(ctx);
  write_html(ctx, html::raw("</table>\n"));
}

}  // namespace

// Gives the disk space of folder and all that usage_below reaches in it, in bytes. A missing path,
// a plain file, a symbolic link or a folder that cannot be opened gives 0.
int64_t folder_disk_usage(const sstring& folder) {
  struct stat info;
  if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return 0;
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  // The folder's own inode is entered first and its blocks are added here, because usage_below
  // counts only the entries inside. That call also takes over fd and closes it.
  std::set<FileKey> seen{{info.st_dev, info.st_ino}};
  return int64_t(info.st_blocks) * 512 + usage_below(fd, seen, 0);
}

// Settles everything that can fail early, namely the administrator check, profile name, form
// token, paths and loading of the database, before begin_html_page, so that such an error is
// pending before any of this page is written. Then it writes one form around the button and the
// information table, and ends the run.
void generate_database_info_page(thread_struct* ctx) {
  require_authentication_page(ctx);
  PROPAGATE(ctx);
  globals_struct* g = ctx->globals;
  const sstring profile = ctx->config->config_name;
  if (!check_profile_name(ctx, profile.c_str())) return;
  RequestRecord& request = request_record(ctx);
  // A token the request already has is kept; otherwise one is made from the session token, before
  // write_form_token_field is called below.
  if (request.form_token.empty()) {
    request.form_token = anti_forgery_token(ctx, ctx->session_token.c_str());
    PROPAGATE(ctx);
  }
  derive_server_paths(ctx);
  PROPAGATE(ctx);
  sstring folder = g->field_model->database_directory;
  // part_sizes and the test for config append names directly, so "/db" must become "/db/". An
  // empty path stays empty; a slash added to it would name the root folder.
  if (!folder.empty() && !folder.ends_with('/')) folder += "/";
  // The config file decides whether there is a database. Without it nothing is connected, and the
  // page says "no" and leaves out dates and sizes.
  bool built = !folder.empty() && file_exists(ctx, (folder + "config").c_str());
  if (built) {
    // Connecting takes the lock and loads into the field model, so it is done only when this
    // globals record owns that model; a model owned by another record is used as it stands.
    if (g->field_model->owner == g) {
      connect_profile_database(ctx);
      PROPAGATE(ctx);
    }
    init_profile_database_once(ctx);
    PROPAGATE(ctx);
  }
  begin_html_page(ctx, "{DATABASE_INFO_PAGE_TITLE}", TitleBar::Admin);
  PROPAGATE(ctx);
  // The profile name travels as a hidden field, so the button below posts it back together with
  // the request for the configuration page.
  write_html(ctx, html::raw("<form method=\"POST\""), html::attribute("action", script_name(ctx)),
             html::raw(">\n<input type=\"hidden\" name=\"rfcf\""),
             html::attribute("value", profile), html::raw(">\n"));
  write_form_token_field(ctx);
  write_html(ctx, html::raw("<table align=\"center\" border=\"0\">\n<tr>\n<td>"));
  write_expanded_text(ctx, "<input type=\"submit\" name=\"cgionly_configpage\" "
                           "value=\"{BACK_TO_CONFIG_MENU_BUTTON}\">");
  PROPAGATE(ctx);
  write_html(ctx, html::raw("</td>\n</tr>\n</table>\n<hr>\n<table border=\"0\" align=\"center\">"
                            "<tr><td>\n"));
  write_information_table(ctx, folder, built);
  PROPAGATE(ctx);
  write_html(ctx, html::raw("</td></tr></table>\n</form>\n"));
  end_html_page(ctx);
  PROPAGATE(ctx);
  // The page is complete; the pending NO_ERROR_EXIT makes the callers unwind without writing more
  // to it.
  RAISE_ERROR(ctx, NO_ERROR_EXIT);
}
