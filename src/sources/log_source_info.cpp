// log_source_info: the log source descriptions, their lsu text form, the tree
// editor rows and the factory of the readers. The list belongs to one
// configuration record and its thread; no lock. FTP and HTTP descriptions are
// read, written and edited, but the factory refuses them until their clients
// exist (a null row in the factory table).
#include "sources/log_source_info.h"

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "config/config_struct.h"
#include "config/config_text.h"
#include "config/language_module.h"
#include "config/read_config_file.h"
#include "config/text_expander.h"
#include "core/debug_output.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/thread_struct.h"
#include "core/utilities.h"
#include "database/post_config.h"
#include "sources/command_log_source.h"
#include "sources/ftp_log_source.h"
#include "sources/grep_log_source.h"
#include "sources/http_log_source.h"
#include "sources/multiple_log_source.h"
#include "web/response_writer.h"

sstring anonymous_ftp_password = "tarquil@";

namespace {

std::vector<TreeObject*>& source_list(thread_struct* ctx) { return *ctx->config->log_sources; }

bool starts_with_ignoring_case(const sstring& text, const char* prefix) {
  return strncasecmp(text.c_str(), prefix, strlen(prefix)) == 0;
}

// Removes every occurrence of flag; true when there was one.
bool take_flag(sstring& line, const char* flag) {
  if (!line.contains(flag)) return false;
  std::string text = line.c_str();
  size_t length = strlen(flag);
  for (size_t at = text.find(flag); at != std::string::npos; at = text.find(flag))
    text.erase(at, length);
  line = sstring(text.c_str(), int(text.size()));
  return true;
}

void delete_sources(std::vector<TreeObject*>& list) {
  for (TreeObject* item : list) delete item;
  list.clear();
}

// ---------------------------------------------------------------------------
// The factory: one row per kind. A kind whose reader is not part of this
// engine has a null maker and is refused with the name of what is missing.

LogSource* make_local_source(thread_struct* ctx, LogSourceInfo* info, int check_seen_data) {
  if (is_directory(ctx, info->pathname.c_str()) && !info->pathname.ends_with('/'))
    info->pathname += "/";
  int slash = info->pathname.rfind('/');
  sstring directory = slash < 0 ? sstring("./") : info->pathname.substr(0, slash + 1);
  sstring pattern = slash < 0 ? info->pathname : info->pathname.substr(slash + 1);
  if (pattern.empty()) pattern = "*";
  auto* source =
      new GrepLogSource(ctx, directory, pattern, info->regexp, info->recurse, check_seen_data);
  if (ctx->error_pending) {
    delete source;
    PROPAGATE(ctx, nullptr);
  }
  return source;
}

LogSource* make_command_source(thread_struct* ctx, LogSourceInfo* info, int check_seen_data) {
  return new CommandLogSource(ctx, info->command, check_seen_data);
}

LogSource* make_stdin_source(thread_struct* ctx, LogSourceInfo*, int check_seen_data) {
  return new StdinLogSource(ctx, check_seen_data);
}

LogSource* make_ftp_source(thread_struct* ctx, LogSourceInfo* info, int check_seen_data) {
  // "folder/pattern": the folder is entered with CWD, the pattern selects
  // from its listing.
  const sstring& path = info->pathname;
  int slash = path.rfind('/');
  sstring directory = slash < 0 ? sstring() : slash == 0 ? sstring("/") : path.substr(0, slash);
  sstring pattern = slash < 0 ? path : path.substr(slash + 1);
  if (pattern.empty()) pattern = "*";
  auto* source = new FTPFileLogSource(ctx, info->hostname, info->username, info->password,
                                      directory, pattern, info->regexp, check_seen_data);
  if (ctx->error_pending) {
    delete source;
    PROPAGATE(ctx, nullptr);
  }
  return source;
}

LogSource* make_http_source(thread_struct* ctx, LogSourceInfo* info, int check_seen_data) {
  sstring path = info->pathname;
  if (!path.starts_with("/")) path = sstring("/") + path;
  return new HTTPLogSource(ctx, info->hostname, path, check_seen_data);
}

struct SourceKind {
  const char* type;
  LogSource* (*make)(thread_struct* ctx, LogSourceInfo* info, int check_seen_data);
  const char* missing;  // what a kind without a maker lacks
};

const SourceKind source_kinds[] = {
    {"local", make_local_source, nullptr},
    {"command", make_command_source, nullptr},
    {"stdin", make_stdin_source, nullptr},
    {"ftp", make_ftp_source, nullptr},
    {"http", make_http_source, nullptr},
};

// The kinds the editor offers, in order.
const char* const editor_kinds[] = {"local", "ftp", "http", "command"};

// The language text of a kind: prefix + the kind in capitals + "}".
sstring kind_text_key(const char* prefix, const char* kind) {
  sstring key = sstring(prefix) + kind;
  key.to_upper();
  return key + "}";
}

// ---------------------------------------------------------------------------
// Editor HTML.

std::string html_escaped(const sstring& text) {
  std::string out;
  for (const char* p = text.c_str(); *p; p++) {
    switch (*p) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += *p;
    }
  }
  return out;
}

