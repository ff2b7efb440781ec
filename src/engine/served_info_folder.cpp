// served_info_folder: see served_info_folder.h. Paths are compared after
// realpath, so a link into the document root (or out of it) counts where it
// leads.
#include "engine/served_info_folder.h"

#include <climits>
#include <cstdlib>
#include <string>

#include "core/errors.h"
#include "core/process_record.h"
#include "core/thread_struct.h"
#include "core/utilities.h"
#include "web/response_record.h"

namespace {

// Apache 2.4 and 2.2 both refuse every request for the folder with this file;
// servers that read no such file need the configuration the README gives.
constexpr const char* DENY_FILE_NAME = ".htaccess";
constexpr const char* DENY_FILE_TEXT =
    "# Written by Brindle: nothing in this folder is for the web.\n"
    "<IfModule mod_authz_core.c>\n"
    "  Require all denied\n"
    "</IfModule>\n"
    "<IfModule !mod_authz_core.c>\n"
    "  Order allow,deny\n"
    "  Deny from all\n"
    "</IfModule>\n";

std::string real_path(const char* path) {
  char full[PATH_MAX];
  return realpath(path, full) ? std::string(full) : std::string();
}

// Whether path is folder or lies below it (both real paths).
bool lies_within(const std::string& path, const std::string& folder) {
  if (folder.empty() || path.empty()) return false;
  if (folder == "/") return true;
  return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                            path[folder.size()] == '/');
}

// A folder the run cannot write is reported by the run's own work; the deny
// file is only a second wall, so its failure is not an error of the request.
void write_deny_file(thread_struct* ctx, const sstring& info) {
  sstring path = info + DENY_FILE_NAME;
  if (file_exists(ctx, path.c_str())) return;
  create_file_with_permissions(ctx, path.c_str(), DENY_FILE_TEXT, 0644);
  if (ctx->error_pending) reset_error_state(ctx);
}

}  // namespace

void refuse_served_info_folder(thread_struct* ctx) {
  const ResponseRecord& response = response_record(ctx);
  if (!response.browser_mode || response.web_server_mode) return;
  sstring info = get_log_analysis_info_dir();
  write_deny_file(ctx, info);
  const char* document_root = getenv("DOCUMENT_ROOT");
  const char* script_name = getenv("SCRIPT_NAME");
  const char* script_file = getenv("SCRIPT_FILENAME");
  if (!document_root || !*document_root || !script_name || !script_file) return;
  std::string root = real_path(document_root);
  // Only a script reached through the document tree tells where that tree
  // is: for an aliased CGI folder lighttpd gives the alias's folder as
  // DOCUMENT_ROOT, which its configuration may keep from serving files.
  if (real_path((std::string(document_root) + "/" + script_name).c_str()) != real_path(script_file))
    return;
  std::string folder = real_path(info.c_str());
  if (lies_within(folder, root))
    RAISE_ERROR(ctx, "{ERROR_INFO_FOLDER_SERVED}", folder.c_str(), root.c_str());
}
