// Settings derived after loading: format codes, action names, security modes,
// paths, pie-chart colours, labels, reject times, threading, output streams,
// the report page descriptors of a limit item and the field set-up.
#include "database/post_config.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "config/text_expander.h"
#include "database/field_limit.h"
#include "core/get_hostname.h"
#include "core/globals_struct.h"
#include "config/language_module.h"
#include "core/make_directory.h"
#include "database/page_descriptor.h"
#include "core/pithreads.h"
#include "core/thread_struct.h"
#include "profile_context.h"
#include "core/utilities.h"
#include "database/field_model.h"
#include "database/field_roles.h"
#include "web/request_record.h"
#include "web/response_record.h"

namespace {

// One row of the format tables: an option text and the code it must produce. The sign of the code
// picks the branch of the checks, so a row for a refused text needs a negative value.
struct CodeCase {
  const char* text;
  int code;  // -1: refused
};

// Runs both tables through setup_log_date_time_formats, varying one option while the other holds a
// valid text. An error can then come from nothing but the text under test.
TEST(LogFormatCodes, EveryDateAndTimeTextHasItsCodeAndOthersAreRefused) {
  // Two spellings may share a code: dmmmyyyy and ddmmmyyyy both give 8, "mmm dd" and "mmm/dd" both
  // give 34. Matching is exact, so upper case, a trailing space and an empty text are refused.
  // Codes 20 to 28 belong to time-only texts and are absent here.
  const CodeCase dates[] = {
      {"mm/dd/yy", 0},
      {"mm/dd/yyyy", 1},
      {"m/d/yyyy", 2},
      {"d/m/yyyy", 3},
      {"dd/mm/yy", 4},
      {"dd/mm/yyyy", 5},
      {"ddmmmyy", 6},
      {"dd/mmm/yy", 7},
      {"dmmmyyyy", 8},
      {"ddmmmyyyy", 8},
      {"mmm/dd/yyyy", 9},
      {"dd/mmm/yyyy", 10},
      {"m/d/yy", 11},
      {"m/d/y", 12},
      {"d/m/yy", 13},
      {"d/m/y", 14},
      {"mmdd", 15},
      {"mm/dd", 16},
      {"dd/mmm/yyyy:hh:mm:ss", 17},
      {"mm/dd/yyyy:hh:mm:ss", 18},
      {"www mmm dd hh:mm:ss GMT-hh:mm yyyy", 19},
      {"yyyy-mm-dd", 29},
      {"yyyy/m/d", 30},
      {"yyyy/mm/dd", 31},
      {"yyyymmdd", 32},
      {"mmm dd hh:mm:ss yyyy", 33},
      {"mmm dd", 34},
      {"mmm/dd", 34},
      {"mmm dd yyyy", 35},
      {"yyyy/mmm/dd", 36},
      {"yyyymmddhhmmss", 37},
      {"yymmdd-hhmmss", 38},
      {"seconds_since_jan1_1970", 39},
      {"TAI64N", 40},
      {"DD/MMM/YYYY", -1},
      {"hh:mm:ss", -1},
      {"dd/mmm/yyyy ", -1},
      {"", -1},
  };
  // Texts that hold date and time together, such as TAI64N with 40, stand in both tables and must
  // give the same code through either option. A pure date such as mm/dd/yy is refused as a time.
  const CodeCase times[] = {
      {"dd/mmm/yyyy:hh:mm:ss", 17},
      {"mm/dd/yyyy:hh:mm:ss", 18},
      {"www mmm dd hh:mm:ss GMT-hh:mm yyyy", 19},
      {"hh:mm:ss", 20},
      {"h:mm:ss GMT", 21},
      {"hhmmss", 22},
      {"h:mm:ss", 23},
      {"h:m:s", 24},
      {"hhmm", 25},
      {"h:mm:ss AM/PM", 26},
      {"h:mm AM/PM", 27},
      {"h:mm", 28},
      {"mmm dd hh:mm:ss yyyy", 33},
      {"yyyymmddhhmmss", 37},
      {"yymmdd-hhmmss", 38},
      {"seconds_since_jan1_1970", 39},
      {"TAI64N", 40},
      {"mm/dd/yy", -1},
      {"HH:MM:SS", -1},
      {"", -1},
  };
  ProfileContext profile;
  thread_struct* ctx = profile.ctx();
  for (bool date : {true, false}) {
    // The two arrays differ in length and so in type; copying them into vectors gives both arms of
    // the conditional one type. The range-for keeps the temporary vector alive for the whole loop.
    for (const CodeCase& c : date ? std::vector<CodeCase>(std::begin(dates), std::end(dates))
                                  : std::vector<CodeCase>(std::begin(times), std::end(times))) {
      SCOPED_TRACE(c.text);
      set_string_option(ctx, "log_date_format", 0, date ? c.text : "mm/dd/yy");
      set_string_option(ctx, "log_time_format", 0, date ? "hh:mm:ss" : c.text);
      // 99 is the code of no format in the tables, so finding it afterwards shows that the set-up
      // did not write the member.
      profile.config.log_date_format_code = profile.config.log_time_format_code = 99;
      setup_log_date_time_formats(ctx);
      std::string error = profile.error();
      int code = date ? profile.config.log_date_format_code : profile.config.log_time_format_code;
      if (c.code >= 0) {
        EXPECT_EQ(error, "");
        EXPECT_EQ(code, c.code);
      } else {
        EXPECT_EQ(
            error,
            std::string(date ? "Unknown log date format: " : "Unknown log time format: ") + c.text);
        EXPECT_EQ(code, 99);
        // An unknown date format stops before the time format.
        if (date) {
          // The time option holds hh:mm:ss in this pass, which would have given 20; a remaining 99
          // proves the early stop.
          EXPECT_EQ(profile.config.log_time_format_code, 99);
        }
      }
    }
  }
}

// Feeds each spelling through normalize_configuration_mode and compares three places that must
// agree: the config member, the option's stored value and the action looked up from the canonical
// name.
TEST(ConfigurationMode, EverySpellingBecomesItsActionAndTheOptionFollows) {
  struct Case {
    const char* given;
    const char* canonical;  // null: refused
  } cases[] = {
      {"createdatabase", "create_database"},
      {"cd", "create_database"},
      {"create_database", "create_database"},
      {"updatedatabase", "update_database"},
      {"ud", "update_database"},
      {"update_database", "update_database"},
      {"expiredatabase", "expire_database"},
      {"ed", "expire_database"},
      {"expire_database", "expire_database"},
      {"convert61database", "convert_61_database"},
      {"c61d", "convert_61_database"},
      {"convert_61_database", "convert_61_database"},
      {"viewstatistics", "view_statistics"},
      {"vs", "view_statistics"},
      {"browsedatabase", "view_statistics"},
      {"browselog", "view_statistics"},
      {"view_statistics", "view_statistics"},
      {"generatehtmlfiles", "generate_html_files"},
      {"ghf", "generate_html_files"},
      {"generate_html_files", "generate_html_files"},
      {"svbe", "send_view_by_email"},
      {"send_view_by_email", "send_view_by_email"},
      {"evt", "export_view_table"},
      {"export_view_table", "export_view_table"},
      {"", ""},
      {"VS", nullptr},
      {"view", nullptr},
      {"cd ", nullptr},
      {"{PARAM1}", nullptr},
  };
  ProfileContext profile;
  thread_struct* ctx = profile.ctx();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    set_string_option(ctx, "configuration_mode", 0, c.given);
    // Taken after the option is set and before it is normalised, so that the pointer comparison at
    // the end of the loop covers the normalisation alone.
    ConfigCommand* before = find_config_command(ctx, "configuration_mode");
    normalize_configuration_mode(ctx);
    std::string error = profile.error();
    if (!c.canonical) {
      // The message carries the text as given, even for {PARAM1}, which must not be expanded as a
      // template. The member keeps the refused text too.
      EXPECT_EQ(error, std::string("Unknown configuration mode: ") + c.given);
      EXPECT_STREQ(profile.config.configuration_mode.c_str(), c.given);
      // A refused mode has no canonical name, and the checks below would pass a null pointer on.
      continue;
    }
    EXPECT_EQ(error, "");
    EXPECT_STREQ(profile.config.configuration_mode.c_str(), c.canonical);
    EXPECT_STREQ(get_string_option(ctx, "configuration_mode", 0), c.canonical);
    EXPECT_EQ(profile.config.action, find_config_action(c.canonical));
    // The option's value is set in place: its command stays the same one.
    EXPECT_EQ(find_config_command(ctx, "configuration_mode"), before);
  }
}

