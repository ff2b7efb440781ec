// log_source_info: LogSourceInfo, one description of a profile's log data (a
// local file set, a command, standard input, an FTP or HTTP location); the
// text form of the log_source_url (lsu) section, its reader and writer, its
// editable fields, and the factory that turns the descriptions into
// one LogSource. The list lives in the configuration record (log_sources) and
// is used by that record's thread only; no lock.
#pragma once

#include "config/config_types.h"
#include "core/sstring.h"
#include "core/tree_object.h"

struct thread_struct;
class LogSource;

class LogSourceInfo : public TreeObject {
 public:
  LogSourceInfo() = default;
  explicit LogSourceInfo(thread_struct*) {}

  // type (a choice of local, ftp, http, command) and the fields of that kind.
  std::vector<EditableField> editable_fields(thread_struct* ctx) override;
  // Applies one submitted editor field; unknown names are ignored.
  void set_property(thread_struct* ctx, const sstring& name, const sstring& value);
  LogSourceInfo* clone() const { return new LogSourceInfo(*this); }

  // The reader of this description, owned by the caller; null with the error
  // pending on failure.
  LogSource* create_log_source(thread_struct* ctx, int check_seen_data);

  sstring type = "local";  // local, command, stdin, ftp or http
  sstring pathname;
  sstring hostname;
  sstring username;
  sstring password;
  int recurse = 0;
  int regexp = 0;
  sstring command;
};

// The language text of a kind of source: prefix + the kind in capitals + "}"
// ("{LOG_SOURCE_TYPE_" and "ftp" give "{LOG_SOURCE_TYPE_FTP}").
sstring log_source_kind_text_key(const char* prefix, const char* kind);

// The password of anonymous FTP logins taken from URLs without a user part.
extern sstring anonymous_ftp_password;

// Fills type, hostname, username, password and pathname from an ftp:// or
// http:// URL (scheme in lower case). "Unknown protocol in URL: " + url
// pending otherwise.
bool parse_log_source_url(LogSourceInfo* info, thread_struct* ctx, const sstring& url);
// One description as its line of the lsu value, and the whole value.
sstring log_source_as_text(const LogSourceInfo* info);
sstring log_sources_as_text(thread_struct* ctx);
// Replaces the list from value (one description per line); never leaves it
// empty. A failure of a URL leaves the error pending.
void set_log_sources_from_text(thread_struct* ctx, const sstring& value);
// The lsu section reader: reads one value; the profile scans, the log-format
// scan and the built-in defaults consume it and keep the list.
void read_log_source_list(thread_struct* ctx, ConfigCommand* command, ConfigTokenPosition& position,
                          const char* source_description, ConfigTokenPosition end, ConfigMode mode);
// The profile's LogSource: one description's, or a multiple source over all
// of them in order. Owned by the caller; null with the error pending.
LogSource* create_log_source(thread_struct* ctx, int check_seen_data);
// Marks every description regexp when use_regular_expressions_for_log_source
// is on, and recurse when process_log_source_subdirectories is on: the
// profile-wide switches of older profiles. Flags already set stay set.
void apply_global_field_flags(thread_struct* ctx);
// Replaces every occurrence of from in the texts of every description.
void replace_text_in_log_sources(thread_struct* ctx, const sstring& from, const sstring& to);
// True when a description of the profile runs a command or logs in to an FTP
// server (the password is part of its text): such a profile is written
// readable by its owner only.
bool log_sources_hold_command(thread_struct* ctx);

// Installs the lsu section reader and writer; once at start-up.
void install_log_source_handlers();
