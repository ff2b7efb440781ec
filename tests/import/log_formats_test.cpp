// Log-format plug-ins: the built-in files in LogFormats, the four services
// (autodetection, select list, name list, applying), a sample line of every
// built-in format detected and parsed into its fields, and plug-ins that fail
// or overreach leaving the profile as it was.
#include "core/globals_struct.h"
#include "import/log_formats.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "admin/option_forms.h"
#include "config/config_defaults.h"
#include "config/config_writer.h"
#include "config/init.h"
#include "config/language_module.h"
#include "config/log_field_info.h"
#include "config/read_config_file.h"
#include "config/text_expander.h"
#include "configured_context.h"
#include "core/page_buffer.h"
#include "core/smalloc.h"
#include "database/database_field_info.h"
#include "database/field_model.h"
#include "database/post_config.h"
#include "database/xref_group.h"
#include "filters/filter_lists.h"
#include "import/format_description.h"
#include "import/format_header_lines.h"
#include "import/log_entry.h"
#include "import/log_format_state.h"
#include "import/run_log_filters.h"
#include "log_format_case.h"

namespace {

// Compared with the result of run_log_filters when the real logs are counted. The number is
// written out here separately, so it has to follow the value the filters return for a rejected
// entry; if the two drift apart, rejected entries count as parsed.
constexpr int FILTER_REJECT_VERDICT = -97;

// One built-in format with the smallest piece of log that shows it. The lines go through detection
// and reading alike, so they must be enough for both.
struct FormatCase {
  // Used three times: looked up among the detected names, chosen for the profile, and compared
  // with log_file_format after applying. A renamed format therefore fails at the first of these.
  const char* display_name;
  // Formats that declare their layout in the log need the declaring line ahead of the entry, as
  // with "#Fields:" for W3C, "format=" for Netscape and "!!LOG_FORMAT" for WebSTAR.
  std::vector<std::string> lines;  // the last one an entry
  // Compared as text after normalising: date/time reads 12/Apr/2023 06:07:08 whatever the layout
  // in the log, and the +0200 of that line is dropped, not added.
  std::vector<std::pair<const char*, const char*>> fields;
};

const FormatCase format_cases[] = {
    {"Common Access Log Format",
     {"192.0.2.10 - carol [12/Apr/2023:06:07:08 +0200] \"GET /shop/cart.html HTTP/1.0\" 200 2326"},
     {{"hostname", "192.0.2.10"}, {"authenticated user", "carol"},
      {"date/time", "12/Apr/2023 06:07:08"}, {"operation", "GET"}, {"page", "/shop/cart.html"},
      {"protocol", "HTTP/1.0"}, {"server response", "200"}, {"size", "2326"}}},
    {"Apache Combined Log Format",
     {"198.51.100.4 - - [03/Jan/2022:17:45:01 +0000] \"GET /news/?id=7 HTTP/1.1\" 304 0 "
      "\"https://search.example/q?x=1\" \"Mozilla/5.0 (Windows NT 10.0)\""},
     {{"hostname", "198.51.100.4"}, {"page", "/news/?id=7"}, {"server response", "304"},
      {"referrer", "https://search.example/q?x=1"}, {"agent", "Mozilla/5.0 (Windows NT 10.0)"},
      {"date/time", "03/Jan/2022 17:45:01"}}},
    {"Apache Error Log Format",
     {"[Tue Feb 07 09:12:44 2023] [error] [client 203.0.113.9] File does not exist: /var/www/x"},
     {{"date/time", "07/Feb/2023 09:12:44"}, {"level", "error"},
      {"message", "[client 203.0.113.9] File does not exist: /var/www/x"}}},
    {"Common Error Log Format",
     {"[Mon Jun 03 20:05:04 1996] httpd: access to /htdocs/secret failed for a.example"},
     {{"date/time", "03/Jun/1996 20:05:04"},
      {"message", "httpd: access to /htdocs/secret failed for a.example"}}},
    {"Common Referrer Log Format",
     {"http://links.example/list.html -> /products/index.html"},
     {{"referrer", "http://links.example/list.html"}, {"page", "/products/index.html"}}},
    {"IIS Log Format",
     {"192.0.2.33, -, 04/18/01, 7:55:20, W3SVC1, WEB01, 192.0.2.1, 4502, 163, 3223, 200, 0, "
      "GET, /Logo.gif, -,"},
     {{"hostname", "192.0.2.33"}, {"server response", "200"}, {"size", "3223"},
      {"operation", "GET"}, {"page", "/Logo.gif"}, {"date", "04/18/01"}}},
    {"IIS Extended Log Format",
     {"2021-11-02 08:00:01 W3SVC1 10.0.0.5 GET /index.htm - 80 - 192.0.2.77 "
      "Mozilla/5.0+(X11) 200 0 0"},
     {{"hostname", "192.0.2.77"}, {"page", "/index.htm"}, {"server response", "200"},
      {"agent", "Mozilla/5.0+(X11)"}, {"operation", "GET"}}},
    {"IIS (W3C) Web Server Log Format",
     {"#Software: Microsoft Internet Information Services 10.0", "#Version: 1.0",
      "#Date: 2024-05-06 00:00:00",
      "#Fields: date time s-ip cs-method cs-uri-stem cs-uri-query s-port c-ip cs(User-Agent) "
      "sc-status sc-bytes",
      "2024-05-06 00:00:04 10.1.1.1 POST /api/send q=1 443 198.51.100.23 curl/8.0 201 77"},
     {{"hostname", "198.51.100.23"}, {"operation", "POST"}, {"page", "/api/send"},
      {"cs-uri-query", "q=1"}, {"server response", "201"}, {"size", "77"}, {"agent", "curl/8.0"}}},
    {"Generic W3C Log Format",
     {"#Fields: date time c-ip cs-uri-stem sc-status",
      "2020-01-31 23:59:58 192.0.2.200 /robots.txt 404"},
     {{"hostname", "192.0.2.200"}, {"page", "/robots.txt"}, {"server response", "404"}}},
    {"Netscape Log Format",
     {"format=%Ses->client.ip% - %Req->vars.auth-user% [%SYSDATE%] \"%Req->reqpb.clf-request%\" "
      "%Req->srvhdrs.clf-status% %Req->srvhdrs.content-length%",
      "192.0.2.61 - dave [21/Jul/2001:10:11:12 -0500] \"GET /docs/ HTTP/1.0\" 200 512"},
     {{"hostname", "192.0.2.61"}, {"authenticated user", "dave"}, {"page", "/docs/"},
      {"server response", "200"}, {"size", "512"}, {"date/time", "21/Jul/2001 10:11:12"}}},
    {"WebSTAR Log Format",
     {"!!LOG_FORMAT DATE\tTIME\tRESULT\tHOSTNAME\tURL\tBYTES_SENT",
      "07/04/99\t12:00:01\tOK\tmac.example\t/home.html\t1200"},
     {{"server response", "OK"}, {"hostname", "mac.example"}, {"page", "/home.html"},
      {"size", "1200"}}},
    {"Squid Log Format",
     {"1700000000.123    512 192.0.2.44 TCP_MISS/200 4321 GET http://site.example/a.png - "
      "HIER_DIRECT/198.51.100.80 image/png"},
     {{"hostname", "192.0.2.44"}, {"action", "TCP_MISS"}, {"server response", "200"},
      {"size", "4321"}, {"operation", "GET"}, {"url", "http://site.example/a.png"},
      {"peer host", "198.51.100.80"}, {"content type", "image/png"}}},
    {"Bind Query Log Format",
     {"XX+/192.0.2.53/host.example/A/IN"},
     {{"source host", "192.0.2.53"}, {"target host", "host.example"}, {"operation", "A/IN"}}},
};

// Follows the order a profile is set up in: detect, choose, apply, then read. Each step depends on
// the one before it, since reading uses the fields and the expression that applying installed.
TEST(LogFormats, EachBuiltInFormatDetectsAndParsesItsSampleLine) {
  for (const FormatCase& c : format_cases) {
    // A new profile for each format, so that fields left by the previous one cannot supply a value
    // that this one fails to set.
    FormatProfile profile;
    std::vector<std::string> detected = profile.detect(c.lines);
    ASSERT_EQ(profile.error(), "") << c.display_name;
    // Being among the detected names is enough here. That a format is the only one detected is
    // checked in the next test for chosen lines.
    EXPECT_NE(std::find(detected.begin(), detected.end(), c.display_name), detected.end())
        << c.display_name << " not among " << ::testing::PrintToString(detected);
    profile.choose(c.display_name);
    apply_log_format(profile.ctx());
    ASSERT_EQ(profile.error(), "") << c.display_name;
    EXPECT_STREQ(profile.config.log_file_format.c_str(), c.display_name);
    profile.read(c.lines);
    ASSERT_EQ(profile.error(), "") << c.display_name;
    // Checked on its own because a line that the format's expression refuses would otherwise show
    // up just as a row of odd field values, with no hint of the cause.
    EXPECT_EQ(profile.entry.rejected_by_expression, 0) << c.display_name;
    for (const auto& [field, expected] : c.fields)
      EXPECT_EQ(profile.value(field), expected) << c.display_name << ": " << field;
  }
}

TEST(LogFormats, SampleLinesAreNotTakenForOtherWebFormats) {
  FormatProfile profile;
  // A combined line is not a common one, and neither is an error-log line.
  std::vector<std::string> combined = profile.detect(
      {"1.2.3.4 - - [03/Jan/2022:17:45:01 +0000] \"GET / HTTP/1.1\" 200 5 \"-\" \"A\""});
  // The whole list is compared, so an extra format fails as well as a missing one. The combined
  // line starts exactly like a common one and differs by the two quoted strings at its end.
  EXPECT_EQ(combined, std::vector<std::string>{"Apache Combined Log Format"});
  std::vector<std::string> error_log =
      profile.detect({"[Tue Feb 07 09:12:44 2023] [error] [client 1.2.3.4] gone"});
  EXPECT_EQ(error_log, std::vector<std::string>{"Apache Error Log Format"});
  // Plain text must give an empty list: one format with a catch-all expression would be offered
  // for every log.
  EXPECT_EQ(profile.detect({"just some text"}), std::vector<std::string>{});
}

TEST(LogFormats, TheCustomApacheFormatIsChosenNotDetectedAndUsesItsDescription) {
  FormatProfile profile;
  // Two lines that would expose a lax match: an empty line, which ^$ alone would accept, and a
  // line that spells out the placeholder text itself.
  EXPECT_EQ(profile.detect({"^$this format cannot be autodetected", ""}),
            std::vector<std::string>{});
  // Detection is no precondition for applying; a format can be chosen by name alone.
  profile.choose("Apache Custom Log Format");
  apply_log_format(profile.ctx());
  ASSERT_EQ(profile.error(), "");
  // Set after the format is applied and before the descriptions are, because the next call builds
  // the fields from this string. The directives are Apache's: %v server name, %h client, %t time,
  // %r request line, %>s final status and %D the time taken, so the last number of the line below,
  // 1234, ends up in "time taken".
  set_string_option(profile.ctx(), "apache_log_format_description_string", 0,
                    "%v %h %t \"%r\" %>s %D");
  apply_log_format_descriptions(profile.ctx());
  ASSERT_EQ(profile.error(), "");
  profile.read({"www.example 192.0.2.9 [01/Mar/2024:00:00:01 +0000] \"GET /a HTTP/1.1\" 200 1234"});
  EXPECT_EQ(profile.value("server hostname"), "www.example");
  EXPECT_EQ(profile.value("page"), "/a");
  EXPECT_EQ(profile.value("time taken"), "1234");
  EXPECT_EQ(profile.value("date/time"), "01/Mar/2024 00:00:01");
}

TEST(LogFormats, BuiltInFilesAreWrittenOnceAndNeverOverwritten) {
  FormatProfile first;
  // Made by hand so that a folder can be planted in it before the built-in files are written. The
  // mode matters, since a folder that others may write to is refused.
  mkdir(first.formats_dir().c_str(), 0755);
  mkdir((first.formats_dir() + "/IIS").c_str(), 0755);  // a folder blocks the file
  // Listing the names is what writes the missing built-in files, so everything below depends on
  // this call. The blocked IIS file raises no error.
  std::string list = log_format_name_list(first.ctx()).c_str();
  ASSERT_EQ(first.error(), "");
  std::string common = read_whole_file(first.formats_dir() + "/CommonAccess");
  // The expected text is the expanded expression, with a single backslash before each square
  // bracket once C++ has read the literal. Finding it proves that the snippets were filled in
  // before the file was written.
  EXPECT_NE(common.find("'^[^ ]* [^ ]* .* \\[../.../....:..:..:...*\\] \"[A-Z]* /[^ ]* "
                        "HTTP[^\"]*\" [0-9]* [-0-9]* *$'"),
            std::string::npos)
      << common;
  // A brace left over would mean an unexpanded snippet; the next check does the same for the
  // product name placeholder.
  EXPECT_EQ(common.find("{"), std::string::npos);
  EXPECT_EQ(common.find("PRODUCT_NAME"), std::string::npos);
  // The format whose file could not be written is missing from the list, while the others are
  // still there.
  EXPECT_EQ(list.find("<li>IIS Log Format\n"), std::string::npos);
  EXPECT_NE(list.find("<li>Squid Log Format\n"), std::string::npos);

  // Two changes at once: one file is edited and another removed. The next listing has to keep the
  // edit and bring back the missing file.
  write_whole_file(first.formats_dir() + "/CommonAccess", "# changed\n" + common);
  remove((first.formats_dir() + "/Squid").c_str());
  // Without this the second listing could answer from the names already remembered and would not
  // look at the folder.
  first.forget_format_list();  // as in a new unit of work
  log_format_names(first.ctx());
  ASSERT_EQ(first.error(), "");
  EXPECT_EQ(read_whole_file(first.formats_dir() + "/CommonAccess"), "# changed\n" + common);
  EXPECT_NE(read_whole_file(first.formats_dir() + "/Squid"), "");
  struct stat info;
  ASSERT_EQ(stat(first.formats_dir().c_str(), &info), 0);
  // Octal 022 is the write permission of group and others. A mode of 0755 gives 0 here, while 0775
  // would give 020.
  EXPECT_EQ(info.st_mode & 022, 0u);
}

// A name list without the Varnholt edition's formats, which the edition's
// order puts first.
std::string without_edition_names(const std::string& list) {
  // Collects the kept lines, each with its newline, so the result has the same layout as the list
  // it came from.
  std::string rest;
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find('\n', start);
    // The end is one past the newline, or the end of the list for a last line without one. For
    // "a\nb" the pieces are 0 to 2 and 2 to 3. Adding 1 to npos would wrap to 0 and the loop would
    // never finish, hence the separate case.
    end = end == std::string::npos ? list.size() : end + 1;
    std::string line = list.substr(start, end - start);
    // In an edition build the condition is true for each line and nothing is removed.
    if (BRINDLE_PRODUCT_BRAND || line.find("Varnholt") == std::string::npos) rest += line;
    start = end;
  }
  return rest;
}