// A valid mode writes 1 or 0 to full_modify_access; any other text, including a different case or
// an empty one, reports an error and leaves the member alone.
TEST(SecurityMode, SetsFullModifyAccessOrRefusesTheValue) {
  const struct {
    const char* mode;
    int access;  // -1: refused, access unchanged
  } cases[] = {{"browse_and_modify", 1},
               {"browse_and_modify_limited", 0},
               {"browse_only", 0},
               {"Browse_Only", -1},
               {"", -1}};
  ProfileContext profile;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    profile.config.security_mode = c.mode;
    // 7 is neither of the two values a valid mode writes, so it tells "left unchanged" apart from
    // "set to 0".
    profile.config.full_modify_access = 7;
    parse_security_mode(profile.ctx());
    std::string error = profile.error();
    EXPECT_EQ(profile.config.full_modify_access, c.access < 0 ? 7 : c.access);
    EXPECT_EQ(error, c.access < 0 ? std::string("Invalid security mode specified: ") + c.mode : "");
  }
}

// Each row builds a fresh profile, applies its options, then derives. For example, "ssu /stats"
// with root "/srv/web/" gives the base "/stats/" and the root "/srv/web": the URL gains a slash
// where the root loses one. The root "http:/" keeps its slash, and with a web request the base
// becomes "/" whatever the options say.
TEST(ServerPaths, DerivesFoldersUrlsAndTheDatabaseFolder) {
  const struct {
    const char* label;
    const char* options;  // run before the derivation
    const char* server_root;
    int web_request;
    const char* url_base;   // "" unchanged from "old/"
    const char* directory;  // below LogAnalysisInfo when it starts with "~"
    const char* root_after;
  } cases[] = {
      {"url gets a slash", "ssu /stats", "/srv/web/", 0, "/stats/", "~WebServerRoot/", "/srv/web"},
      {"url kept", "ssu http://h/s/", "/srv/web", 0, "http://h/s/", "~WebServerRoot/", "/srv/web"},
      {"empty url leaves the base", "ssu ''", "http:/", 0, "old/", "~WebServerRoot/", "http:/"},
      {"built-in web server", "ssu /stats ssd /tmp", "", 1, "/", "~WebServerRoot/", ""},
      {"existing folder", "ssd @", "/", 0, "old/", "@/", ""},
  };
  // "@" stands for a folder of the test's own.
  auto with_folder = [](std::string text, const std::string& folder) {
    size_t at = text.find('@');
    return at == std::string::npos ? text : text.replace(at, 1, folder);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ProfileContext profile;
    config_struct& config = profile.config;
    std::string folder = profile.path("stats");
    // The folder has to exist before the derivation, because the last row names it as the
    // statistics folder and expects it to be used with a slash added.
    make_directory(profile.ctx(), folder.c_str(), true, 0755);
    profile.run(with_folder(c.options, folder).c_str());
    // Set after the options have run, so a surviving "old/" shows that the derivation itself wrote
    // no new base.
    config.statistics_url_base = "old/";
    config.server_root = c.server_root;
    config.config_name = "site1";
    response_record(&profile.globals).web_request = c.web_request;
    // Starts as prepared, so the 0 expected below can come only from the derivation, which has to
    // drop the old state once the image folder and URL are new.
    profile.globals.images_prepared = 1;
    derive_server_paths(profile.ctx());
    ASSERT_EQ(profile.error(), "");
    std::string info = get_log_analysis_info_dir().c_str();
    // Expands the row's shorthand: "~WebServerRoot/" becomes the LogAnalysisInfo path plus
    // "WebServerRoot/", and "@/" becomes the test's folder plus a slash.
    std::string directory =
        c.directory[0] == '~' ? info + (c.directory + 1) : with_folder(c.directory, folder);
    EXPECT_STREQ(config.statistics_url_base.c_str(), c.url_base);
    EXPECT_EQ(config.statistics_directory_path.c_str(), directory);
    EXPECT_STREQ(config.server_root.c_str(), c.root_after);
    EXPECT_STREQ(config.cgi_directory.c_str(), "/cgi-bin/");
    EXPECT_EQ(config.database_directory.c_str(), info + "Databases/site1");
    // The field model's copy ends in a slash while the config member does not; code that joins
    // file names to either must know which one it holds.
    EXPECT_EQ(profile.globals.field_model->database_directory.c_str(), info + "Databases/site1/");
    EXPECT_EQ(profile.globals.images_prepared, 0);
    EXPECT_EQ(profile.globals.image_directory.c_str(), directory + "picts/");
    EXPECT_EQ(profile.globals.image_url.c_str(), std::string(c.url_base) + "picts/");
    // The picts folder is created on disk by the derivation, besides being named in the globals.
    EXPECT_TRUE(is_directory(profile.ctx(), (directory + "picts").c_str()));
  }
}

