// log_formats: the built-in plug-in texts (src/data/log_formats, their shared
// snippets in src/data/log_format_snippets), the LogFormats folder, the format
// list in the globals record's LogFormatState and the three services over it.
// Every plug-in is run on top of a snapshot of the profile's configuration,
// and the snapshot is put back whenever the profile must end as it began
// (before each file of a listing, after any failure). No lock (one thread);
// the autodetect expressions take regex_lock (log_format_state).
#include "import/log_formats.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/config_defaults.h"
#include "config/config_struct.h"
#include "config/config_types.h"
#include "config/config_writer.h"
#include "config/language_module.h"
#include "config/log_field_info.h"
#include "config/read_config_file.h"
#include "config/text_expander.h"
#include "core/builtin_data.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/make_directory.h"
#include "core/thread_struct.h"
#include "core/utilities.h"
#include "database/database_field_info.h"
#include "database/field_model.h"
#include "database/post_config.h"
#include "import/log_format_state.h"

namespace {

// The built-in plug-ins in the order they are written.
const char* const builtin_formats[] = {
    "CommonAccess",  "ApacheCombined", "ApacheCustom", "ApacheError", "CommonError",
    "CommonReferrer", "IIS",           "IISExtended",  "IISWeb",      "Netscape",
    "WebSTAR",       "BindQuery",
    // Web servers: access logs, referrer, application server and error logs.
    "ApacheCombinedSDAfterDate", "ApacheCombinedSDAfterHost", "ApacheCombinedSDAfterSize",
    "ApacheCombinedSDBeforeHost", "ApacheCombinedWithCookieLast", "ApacheCombinedWithVisCookie",
    "ApacheCombinedWithWTCookie", "AppleShareIP", "CommonAccessClaranet", "CommonAccessWebSTAR",
    "CommonAccessWithFullURLs", "FastHosts", "Filemaker", "HostingProvider", "IceCast",
    "IISDDMMYY", "IISDDMMYYYY", "MicrosoftMediaServer", "NetPresenz", "NetPresenzDMY",
    "NetPresenzDMY24", "OReilly", "PleskWeb", "QTSS", "RealServer", "RealServerAlt", "Rumpus",
    "SiteCAM", "Tomcat", "W3SVC64", "Welcome", "ZeusAlt", "ZeusExtended",
    "ColdFusionApplication", "ColdFusionWebServer", "AtomLog", "DominoError", "iPlanetError",
    "RealServerError", "SecureIIS", "VarnholtCustom",
    // FTP servers and mail servers.
    "BDSFTP", "BulletproofFTP", "G6FTP", "MacOSXFTP", "NcFTPAlt", "NcFTPXfer", "ProFTP",
    "PureFTPD", "ServUFTP", "UnixFTP", "WebSTARFTP", "WS_FTP", "WUFTP", "WUFTPYYYYMMDDServer",
    "GroupWiseIAAYY", "GroupWiseIAAYYYY", "IISSMTP", "iMail", "iMailAlt", "LSMTP",
    "MailEssentials", "MicrosoftExchange", "MicrosoftExchange2000", "NetscapeMessenger",
    "Postfix", "qmail", "qmailTAI64N", "UnixSendmail", "WinRouteMail",
    // Other servers and applications.
    "AppleFileService", "BindQueryWithTimestamp", "BindResponseChecks", "BindSecurity",
    "DominoAgent", "FedExTracking", "IAS", "INNNews", "INNNewsAlt", "JavaBeanApplicationServer",
    "LISTSERV", "MicrosoftSQLProfiler", "MivaAccess", "NetegritySiteMinder", "OracleListener",
    "Order", "PlanetShareInterFax", "PolicyDirectorAudit", "PolicyDirectorSecAuditTrail",
    "RadiusACT", "Shoutcast16", "Shoutcast18", "SIMS", "SiteKiosk", "SteelBeltedRadiusACT",
    "URLScan", "WebSEALAudit", "WebSEALSecurityManager", "WebSEALWandAudit", "WebSEALWarning",
    "WebShield", "WindowsEventLog", "WiproWebsecureAudit", "WiproWebsecureAuth",
    "WiproWebsecureAuthAltDates", "WiproWebsecureDebug",
    // Firewalls, packet filters and proxies.
    "3ComOfficeConnectWinSyslog", "CombinedProxy", "CommonProxy", "Communigate", "CommunigatePro",
    "DansGuardian22", "DansGuardian24", "Firewall1", "Firewall1Alt", "Firewall1FwLog",
    "Firewall1FwLogexport", "Gauntlet", "GauntletYYYYMMDD", "GNATBox", "GNATBoxKiwi",
    "GNATBoxLongDates", "ipchains", "iptables", "IPTraf", "MicrosoftProxy", "MicrosoftProxyDMYY",
    "MicrosoftProxyDMYYYY", "MicrosoftProxyMDYYYY", "MicrosoftProxyPacketFiltering",
    "MicrosoftProxyRBFirst", "MSISAWebProxy", "NetScreen", "NetworkSyslog", "ProxyPlus", "Raptor",
    "RaptorException", "ShareWayIP", "Software602", "SonicWallKiwi", "SonicWallSyslogd",
    "SquidFullHeaders", "TinyPersonalFirewall", "VicomsoftInternetGateway", "WebtrendsExtended",
    "WinGateNoTraffic", "WinGateTraffic", "Winproxy", "Winproxy2DigitYears", "WinproxyCommon",
    "XStop", "ZoneAlarm",
    // Routers, firewalls and intrusion detectors: Cisco devices through
    // several syslog servers, packet loggers and scan detectors.
    "CatOSSyslog", "Cisco827KiwiFullDatesTabs", "CiscoIOS", "CiscoIOSAlt", "CiscoIOSAuditTrail",
    "CiscoPIX", "CiscoPIXCiscoSyslogd", "CiscoPIXDoubleDates", "CiscoPIXKiwi",
    "CiscoPIXKiwiFullDatesAlt", "CiscoPIXKiwiFullDblDatesTabs", "CiscoPIXKiwiMMDDYYYYDates",
    "CiscoPIXNTSyslog", "CiscoPIXNTSyslogHost", "CiscoPIXRedcreekSysMsgViewer",
    "CiscoPIXSyslogdAlt", "CiscoPIXUnknown", "CiscoVPNConcentrator", "IPMon", "LinkSysRouter",
    "portsentry", "Snort", "tcpdump", "tcpdumpWithInterface", "VICOMGateway", "WindowsSyslog",
};

// Written after the common ones: the Varnholt edition's own formats, or, in
// every other build, the general ones that edition leaves out (a name written
// already is left as it is).
const char* const edition_formats[] = {"VarnholtW3C", "VarnholtCommon", "VarnholtSquid"};
const char* const non_edition_formats[] = {"GenericW3CWeb", "CommonAccessWithFullURLs",
                                           "Varnholt", "VarnholtAlt", "Squid"};

// The texts the built-in plug-ins share, set as language variables first.
const char* const snippets[] = {
    "HEADER_COMMENT",   "LFARE_COMMENT",      "LFFRE_COMMENT",
    "LFF_COMMENT",      "NOTSUPPORTED_COMMENT", "PARSE_ONLY_WITH_FILTERS_TRUE",
    "DATETIME_COMMENT", "LFI_COMMENT",        "LFI_FIELDS_COMMENT",
    "DFI_COMMENT",      "DFI_FIELDS_COMMENT", "LOG_FILTERS_COMMENT",
    "LOG_PARSING_FILTERS_COMMENT", "XREFS_COMMENT",
    "HOST_TO_VISITORID_FILTER", "REFERRER_FILTERS", "USER_FILTER",
    "PAGE_PARAMETERS_FILTER", "PAGE_NONPAGE_FILTER", "PAGE_WORM_FILTER",
    "PAGE_PARAMETERS_IIS_FILTER", "VARNHOLT_URL_FILTERS", "VARNHOLT_XREFS",
    "URL_PARAMETERS_FILTER", "URL_NONPAGE_FILTER", "VARNHOLT_VIEW_INFO",
    "SOURCE_IP_TO_VISITORID_FILTER", "PIX_PARSING_FILTERS", "PIX_LOG_FILTERS",
    "SYSLOG_DATE_TIME", "SYSLOG_STAMP",
};

// Parsing settings a plug-in does not always set: cleared before a plug-in
// is applied, so that nothing of a format applied earlier stays behind.
constexpr const char* PARSING_SETTINGS_CLEARED =
    "log_file_format_regular_expression \"\" log_field_separator \"\" "
    "treat_brackets_as_quotes false common_log_format false parse_only_with_filters false "
    "global_date_regular_expression \"\" global_date_filename_regular_expression \"\" "
    "log_format_description_string \"\" apache_log_format_description_string \"\"";

sstring formats_folder() { return get_log_analysis_info_dir() + "LogFormats"; }

const BuiltinFile* builtin_text(thread_struct* ctx, const char* folder, const char* name) {
  const BuiltinFile* file = find_builtin_file((std::string(folder) + "/" + name).c_str());
  if (!file) RAISE_INTERNAL_ERROR(ctx);
  return file;
}

// The whole configuration as text, to be run again by restore_snapshot: the
// database fields first (the text with the server-wide options leaves them
// out), so that the cross-reference groups are read over them again.
bool take_snapshot(thread_struct* ctx, sstring& snapshot) {
  FieldModel* model = field_model_of(ctx);
  if (model && model->owner == ctx->globals && model->database_fields) {
    snapshot = write_database_field_list(ctx, 1);
    PROPAGATE(ctx, false);
    snapshot += "\n";
  }
  sstring options;
  write_config_text(ctx, false, true, true, true, options);
  PROPAGATE(ctx, false);
  snapshot += options;
  return true;
}

void restore_snapshot(thread_struct* ctx, const sstring& snapshot) {
  run_config_text(ctx, snapshot, "(internal config resetting original config)",
                  CONFIG_MODE_INTERNAL);
  PROPAGATE(ctx);
}

// After a failure: the profile as it was, the first error still pending.
void restore_after_failure(thread_struct* ctx, const sstring& snapshot) {
  SavedError saved = set_error_aside(ctx);
  restore_snapshot(ctx, snapshot);
  put_error_back(ctx, saved);
}

// Options a log format must never set: commands, paths, access and
// server-wide settings (protected or server-wide rows that are not one of the
// field and filter lists a format describes). How the log is read is what a
// format describes: an option protected only as one that steers an import
// (OPTION_STEERS_IMPORT, not marked in its own row) is the format's to set.
bool forbidden_to_formats(const OptionRow* row) {
  if (!row) return false;
  unsigned flags = option_flags(row);
  if (row->section == OptionSection::None) flags = row->flags | (flags & OPTION_SERVER_WIDE);
  if (!(flags & (OPTION_PROTECTED | OPTION_SERVER_WIDE))) return false;
  return row->section == OptionSection::None || row->section == OptionSection::LogSources;
}

using OptionTexts = std::vector<std::pair<const OptionRow*, std::string>>;

bool forbidden_option_texts(thread_struct* ctx, OptionTexts& out) {
  out.clear();
  if (!ctx->config->config_commands) return true;
  for (ConfigCommand* command : *ctx->config->config_commands) {
    if (!forbidden_to_formats(command->row)) continue;
    const char* text = command->list_value_as_text(ctx, 0, 0);
    PROPAGATE(ctx, false);
    out.emplace_back(command->row, text);
  }
  return true;
}

// The first option whose value differs between before and now; null when none.
const OptionRow* changed_forbidden_option(thread_struct* ctx, const OptionTexts& before) {
  OptionTexts after;
  if (!forbidden_option_texts(ctx, after)) return nullptr;
  for (const auto& [row, text] : after) {
    auto found = std::find_if(before.begin(), before.end(),
                              [row = row](const auto& item) { return item.first == row; });
    if (found == before.end() || found->second != text) return row;
  }
  return nullptr;
}

sstring display_name(thread_struct* ctx, const sstring& value) {
  sstring text;
  if (!find_language_variable(ctx, (sstring("LOG_FILE_FORMAT_") + value).c_str(), text))
    return value;
  char* expanded = expand_text(ctx, text, true);
  PROPAGATE(ctx, sstring());
  return sstring(expanded);
}

// Reads one plug-in file into a new entry of state; the configuration is the
// snapshot's when it starts.
void list_format_file(thread_struct* ctx, LogFormatState* state, const sstring& path) {
  set_string_option(ctx, "log_file_format", 0, "");
  PROPAGATE(ctx);
  set_string_option(ctx, "log_format_autodetect_regular_expression", 0, "");
  PROPAGATE(ctx);
  load_config_file(ctx, path, CONFIG_MODE_LOG_FORMAT_SCAN);
  PROPAGATE(ctx);
  auto entry = std::make_unique<LogFormatEntry>();
  entry->path = path;
  entry->name = display_name(ctx, ctx->config->log_file_format);
  PROPAGATE(ctx);
  entry->web_access = ctx->config->log_data_type == "http_access";
  const sstring& expression = ctx->config->log_format_autodetect_regular_expression;
  if (expression.empty()) {
    RAISE_ERROR(ctx, "{ERROR_NO_AUTODETECT_FORMAT_FOUND}", path);
    return;
  }
  if (!compile_autodetect_expression(ctx, entry.get(), expression.c_str())) {
    RAISE_ERROR(ctx, "{ERROR_COMPILING_AUTODETECT_REGEXP}", expression, path);
    return;
  }
  state->formats.push_back(std::move(entry));
}

// True, with {ERROR_LOG_FORMAT_WRITABLE_BY_OTHERS} raised, when users other
// than the owner may write path.
bool writable_by_others(thread_struct* ctx, const sstring& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || !(info.st_mode & S_IWOTH)) return false;
  RAISE_ERROR(ctx, "{ERROR_LOG_FORMAT_WRITABLE_BY_OTHERS}", path);
  return true;
}