TEST(LogFormats, NameListAndSelectListAreSortedAndEscaped) {
  FormatProfile profile;
  mkdir(profile.formats_dir().c_str(), 0755);
  write_whole_file(profile.formats_dir() + "/Mine",
                   "log_file_format \"<b>apache & co</b>\" "
                   "log_format_autodetect_regular_expression \"^MINE \"");
  // The lone quote would be a syntax error if the file were read, so the empty error below proves
  // that hidden files are passed over. The subfolder made next must be skipped in the same way.
  write_whole_file(profile.formats_dir() + "/.hidden", "this is not a plug-in \"");
  mkdir((profile.formats_dir() + "/sub").c_str(), 0755);
  std::string list =
      without_edition_names(log_format_name_list(profile.ctx()).c_str());
  ASSERT_EQ(profile.error(), "");
  // A digit sorts before "<", "<" before a letter.
  EXPECT_EQ(list.rfind("<ul>\n<li>3Com OfficeConnect (WinSyslog) Log Format (not yet supported)\n"
                       "<li>&lt;b&gt;apache &amp; co&lt;/b&gt;\n<li>Apache Combined",
                       0),
            0u)
      << list;
  // Nine characters: five for the closing list tag, three for the paragraph tag and one newline.
  EXPECT_EQ(list.substr(list.size() - 9), "</ul><p>\n");

  profile.choose("Squid Log Format");
  PageBuffer page(profile.ctx(), 100);
  // Page output goes to the buffer while this pointer is set. It is cleared right after the call
  // because page is destroyed before profile, which would be left pointing at a dead object.
  profile.globals.capture_buffer = &page;
  write_all_log_formats_select(profile.ctx());
  profile.globals.capture_buffer = nullptr;
  ASSERT_EQ(profile.error(), "");
  std::string select = page.text();
  EXPECT_NE(select.find(": <select name=lff>\n"), std::string::npos) << select;
  // The option is marked because the format was chosen above; the custom name stays unmarked and
  // escaped.
  EXPECT_NE(select.find("<option selected>Squid Log Format\n"), std::string::npos) << select;
  EXPECT_NE(select.find("<option>&lt;b&gt;apache &amp; co&lt;/b&gt;\n"), std::string::npos)
      << select;
  EXPECT_EQ(select.substr(select.size() - 13), "</select><p>\n") << select;
}

