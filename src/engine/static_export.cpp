// static_export: see static_export.h. The new export is written into
// "<folder>.exporting/" beside the output folder and exchanged with it in one
// rename, then the previous export (now under the temporary name) is removed.
// The folder's lock file in LogAnalysisInfo/ExportLocks/ keeps a second
// export out until the first has finished.
#include "core/globals_struct.h"
#include "core/process_record.h"
#include "engine/static_export.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_struct.h"
#include "core/md5.h"
#include "config/config_types.h"
#include "config/language_module.h"
#include "config/text_expander.h"
#include "core/errors.h"
#include "core/folder_handles.h"
#include "core/kill_points.h"
#include "core/make_directory.h"
#include "core/page_buffer.h"
#include "core/string_ops.h"
#include "core/thread_struct.h"
#include "core/utilities.h"
#include "database/database_lock.h"
#include "database/page_descriptor.h"
#include "database/post_config.h"
#include "engine/engine_run.h"
#include "engine/view_output.h"
#include "reports/default_views.h"
#include "reports/report_links.h"
#include "reports/report_page_state.h"
#include "reports/view.h"
#include "web/html_page.h"
#include "web/html_writer.h"
#include "web/request_plan.h"
#include "web/response_record.h"

namespace {

// A page or picture of an earlier export: 20 lower-case hexadecimal digits,
// then ".html" or ".gif".
bool is_export_file_name(std::string_view name) {
  if (name.size() < 20) return false;
  for (char c : name.substr(0, 20))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  std::string_view rest = name.substr(20);
  return rest == ".html" || rest == ".gif";
}

// The output folder, without its trailing "/": the profile's option, or the
// profile's folder inside LogAnalysisInfo/Offline. Only the profile chooses
// it: a request cannot set the option.
sstring output_folder(thread_struct* ctx) {
  config_struct* config = ctx->config;
  sstring folder = config->generate_html_to_directory;
  if (folder.empty()) {
    sstring offline = get_log_analysis_info_dir() + "Offline/";
    make_directory(ctx, offline.c_str(), true, config->log_analysis_info_directory_permissions);
    PROPAGATE(ctx, sstring());
    folder = offline + make_file_name_safe(config->config_name);
  }
  std::string text = folder.c_str();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return sstring(text.c_str());
}

// Files of the previous export that are not its pages, pictures or start
// page (notes a publisher keeps beside them, hidden ones such as .htaccess
// too) go on into the new export.
void carry_over_other_files(thread_struct* ctx, const sstring& from, const sstring& to) {
  FolderHandle folder = open_folder(from.c_str());
  std::vector<std::string> names;
  if (!folder.valid() || !list_folder_names(folder, names)) return;
  for (const std::string& entry : names) {
    if (is_export_file_name(entry) || entry == "index.html" || is_replacement_file_name(entry) ||
        entry_kind(folder, entry.c_str()) != EntryKind::File)
      continue;
    copy_file(ctx, from + "/" + entry.c_str(), to + entry.c_str(), false);
    PROPAGATE(ctx);
  }
}

// Writes one queued page into folder (ending in "/").
void generate_static_page(thread_struct* ctx, const StaticPageEntry& entry, const sstring& folder) {
  config_struct* config = ctx->config;
  globals_struct* g = ctx->globals;
  setup_pie_chart_colors(ctx);
  PROPAGATE(ctx);
  config->filters = entry.page->as_text();
  PROPAGATE(ctx);
  config->active_statistics_view = long_to_text(ctx, entry.view);
  set_active_view_from_limit(ctx);
  PROPAGATE(ctx);
  ReportPageState& state = report_page_state(ctx);
  state.click_depth = entry.depth;
  sstring name = static_page_name(ctx, *entry.page, entry.view);
  PROPAGATE(ctx);
  // The page's pictures are named after its file: the pies and graphs of one
  // page are never another's.
  state.static_page_file = name.substr(0, name.size() - int(strlen(".html")));
  produce_view_output(ctx, config->filters_page_descriptor.get());
  state.static_page_file = sstring();
  PROPAGATE(ctx);
  sstring path = folder + name;
  create_file_with_permissions(ctx, path.c_str(), engine_run(g).view_page_buffer->text(),
                               unsigned(config->database_file_permissions));
  delete engine_run(g).view_page_buffer;
  engine_run(g).view_page_buffer = nullptr;
  PROPAGATE(ctx);
  kill_point();
}

// The start page: forwards at once to first (a page file of the export).
void write_index_page(thread_struct* ctx, const sstring& folder, const sstring& first) {
  config_struct* config = ctx->config;
  set_language_variable(ctx, "PARAM1",
                        protect_from_expansion(ctx, html_string(html::text(config->config_name)).c_str()));
  PROPAGATE(ctx);
  sstring title = expand_text(ctx, "{STATISTICS_REPORT_TITLE}");
  PROPAGATE(ctx);
  sstring label = expand_text(ctx, "{OFFLINE_REPORT_LABEL}");
  PROPAGATE(ctx);
  sstring view = expand_text(ctx, "{OFFLINE_VIEW_STATISTICS}");
  PROPAGATE(ctx);
  // The expanded texts are the language module's markup, the profile's name
  // in them escaped above; the page name is 20 digits and ".html".
  std::string page = html_string(html::raw(HTML_DOCTYPE), html::raw("<html>\n<head>\n<title>"));
  page += title.c_str();
  append_html(page, html::raw("</title>\n<meta http-equiv=\"Refresh\" content=\"0; URL="),
              html::attribute_value(first),
              html::raw("\">\n</head>\n<body bgcolor=#ffffff>\n<font size=\"+1\"><center><br><br>\n"));
  page += label.c_str();
  append_html(page, html::raw("<p>\n<a"), html::attribute("href", first), html::raw(">"));
  page += view.c_str();
  append_html(page, html::raw("</a>.</center></font><p>\n</body>\n</html>\n"));
  sstring path = folder + "index.html";
  create_file_with_permissions(ctx, path.c_str(), page.c_str(),
                               unsigned(config->database_file_permissions));
  PROPAGATE(ctx);
}

// Writes every page of the export into folder (ending in "/"); the name of
// the first page written, empty when no view is shown offline.
sstring write_pages(thread_struct* ctx, const sstring& folder) {
  config_struct* config = ctx->config;
  ReportPageState& state = report_page_state(ctx);
  if (!set_up_fields_and_formats(ctx, wizard_position(ctx))) PROPAGATE(ctx, sstring());
  // The profile's own filters are the first page's.
  set_active_view_from_limit(ctx);
  PROPAGATE(ctx, sstring());
  if (view_list(config).empty()) {
    create_default_views(ctx);
    PROPAGATE(ctx, sstring());
  }
  std::vector<TreeObject*>& views = view_list(config);
  for (size_t i = 0; i < views.size(); i++) {
    if (!has_shown_element(ctx, static_cast<const View*>(views[i]))) continue;
    const PageDescriptor* base = config->filters_page_descriptor.get();
    if (!base) {
      RAISE_INTERNAL_ERROR(ctx);
      return sstring();
    }
    state.pending_pages.push_back({std::make_unique<PageDescriptor>(*base), int(i), 0});
    break;
  }
  sstring first;
  while (!state.pending_pages.empty()) {
    StaticPageEntry entry = std::move(state.pending_pages.back());
    state.pending_pages.pop_back();
    state.generated_pages.push_back(
        {std::make_unique<PageDescriptor>(*entry.page), entry.view, entry.depth});
    generate_static_page(ctx, entry, folder);
    PROPAGATE(ctx, sstring());
    if (first.empty()) {
      first = static_page_name(ctx, *entry.page, entry.view);
      PROPAGATE(ctx, sstring());
    }
  }
  return first;
}

// Puts the new export (at fresh) in place of the folder at live; the
// previous export, if any, ends up at fresh. True on success.
bool swap_in(const sstring& fresh, const sstring& live) {
  if (renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, live.c_str(), RENAME_EXCHANGE) == 0) return true;
  return errno == ENOENT && rename(fresh.c_str(), live.c_str()) == 0;
}

}  // namespace