std::string field_name(const char* property, int index) {
  return std::string("treevar_logsource_") + property + "_" + std::to_string(index);
}

void write_text_row(thread_struct* ctx, const char* label, const char* example,
                    const char* property, int index, const sstring& value,
                    const char* input_type = "text") {
  append_to_response(ctx, "<tr><td>");
  write_expanded_text(ctx, label);
  PROPAGATE(ctx);
  if (example) {
    append_to_response(ctx, " <small>");
    write_expanded_text(ctx, example);
    PROPAGATE(ctx);
    append_to_response(ctx, "</small>");
  }
  append_to_response(ctx, "</td><td><input type=\"", input_type, "\" size=\"60\" name=\"",
                     field_name(property, index), "\" value=\"", html_escaped(value), "\">");
}

void write_check_box(thread_struct* ctx, const char* label, const char* property, int index,
                     int checked) {
  std::string name = field_name(property, index);
  append_to_response(ctx, "<tr><td colspan=\"2\"><input type=\"hidden\" name=\"", name,
                     "\" value=\"false\"><input type=\"checkbox\" name=\"", name,
                     "\" value=\"true\"", checked ? " checked" : "", "> ");
  write_expanded_text(ctx, label);
  PROPAGATE(ctx);
  append_to_response(ctx, "</td></tr>\n");
}

}  // namespace

// ---------------------------------------------------------------------------
// Text form.

bool parse_log_source_url(LogSourceInfo* info, thread_struct* ctx, const sstring& url) {
  std::string rest;
  bool http;
  if (url.starts_with("ftp://")) {
    http = false;
    rest = url.c_str() + 6;
  } else if (url.starts_with("http://")) {
    http = true;
    rest = url.c_str() + 7;
  } else {
    RAISE_ERROR(ctx, "{ERROR_UNKNOWN_URL_PROTOCOL}", url.c_str());
    return false;
  }
  size_t path_start = rest.find('/');
  if (path_start == std::string::npos) {
    rest += "/logs/*";
    path_start = rest.find('/');
  }
  size_t at = rest.rfind('@');
  if (at != std::string::npos && at > path_start) {
    path_start = rest.find('/', at);
    if (path_start == std::string::npos) {
      path_start = rest.size();
      rest += "/logs/*";
    }
  }
  std::string host = rest.substr(0, path_start);
  std::string path = rest.substr(path_start + 1);
  if (http && (path.empty() || path[0] != '/')) path = "/" + path;
  info->type = http ? "http" : "ftp";
  size_t host_at = host.rfind('@');
  if (host_at == std::string::npos) {
    info->username = "ftp";
    info->password = anonymous_ftp_password;
    info->hostname = host.c_str();
  } else {
    std::string user = host.substr(0, host_at);
    size_t colon = user.find(':');
    if (colon == std::string::npos) {
      info->username = "ftp";
      info->password = user.c_str();
    } else {
      info->username = user.substr(0, colon).c_str();
      info->password = user.substr(colon + 1).c_str();
    }
    info->hostname = host.substr(host_at + 1).c_str();
  }
  info->pathname = path.c_str();
  return true;
}