TEST(LogFormats, AFailingPlugInLeavesTheProfileAsItWas) {
  struct Case {
    const char* label;
    const char* text;
    const char* message;
  };
  // Each text starts with valid settings and fails later on, so part of the file has already taken
  // effect when the error comes. The third row adds database fields before the refused command,
  // which makes more to undo. The message is a fragment that the error must contain.
  const Case cases[] = {
      {"an unterminated quote",
       "log_file_format \"Broken\" log_format_autodetect_regular_expression \"^B \" "
       "log_file_format_regular_expression \"^(.*)$\" log_field_info standard \"x flat 0",
       "quote"},
      {"a page frame command",
       "log_file_format \"Broken\" log_format_autodetect_regular_expression \"^B \" "
       "log_file_format_regular_expression \"^(.*)$\" page_frame_command \"rm -rf /\"",
       "page_frame_command"},
      {"database fields, then a database folder",
       "log_file_format \"Broken\" log_format_autodetect_regular_expression \"^B \" "
       "database_field_info standard page 0 1 false \"\" field_end "
       "database_directory \"/tmp/elsewhere\"",
       "database_directory"},
      {"a database folder",
       "log_file_format \"Broken\" log_format_autodetect_regular_expression \"^B \" "
       "database_directory \"/tmp/elsewhere\"",
       "database_directory"},
  };
  for (const Case& c : cases) {
    FormatProfile profile;
    mkdir(profile.formats_dir().c_str(), 0755);
    // Listed while sound, changed on disk before it is applied.
    write_whole_file(profile.formats_dir() + "/Broken",
                     "log_file_format \"Broken\" log_format_autodetect_regular_expression \"^B \"");
    // Listing the names while the file is still valid lets the format be chosen later; the broken
    // text would already fail here.
    log_format_names(profile.ctx());
    ASSERT_EQ(profile.error(), "") << c.label;
    write_whole_file(profile.formats_dir() + "/Broken", c.text);
    // Another format is applied first so that the profile has settings to lose. On an empty
    // profile, a failure that wiped everything would look like one that restored it.
    profile.choose("Common Access Log Format");
    apply_log_format(profile.ctx());
    ASSERT_EQ(profile.error(), "") << c.label;
    profile.choose("Broken");
    // Taken after choosing, so that whatever the choice itself changes is not counted as damage
    // done by the failed plug-in.
    std::string before = profile.snapshot();
    apply_log_format(profile.ctx());
    std::string message = profile.error();
    EXPECT_NE(message.find(c.message), std::string::npos) << c.label << ": " << message;
    EXPECT_EQ(profile.snapshot(), before) << c.label << ": " << message;
    // Checked for each row, though just one of them tries to set a command.
    EXPECT_STREQ(profile.config.page_frame_command.c_str(), "") << c.label;
  }
}