TEST(ServerPaths, KeepsAGivenDatabaseFolderAndARequestsProfileNameInsideDatabases) {
  ProfileContext profile;
  config_struct& config = profile.config;
  response_record(&profile.globals).live_output = 0;
  // Dots and slashes of the profile name turn into underscores: the six characters "../../" give
  // "______", so the result is one folder name directly below Databases instead of a path leading
  // out of it.
  config.config_name = "../../etc";
  derive_server_paths(profile.ctx());
  std::string info = get_log_analysis_info_dir().c_str();
  EXPECT_EQ(config.database_directory.c_str(), info + "Databases/______etc");
  EXPECT_EQ(profile.globals.image_directory.c_str(), std::string());  // no live output
  // Now both folders are given. The second derivation must keep them as they are, adding a slash
  // in the field model's copy alone.
  config.database_directory = "/data/db";
  config.cgi_directory = "/scripts/";
  derive_server_paths(profile.ctx());
  EXPECT_STREQ(config.database_directory.c_str(), "/data/db");
  EXPECT_STREQ(profile.globals.field_model->database_directory.c_str(), "/data/db/");
  EXPECT_STREQ(config.cgi_directory.c_str(), "/scripts/");
}

// The light vector is scaled to length 1: (0, 3, 4) has length 5 and gives (0, 0.6, 0.8). A zero
// vector has no direction and cannot be divided by its length, so it becomes (-1, 0, 0).
TEST(PieChartColors, NormalisesTheLightAndFillsSlicesInRange) {
  ProfileContext profile;
  config_struct& config = profile.config;
  const struct {
    double given[3];
    double expected[3];
  } vectors[] = {{{0, 0, 0}, {-1, 0, 0}}, {{0, 3, 4}, {0, 0.6, 0.8}}, {{-2, 0, 0}, {-1, 0, 0}}};
  // Each pcsc takes a slice number and three colour parts. Slice 1 is given twice and the later 40
  // 50 60 wins; 0 and 5 lie outside 1 to 4 and must be ignored.
  profile.run("pcsc 1 10 20 30  pcsc 3 1 2 3  pcsc 0 9 9 9  pcsc 5 7 7 7  pcsc 1 40 50 60");
  config.max_pie_chart_slices = 4;
  for (const auto& v : vectors) {
    for (int i = 0; i < 3; i++) config.light_direction_vector[i] = v.given[i];
    setup_pie_chart_colors(profile.ctx());
    ASSERT_EQ(profile.error(), "");
    for (int i = 0; i < 3; i++) EXPECT_DOUBLE_EQ(config.light_direction_vector[i], v.expected[i]);
  }
  // Slice n starts at index (n - 1) * 3, so slice 3 fills 6 to 8, and slices not given stay 0. The
  // table has room for one slice more than the maximum; its last three zeros show that the entry
  // for slice 5 was dropped.
  const std::vector<int> expected = {40, 50, 60, 0, 0, 0, 1, 2, 3, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::vector<int>(config.pie_chart_slice_colors, config.pie_chart_slice_colors + 15),
            expected);
  // A slice count from a request that no table can hold is an error, not an overflow.
  config.max_pie_chart_slices = INT_MAX;
  // The size in the message is 3 * (INT_MAX + 1) = 6442450944, which does not fit in 32 bits, so
  // it has to be computed in a wider type. After the failure the table pointer is null, not left
  // at the earlier table.
  setup_pie_chart_colors(profile.ctx());
  EXPECT_NE(profile.error().find("Unable to allocate 6442450944 bytes"), std::string::npos);
  EXPECT_EQ(config.pie_chart_slice_colors, nullptr);
}