// Installs the built-in plug-ins and reads every plug-in file once per
// globals record; the configuration is restored before each file.
void load_format_list(thread_struct* ctx, const sstring& snapshot) {
  LogFormatState* state = log_format_state(ctx->globals);
  state->formats_loaded = true;
  install_log_formats(ctx);
  PROPAGATE(ctx);
  sstring folder = formats_folder();
  // A plug-in can set almost any option of a profile: one that others could
  // have written is never run.
  if (writable_by_others(ctx, folder)) PROPAGATE(ctx);
  DIR* dir = open_directory(folder.c_str());
  if (!dir) {
    RAISE_ERROR(ctx, "{ERROR_READ_DIR_CONTENTS}", folder, errno_text(errno));
    return;
  }
  std::vector<sstring> paths;
  while (const char* path = next_directory_entry(ctx, dir, folder.c_str(), true))
    if (!is_directory(ctx, path)) paths.emplace_back(path);
  close_directory(dir);
  PROPAGATE(ctx);
  for (const sstring& path : paths) {
    if (writable_by_others(ctx, path)) PROPAGATE(ctx);
    restore_snapshot(ctx, snapshot);
    PROPAGATE(ctx);
    list_format_file(ctx, state, path);
    PROPAGATE(ctx);
  }
  restore_snapshot(ctx, snapshot);
  PROPAGATE(ctx);
}