TEST(LogFormats, TheLogFormatsDirectiveListsTheNames) {
  FormatProfile profile;
  ExpanderServices services;
  // The expander reaches the list through this service, which the test has to supply before
  // expanding {LOGFORMATS}.
  services.log_format_list = write_log_format_name_list;
  install_expander_services(services);
  std::string text = without_edition_names(expand_text(profile.ctx(), "Formats: {LOGFORMATS}"));
  // The services are installed without a context, so they outlive this profile. They are reset
  // before the first assertion, because a failing ASSERT returns at once and would leave them in
  // place for later tests.
  install_expander_services(ExpanderServices());
  ASSERT_EQ(profile.error(), "");
  EXPECT_EQ(text.rfind("Formats: <ul>\n<li>3Com OfficeConnect (WinSyslog) Log Format (not yet "
                       "supported)\n<li>Apache Combined Log Format\n",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find("<li>WebSTAR Log Format\n"), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - 9), "</ul><p>\n") << text;
}

TEST(LogFormats, SettingsNeverLeakFromOnePlugInToTheNextWhileListing) {
  FormatProfile profile;
  mkdir(profile.formats_dir().c_str(), 0755);
  // Whichever file is read first, the one without an expression is named.
  write_whole_file(profile.formats_dir() + "/HasExpression",
                   "log_file_format \"Has\" log_format_autodetect_regular_expression \"^H \"");
  write_whole_file(profile.formats_dir() + "/NoExpression", "log_file_format \"None\"");
  std::string before = profile.snapshot();
  log_format_names(profile.ctx());
  std::string message = profile.error();
  EXPECT_NE(message.find("No autodetect format regular expression defined in log format file"),
            std::string::npos);
  EXPECT_NE(message.find("NoExpression"), std::string::npos) << message;
  // Reading the plug-ins to list them sets their options for a while; after the error the profile
  // must be back to what it was.
  EXPECT_EQ(profile.snapshot(), before);
}