// The labels are made as part of setup_log_date_time_formats, which is why valid formats are set
// first. The name label repeats the field name, and the description label starts with a capital.
TEST(LogFieldLabels, OnlyMissingLabelsAreSetAndNamesStayLiteral) {
  ProfileContext profile;
  thread_struct* ctx = profile.ctx();
  profile.log_fields(
      {{"referrer", "url"}, {"cache status", "flat"}, {"x{ERROR_READ_FILE}", "flat"}});
  set_string_option(ctx, "log_date_format", 0, "mm/dd/yy");
  set_string_option(ctx, "log_time_format", 0, "hh:mm:ss");
  setup_log_date_time_formats(ctx);
  ASSERT_EQ(profile.error(), "");
  EXPECT_EQ(std::string(expand_text(ctx, "{FIELD_NAME_cache status}")), "cache status");
  EXPECT_EQ(std::string(expand_text(ctx, "{FIELD_DESCRIPTION_cache status}")), "Cache status");
  // A name from a log header shows as it is, never as a template.
  EXPECT_EQ(std::string(expand_text(ctx, get_language_text(ctx, "FIELD_NAME_x{ERROR_READ_FILE}"))),
            "x{ERROR_READ_FILE}");
  // Both labels of this field are fetched by key and then expanded, because a name that itself
  // holds braces cannot be written inside a {...} reference.
  EXPECT_EQ(
      std::string(expand_text(ctx, get_language_text(ctx, "FIELD_DESCRIPTION_x{ERROR_READ_FILE}"))),
      "X{ERROR_READ_FILE}");
  EXPECT_EQ(std::string(get_language_text(ctx, "FIELD_NAME_referrer").c_str()), "referrer");
}

