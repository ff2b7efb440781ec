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

// Turns a profile's log source descriptions into text, editor rows and readers. The configuration
// value is parsed line by line into LogSourceInfo objects in the configuration's log_sources list,
// and written back from them in the same notation. Creating a reader looks up the description's
// type in a table of maker functions; two or more descriptions are wrapped into one combined
// reader. URL parsing and the local maker rewrite the description they are given, so building a
// reader can change the text written later. install_log_source_handlers ties parsing and writing
// to the configuration code, which needs it before it meets an lsu value.
sstring anonymous_ftp_password = "tarquil@";

namespace {

// The items are TreeObject pointers, yet the functions here cast them to LogSourceInfo without a
// check, so no other type may be put into this list. log_sources must already be allocated.
std::vector<TreeObject*>& source_list(thread_struct* ctx) { return *ctx->config->log_sources; }

bool starts_with_ignoring_case(const sstring& text, const char* prefix) {
  return strncasecmp(text.c_str(), prefix, strlen(prefix)) == 0;
}

// Removes every occurrence of flag; true when there was one.
bool take_flag(sstring& line, const char* flag) {
  if (!line.contains(flag)) return false;
  std::string text = line.c_str();
  size_t length = strlen(flag);
  // The search starts again from the front after each erase, because the joined halves can form
  // the flag anew: ",rec,recurseurse" becomes ",recurse" and then nothing. Each round shortens the
  // text, so the loop ends as long as flag is not empty.
  for (size_t at = text.find(flag); at != std::string::npos; at = text.find(flag))
    text.erase(at, length);
  line = sstring(text.c_str(), int(text.size()));
  return true;
}

// The list owns its items; clearing it after the deletes leaves no dangling pointers for the next
// parse.
void delete_sources(std::vector<TreeObject*>& list) {
  for (TreeObject* item : list) delete item;
  list.clear();
}

// ---------------------------------------------------------------------------
// The factory: one row per kind. A kind whose reader is not part of this
// engine has a null maker and is refused with the name of what is missing.

LogSource* make_local_source(thread_struct* ctx, LogSourceInfo* info, int check_seen_data) {
  // The slash is added to the description itself. Without it the split below would take the
  // folder's own name for a file pattern: "/var/log" would mean "log" in "/var/", while
  // "/var/log/" gives that folder with an empty pattern, which becomes "*".
  if (is_directory(ctx, info->pathname.c_str()) && !info->pathname.ends_with('/'))
    info->pathname += "/";
  int slash = info->pathname.rfind('/');
  // The folder keeps its trailing slash: "logs/a*.log" splits into "logs/" and "a*.log", and a
  // bare "a.log" into "./" and "a.log".
  sstring directory = slash < 0 ? sstring("./") : info->pathname.substr(0, slash + 1);
  sstring pattern = slash < 0 ? info->pathname : info->pathname.substr(slash + 1);
  if (pattern.empty()) pattern = "*";
  auto* source =
      new GrepLogSource(ctx, directory, pattern, info->regexp, info->recurse, check_seen_data);
  // The constructor reports failure through the pending error, so the half-made reader is deleted
  // before PROPAGATE leaves the function.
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
  // Unlike the local maker, this drops the trailing slash, except for the root, where nothing
  // would be left: "logs/x" gives "logs", "/x" gives "/", and "x" gives an empty folder.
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
  // A pathname set through set_property may lack the leading slash that parse_log_source_url adds;
  // an empty one becomes "/".
  if (!path.starts_with("/")) path = sstring("/") + path;
  return new HTTPLogSource(ctx, info->hostname, path, check_seen_data);
}

struct SourceKind {
  const char* type;
  LogSource* (*make)(thread_struct* ctx, LogSourceInfo* info, int check_seen_data);
  // Passed to the error message when make is null, so such a row has to fill it in.
  const char* missing;  // what a kind without a maker lacks
};

// Types are matched exactly, lower case included. A type that the parser or the editor can assign
// needs a row here, or create_log_source ends in an internal error.
const SourceKind source_kinds[] = {
    {"local", make_local_source, nullptr},
    {"command", make_command_source, nullptr},
    {"stdin", make_stdin_source, nullptr},
    {"ftp", make_ftp_source, nullptr},
    {"http", make_http_source, nullptr},
};

// The kinds the editor offers, in order.
const char* const editor_kinds[] = {"local", "ftp", "http", "command"};

}  // namespace