TEST(LogFormats, PlugInsOthersCouldWriteAreNeverRun) {
  // The empty name stands for the folder itself and the other for the file in it. Both matter,
  // since whoever may write to the folder can replace a file that is itself write-protected.
  for (const char* name : {"", "/Mine"}) {
    FormatProfile profile;
    mkdir(profile.formats_dir().c_str(), 0755);
    write_whole_file(profile.formats_dir() + "/Mine",
                     "log_file_format \"Mine\" log_format_autodetect_regular_expression \"^M \"");
    // An empty name makes *name zero and picks 0777 for the folder; otherwise the file gets 0666.
    // The mode is set with chmod because the umask would strip write bits from the one given to
    // mkdir.
    chmod((profile.formats_dir() + name).c_str(), *name ? 0666 : 0777);
    log_format_names(profile.ctx());
    std::string message = profile.error();
    EXPECT_NE(message.find("may be changed by other users"), std::string::npos) << message;
    EXPECT_NE(message.find(profile.formats_dir() + name), std::string::npos) << message;
  }
}

TEST(LogFormats, AnAppliedFormatNamesTheStatisticsItCannotSupply) {
  FormatProfile profile;
  profile.choose("Bind Query Log Format");
  apply_log_format(profile.ctx());
  ASSERT_EQ(profile.error(), "");
  // A Bind query line such as the sample above has neither a byte count nor a date, which accounts
  // for bandwidth and daybyday. The vector is compared whole and in the container's own order, so
  // a statistic named in excess fails too.
  std::vector<std::string> kinds;
  for (const auto& [kind, value] : profile.globals.unsupported_features) kinds.push_back(kind.c_str());
  EXPECT_EQ(kinds, (std::vector<std::string>{"bandwidth", "daybyday", "pageviews", "sessions"}));
}