std::vector<const LogFormatEntry*> sorted_entries(LogFormatState* state) {
  std::vector<const LogFormatEntry*> entries;
  for (const auto& entry : state->formats) entries.push_back(entry.get());
  std::stable_sort(entries.begin(), entries.end(),
                   [](const LogFormatEntry* a, const LogFormatEntry* b) {
                     return compare_log_format_names(a->name, b->name);
                   });
  return entries;
}

void set_format_codes(thread_struct* ctx) {
  int date_code = log_date_format_code_of(get_string_option(ctx, "log_date_format", 0));
  PROPAGATE(ctx);
  int time_code = log_time_format_code_of(get_string_option(ctx, "log_time_format", 0));
  PROPAGATE(ctx);
  if (date_code >= 0) ctx->config->log_date_format_code = date_code;
  if (time_code >= 0) ctx->config->log_time_format_code = time_code;
}

// Runs the plug-in of entry on top of the profile; a failure, or a plug-in
// that changes an option no format may set, puts the snapshot back.
void apply_format_entry(thread_struct* ctx, const LogFormatEntry* entry, const sstring& snapshot) {
  LogFormatState* state = log_format_state(ctx->globals);
  state->last_header_line.clear();
  OptionTexts before;
  if (!forbidden_option_texts(ctx, before)) PROPAGATE(ctx);
  run_config_chars(ctx, PARSING_SETTINGS_CLEARED, "(internal config clearing log format)",
                   CONFIG_MODE_INTERNAL);
  if (!ctx->error_pending) load_config_file(ctx, entry->path, CONFIG_MODE_PROFILE);
  if (!ctx->error_pending) {
    if (const OptionRow* row = changed_forbidden_option(ctx, before))
      RAISE_ERROR(ctx, "{ERROR_LOG_FORMAT_SETS_PROTECTED_OPTION}", entry->path, row->long_name);
  }
  if (!ctx->error_pending) set_format_codes(ctx);
  if (ctx->error_pending) {
    add_error_traceback(ctx, __FILE__, __LINE__);
    restore_after_failure(ctx, snapshot);
  }
}

}  // namespace