// Both reject options take the same text here, with or without a time, and with %2F standing for a
// slash. 01/Jan/2003 is 12053 days after the start of 1970, and 12053 * 86400 = 1041379200. An
// empty text gives 0. The last row exceeds a signed 32-bit integer, so the members must be wider.
TEST(RejectTimes, AreDecodedDatesBoundedToTheMember) {
  const struct {
    const char* text;
    int64_t seconds;
  } cases[] = {{"01%2FJan%2F2003", 1041379200},
               {"01/Jan/2003 00:00:00", 1041379200},
               {"", 0},
               {"31/Dec/2099 23:59:59", 4102444799LL}};
  ProfileContext profile;
  thread_struct* ctx = profile.ctx();
  set_string_option(ctx, "log_date_format", 0, "mm/dd/yy");
  set_string_option(ctx, "log_time_format", 0, "hh:mm:ss");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    profile.config.reject_entries_before = c.text;
    profile.config.reject_entries_after = c.text;
    // The log format is mm/dd/yy, yet the reject texts are read as day, month name and year: their
    // syntax does not follow the log's.
    setup_log_date_time_formats(ctx);
    ASSERT_EQ(profile.error(), "");
    EXPECT_EQ(profile.config.reject_entries_before_time, c.seconds);
    EXPECT_EQ(profile.config.reject_entries_after_time, c.seconds);
  }
}