sstring log_source_as_text(const LogSourceInfo* info) {
  sstring text;
  if (info->type == "ftp") {
    text = info->hostname.starts_with("ftp://")
               ? info->hostname
               : sstring("ftp://") + info->username + ":" + info->password + "@" + info->hostname +
                     "/" + info->pathname;
  } else if (info->type == "http") {
    if (info->hostname.starts_with("http://"))
      text = info->hostname;
    else if (!info->hostname.empty())
      text = sstring("http://") + info->hostname +
             (info->pathname.empty() ? sstring("/") : info->pathname);
  } else if (info->type == "command") {
    text = sstring("`") + info->command + "`";
  } else if (info->type == "stdin") {
    text = "stdin";
  } else {
    text = info->pathname;
  }
  if (info->expanded) text += ",expanded";
  if (info->regexp) text += ",regexp";
  if (info->recurse) text += ",recurse";
  return text;
}

sstring log_sources_as_text(thread_struct* ctx) {
  sstring text;
  bool first = true;
  for (TreeObject* item : source_list(ctx)) {
    if (!first) text += "\n";
    first = false;
    text += log_source_as_text(static_cast<LogSourceInfo*>(item));
  }
  return text;
}

void set_log_sources_from_text(thread_struct* ctx, const sstring& value) {
  std::vector<TreeObject*>& list = source_list(ctx);
  delete_sources(list);
  std::string text = std::string(value.c_str()) + "\n";
  size_t start = 0;
  for (size_t end = text.find('\n'); end != std::string::npos;
       start = end + 1, end = text.find('\n', start)) {
    std::string raw = text.substr(start, end - start);
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    if (raw.empty()) continue;
    sstring line(raw.c_str(), int(raw.size()));
    auto* info = new LogSourceInfo;
    list.push_back(info);
    info->expanded = take_flag(line, ",expanded");
    info->recurse = take_flag(line, ",recurse");
    info->regexp = take_flag(line, ",regexp");
    if (line.size() >= 2 && line.starts_with('`') && line.ends_with('`')) {
      info->type = "command";
      info->command = line.substr(1, line.size() - 2);
    } else if (line == "stdin") {
      info->type = "stdin";
    } else if (starts_with_ignoring_case(line, "ftp://") ||
               starts_with_ignoring_case(line, "http://")) {
      parse_log_source_url(info, ctx, line);
      PROPAGATE(ctx);
    } else {
      info->pathname = line;
    }
  }
  if (list.empty()) list.push_back(new LogSourceInfo);
}

void read_log_source_list(thread_struct* ctx, ConfigCommand* command, ConfigTokenPosition& position,
                          const char* source_description, ConfigTokenPosition end,
                          ConfigMode mode) {
  ConfigString value(ctx);
  PROPAGATE(ctx);
  value.read_from_tokens(ctx, command, source_description, 1, position, end);
  PROPAGATE(ctx);
  if (mode == CONFIG_MODE_PROFILE_SCAN || mode == CONFIG_MODE_LOG_FORMAT_SCAN ||
      mode == CONFIG_MODE_DEFAULTS)
    return;
  set_log_sources_from_text(ctx, sstring(value.text_value()));
  PROPAGATE(ctx);
  // The program works in its own folder; a relative path typed on the command
  // line names a file of the folder it was typed in.
  if (mode == CONFIG_MODE_COMMAND_LINE && ctx->request_text_depth == 0 &&
      !invocation_directory.empty()) {
    for (TreeObject* item : source_list(ctx)) {
      auto* info = static_cast<LogSourceInfo*>(item);
      if (info->type == "local" && !info->pathname.empty())
        info->pathname = absolute_path(info->pathname, invocation_directory);
    }
  }
}

namespace {

// The lsu value as it stands between the double quotes that the section line
// puts around it: one configuration token without its own quotes.
sstring write_log_source_section(thread_struct* ctx, int, int) {
  sstring text = log_sources_as_text(ctx);
  sstring token = config_token_text(text);
  if (token.size() >= 2 && token.starts_with('"') && token.ends_with('"'))
    token = token.substr(1, token.size() - 2);
  return token;
}

}  // namespace