void install_log_formats(thread_struct* ctx) {
  sstring folder = formats_folder();
  make_directory(ctx, folder.c_str(), true, ctx->config->configuration_directory_permissions);
  PROPAGATE(ctx);
  write_builtin_log_formats(ctx);
  PROPAGATE(ctx);
}

void write_builtin_log_formats(thread_struct* ctx) {
  for (const char* name : snippets) {
    const BuiltinFile* file = builtin_text(ctx, "log_format_snippets", name);
    PROPAGATE(ctx);
    std::string text(file->data, file->size);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    set_language_variable(ctx, sstring(name), sstring(text.c_str()));
    PROPAGATE(ctx);
  }
  auto write_all = [ctx](const auto& names) {
    for (const char* name : names) {
      const BuiltinFile* file = builtin_text(ctx, "log_formats", name);
      PROPAGATE(ctx);
      write_log_format_file(ctx, name, file->data);
      PROPAGATE(ctx);
    }
  };
  write_all(builtin_formats);
  PROPAGATE(ctx);
  if (BRINDLE_VARNHOLT_EDITION)
    write_all(edition_formats);
  else
    write_all(non_edition_formats);
  PROPAGATE(ctx);
}

void write_log_format_file(thread_struct* ctx, const char* name, const char* template_text) {
  sstring path = formats_folder() + "/" + name;
  if (file_exists(ctx, path.c_str())) return;
  char* text = expand_text(ctx, template_text, true);
  PROPAGATE(ctx);
  create_file_with_text(ctx, path.c_str(), text);
  PROPAGATE(ctx);
}