// A format whose lines carry no byte counts says so: the wizard then offers
// no bandwidth, and no profile of it shows a bandwidth of 0. Formats whose
// fields come from a description string or from header lines are left out.
TEST(LogFormats, EveryFormatWithoutSizesNamesBandwidthUnsupported) {
  FormatProfile profile;
  std::vector<std::string> names;
  std::string list = log_format_name_list(profile.ctx()).c_str();
  ASSERT_EQ(profile.error(), "");
  for (size_t at = list.find("<li>"); at != std::string::npos; at = list.find("<li>", at + 1)) {
    // Skips the four characters of the list tag and stops at the newline. For Squid Log Format,
    // with the tag at 0 and the newline at 20, the length is 20 - 0 - 4 = 16. The text is the
    // escaped one, so a built-in name with an ampersand would have to be unescaped before it is
    // chosen.
    std::string name = list.substr(at + 4, list.find('\n', at) - at - 4);
    if (name.find("(not yet supported)") == std::string::npos) names.push_back(name);
  }
  // Guards against a changed list layout, which would leave names empty and let the loop below
  // pass without checking a format.
  ASSERT_GT(names.size(), 50u);
  std::vector<std::string> without_sizes;
  for (const std::string& name : names) {
    // Clears what the previous format set; a size field left behind would make the next format
    // look as if it had sizes.
    load_default_config(profile.ctx());  // each format on a profile of its own
    ASSERT_EQ(profile.error(), "") << name;
    profile.choose(name.c_str());
    apply_log_format(profile.ctx());
    ASSERT_EQ(profile.error(), "") << name;
    const config_struct& config = profile.config;
    // An empty field list belongs to formats that learn their fields from the log's header lines.
    // Nothing can be said about their sizes before a log is read.
    if (has_size_log_field(profile.ctx()) || config.log_fields->empty() ||
        !config.log_format_description_string.empty() ||
        !config.apache_log_format_description_string.empty())
      continue;
    without_sizes.push_back(name);
    // The entry must be there and hold "true"; being present with another value does not count.
    auto found = profile.globals.unsupported_features.find("bandwidth");
    EXPECT_TRUE(found != profile.globals.unsupported_features.end() && found->second == "true")
        << name;
  }
  // Makes sure that the skipping above has not let these three slip past. A PIX teardown message
  // does mention bytes, but as part of its message text and not as a size field.
  for (const char* name : {"Snort Log Format", "Cisco PIX Log Format", "PortSentry Log Format"})
    EXPECT_NE(std::find(without_sizes.begin(), without_sizes.end(), name), without_sizes.end())
        << name;
}

TEST(LogFormats, ALanguageTextRenamesAFormat) {
  FormatProfile profile;
  // The variable's name is the fixed prefix followed by the format's own name, spaces included.
  set_language_variable(profile.ctx(), sstring("LOG_FILE_FORMAT_Squid Log Format"),
                        sstring("Squid native"));
  std::string list = log_format_name_list(profile.ctx()).c_str();
  EXPECT_NE(list.find("<li>Squid native\n"), std::string::npos) << list;
  EXPECT_EQ(list.find("<li>Squid Log Format\n"), std::string::npos) << list;
  // Names are matched as displayed: once renamed, the format is found under its new name alone,
  // and the old one is reported as unknown below.
  profile.choose("Squid native");
  apply_log_format(profile.ctx());
  EXPECT_EQ(profile.error(), "");
  profile.choose("Squid Log Format");
  apply_log_format(profile.ctx());
  EXPECT_EQ(profile.error(), "Unknown log file format: \"Squid Log Format\"");
}