bool log_sources_hold_command(thread_struct* ctx) {
  for (TreeObject* item : source_list(ctx)) {
    const sstring& type = static_cast<LogSourceInfo*>(item)->type;
    if (type == "command" || type == "ftp") return true;
  }
  return false;
}

void replace_text_in_log_sources(thread_struct* ctx, const sstring& from, const sstring& to) {
  for (TreeObject* item : source_list(ctx)) {
    auto* info = static_cast<LogSourceInfo*>(item);
    for (sstring* field :
         {&info->pathname, &info->hostname, &info->username, &info->password, &info->command}) {
      field->replace_all(ctx, from.c_str(), to.c_str());
      PROPAGATE(ctx);
    }
  }
}

void install_log_source_handlers() {
  install_config_section("lsu", read_log_source_list, write_log_source_section);
  config_interpreter_hooks.profile_is_private = log_sources_hold_command;
}

// ---------------------------------------------------------------------------
// Readers.

LogSource* LogSourceInfo::create_log_source(thread_struct* ctx, int check_seen_data) {
  if ((type == "ftp" && hostname.starts_with("ftp://")) ||
      (type == "http" && hostname.starts_with("http://"))) {
    sstring url = hostname;
    parse_log_source_url(this, ctx, url);
    PROPAGATE(ctx, nullptr);
  }
  for (const SourceKind& kind : source_kinds) {
    if (type != kind.type) continue;
    if (!kind.make) {
      sstring description = log_source_as_text(this);
      RAISE_ERROR(ctx, "{ERROR_LOG_SOURCE_KIND_UNAVAILABLE}", description.c_str(), kind.missing);
      return nullptr;
    }
    LogSource* source = kind.make(ctx, this, check_seen_data);
    PROPAGATE(ctx, nullptr);
    return source;
  }
  RAISE_INTERNAL_ERROR(ctx);
  return nullptr;
}

LogSource* create_log_source(thread_struct* ctx, int check_seen_data) {
  setup_log_date_time_formats(ctx);
  PROPAGATE(ctx, nullptr);
  std::vector<TreeObject*>& list = source_list(ctx);
  if (list.empty()) {
    RAISE_INTERNAL_ERROR(ctx);
    return nullptr;
  }
  if (list.size() == 1) {
    LogSource* source =
        static_cast<LogSourceInfo*>(list[0])->create_log_source(ctx, check_seen_data);
    PROPAGATE(ctx, nullptr);
    return source;
  }
  auto* sources = new std::vector<LogSource*>;
  for (TreeObject* item : list) {
    LogSource* source = static_cast<LogSourceInfo*>(item)->create_log_source(ctx, check_seen_data);
    if (ctx->error_pending) {
      for (LogSource* made : *sources) delete made;
      delete sources;
      PROPAGATE(ctx, nullptr);
    }
    sources->push_back(source);
  }
  return new MultipleLogSource(ctx, sources, check_seen_data);
}

// ---------------------------------------------------------------------------
// Tree editor.