// The prefix brings the opening brace and this adds the closing one: "{LOG_SOURCE_TYPE_" with
// "ftp" gives "{LOG_SOURCE_TYPE_FTP}".
sstring log_source_kind_text_key(const char* prefix, const char* kind) {
  sstring key = sstring(prefix) + kind;
  key.to_upper();
  return key + "}";
}

// ---------------------------------------------------------------------------
// Text form.

bool parse_log_source_url(LogSourceInfo* info, thread_struct* ctx, const sstring& url) {
  // Overwrites type, user name, password, host and pathname of info but leaves its flags alone.
  // With an unknown protocol info stays unchanged and the error is pending.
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
  // A password may contain slashes, so an '@' beyond the first slash moves the start of the path
  // to the first slash after it: "u:p/w@h/d/f" has the host part "u:p/w@h" and the path "d/f".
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
  // The last '@' ends the credentials, so the password itself may hold one.
  size_t host_at = host.rfind('@');
  if (host_at == std::string::npos) {
    info->username = "ftp";
    info->password = anonymous_ftp_password;
    info->hostname = host.c_str();
  } else {
    std::string user = host.substr(0, host_at);
    size_t colon = user.find(':');
    // Without a colon the text before the '@' is the password and the user name stays "ftp"; with
    // several colons the first one divides, so the rest belong to the password.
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

// Writes the notation that set_log_sources_from_text reads, flags last.
sstring log_source_as_text(const LogSourceInfo* info) {
  sstring text;
  if (info->type == "ftp") {
    // A host field that holds a whole URL is written as it stands; the separate user, password and
    // path fields are then left out.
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

// Replaces the whole list: the old descriptions are deleted first, so pointers to them are invalid
// afterwards, even when a line fails to parse. A failure leaves the lines read so far in the list
// and the error pending.
void set_log_sources_from_text(thread_struct* ctx, const sstring& value) {
  std::vector<TreeObject*>& list = source_list(ctx);
  delete_sources(list);
  // The added line end lets the loop handle a last line without one; the empty line this may
  // create is skipped below.
  std::string text = std::string(value.c_str()) + "\n";
  size_t start = 0;
  for (size_t end = text.find('\n'); end != std::string::npos;
       start = end + 1, end = text.find('\n', start)) {
    std::string raw = text.substr(start, end - start);
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    if (raw.empty()) continue;
    sstring line(raw.c_str(), int(raw.size()));
    auto* info = new LogSourceInfo;
    // The list takes ownership before anything can fail, so an error return from the URL parser
    // does not leak the object.
    list.push_back(info);
    // The flags must be taken off before the kind is recognised: "`cmd`,expanded" ends with a
    // backquote only once its flag is gone.
    info->expanded = take_flag(line, ",expanded");
    info->recurse = take_flag(line, ",recurse");
    info->regexp = take_flag(line, ",regexp");
    // The length test keeps a single backquote, which both starts and ends the line, from reaching
    // substr with a length of -1.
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
  // The list is never left empty by a successful parse: an empty value yields one description with
  // its default settings.
  if (list.empty()) list.push_back(new LogSourceInfo);
}

void read_log_source_list(thread_struct* ctx, ConfigCommand* command, ConfigTokenPosition& position,
                          const char* source_description, ConfigTokenPosition end,
                          ConfigMode mode) {
  ConfigString value(ctx);
  PROPAGATE(ctx);
  // The value is read in every mode, but the three modes tested below leave the list untouched.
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
      !process_record().invocation_directory.empty()) {
    for (TreeObject* item : source_list(ctx)) {
      auto* info = static_cast<LogSourceInfo*>(item);
      // Commands, URLs and stdin are not file paths and stay as typed; so does an empty pathname.
      if (info->type == "local" && !info->pathname.empty())
        info->pathname = absolute_path(info->pathname, process_record().invocation_directory);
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

// Serves as the profile_is_private hook. It is also true for ftp, whose description carries a user
// name and password.
bool log_sources_hold_command(thread_struct* ctx) {
  for (TreeObject* item : source_list(ctx)) {
    const sstring& type = static_cast<LogSourceInfo*>(item)->type;
    if (type == "command" || type == "ftp") return true;
  }
  return false;
}

// Touches the five text fields, not the type or the flags. An error stops it midway, with the
// earlier replacements kept.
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
    // A copy, because the parser overwrites hostname while it still holds a reference to its url
    // argument.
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

// The options only switch flags on; a flag set on a single source survives when the option is off.
// The change is made in the descriptions, so log_source_as_text writes it out too.
void apply_global_field_flags(thread_struct* ctx) {
  const config_struct* config = ctx->config;
  for (TreeObject* item : source_list(ctx)) {
    auto* info = static_cast<LogSourceInfo*>(item);
    if (config->use_regular_expressions_for_log_source) info->regexp = 1;
    if (config->process_log_source_subdirectories) info->recurse = 1;
  }
}

LogSource* create_log_source(thread_struct* ctx, int check_seen_data) {
  // The log's dates are read as the options say now.
  if (!refresh_derived_settings(ctx, LOG_DATE_TIME_FORMATS)) PROPAGATE(ctx, nullptr);
  std::vector<TreeObject*>& list = source_list(ctx);
  if (list.empty()) {
    RAISE_ERROR_OF(ctx, ErrorKind::Conflict, "{ERROR_NO_LOG_SOURCE}", ctx->config->config_name);
    return nullptr;
  }
  // A single source is returned as it is, without the combining reader around it.
  if (list.size() == 1) {
    LogSource* source =
        static_cast<LogSourceInfo*>(list[0])->create_log_source(ctx, check_seen_data);
    PROPAGATE(ctx, nullptr);
    return source;
  }
  auto* sources = new std::vector<LogSource*>;
  for (TreeObject* item : list) {
    LogSource* source = static_cast<LogSourceInfo*>(item)->create_log_source(ctx, check_seen_data);
    // All or nothing: when one description fails, the readers already made are deleted with the
    // vector, and this has to happen before PROPAGATE returns.
    if (ctx->error_pending) {
      for (LogSource* made : *sources) delete made;
      delete sources;
      PROPAGATE(ctx, nullptr);
    }
    sources->push_back(source);
  }
  // The vector and its readers are handed over here; this function does not free them after that.
  return new MultipleLogSource(ctx, sources, check_seen_data);
}

// ---------------------------------------------------------------------------
// Tree editor.

std::vector<EditableField> LogSourceInfo::editable_fields(thread_struct*) {
  EditableField kind{"type", EditableField::Choice, ""};
  for (const char* offered : editor_kinds) {
    // The size before the push is the index of the entry about to be added, so "ftp" gives 1. For
    // stdin, which the editor does not offer, chosen keeps its initial value.
    if (type == offered) kind.chosen = int(kind.choices.size());
    kind.choices.push_back(offered);
  }
  auto text = [](const char* property, const sstring& value) {
    return EditableField{property, EditableField::Text, value.c_str()};
  };
  auto flag = [](const char* property, int value) {
    return EditableField{property, EditableField::Flag, value ? "true" : "false"};
  };
  std::vector<EditableField> fields = {kind};
  if (type == "local") {
    fields.push_back(text("pathname", pathname));
    fields.push_back(flag("recurse", recurse));
  } else if (type == "ftp") {
    fields.push_back(text("hostname", hostname));
    fields.push_back(text("username", username));
    fields.push_back({"password", EditableField::Secret, password.c_str()});
    fields.push_back(text("pathname", pathname));
  } else if (type == "http") {
    fields.push_back(text("hostname", hostname));
  } else if (type == "command") {
    fields.push_back(text("command", command));
  }
  if (type == "local" || type == "ftp") fields.push_back(flag("regexp", regexp));
  return fields;
}

// Unknown names are ignored. Changing the type keeps the other fields, so a pathname entered for
// one kind is still there for the next.
void LogSourceInfo::set_property(thread_struct* ctx, const sstring& name, const sstring& value) {
  if (name == "type") {
    for (const char* offered : editor_kinds) {
      // The value is compared with the kind's label in the current language, not with the internal
      // name; a value that matches no label leaves the type as it was.
      sstring label = expand_text(ctx, log_source_kind_text_key("{LOG_SOURCE_TYPE_", offered));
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
    // Only the exact text "true", as editable_fields writes it, sets a flag; anything else clears
    // it.
    recurse = value == "true";
  } else if (name == "regexp") {
    regexp = value == "true";
  }
}