void generate_html_files(thread_struct* ctx) {
  config_struct* config = ctx->config;
  globals_struct* g = ctx->globals;
  sstring live = output_folder(ctx);
  PROPAGATE(ctx);
  // One export at a time writes a folder (a second one, of this process or
  // another, waits here); the system drops the lock of a killed export.
  sstring locks = get_log_analysis_info_dir() + "ExportLocks";
  make_directory(ctx, locks.c_str(), true, config->log_analysis_info_directory_permissions);
  PROPAGATE(ctx);
  PILockFile lock(export_lock_path(get_log_analysis_info_dir(), live).c_str());
  lock.lock(ctx);
  PROPAGATE(ctx);
  // A killed export leaves its temporary folder behind, with the hidden
  // temporary file of the page it was writing: it is never shown.
  sstring fresh = live + ".exporting";
  delete_tree(ctx, fresh.c_str(), true, HiddenEntries::Removed);
  PROPAGATE(ctx);
  int mode = config->log_analysis_info_directory_permissions;
  make_directory(ctx, fresh.c_str(), true, mode);
  PROPAGATE(ctx);
  sstring folder = fresh + "/";
  carry_over_other_files(ctx, live, folder);
  PROPAGATE(ctx);
  sstring picts = folder + "picts/";
  make_directory(ctx, picts.c_str(), true, config->server_directory_permissions);
  PROPAGATE(ctx);

  // Pages are made offline, their pictures drawn into picts/ and named
  // relative to the page.
  struct Saved {
    globals_struct* g;
    int live_output = response_record(g).live_output, images_prepared = g->images_prepared;
    sstring image_directory = g->image_directory, image_url = g->image_url;
    sstring temp_image_directory = g->temp_image_directory, temp_image_url = g->temp_image_url;
    ~Saved() {
      response_record(g).live_output = live_output;
      g->images_prepared = images_prepared;
      g->image_directory = image_directory;
      g->image_url = image_url;
      g->temp_image_directory = temp_image_directory;
      g->temp_image_url = temp_image_url;
    }
  } saved{g};
  struct ClearLists {
    ReportPageState& state;
    ~ClearLists() {
      state.pending_pages.clear();
      state.generated_pages.clear();
    }
  } clear_lists{report_page_state(ctx)};
  response_record(g).live_output = 0;
  g->images_prepared = 1;
  g->image_directory = g->temp_image_directory = picts;
  g->image_url = g->temp_image_url = "picts/";

  sstring first = write_pages(ctx, folder);
  PROPAGATE(ctx);
  if (!first.empty()) {
    write_index_page(ctx, folder, first);
    PROPAGATE(ctx);
  }
  kill_point();
  if (!swap_in(fresh, live)) {
    RAISE_ERROR(ctx, "{ERROR_CREATE_DIRECTORY}", live, strerror(errno));
    return;
  }
  delete_tree(ctx, fresh.c_str(), false, HiddenEntries::Removed);
  engine_run(ctx).html_output_folder = live + "/";
}

sstring export_lock_path(const sstring& info_folder, const sstring& live) {
  std::string path = live.c_str();
  size_t slash = path.rfind('/');
  std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // A parent that does not exist yet is taken as written, made absolute.
  char* resolved = realpath(parent.c_str(), nullptr);
  if (resolved) {
    parent = resolved;
    free(resolved);
  } else if (!parent.empty() && parent[0] != '/') {
    char* here = getcwd(nullptr, 0);
    if (here) parent = std::string(here) + "/" + parent;
    free(here);
  }
  std::string absolute = (parent == "/" ? "" : parent) + "/" + name;
  return info_folder + "ExportLocks/" + md5_hex_of_string(sstring(absolute.c_str()));
}