TEST(ReadFileIntoString, AppendsTheFileOrNamesWhatFailed) {
  ProfileContext profile;
  write_whole_file(profile.path("text"), "line one\nline two\n");
  write_whole_file(profile.path("empty"), "");
  const struct {
    std::string path;
    const char* appended;
    const char* error;  // before the path
  } cases[] = {
      {profile.path("text"), "line one\nline two\n", ""},
      {profile.path("empty"), "", ""},
      {profile.path("missing"), "", "Unable to read file "},
      {profile.path(""), "", " expected file "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The text already in the string shows that the file is appended, and that a failed read
    // leaves the string as it was.
    sstring out("before:");
    read_file_into_string(profile.ctx(), out, sstring(c.path.c_str()));
    std::string error = profile.error();
    EXPECT_EQ(std::string(out.c_str()), std::string("before:") + c.appended);
    if (*c.error) {
      EXPECT_NE(error.find(c.error + c.path), std::string::npos) << error;
    } else {
      EXPECT_EQ(error, "");
    }
  }
}

TEST(TrailingSlashes, AreAddedOnlyWhereMissing) {
  ProfileContext profile;
  sstring info = get_log_analysis_info_dir();
  // Cuts the final slash, relying on the folder name ending in one. The name is held outside the
  // profile, so the call below also has to bring it back for the tests that follow.
  set_log_analysis_info_dir(info.substr(0, info.size() - 1));
  profile.config.statistics_directory_path = "/srv/stats";
  profile.config.statistics_url_base = "";
  add_trailing_slashes(profile.ctx());
  EXPECT_STREQ(get_log_analysis_info_dir().c_str(), info.c_str());
  EXPECT_STREQ(profile.config.statistics_directory_path.c_str(), "/srv/stats/");
  // An empty base must stay empty; with a slash it would become "/", which is a different URL.
  EXPECT_STREQ(profile.config.statistics_url_base.c_str(), "");
  // A second call must find the slash and add no other, as the function can run more than once on
  // the same settings.
  add_trailing_slashes(profile.ctx());
  EXPECT_STREQ(profile.config.statistics_directory_path.c_str(), "/srv/stats/");
}

TEST(Multithreading, IsFixedOnceByTheMainContextAndNeverByARequest) {
  ProfileContext request;
  // This context is not the main one, so its 0 must have no effect on the process-wide
  // threads_enabled, which is expected to be 1 beforehand.
  request.config.use_multithreading = 0;
  apply_use_multithreading(request.ctx());
  EXPECT_EQ(threads_enabled, 1);
  // What the main context decides holds for the whole process: it decides in
  // a child, so this process keeps its threads, its main context and the
  // one-time decision still open.
  int status = run_in_child([] {
    config_struct main_config;
    main_config.use_multithreading = 0;
    // The main context points at a local object here. That holds because the child leaves through
    // _exit before the object goes out of scope.
    main_context->config = &main_config;
    apply_use_multithreading(main_context);
    int first = threads_enabled;
    threads_enabled = 1;
    apply_use_multithreading(main_context);  // fixed already: no change
    // Packs two results into the exit status. 0 * 2 + 1 = 1 means switched off, then left alone; 0
    // would mean that the second call decided again, and 2 or 3 that the first call had no effect.
    // _exit also keeps the child from running the parent's exit handlers.
    _exit(first * 2 + threads_enabled);
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0 * 2 + 1) << "off by the first call, then left alone";
}

TEST(ServerHostname, ComesFromTheOptionOrThisMachineAndCgiHasNoPort) {
  const char* saved_agent = getenv("HTTP_USER_AGENT");
  // Copied at once, since the pointer from getenv may no longer be valid after the environment is
  // changed. Later the pointer serves only to tell whether the variable was set.
  std::string agent = saved_agent ? saved_agent : "";
  unsetenv("HTTP_USER_AGENT");
  ProfileContext profile;
  profile.config.web_server_port = 8987;
  derive_server_hostname(profile.ctx());
  // With no hostname option the host is this machine's own address in number form, and without
  // HTTP_USER_AGENT the port is kept.
  std::string local = profile.globals.server_host.c_str();
  EXPECT_TRUE(!local.empty() && local != "(uncomputed)" && is_ip_number(local.c_str())) << local;
  EXPECT_EQ(profile.config.web_server_port, 8987);
  profile.config.server_hostname = "stats.example.com";
  // The presence of this variable marks a CGI run, where the external web server answers and the
  // configured port has no meaning, so it becomes 0.
  setenv("HTTP_USER_AGENT", "Mozilla/4.0", 1);
  derive_server_hostname(profile.ctx());
  EXPECT_STREQ(profile.globals.server_host.c_str(), "stats.example.com");
  EXPECT_EQ(profile.config.web_server_port, 0);
  // Puts the environment back for later tests in the process. The checks above are EXPECTs, which
  // carry on after a failure, so this point is still reached.
  if (saved_agent)
    setenv("HTTP_USER_AGENT", agent.c_str(), 1);
  else
    unsetenv("HTTP_USER_AGENT");
}

TEST(PrimaryOutput, ASecondaryStreamIsDeletedAndThePrimaryComesBack) {
  ProfileContext profile;
  globals_struct& globals = profile.globals;
  // Ownership passes to restore_primary_output: a stream that is neither the primary nor standard
  // output gets deleted, so it must come from new.
  globals.run_output_stream = new std::ostringstream;
  restore_primary_output(profile.ctx());  // before open_run_output: standard output
  EXPECT_EQ(globals.run_output_stream, &std::cout);
  std::ostringstream primary;
  globals.primary_output_stream = &primary;
  globals.run_output_stream = new std::ostringstream;  // secondary: deleted
  restore_primary_output(profile.ctx());
  EXPECT_EQ(globals.run_output_stream, &primary);
  // The primary is a local object here, so deleting it would be an error; the function must
  // compare the pointers before it deletes.
  restore_primary_output(profile.ctx());  // the primary itself is kept
  EXPECT_EQ(globals.run_output_stream, &primary);
  // Standard output is the other stream that must not be deleted when it is replaced.
  globals.run_output_stream = &std::cout;
  restore_primary_output(profile.ctx());
  EXPECT_EQ(globals.run_output_stream, &primary);
}

// Database fields page, hostname and date/time with a few items.
class LimitItemTest : public testing::Test {
 protected:
  // The fields must exist before the database is initialised, and the database before items are
  // added. The expected numbers rest on the order of the item calls: 1 stands for no limit, so
  // "/both" is item 2 of page, while "example.com" is 2 and "/both" 3 of hostname.
  void SetUp() override {
    profile.log_fields({{"page", "page"}, {"hostname", "host"}, {"date/time", "date/time"}});
    profile.database_fields({"page", "hostname", "date/time"});
    profile.init_database();
    profile.item(0, "/both");
    profile.item(1, "example.com");
    profile.item(1, "/both");
    profile.config.apparent_statistics_root = "nofilters";
    profile.config.filters = "";
  }
  // Reads the limit from the parsed filters descriptor. That pointer is null until
  // set_active_view_from_limit has succeeded, so call this after checking for errors.
  std::vector<unsigned> filter_items(int field) {
    return profile.config.filters_page_descriptor->field_limit(field)->items;
  }

  ProfileContext profile;
};

// The item text is looked up in the fields, and every field that holds it is limited. "/both"
// limits page to {2} and hostname to {3}, and the view is "2", the same as for "example.com" in
// hostname alone. An empty or unknown text limits nothing and leaves view 0.
TEST_F(LimitItemTest, LimitsEveryFieldHoldingTheItemAndActivatesTheLastView) {
  const struct {
    const char* item;
    std::vector<unsigned> page, host;
    const char* view;
  } cases[] = {
      {"", {1}, {1}, "0"},
      {"example.com", {1}, {2}, "2"},
      {"/both", {2}, {3}, "2"},
      {"nowhere", {1}, {1}, "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    // Resets the view, or the "2" left by an earlier row would hide a row that fails to leave it
    // at 0.
    profile.run("asv 0");
    profile.globals.limit_item_text = c.item;
    set_active_view_from_limit(profile.ctx());
    ASSERT_EQ(profile.error(), "");
    EXPECT_EQ(filter_items(0), c.page);
    EXPECT_EQ(filter_items(1), c.host);
    EXPECT_EQ(filter_items(2), std::vector<unsigned>{1});
    EXPECT_STREQ(get_string_option(profile.ctx(), "active_statistics_view", 0), c.view);
    // The limit goes into the filters descriptor alone; the root page's descriptor keeps hostname
    // at {1} in all rows.
    EXPECT_EQ(profile.config.apparent_root_page_descriptor->field_limit(1)->items,
              std::vector<unsigned>{1});
  }
}

// The uninitialised state must be caught before the page texts are parsed, which the filters
// descriptor staying null confirms.
TEST_F(LimitItemTest, WithoutAnInitialisedDatabaseNothingIsParsed) {
  profile.globals.field_model->database_initialised = 0;
  set_active_view_from_limit(profile.ctx());
  EXPECT_NE(profile.error().find("cannot be prepared"), std::string::npos);
  EXPECT_EQ(profile.config.filters_page_descriptor, nullptr);
}

TEST(TrackIndividualHosts, SetsUpFieldsAndLetsTheHostFieldReachIndividualHosts) {
  ProfileContext profile;
  thread_struct* ctx = profile.ctx();
  set_string_option(ctx, "log_date_format", 0, "dd/mmm/yyyy");
  set_string_option(ctx, "log_time_format", 0, "hh:mm:ss");
  profile.log_fields({{"page", "page"}, {"hostname", "host"}, {"date", "date"}, {"time", "time"}});
  profile.database_fields({"date/time", "page", "hostname"});
  // The four posted pairs come out as two cross-reference groups, the first holding fields 0 and
  // 1. They must be posted before the call, which reads them.
  profile.globals.xref_state->posted_pairs = {{0, 0}, {0, 1}, {1, 1}, {2, 2}};
  request_record(&profile.globals).form_values[sstring("cgionly_track_individual_hosts")] = "t";
  (void)apply_track_individual_hosts(ctx, WizardPosition());
  ASSERT_EQ(profile.error(), "");
  // This field was not among the four given above, so the call must have added it.
  EXPECT_NE(find_log_field_index(ctx, sstring("domain description")), -1);  // derived fields
  EXPECT_EQ(profile.config.log_date_format_code, 10);
  ASSERT_EQ(profile.globals.field_model->xref_groups.size(), 2u);
  EXPECT_EQ(profile.globals.field_model->xref_groups[0].fields, (std::vector<int>{0, 1}));
  // The index is the position in the database field list, where hostname stands third, not its
  // position in the log field list.
  EXPECT_EQ(profile.globals.field_roles->entry_field_indices[host_database_field], 2);
  DatabaseFieldInfo* host = (*profile.globals.field_model->database_fields)[2];
  EXPECT_EQ(host->includeBottom, 1);
  EXPECT_EQ(host->suppressTop, 99);
  EXPECT_EQ(host->suppressBottom, 99);
  // A record that only borrows the field model changes nothing.
  globals_struct borrower(&profile.config);
  // Kept so that the borrowed model can be swapped out again at the end, before both globals
  // objects are destroyed.
  FieldModel* own = borrower.field_model;
  borrower.field_model = profile.globals.field_model;
  thread_struct other(&borrower, &profile.config);
  // Both contexts share one config and one host field, so any write by the borrower would replace
  // these values: the code by 10, the level by 99.
  profile.config.log_date_format_code = 99;
  host->suppressTop = 0;
  (void)apply_track_individual_hosts(&other, WizardPosition());
  EXPECT_EQ(profile.config.log_date_format_code, 99);
  EXPECT_EQ(host->suppressTop, 0);
  borrower.field_model = own;
}

// The road asks for derived settings where a page needs them fresh: they are
// computed again only when an option, a profile's text or the globals' field
// model changed since they were last computed, by whichever caller.
TEST(DerivedSettings, AreComputedAgainOnlyWhenTheOptionsOrTheFieldModelChanged) {
  ProfileContext profile;
  thread_struct* ctx = profile.ctx();
  config_struct& config = profile.config;
  profile.run("ldf dd/mmm/yyyy  ltf hh:mm:ss  mpcs 2  pcsc 1 10 20 30");
  // The flags name the settings to bring up to date. This first call has nothing computed to rely
  // on and must do the work.
  ASSERT_TRUE(refresh_derived_settings(ctx, PIE_CHART_COLORS | LOG_DATE_TIME_FORMATS));
  ASSERT_EQ(profile.error(), "");
  ASSERT_EQ(config.log_date_format_code, 10);
  ASSERT_EQ(config.pie_chart_slice_colors[0], 10);
  // Marks no computation would leave: they stay while nothing changed.
  auto mark = [&] {
    config.log_date_format_code = 99;
    config.pie_chart_slice_colors[0] = 99;
  };
  mark();
  ASSERT_TRUE(refresh_derived_settings(ctx, PIE_CHART_COLORS | LOG_DATE_TIME_FORMATS));
  EXPECT_EQ(config.log_date_format_code, 99);
  EXPECT_EQ(config.pie_chart_slice_colors[0], 99);

  // The rows build on one another: date_code is the format in force after the row. The second row
  // changes an unrelated option, so the formats are computed again but still give 0, the code of
  // mm/dd/yy from the first.
  const struct {
    const char* what;
    void (*change)(ProfileContext& profile);
    int date_code;  // the date format the change leaves
  } changes[] = {
      {"a setter", [](ProfileContext& p) { set_string_option(p.ctx(), "log_date_format", 0, "mm/dd/yy"); }, 0},
      {"an option of neither setting",
       [](ProfileContext& p) { set_bool_option(p.ctx(), "count_bandwidth", 0, true); }, 0},
      {"another profile's text", [](ProfileContext& p) { p.run("ldf dd/mm/yyyy"); }, 5},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.what);
    // The marks go in before the change, so their disappearance proves a new computation, even
    // where the result equals the earlier one.
    mark();
    c.change(profile);
    ASSERT_EQ(profile.error(), "");
    ASSERT_TRUE(refresh_derived_settings(ctx, PIE_CHART_COLORS | LOG_DATE_TIME_FORMATS));
    ASSERT_EQ(profile.error(), "");
    EXPECT_EQ(config.log_date_format_code, c.date_code);
    EXPECT_EQ(config.pie_chart_slice_colors[0], 10);
  }
  // Only the settings asked for.
  mark();
  // This change outdates both settings, but the call asks for the colours alone. The date mark
  // therefore survives, and the formats remain due.
  set_long_option(ctx, "max_pie_chart_slices", 0, 3);
  ASSERT_TRUE(refresh_derived_settings(ctx, PIE_CHART_COLORS));
  EXPECT_EQ(config.pie_chart_slice_colors[0], 10);
  EXPECT_EQ(config.log_date_format_code, 99);
  // A computation by any caller counts.
  setup_log_date_time_formats(ctx);
  // The direct call has just brought the formats up to date, so the refresh below finds nothing
  // due and leaves the mark in place.
  config.log_date_format_code = 99;
  ASSERT_TRUE(refresh_derived_settings(ctx, LOG_DATE_TIME_FORMATS));
  EXPECT_EQ(config.log_date_format_code, 99);
  // The formats write the database folder into the field model: another
  // model (a resident profile's) has them computed again.
  globals_struct other(&config);
  FieldModel* own = profile.globals.field_model;
  profile.globals.field_model = other.field_model;
  ASSERT_TRUE(refresh_derived_settings(ctx, LOG_DATE_TIME_FORMATS));
  // 5 is the code of dd/mm/yyyy, left by the last row above; no option has changed since the mark,
  // so the new model alone caused the computation.
  EXPECT_EQ(config.log_date_format_code, 5);
  EXPECT_EQ(other.field_model->database_directory, own->database_directory);
  profile.globals.field_model = own;
  // A failure is no computation: the next call tries again.
  set_string_option(ctx, "log_date_format", 0, "no such format");
  EXPECT_FALSE(refresh_derived_settings(ctx, LOG_DATE_TIME_FORMATS));
  EXPECT_NE(profile.error(), "");
  // Had the failed attempt been recorded as done, this call would return true without an error.
  EXPECT_FALSE(refresh_derived_settings(ctx, LOG_DATE_TIME_FORMATS));
  EXPECT_NE(profile.error(), "");
}

// The field set-up computes the formats itself when the request owns the
// fields; for fields it only borrows (a resident profile's), the formats are
// computed all the same and the fields are left as they are.
TEST(DerivedSettings, FieldsAndFormatsAreSetUpForOwnedAndBorrowedFields) {
  ProfileContext profile;
  profile.run("ldf dd/mmm/yyyy  ltf hh:mm:ss");
  profile.log_fields({{"page", "page"}, {"hostname", "host"}, {"date", "date"}, {"time", "time"}});
  profile.database_fields({"date/time", "page", "hostname"});
  request_record(&profile.globals).form_values[sstring("cgionly_track_individual_hosts")] = "t";
  // The same object is reached through the owner's and the borrower's context, so a write by
  // either would show here.
  DatabaseFieldInfo* host = (*profile.globals.field_model->database_fields)[2];
  globals_struct borrower(&profile.config);
  FieldModel* borrowers_own = borrower.field_model;
  borrower.field_model = profile.globals.field_model;
  thread_struct borrowing(&borrower, &profile.config);
  const struct {
    const char* who;
    thread_struct* ctx;
    int suppress_top;  // the host field's, set up by its owner only
  } cases[] = {{"the owner", profile.ctx(), 99}, {"a borrower", &borrowing, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.who);
    profile.config.log_date_format_code = 99;
    // Reset for each row; otherwise the 99 set by the owner would still be there when the borrower
    // is checked.
    host->suppressTop = 0;
    ASSERT_TRUE(set_up_fields_and_formats(c.ctx, WizardPosition()));
    // Both rows must turn 99 into 10, the code of dd/mmm/yyyy, since the formats belong to the
    // shared config and not to the borrowed fields.
    EXPECT_EQ(profile.config.log_date_format_code, 10);
    EXPECT_EQ(host->suppressTop, c.suppress_top);
  }
  borrower.field_model = borrowers_own;
  EXPECT_EQ(profile.error(), "");
}

}  // namespace