TEST(LogFormats, UnknownNamesAndDuplicates) {
  FormatProfile profile;
  mkdir(profile.formats_dir().c_str(), 0755);
  const char* twin = "log_file_format \"Twin\" log_format_autodetect_regular_expression \"^T \"";
  write_whole_file(profile.formats_dir() + "/Twin1", twin);
  write_whole_file(profile.formats_dir() + "/Twin2", twin);
  // Two files and two matching lines make four hits, yet the name is reported once.
  EXPECT_EQ(profile.detect({"T x", "T y"}), std::vector<std::string>{"Twin"});
  profile.choose("No Such Format");
  apply_log_format(profile.ctx());
  EXPECT_EQ(profile.error(), "Unknown log file format: \"No Such Format\"");
  // Outside a detection run, autodetection records nothing.
  autodetect_log_format_line(profile.ctx(), "T x");
  EXPECT_TRUE(detected_log_formats(profile.ctx()).empty());
}

// Every line of a log file, read through zlib (plain files too).
std::vector<std::string> log_lines(const std::string& path) {
  std::vector<std::string> lines;
  // Reads files that are not compressed as they are, so one function serves the .gz logs and the
  // plain Squid log.
  gzFile file = gzopen(path.c_str(), "rb");
  // A file that cannot be opened gives no lines, which the caller's minimum of 100 turns into a
  // failure.
  if (!file) return lines;
  std::string line;
  char buffer[65536];
  while (gzgets(file, buffer, sizeof buffer)) {
    line += buffer;
    // gzgets returns at most 65535 characters at a time, so a longer line comes in pieces and is
    // joined until its newline arrives. A line of 70000 characters and its newline comes as 65535
    // and then 4466.
    if (line.back() != '\n') continue;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    lines.push_back(line);
    line.clear();
  }
  // The last line of a file may lack a newline and would otherwise be lost.
  if (!line.empty()) lines.push_back(line);
  gzclose(file);
  return lines;
}

std::string shared_log(const std::string& name) {
  for (const char* folder : {BRINDLE_SOURCE_DIR "/../shared", "/work/shared"}) {
    std::string path = std::string(folder) + "/testdata/logs/" + name;
    // The first folder with a readable copy wins. An empty result tells the caller that neither
    // has one.
    if (access(path.c_str(), R_OK) == 0) return path;
  }
  return "";
}

TEST(LogFormats, RealLogsAreDetectedAndEveryEntryLineParses) {
  struct Case {
    const char* log;
    const char* format;
  };
  const Case cases[] = {
      {"apache-combined-ashioto-weblog.log.gz", "Apache Combined Log Format"},
      {"apache-combined-elastic-examples.log.gz", "Apache Combined Log Format"},
      {"apache-common-nasa-aug95-dbai-labs.log.gz", "Common Access Log Format"},
      {"iis-w3c-waikolai.log.gz", "IIS (W3C) Web Server Log Format"},
      {"iis-w3c-webknowit.log.gz", "IIS (W3C) Web Server Log Format"},
      {"squid-native-skybodrik.log", "Squid Log Format"},
  };
  for (const Case& c : cases) {
    std::string path = shared_log(c.log);
    // Leaves the whole test and not just this round: the logs come as a set, and a machine without
    // them reports a skip, not a failure.
    if (path.empty()) GTEST_SKIP() << "shared test logs not found";
    std::vector<std::string> lines = log_lines(path);
    // Also what makes taking the first 20 lines below valid.
    ASSERT_GT(lines.size(), 100u) << c.log;
    FormatProfile profile;
    std::vector<std::string> first(lines.begin(), lines.begin() + 20);
    std::vector<std::string> detected = profile.detect(first);
    EXPECT_NE(std::find(detected.begin(), detected.end(), c.format), detected.end())
        << c.log << ": " << ::testing::PrintToString(detected);
    profile.choose(c.format);
    apply_log_format(profile.ctx());
    ASSERT_EQ(profile.error(), "") << c.log;
    int host = find_log_field_index(profile.ctx(), sstring("hostname"));
    ASSERT_TRUE(prepare_log_filters(profile.ctx())) << c.log << ": " << profile.error();
    size_t entries = 0, parsed = 0;
    std::string first_failure;
    for (const std::string& line : lines) {
      // Header lines must be offered first. If the check for "#" came before, a "#Fields:" line
      // would be skipped without its field list being taken over.
      if (take_format_header_line(profile.ctx(), line) || line.empty() || line[0] == '#') continue;
      ASSERT_EQ(profile.error(), "") << c.log;
      entries++;
      profile.entry.reset(profile.ctx(), line);
      // Host and date are read before the filters run, so they show what the format's expression
      // found and not what a filter may have changed.
      std::string value = profile.entry.field_value(profile.ctx(), host);
      bool dated = profile.entry.date_time_seconds(profile.ctx()) > 0;
      int verdict = run_log_filters(profile.ctx(), &profile.entry, false);
      ASSERT_EQ(profile.error(), "") << c.log;
      // An entry counts as parsed when all four hold: it has a date, the expression accepted it,
      // its host is filled in, and no filter rejected it. The first line to miss one is kept for
      // the message, as a bare difference of counts would not show where to look.
      if (dated && !profile.entry.rejected_by_expression && value != "(empty)" &&
          verdict != FILTER_REJECT_VERDICT)
        parsed++;
      else if (first_failure.empty())
        first_failure = line;
    }
    EXPECT_EQ(parsed, entries) << c.log << ", first line not parsed: " << first_failure;
  }
}