void LogSourceInfo::write_editor_html(thread_struct* ctx, int index) {
  if (!expanded && source_list(ctx).size() >= 2) {
    set_language_variable(ctx, "PARAM", type == "command" ? command : pathname);
    set_language_variable(ctx, "PARAM2", hostname);
    set_language_variable(ctx, "PARAM3", username);
    PROPAGATE(ctx);
    append_to_response(ctx, "<b>");
    // The values are language variables: escaped before they reach the page.
    sstring text = expand_text(ctx, kind_text_key("{LOG_SOURCE_DESCRIPTION_", type.c_str()));
    PROPAGATE(ctx);
    append_to_response(ctx, html_escaped(text), "</b>\n");
    return;
  }
  const char* form = ctx->config->interview == "editoptions" ? "options" : "main";
  append_to_response(ctx, "<table><tr><td bgcolor=\"#f0f0f0\"><table>\n<tr><td>");
  write_expanded_text(ctx, "{LOG_SOURCE_TYPE_LABEL}");
  PROPAGATE(ctx);
  append_to_response(ctx, "</td><td><select name=\"", field_name("type", index),
                     "\" onchange=\"document.", form, ".submit()\">");
  for (const char* offered : editor_kinds) {
    sstring label = expand_text(ctx, kind_text_key("{LOG_SOURCE_TYPE_", offered));
    PROPAGATE(ctx);
    append_to_response(ctx, "<option", type == offered ? " selected" : "", ">", html_escaped(label),
                       "</option>");
  }
  append_to_response(ctx, "</select></td></tr>\n");
  if (type == "local") {
    sstring target = sstring("lsu") + std::to_string(index).c_str();
    if (get_cgi_parameter(ctx, "cgionly_browse_target") == target) {
      sstring chosen = get_cgi_parameter(ctx, "cgionly_browse_fileselected");
      chosen.decode_form_value(ctx);
      PROPAGATE(ctx);
      clean_pathname(pathname, ctx, chosen);
    }
    write_text_row(ctx, "{LOG_SOURCE_PATHNAME_LABEL}", "{LOG_SOURCE_LOCAL_EXAMPLE}", "pathname",
                   index, pathname);
    PROPAGATE(ctx);
    append_to_response(ctx, " <input type=\"submit\" name=\"browsefor_lsu", std::to_string(index),
                       "\" value=\"");
    sstring browse = expand_text(ctx, "{BROWSE_BUTTON}");
    PROPAGATE(ctx);
    append_to_response(ctx, html_escaped(browse), "\"></td></tr>\n");
    write_check_box(ctx, "{LOG_SOURCE_RECURSE_LABEL}", "recurse", index, recurse);
    PROPAGATE(ctx);
  } else if (type == "ftp") {
    write_text_row(ctx, "{LOG_SOURCE_FTP_HOSTNAME_LABEL}", "{LOG_SOURCE_FTP_HOST_EXAMPLE}",
                   "hostname", index, hostname);
    append_to_response(ctx, "</td></tr>\n");
    write_text_row(ctx, "{LOG_SOURCE_USERNAME_LABEL}", nullptr, "username", index, username);
    append_to_response(ctx, "</td></tr>\n");
    write_text_row(ctx, "{LOG_SOURCE_PASSWORD_LABEL}", nullptr, "password", index, password,
                   "password");
    append_to_response(ctx, "</td></tr>\n");
    write_text_row(ctx, "{LOG_SOURCE_PATHNAME_LABEL}", "{LOG_SOURCE_FTP_PATHNAME_EXAMPLE}",
                   "pathname", index, pathname);
    append_to_response(ctx, "</td></tr>\n");
    PROPAGATE(ctx);
  } else if (type == "http") {
    write_text_row(ctx, "{LOG_SOURCE_HTTP_HOSTNAME_LABEL}", "{LOG_SOURCE_HTTP_EXAMPLE}", "hostname",
                   index, hostname);
    append_to_response(ctx, "</td></tr>\n");
    PROPAGATE(ctx);
  } else if (type == "command") {
    write_text_row(ctx, "{LOG_SOURCE_COMMAND_LABEL}", "{LOG_SOURCE_COMMAND_EXAMPLE}", "command",
                   index, command);
    append_to_response(ctx, "</td></tr>\n");
    PROPAGATE(ctx);
  }
  if (type == "local" || type == "ftp") {
    write_check_box(ctx, "{LOG_SOURCE_REGEXP_LABEL}", "regexp", index, regexp);
    PROPAGATE(ctx);
  }
  append_to_response(ctx, "</table></td></tr></table>\n");
}

void LogSourceInfo::set_property(thread_struct* ctx, const sstring& name, const sstring& value) {
  if (name == "type") {
    for (const char* offered : editor_kinds) {
      sstring label = expand_text(ctx, kind_text_key("{LOG_SOURCE_TYPE_", offered));
      PROPAGATE(ctx);
      if (label == value) type = offered;
    }
  } else if (name == "hostname") {
    hostname = value;
  } else if (name == "username") {
    username = value;
  } else if (name == "password") {
    password = value;
  } else if (name == "pathname") {
    pathname = value;
  } else if (name == "command") {
    command = value;
  } else if (name == "recurse") {
    recurse = value == "true";
  } else if (name == "regexp") {
    regexp = value == "true";
  }
}