// The unit of work's format list, read on first use (the configuration is as
// it was afterwards); null with the error pending on failure.
LogFormatState* loaded_formats(thread_struct* ctx) {
  LogFormatState* state = log_format_state(ctx->globals);
  if (state->formats_loaded) return state;
  sstring snapshot;
  if (!take_snapshot(ctx, snapshot)) PROPAGATE(ctx, nullptr);
  load_format_list(ctx, snapshot);
  if (ctx->error_pending) {
    add_error_traceback(ctx, __FILE__, __LINE__);
    restore_after_failure(ctx, snapshot);
    return nullptr;
  }
  return state;
}

void apply_log_format(thread_struct* ctx) {
  sstring chosen = ctx->config->log_file_format;
  LogFormatState* state = loaded_formats(ctx);
  PROPAGATE(ctx);
  sstring snapshot;
  if (!take_snapshot(ctx, snapshot)) PROPAGATE(ctx);
  for (const auto& entry : state->formats) {
    if (entry->name != chosen) continue;
    apply_format_entry(ctx, entry.get(), snapshot);
    PROPAGATE(ctx);
    return;
  }
  RAISE_ERROR(ctx, "{ERROR_UNKNOWN_LOG_FILE_FORMAT}", chosen);
}

void autodetect_log_format_line(thread_struct* ctx, const char* line) {
  LogFormatState* state = loaded_formats(ctx);
  PROPAGATE(ctx);
  if (!state->detecting) return;
  for (const auto& entry : state->formats) {
    if (!autodetect_expression_matches(ctx, entry.get(), line)) continue;
    if (std::find(state->detected.begin(), state->detected.end(), entry->name) ==
        state->detected.end())
      state->detected.push_back(entry->name);
  }
}

void begin_log_format_detection(thread_struct* ctx) {
  LogFormatState* state = log_format_state(ctx->globals);
  state->detecting = true;
  state->detected.clear();
}

const std::vector<sstring>& detected_log_formats(thread_struct* ctx) {
  return log_format_state(ctx->globals)->detected;
}

std::vector<sstring> detected_log_formats_web_first(thread_struct* ctx) {
  LogFormatState* state = log_format_state(ctx->globals);
  auto is_web = [state](const sstring& name) {
    for (const auto& entry : state->formats)
      if (entry->name == name) return entry->web_access;
    return false;
  };
  std::vector<sstring> names = state->detected;
  std::stable_partition(names.begin(), names.end(), is_web);
  return names;
}

void end_log_format_detection(thread_struct* ctx) {
  LogFormatState* state = log_format_state(ctx->globals);
  state->detecting = false;
  state->detected.clear();
}

bool compare_log_format_names(const sstring& a, const sstring& b) {
  auto key = [](const sstring& name) {
    std::string lower = name.c_str();
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (!BRINDLE_PRODUCT_BRAND && lower.find("varnholt") != std::string::npos)
      lower = std::string(" ") + lower;
    return lower;
  };
  return strcmp(key(a).c_str(), key(b).c_str()) < 0;
}

std::vector<sstring> log_format_names(thread_struct* ctx) {
  LogFormatState* state = loaded_formats(ctx);
  PROPAGATE(ctx, std::vector<sstring>());
  std::vector<sstring> names;
  for (const LogFormatEntry* entry : sorted_entries(state)) names.push_back(entry->name);
  return names;
}

bool edition_log_format(const sstring& name) {
  sstring lower = name;
  lower.to_lower();
  return lower.contains("varnholt");
}