// The example profiles hold what applying their format to a new profile gives.
TEST(LogFormats, ExampleProfilesAreWhatApplyingTheFormatGives) {
  // When a format's plug-in changes, the example profile beside its name has to be written anew,
  // or the snapshots below differ.
  const std::pair<const char*, const char*> examples[] = {
      {"common", "Common Access Log Format"},
      {"iis-w3c", "IIS (W3C) Web Server Log Format"},
      {"squid", "Squid Log Format"},
      {"iis", "IIS Log Format"},
      {"iis-extended", "IIS Extended Log Format"},
      {"netscape", "Netscape Log Format"},
      {"webstar", "WebSTAR Log Format"},
      {"apache-custom", "Apache Custom Log Format"},
      {"common-referrer", "Common Referrer Log Format"},
      {"apache-error", "Apache Error Log Format"},
      {"common-error", "Common Error Log Format"},
  };
  for (const auto& [example, format] : examples) {
    // Two separate profiles, one built by applying the format and one read from the file, so that
    // neither can hide what the other lacks.
    FormatProfile applied;
    applied.choose(format);
    apply_log_format(applied.ctx());
    ASSERT_EQ(applied.error(), "") << example;
    FormatProfile loaded;
    load_config_file(loaded.ctx(), sstring(BRINDLE_SOURCE_DIR "/examples/profiles/") + example,
                     CONFIG_MODE_PROFILE);
    ASSERT_EQ(loaded.error(), "") << example;
    EXPECT_EQ(loaded.snapshot(), applied.snapshot()) << example;
  }
}

// The hand-written combined profile and the Apache combined format agree on
// the log fields, the database fields and the cross-reference groups.
TEST(LogFormats, TheCombinedExampleProfileMatchesTheApacheCombinedFormat) {
  std::string combined = BRINDLE_SOURCE_DIR "/examples/profiles/combined";
  if (access(combined.c_str(), R_OK) != 0) GTEST_SKIP() << "no combined example profile";
  // Cuts three parts out of a snapshot and leaves the rest out of the comparison, since a profile
  // written by hand may differ in its other settings.
  auto sections = [](FormatProfile& profile) {
    std::string text = profile.snapshot();
    std::string out;
    // The newline on both sides of an opening word makes it match as a whole line, not inside a
    // value.
    const std::pair<const char*, const char*> bounds[] = {
        {"\nlfi\n", "field_end"}, {"\ndfi\n", "field_end"},
        {"\ncross_reference_groups\n", "xref_groups_end"}};
    for (const auto& [start, end] : bounds) {
      size_t at = text.find(start);
      // A missing opening word is passed on as npos, so either missing bound ends in "(none)". A
      // part found in one profile and not in the other therefore shows as a difference.
      size_t stop = at == std::string::npos ? at : text.find(end, at);
      out += stop == std::string::npos ? std::string("(none)\n") : text.substr(at, stop - at) + "\n";
    }
    return out;
  };
  FormatProfile applied;
  applied.choose("Apache Combined Log Format");
  apply_log_format(applied.ctx());
  ASSERT_EQ(applied.error(), "");
  FormatProfile loaded;
  load_config_file(loaded.ctx(), sstring(combined.c_str()), CONFIG_MODE_PROFILE);
  ASSERT_EQ(loaded.error(), "");
  EXPECT_EQ(sections(loaded), sections(applied));
}

TEST(LogFormats, ListsAreSortedIgnoringCase) {
  // By byte value "B" comes before "a", so a comparison that minds case would give the opposite
  // answer here.
  EXPECT_TRUE(compare_log_format_names(sstring("apache"), sstring("Bind")));
  EXPECT_FALSE(compare_log_format_names(sstring("Bind"), sstring("apache")));
  // Names equal apart from case must not count as less, since a sort needs a comparison that is
  // false for equals.
  EXPECT_FALSE(compare_log_format_names(sstring("IIS"), sstring("iis")));
}

}  // namespace
