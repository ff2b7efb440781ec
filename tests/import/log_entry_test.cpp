// Log entries: lines split by blanks, separators, quotes and brackets, or by a
// parsing expression, into the values of the log fields; hostile lines; the
// copy to database fields; the entry pool.
#include "core/globals_struct.h"
#include "import/log_entry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "configured_context.h"
#include "database/field_roles.h"
#include "database/database_field_info.h"
#include "database/field_model.h"
#include "config/log_field_info.h"
#include "core/debug_output.h"
#include "core/thread_struct.h"
#include "import/log_entry_pool.h"

namespace {

struct FieldSpec {
  const char* name;
  const char* type;
  int index;
  int subindex;
};

// The fields of an Apache combined log with the request split into words.
const std::vector<FieldSpec> combined_fields = {
    {"host", "host", 1, 0},         {"logname", "flat", 2, 0},    {"user", "flat", 3, 0},
    {"date_time", "date/time", 4, 0}, {"method", "flat", 5, 1},   {"page", "page", 5, 2},
    {"protocol", "flat", 5, 3},     {"response", "response", 6, 0}, {"size", "size", 7, 0},
    {"referrer", "url", 8, 0},      {"agent", "agent", 9, 0},
};
const std::vector<FieldSpec> three_fields = {
    {"a", "flat", 1, 0}, {"b", "flat", 2, 0}, {"c", "flat", 3, 0}};
// The date/time second (a user name cannot come before it), then a request.
const std::vector<FieldSpec> date_second_fields = {
    {"host", "host", 1, 0}, {"date_time", "date/time", 2, 0}, {"method", "flat", 3, 1},
    {"page", "page", 3, 2}, {"agent", "agent", 4, 0}};
// Positions no field takes: index 2, the first word of index 4, the words of
// index 6 after its second.
const std::vector<FieldSpec> gapped_fields = {
    {"a", "flat", 1, 0},  {"date_time", "date/time", 3, 0}, {"w2", "flat", 4, 2},
    {"e", "flat", 5, 0},  {"v1", "flat", 6, 1},            {"v2", "flat", 6, 2},
    {"g", "flat", 7, 0}};

// An index whose token and words both have fields (its words are taken: its
// last field has a subindex), one whose word field comes first (its token is
// taken whole), and the date/time first (no user name before it).
const std::vector<FieldSpec> mixed_subindex_fields = {
    {"date_time", "date/time", 1, 0}, {"w0", "flat", 2, 0}, {"w1", "flat", 2, 1},
    {"w2", "flat", 2, 2},             {"v1", "flat", 3, 1}, {"v0", "flat", 3, 0},
    {"c", "flat", 4, 0}};

// Which of the entry's first count slots hold a value.
std::vector<int> set_flags(const LogEntry& entry, int count) {
  std::vector<int> set(size_t(count), 0);
  for (int slot = 0; slot < count && unsigned(slot) < entry.slot_count; slot++)
    set[size_t(slot)] = entry.slots[slot].set;
  return set;
}

class EntryProfile : public ConfiguredContext {
 public:
  explicit EntryProfile(const std::vector<FieldSpec>& fields) {
    for (const FieldSpec& spec : fields) add(spec);
    config.log_date_format_code = config.log_time_format_code = 17;
    build_log_field_index_map(ctx());
  }
  ~EntryProfile() { reset_error_state(ctx()); }

  void add(const FieldSpec& spec) {
    auto* field = new LogFieldInfo(&globals, &config);
    field->init(spec.name, spec.type, spec.index, spec.subindex, "/", 1, 1, 0, 0);
    add_log_field(ctx(), field);
    int slot = int(config.log_fields->size()) - 1;
    int* roles = globals.field_roles->derived_field_indices;
    if (std::string(spec.type) == "date/time") roles[date_time_log_field] = slot;
    if (std::string(spec.type) == "host") roles[host_log_field] = slot;
  }
  int index_of(const char* name) { return find_log_field_index(ctx(), sstring(name)); }
  std::string value(const char* name) { return entry.field_value(ctx(), index_of(name)); }

  LogEntry entry;
};

// Sends a context's output (where the debug lines go) to a text of its own
// while it lives.
struct DebugLinesCapture {
  explicit DebugLinesCapture(thread_struct* context) : ctx(context), saved(context->out) {
    ctx->out = &lines;
  }
  ~DebugLinesCapture() { ctx->out = saved; }
  thread_struct* ctx;
  std::ostream* saved;
  std::ostringstream lines;
};

struct SplitCase {
  const char* label;
  const std::vector<FieldSpec>* fields;
  const char* separator;  // "" for blanks and quotes
  bool brackets;          // treat_brackets_as_quotes and common_log_format
  const char* expression;
  std::string line;
  std::vector<std::pair<const char*, std::string>> expected;
};

const SplitCase split_cases[] = {
    {"combined line", &combined_fields, "", true, "",
     "95.87.19.97 - - [25/Sep/2024:12:56:23 +0000] \"GET /js/app.js HTTP/1.1\" 200 134296 "
     "\"https://x.example/p/\" \"Mozilla/5.0 (Mac; Intel) Chrome/129\"",
     {{"host", "95.87.19.97"}, {"logname", "-"}, {"user", "-"},
      {"date_time", "25/Sep/2024 12:56:23"},
      {"method", "GET"}, {"page", "/js/app.js"}, {"protocol", "HTTP/1.1"}, {"response", "200"},
      {"size", "134296"}, {"referrer", "https://x.example/p/"},
      {"agent", "Mozilla/5.0 (Mac; Intel) Chrome/129"}}},
    {"user name with blanks before the bracketed date", &combined_fields, "", true, "",
     "1.2.3.4 - John Q Smith [10/Oct/2000:13:55:36 -0700] \"GET /a HTTP/1.0\" 200 5 \"\" \"A\"",
     {{"user", "John Q Smith"}, {"date_time", "10/Oct/2000 13:55:36"}, {"page", "/a"},
      {"referrer", "(empty)"}, {"agent", "A"}}},
    {"request words past the highest subindex are dropped", &combined_fields, "", true, "",
     "h - u [10/Oct/2000:13:55:36 -0700] \"GET /x HTTP/1.0 extra words\" 404 -",
     {{"method", "GET"}, {"page", "/x"}, {"protocol", "HTTP/1.0"}, {"response", "404"},
      {"size", "-"},
      {"agent", "(empty)"}}},
    {"a short line leaves the rest empty", &combined_fields, "", true, "", "h - u",
     {{"user", "u"}, {"date_time", "{corrupt} {corrupt}"}, {"agent", "(empty)"}}},
    {"a user name right before the bracket, escapes in several values", &combined_fields, "",
     true, "",
     "1.2.3.4 - jo[10/Oct/2000:13:55:36 -0700] \"GET /a%20b%2Fc HTTP/1.0\" 200 5 "
     "\"http://x/%41\" \"A%42\"",
     {{"user", "jo"}, {"date_time", "10/Oct/2000 13:55:36"}, {"page", "/a b/c"},
      {"protocol", "HTTP/1.0"}, {"referrer", "http://x/A"}, {"agent", "AB"}}},
    {"a quoted user name and empty quoted values", &combined_fields, "", true, "",
     "h%41. - \"quoted user\" [10/Oct/2000:13:55:36 -0700] \"GET /d/ HTTP/1.0\" 304 - \"\" \"\"",
     {{"host", "hA."}, {"user", "quoted user"}, {"page", "/d/"}, {"size", "-"},
      {"referrer", "(empty)"}, {"agent", "(empty)"}}},
    {"a request cut short", &combined_fields, "", true, "",
     "1.2.3.4 - jo smith[10/Oct/2000:13:55:36 -0700] \"GET /a",
     {{"user", "jo smith"}, {"page", "/a"}, {"protocol", "(empty)"}, {"response", "(empty)"},
      {"agent", "(empty)"}}},
    {"runs of blanks and tabs", &three_fields, "", false, "", "a   b\t c",
     {{"a", "a"}, {"b", "b"}, {"c", "c"}}},
    {"adjacent separators give an empty value", &three_fields, ",", false, "", "a,,c",
     {{"a", "a"}, {"b", "(empty)"}, {"c", "c"}}},
    {"a separator of two characters", &three_fields, "||", false, "", "a||b|c||d",
     {{"a", "a"}, {"b", "b|c"}, {"c", "d"}}},
    {"quotes in separator mode are plain characters, a quoted value loses them", &three_fields, ",",
     false, "", "\"a b\",c'd,\"e\"", {{"a", "a b"}, {"b", "c'd"}, {"c", "e"}}},
    {"a quote that does not close stays in the value", &three_fields, "", false, "",
     "\"ab\"cd\" x y", {{"a", "ab\"cd"}, {"b", "x"}, {"c", "y"}}},
    {"a quote inside a word starts a quoted value", &three_fields, "", false, "", "ab\"cd ef\" g",
     {{"a", "cd ef"}, {"b", "g"}, {"c", "(empty)"}}},
    {"single quotes and an empty pair", &three_fields, "", false, "", "'a b' 'c' ''",
     {{"a", "a b"}, {"b", "c"}, {"c", "(empty)"}}},
    {"a closing quote right after a character keeps it", &three_fields, "", false, "",
     "\"x\"\" y z",
     {{"a", "x\""}, {"b", "y"}, {"c", "z"}}},
    {"brackets as quotes, an empty pair", &three_fields, "", true, "", "[] [x y] z",
     {{"a", "(empty)"}, {"b", "x y"}, {"c", "z"}}},
    {"brackets are plain characters unless asked", &three_fields, "", false, "", "[x y] z",
     {{"a", "[x"}, {"b", "y]"}, {"c", "z"}}},
    {"%00 never cuts a value", &three_fields, "", false, "", "/a%00b%41 %2 %zz",
     {{"a", "/a%00bA"}, {"b", "%2"}, {"c", "%zz"}}},
    {"a line of blanks", &three_fields, "", false, "", "      ",
     {{"a", "(empty)"}, {"b", "(empty)"}, {"c", "(empty)"}}},
    {"a line of separators", &three_fields, ",", false, "", ",,,,,",
     {{"a", "(empty)"}, {"b", "(empty)"}, {"c", "(empty)"}}},
    {"a line of double quotes", &three_fields, "", false, "", "\"\"\"\"\"\"",
     {{"a", "(empty)"}, {"b", "(empty)"}, {"c", "(empty)"}}},
    {"a line of single quotes", &three_fields, "", false, "", "''''''",
     {{"a", "''''"}, {"b", "(empty)"}, {"c", "(empty)"}}},
    {"a line of brackets", &three_fields, "", true, "", "[[[[]]]]",
     {{"a", "[[[]]]"}, {"b", "(empty)"}}},
    {"binary bytes are ordinary characters", &three_fields, "", false, "",
     "\x01\xff\x80\x7f b\x1b c", {{"a", "\x01\xff\x80\x7f"}, {"b", "b\x1b"}, {"c", "c"}}},
    {"a NUL byte ends the line", &three_fields, "", false, "", std::string("a\0b c", 5),
     {{"a", "a"}, {"b", "(empty)"}}},
    {"expression groups by field position", &three_fields, "", false, "^([^ ]+) ([^ ]+) (.*)$",
     "a b c d", {{"a", "a"}, {"b", "b"}, {"c", "c d"}}},
    {"an expression group that takes no part", &three_fields, "", false,
     "^([a-z]+)(-[0-9]+)? (.*)$", "abc xyz", {{"a", "abc"}, {"b", "(empty)"}, {"c", "xyz"}}},
    {"a line the expression does not match", &three_fields, "", false, "^([^ ]+) ([^ ]+) (.*)$",
     "ab", {{"a", "(empty)"}, {"b", "(empty)"}, {"c", "(empty)"}}},
    {"the expression .* is none", &three_fields, "", false, ".*", "a b c",
     {{"a", "a"}, {"b", "b"}, {"c", "c"}}},
};

TEST(LogEntrySplit, TableOfSeparatorsQuotesAndExpressions) {
  for (const SplitCase& c : split_cases) {
    EntryProfile profile(*c.fields);
    profile.config.log_field_separator = c.separator;
    profile.config.treat_brackets_as_quotes = profile.config.common_log_format = c.brackets;
    profile.config.log_file_format_regular_expression = c.expression;
    profile.entry.reset(profile.ctx(), c.line);
    for (const auto& [name, expected] : c.expected)
      EXPECT_EQ(profile.value(name), expected) << c.label << ": field " << name;
    EXPECT_FALSE(profile.ctx()->error_pending) << c.label;
  }
}

TEST(LogEntrySplit, FieldsAreExtractedOnlyAsFarAsAsked) {
  EntryProfile profile(three_fields);
  profile.entry.reset(profile.ctx(), "a b c");
  EXPECT_EQ(profile.value("a"), "a");
  EXPECT_EQ(profile.entry.slots[2].set, 0);
  EXPECT_EQ(profile.value("c"), "c");
  EXPECT_STREQ(profile.entry.field_value(profile.ctx(), -1), "unknown");
  // The next line forgets every value.
  profile.entry.reset(profile.ctx(), "x");
  EXPECT_EQ(profile.value("b"), "(empty)");
  EXPECT_EQ(profile.value("a"), "x");
}

// Without log-parsing debug output the common tokens of blank mode are read
// by a shorter way than the one that shows each token. Lines of quotes,
// brackets, blanks and letters in every mix must split the same both ways,
// whichever field is asked for first (the tokenizer stopping inside a quoted
// value and going on from there) and when two fields are extracted together.
TEST(LogEntrySplit, LinesSplitTheSameWithAndWithoutTokenDebugOutput) {
  const char alphabet[] = "ab \t\"'[]";
  std::mt19937 random(58);
  // Bracket quoting and the common log format's user name, each on and off.
  const std::pair<bool, bool> options[] = {{true, true}, {false, false}, {true, false}, {false, true}};
  for (const std::vector<FieldSpec>* fields :
       {&combined_fields, &three_fields, &date_second_fields, &gapped_fields,
        &mixed_subindex_fields}) {
    for (auto [brackets, common_log_format] : options) {
      EntryProfile profile(*fields);
      profile.config.treat_brackets_as_quotes = brackets;
      profile.config.common_log_format = common_log_format;
      const int count = int(fields->size());
      DebugLinesCapture debug(profile.ctx());
      for (int round = 0; round < 4000; round++) {
        std::string line;
        for (size_t length = random() % 40; length > 0; length--)
          line += alphabet[random() % (sizeof alphabet - 1)];
        int first = int(random() % unsigned(count)), second = int(random() % unsigned(count));
        std::vector<std::string> shown(static_cast<size_t>(count)), quiet(shown.size());
        profile.config.verbose = DEBUG_LOG_PARSING;
        profile.entry.reset(profile.ctx(), line);
        for (int slot = 0; slot < count; slot++)
          shown[size_t(slot)] = profile.entry.field_value(profile.ctx(), slot);
        // Two fields extracted together read the line as far as the later
        // of them and no further, as two reads of them one by one do.
        std::vector<int> read_one_by_one, read_together;
        if (round % 2) {
          profile.entry.reset(profile.ctx(), line);
          extract_fields_from_tokens(&profile.entry, profile.ctx(), first);
          extract_fields_from_tokens(&profile.entry, profile.ctx(), second);
          read_one_by_one = set_flags(profile.entry, count);
        }
        profile.config.verbose = 0;
        profile.entry.reset(profile.ctx(), line);
        if (round % 2) {
          extract_two_fields_from_tokens(&profile.entry, profile.ctx(), first, second);
          read_together = set_flags(profile.entry, count);
        }
        ASSERT_EQ(read_together, read_one_by_one)
            << "line [" << line << "], brackets " << brackets << ", common log format "
            << common_log_format << ", fields " << first << " and " << second;
        quiet[size_t(first)] = profile.entry.field_value(profile.ctx(), first);
        for (int slot = 0; slot < count; slot++)
          quiet[size_t(slot)] = profile.entry.field_value(profile.ctx(), slot);
        ASSERT_EQ(quiet, shown) << "line [" << line << "], brackets " << brackets
                                << ", common log format " << common_log_format
                                << ", first asked " << first << ", with " << second;
        ASSERT_FALSE(profile.ctx()->error_pending);
        debug.lines.str("");
      }
    }
  }
}

// Lines a log can hold, each read by the shorter ways (the common-token loop,
// the tokenizer's next step taken by a value's first read, tokens stored as
// already normalised) and by the general one (the token debug output turns
// the shorter ways off): both must give every field the same value, whichever
// field the import asks for first. Each value must also be what normalising
// the stored token the long way gives.
TEST(LogEntrySplit, ATableOfLinesReadsTheSameByTheShortAndTheGeneralWay) {
  const std::string long_agent = "Mozilla/5.0 (" + std::string(3000, 'x') + ") Gecko";
  const std::string lines[] = {
      "1.2.3.4 - - [01/Sep/2024:00:01:27 +0000] \"GET /a.html HTTP/2.0\" 200 4347 "
      "\"https://www.example.com/search?q=a+b\" \"Mozilla/5.0 (X11) Firefox/128\"",
      "1.2.3.4 - jo [01/Sep/2024:00:01:27 +0000] \"GET /a%20b HTTP/1.1\" 200 5 \"-\" \"A%42\"",
      "1.2.3.4 - jo\t[01/Sep/2024:00:01:28 +0000] \"GET /a HTTP/1.1\" 304 - \"-\" \"-\"",
      "1.2.3.4 - jo smith [01/Sep/2024:00:01:29 +0000] \"GET / HTTP/1.1\" 200 1 \"r\" \"a\"",
      "1.2.3.4 - jo  [01/Sep/2024:00:01:29 +0000] \"GET / HTTP/1.1\" 200 1 \"r\" \"a\"",
      "1.2.3.4 - jo[01/Sep/2024:00:01:29 +0000] \"GET / HTTP/1.1\" 200 1 \"r\" \"a\"",
      "1.2.3.4 - \"quoted user\" [01/Sep/2024:00:01:30 +0000] \"GET / HTTP/1.1\" 200 1 \"\" \"\"",
      "1.2.3.4 - \"\" [01/Sep/2024:00:01:30 +0000] \"GET / HTTP/1.1\" 200 1 r a",
      "1.2.3.4 - - [] \"GET / HTTP/1.1\" 200 1 \"r\" \"a\"",
      "1.2.3.4 - - [01/Sep/2024:00:01:31 +0000] \"\" 400 0 \"-\" \"-\"",
      "1.2.3.4 - - [01/Sep/2024:00:01:31 +0000] \"GET  /two  blanks  HTTP/1.0  extra\" 200 1",
      "1.2.3.4 - - [01/Sep/2024:00:01:32 +0000] \"GET /\"quoted\" HTTP/1.0\" 200 1 \"r\"x \"a\"",
      "1.2.3.4 - - [01/Sep/2024:00:01:32 +0000] \"GET /a HTTP/1.0\" 200 1 'single quoted' \"a\"",
      "1.2.3.4 - - [01/Sep/2024:00:01:33 +0000] \"GET /a HTTP/1.0\" 200 1 [bracketed r] \"a\"",
      "1.2.3.4 - - [01/Sep/2024:00:01:33 +0000] \"GET /a HTTP/1.0\" 200 1 '\"\"r\"\"' [\"\"a\"\"]",
      "1.2.3.4 - \"\"jo\"\" [01/Sep/2024:00:01:33 +0000] \"GET /a HTTP/1.0\" 200 1 r [\"a\"]",
      "1.2.3.4 - - [01/Sep/2024:00:01:33 +0000] \"GET /a HTTP/1.0\" 200 1 \"r\" \"" + long_agent +
          "\"",
      "1.2.3.4 - - [01/Sep/2024:00:01:34 +0000] \"GET /a HTTP/1.0\" 200 1 \"r\" \"cut short",
      "1.2.3.4 - - [01/Sep/2024:00:01:34 +0000] \"GET /a HTTP/1.0\" 200 1 \"r",
      "1.2.3.4 - - [01/Sep/2024:00:01:35 +0000] \"GET /a",
      "1.2.3.4 - - [01/Sep/2024:00:01:35",
      "1.2.3.4 - jo",
      "1.2.3.4",
      "",
      "  1.2.3.4   -   -   [01/Sep/2024:00:01:36 +0000]   \"GET /a HTTP/1.0\"   200   1  ",
      "h%41. - - [01/Sep/2024:00:01:36 +0000] \"GET /%7e HTTP/1.0\" 200 1 \"%\" \"%4\"",
      // Blanks are a space, a tab or a newline; other control characters
      // (a carriage return, a vertical tab, a form feed) belong to the token.
      "1.2.3.4\t-\t-\t[01/Sep/2024:00:01:37 +0000]\t\"GET\t/a\tHTTP/1.0\"\t200\t1\t\"r\"\t\"a\"",
      "1.2.3.4\n-\n-\n[01/Sep/2024:00:01:37 +0000]\n\"GET\n/a\nHTTP/1.0\"\n200\n1\n\"r\"\n\"a\"",
      "1.2.3.4 - - [01/Sep/2024:00:01:38 +0000] \"GET /a\rb HTTP/1.0\" 200 1 \"r\" \"a\"\r",
      "1.2.3.4\r - \v\f [01/Sep/2024:00:01:38 +0000] \"GET \v HTTP/1.0\"\f200 1\r\"r\" \"a\"",
      // A quote or bracket inside a word does not open a value; one after a
      // blank does, also in the request's words and the user name.
      "1.2.3.4 a\"b c'd [01/Sep/2024:00:01:39 +0000] \"GET /a[b] 'x' HTTP/1.0\" 2\"0 1 r\"x \"a\"",
      "1.2.3.4 - 'jo' [01/Sep/2024:00:01:39 +0000] \"GET [/a] HTTP/1.0\" 200 [1] \"r\" 'a'",
      // Dates that cannot be read: impossible, without a zone, not closed.
      "1.2.3.4 - - [32/Foo/2024:99:99:99 +0000] \"GET /a HTTP/1.0\" 200 1 \"r\" \"a\"",
      "1.2.3.4 - - [01/Sep/2024:00:01:40] \"GET /a HTTP/1.0\" 200 1 \"r\" \"a\"",
      "1.2.3.4 - - [01/Sep/2024:00:01:40 +0000 \"GET /a HTTP/1.0\" 200 1 \"r\" \"a\"",
      // More fields than the profile has; fewer; a request of one word, or
      // not quoted; a closing quote with a word right after it.
      "1.2.3.4 - - [01/Sep/2024:00:01:41 +0000] \"GET /a HTTP/1.0\" 200 1 \"r\" \"a\" x \"y z\" [w]",
      "1.2.3.4 - - [01/Sep/2024:00:01:41 +0000] \"GET /a HTTP/1.0\" 200 1 \"r\"",
      "1.2.3.4 - - [01/Sep/2024:00:01:41 +0000] \"GET /a HTTP/1.0\" 200",
      "1.2.3.4 - - [01/Sep/2024:00:01:42 +0000] \"GET\" 200 1 \"r\" \"a\"",
      "1.2.3.4 - - [01/Sep/2024:00:01:42 +0000] GET /a 200 1 \"r\" \"a\"",
      "1.2.3.4 - - [01/Sep/2024:00:01:42 +0000] \"GET /a HTTP/1.0\"200 1 \"r\" \"a\"",
      "1.2.3.4 - - [01/Sep/2024:00:01:42 +0000] \"GET /a HTTP/1.0\" 200 1 \"r\\\"x\" \"a\"",
      // Values that are nothing once their double quotes are stripped.
      "1.2.3.4 - '\"\"' [01/Sep/2024:00:01:43 +0000] '\"\" GET /a' 200 '\"\"' '\"\"' \"a\"",
      "1.2.3.4 '\"\"' - [01/Sep/2024:00:01:43 +0000] \"GET /a HTTP/1.0\" 200 1 r '\"\"'",
      // A bracket before the date's.
      "1.2.3.4 - jo [x] [01/Sep/2024:00:01:44 +0000] \"GET / HTTP/1.1\" 200 1 \"r\" \"a\"",
      // The line ends right after a closing bracket or quote, after a blank
      // that follows one, or inside the request.
      "1.2.3.4 - - [01/Sep/2024:00:01:45 +0000]",
      "1.2.3.4 - - [01/Sep/2024:00:01:45 +0000] \"GET /a HTTP/1.0\"",
      "1.2.3.4 - - [01/Sep/2024:00:01:45 +0000] \"GET /a HTTP/1.0\" \t",
      "1.2.3.4 - - [01/Sep/2024:00:01:45 +0000] \"GET /a HTTP/1.0\" 200 1 \"r\" \"a\" ",
      "1.2.3.4 - - [01/Sep/2024:00:01:45 +0000] \"GET ",
      "1.2.3.4 - - [01/Sep/2024:00:01:45 +0000] \"GET /a HTTP/1.0\"\n",
  };
  EntryProfile profile(combined_fields);
  profile.config.treat_brackets_as_quotes = profile.config.common_log_format = 1;
  const int count = int(combined_fields.size());
  auto slot_of = [&profile](const char* name) {
    return find_log_field_index(profile.ctx(), sstring(name));
  };
  const int date_time = slot_of("date_time"), size = slot_of("size"),
            referrer = slot_of("referrer"), agent = slot_of("agent"), page = slot_of("page"),
            user = slot_of("user");
  // The orders of first reads: as the import reads them (the date/time and
  // the size together, then a filter's referrer, then the agent), from the
  // first field, and from the last.
  enum Order { as_imported, first_to_last, last_to_first };
  DebugLinesCapture debug(profile.ctx());
  for (const std::string& line : lines) {
    std::vector<std::string> general(static_cast<size_t>(count));
    profile.config.verbose = DEBUG_LOG_PARSING;
    profile.entry.reset(profile.ctx(), line);
    for (int slot = 0; slot < count; slot++)
      general[size_t(slot)] = profile.entry.field_value(profile.ctx(), slot);
    // Two fields extracted together read the line as far as the later of
    // them and no further, as two reads of them one by one do.
    const std::pair<int, int> pairs[] = {{date_time, size}, {agent, date_time}, {page, user}};
    for (auto [first, second] : pairs) {
      profile.entry.reset(profile.ctx(), line);
      extract_fields_from_tokens(&profile.entry, profile.ctx(), first);
      extract_fields_from_tokens(&profile.entry, profile.ctx(), second);
      const std::vector<int> one_by_one = set_flags(profile.entry, count);
      profile.config.verbose = 0;
      profile.entry.reset(profile.ctx(), line);
      extract_two_fields_from_tokens(&profile.entry, profile.ctx(), first, second);
      EXPECT_EQ(set_flags(profile.entry, count), one_by_one)
          << "line [" << line.substr(0, 120) << "], fields " << first << " and " << second;
      profile.config.verbose = DEBUG_LOG_PARSING;
    }
    profile.config.verbose = 0;
    for (Order order : {as_imported, first_to_last, last_to_first}) {
      std::string label = "line [" + line.substr(0, 120) + "], order " + std::to_string(order);
      profile.entry.reset(profile.ctx(), line);
      if (order == as_imported) {
        extract_two_fields_from_tokens(&profile.entry, profile.ctx(), date_time, size);
        for (int slot : {date_time, size, referrer, agent})
          profile.entry.field_value(profile.ctx(), slot);
      }
      std::vector<std::string> quiet(general.size());
      for (int i = 0; i < count; i++) {
        int slot = order == last_to_first ? count - 1 - i : i;
        quiet[size_t(slot)] = profile.entry.field_value(profile.ctx(), slot);
      }
      EXPECT_EQ(quiet, general) << label;
      EXPECT_FALSE(profile.ctx()->error_pending) << label;
    }
    // The long way: each token as the line gives it, set as a plain value of
    // another entry, whose read normalises it.
    LogEntry raw, slow;
    raw.reset(profile.ctx(), line);
    slow.reset(profile.ctx(), line);
    for (int slot = 0; slot < count; slot++) {
      if (slot == date_time) continue;  // the date/time has a test of its own
      std::string stored(log_entry_stored_value(&raw, profile.ctx(), slot));
      slow.set_field_value(profile.ctx(), slot, stored);
      EXPECT_EQ(slow.field_value(profile.ctx(), slot), general[size_t(slot)])
          << "line [" << line.substr(0, 120) << "], field " << combined_fields[size_t(slot)].name;
    }
    debug.lines.str("");
  }
}

TEST(LogEntrySplit, AMegabyteLineIsSplitWhole) {
  EntryProfile profile(three_fields);
  std::string big(1 << 20, 'x');
  profile.entry.reset(profile.ctx(), big + " y \"" + big + "\"");
  EXPECT_EQ(profile.value("a"), big);
  EXPECT_EQ(profile.value("b"), "y");
  EXPECT_EQ(profile.value("c"), big);
}

TEST(LogEntrySplit, AnExpressionIsNotMatchedAgainstAnOverlongLine) {
  EntryProfile profile(three_fields);
  profile.config.log_file_format_regular_expression = "^(.*)$";
  profile.entry.reset(profile.ctx(), std::string(MAX_EXPRESSION_LINE_LENGTH + 1, 'x'));
  EXPECT_EQ(profile.value("a"), "(empty)");
  EXPECT_EQ(profile.entry.rejected_by_expression, 1);
}

TEST(LogEntrySplit, APathologicalExpressionFailsInsteadOfStalling) {
  EntryProfile profile(three_fields);
  profile.config.log_file_format_regular_expression = "^((a|aa|aaa)*)*(b)$";
  profile.entry.reset(profile.ctx(), std::string(MAX_EXPRESSION_LINE_LENGTH, 'a'));
  EXPECT_EQ(profile.value("a"), "(empty)");
  EXPECT_EQ(profile.entry.rejected_by_expression, 1);
  EXPECT_FALSE(profile.ctx()->error_pending);
}

TEST(LogEntrySplit, AnExpressionThatDoesNotCompileIsAnError) {
  EntryProfile profile(three_fields);
  profile.config.log_file_format_regular_expression = "^(a";
  profile.entry.reset(profile.ctx(), "a");
  EXPECT_STREQ(profile.entry.field_value(profile.ctx(), 0), "");
  std::string raised = take_raised(profile.ctx());
  EXPECT_NE(raised.find("{ERROR_COMPILING_LOG_FORMAT_REGEXP}"), std::string::npos) << raised;
}

// A format header line can add fields in the middle of a run: the next line
// has a slot for them and the match array has room for their groups.
TEST(LogEntrySplit, FieldsAddedDuringARunAreFilled) {
  EntryProfile profile(three_fields);
  profile.config.log_file_format_regular_expression = "^([^ ]*) ([^ ]*) ([^ ]*) ?([^ ]*)$";
  profile.entry.reset(profile.ctx(), "a b c d");
  EXPECT_EQ(profile.value("c"), "c");
  profile.add({"d", "flat", 4, 0});
  build_log_field_index_map(profile.ctx());
  profile.entry.reset(profile.ctx(), "a b c d");
  EXPECT_EQ(profile.value("d"), "d");

  profile.config.log_file_format_regular_expression = "";
  profile.add({"e", "flat", 5, 0});
  profile.entry.reset(profile.ctx(), "a b c d e");
  EXPECT_EQ(profile.value("e"), "e");
}

TEST(LogEntrySplit, ThreadsMatchTheSharedExpressionAtOnce) {
  EntryProfile profile(three_fields);
  profile.config.log_file_format_regular_expression = "^([^ ]+) ([^ ]+) (.*)$";
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&profile, &wrong, t] {
      thread_struct worker(&profile.globals, &profile.config);
      LogEntry entry;
      for (int i = 0; i < 2000; i++) {
        std::string number = std::to_string(t * 100000 + i);
        entry.reset(&worker, "x " + number + " tail");
        if (entry.field_value(&worker, 1) != number) wrong[size_t(t)]++;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 4; t++) EXPECT_EQ(wrong[size_t(t)], 0) << "thread " << t;
}

// The copy of a stored value, by fixed-size loads up to 32 bytes: every length
// around the load sizes, into a buffer of its own and from a later part of the
// same buffer (a value inside the slot's own text), a "%" at each end, in the
// middle or nowhere; the bytes past the copy are left as they were.
TEST(LogEntryValues, StoredBytesAreCopiedWholeAndTheirPercentFound) {
  for (size_t n = 0; n <= 40; n++) {
    for (size_t shift : {size_t(0), size_t(1), size_t(5), size_t(16)}) {  // 0: another buffer
      for (int percent_at : {-1, 0, 1, 2}) {  // none, first, middle, last
        std::string source;
        for (size_t i = 0; i < n; i++) source += char('a' + i % 26);
        if (n > 0 && percent_at >= 0) source[percent_at == 0 ? 0 : percent_at == 1 ? n / 2 : n - 1] = '%';
        // The same copy twice: looking for a "%", and not.
        std::string buffers[2] = {std::string(80, '#'), std::string(80, '#')};
        std::string other = source;
        const char* from[2] = {other.data(), other.data()};
        for (int b = 0; b < 2 && shift > 0; b++) {
          buffers[b].replace(shift, n, source);
          from[b] = buffers[b].data() + shift;
        }
        std::string expected = buffers[0];
        expected.replace(0, n, source);
        bool percent = move_value_bytes<true>(buffers[0].data(), from[0], n);
        bool not_looked_for = move_value_bytes<false>(buffers[1].data(), from[1], n);
        std::string label = "length " + std::to_string(n) + ", shift " + std::to_string(shift) +
                            ", % at " + std::to_string(percent_at);
        EXPECT_EQ(buffers[0], expected) << label;
        EXPECT_EQ(buffers[1], expected) << label;
        EXPECT_FALSE(not_looked_for) << label;
        EXPECT_EQ(percent, source.find('%') != std::string::npos) << label;
      }
    }
  }
}

// A deriver's store: the value read back is the one a plain set gives when
// read, whatever it was stored over, and the value that reading would leave
// as it is comes marked normalised at once (the date/time's slot never is).
TEST(LogEntryValues, ADerivedValueIsStoredAndMarkedNormalOnlyWhenItIs) {
  const std::string long_value(40, 'L');
  struct Case {
    const char* label;
    std::string before;  // the slot's value first ("": none)
    std::string value;   // "@": a part of the value before, from its second byte
    bool plain;
    bool date_time;  // the slot is named the date/time's
    std::string read;
    unsigned char normalised;  // right after the store
  } cases[] = {
      {"a short value over a longer one", long_value, "Mon", false, false, "Mon", 1},
      {"a longer value over a shorter one", "x", std::string(31, 'v'), false, false,
       std::string(31, 'v'), 1},
      {"past the fixed-size loads", "x", long_value + "%", false, false, long_value + "%", 0},
      {"a value longer than the room", "x", std::string(300, 'w'), false, false,
       std::string(300, 'w'), 0},
      {"a \"%\" is decoded", "x", "a%41b", false, false, "aAb", 0},
      {"a plain value is never looked at", "x", "a%41b", true, false, "a%41b", 1},
      {"a quoted value loses its quotes", "x", "\"q\"", false, false, "q", 0},
      {"an empty value reads (empty)", "x", "", false, false, "(empty)", 0},
      {"the date/time's slot", "x", "Mon", false, true, "Mon", 0},
      {"@a part of the slot's own text", "0123456789abcdefghij", "", false, false,
       "123456789abcdefghij", 1},
  };
  for (const Case& c : cases) {
    EntryProfile profile(three_fields);
    thread_struct* ctx = profile.ctx();
    LogEntry& entry = profile.entry;
    entry.reset(ctx, "a b c");
    if (!c.before.empty()) entry.set_field_value(ctx, 1, c.before);
    std::string_view value = c.value;
    if (c.label[0] == '@') value = std::string_view(entry.slots[1].text + 1, entry.slots[1].length - 1);
    entry.set_derived_value(ctx, 1, value, c.plain, c.date_time ? 1 : -1);
    EXPECT_EQ(entry.slots[1].set, 1) << c.label;
    EXPECT_EQ(entry.slots[1].normalised, c.normalised) << c.label;
    EXPECT_EQ(profile.value("b"), c.read) << c.label;
    EXPECT_FALSE(ctx->error_pending) << c.label;
  }
}

TEST(LogEntryValues, CheckedSettingRefusesOutsideSlotsAndUnsetsDerivedFields) {
  EntryProfile profile(three_fields);
  (*profile.config.log_fields)[2]->derivedFrom = 0;
  build_log_field_index_map(profile.ctx());  // the field list changed
  profile.entry.reset(profile.ctx(), "a b c");
  profile.entry.set_field_value(profile.ctx(), 2, "derived");
  profile.entry.set_field_value_checked(profile.ctx(), 0, "new");
  EXPECT_EQ(profile.entry.slots[2].set, 0);
  EXPECT_EQ(profile.value("a"), "new");
  profile.entry.set_field_value_checked(profile.ctx(), 3, "x");
  EXPECT_NE(take_raised(profile.ctx()).find("{ERROR_INTERNAL_MISC}"), std::string::npos);
}

// Each kind of value a checked set writes, on a thread of its own: its first
// set finds the index map through the full way, the second line's by the
// short one, which copies the bytes last and must still give them whole (a
// value inside the slot's own buffer, one longer than its room), leave a
// final value undecoded and unset the derived field.
TEST(LogEntryValues, CheckedSettingGivesEachKindOfValueByEitherWay) {
  struct Case {
    const char* label;
    std::string value;  // written after "old-%41" ("@": a view of that text instead)
    bool final_value;
    std::string read;  // the value read back
  } cases[] = {
      {"a value from elsewhere", "new", false, "new"},
      {"an empty value", "", true, ""},
      {"a value longer than the room", std::string(300, 'x'), false, std::string(300, 'x')},
      {"a value that is not final is decoded", "%41b", false, "Ab"},
      {"a final value is not", "%41b", true, "%41b"},
      {"@part: a part of the slot's own text", "", true, "ld-"},
      {"@own: the slot's own text", "", false, "old-A"},
  };
  for (const Case& c : cases) {
    EntryProfile profile(three_fields);
    (*profile.config.log_fields)[2]->derivedFrom = 0;
    build_log_field_index_map(profile.ctx());
    std::thread([&profile, &c] {
      thread_struct worker(&profile.globals, &profile.config);
      LogEntry entry;
      for (int line = 0; line < 2; line++) {
        entry.reset(&worker, "a b c");
        entry.set_field_value(&worker, 2, "derived");
        entry.set_field_value(&worker, 0, "old-%41");
        std::string_view own(entry.slots[0].text, entry.slots[0].length);
        std::string_view value = c.label[0] != '@' ? std::string_view(c.value)
                                 : c.label[1] == 'p' ? own.substr(1, 3)
                                                     : own;
        entry.set_field_value(&worker, 2, "derived");
        entry.set_field_value_checked(&worker, 0, value, c.final_value);
        EXPECT_EQ(entry.slots[2].set, 0) << c.label << ", line " << line;
        EXPECT_EQ(entry.field_value(&worker, 0), c.read) << c.label << ", line " << line;
        EXPECT_FALSE(worker.error_pending) << c.label;
      }
    }).join();
  }
}

// A thread's sets go on seeing the index map as it is: a field newly derived
// from the one set is unset once the map is built again, on another thread
// too (whose own map was current for its short way until then).
TEST(LogEntryValues, CheckedSettingSeesAFieldNewlyDerived) {
  EntryProfile profile(three_fields);
  std::atomic<int> phase{0};
  int derived_set[2][2] = {};  // [before, after the change][set]
  std::thread worker_thread([&] {
    thread_struct worker(&profile.globals, &profile.config);
    LogEntry entry;
    for (int round = 0; round < 2; round++) {
      while (phase.load() != 2 * round) std::this_thread::yield();
      for (int set = 0; set < 2; set++) {
        entry.reset(&worker, "a b c");
        entry.set_field_value(&worker, 2, "derived");
        entry.set_field_value_checked(&worker, 0, "new");
        derived_set[round][set] = entry.slots[2].set;
      }
      EXPECT_FALSE(worker.error_pending);
      phase.store(2 * round + 1);
    }
  });
  while (phase.load() != 1) std::this_thread::yield();
  (*profile.config.log_fields)[2]->derivedFrom = 0;
  build_log_field_index_map(profile.ctx());
  phase.store(2);
  worker_thread.join();
  EXPECT_EQ(derived_set[0][0], 1);
  EXPECT_EQ(derived_set[0][1], 1);
  EXPECT_EQ(derived_set[1][0], 0);
  EXPECT_EQ(derived_set[1][1], 0);
}

TEST(LogEntrySplit, AUserNameRightBeforeAPlainBracketLeavesTheBracketToTheDate) {
  EntryProfile profile(combined_fields);
  profile.config.common_log_format = 1;  // brackets are plain characters
  profile.entry.reset(profile.ctx(), "h - jo[10/Oct/2000:13:55:36 -0700] x");
  EXPECT_EQ(profile.value("user"), "jo");
  int date_time = find_log_field_index(profile.ctx(), sstring("date_time"));
  EXPECT_EQ(log_entry_stored_value(&profile.entry, profile.ctx(), date_time),
            "[10/Oct/2000:13:55:36");
}

TEST(LogEntryValues, AWriteReplacesATokenAndLeavesTheOthers) {
  EntryProfile profile(combined_fields);
  profile.config.treat_brackets_as_quotes = profile.config.common_log_format = 1;
  profile.entry.reset(profile.ctx(),
                      "h - u [10/Oct/2000:13:55:36 -0700] \"GET /a HTTP/1.0\" 200 5 \"r\" \"a\"");
  EXPECT_EQ(profile.value("page"), "/a");
  int page = find_log_field_index(profile.ctx(), sstring("page"));
  profile.entry.set_field_value_checked(profile.ctx(), page, "/a much longer page than before");
  EXPECT_EQ(profile.value("page"), "/a much longer page than before");
  EXPECT_EQ(profile.value("method"), "GET");
  EXPECT_EQ(profile.value("protocol"), "HTTP/1.0");
  EXPECT_EQ(profile.value("agent"), "a");
}

// The import's order of reads with a filter's write in between: the
// date/time and the size (or the method, the run stopping inside the
// request), a write, the agent (a later filter), then every field. A written
// field keeps the write, also one the tokenizer had not reached yet when a
// later read passes its token (the referrer, when the agent is read). The
// shorter ways must leave every value as the general reader (token debug
// output on) does.
TEST(LogEntryValues, AWriteBetweenReadsLastsAsLongByTheShortAndTheGeneralWay) {
  const std::string lines[] = {
      "1.2.3.4 - jo [01/Sep/2024:00:01:27 +0000] \"GET /a HTTP/1.0\" 200 5 \"r\" \"a\"",
      "1.2.3.4 - jo [01/Sep/2024:00:01:27 +0000] \"GET /a HTTP/1.0\" 200 5 r a",
      "1.2.3.4 - jo [01/Sep/2024:00:01:27 +0000] \"GET /a HTTP/1.0\" 200 5 'r\"' \"a",
      "1.2.3.4 - jo [01/Sep/2024:00:01:27 +0000] \"GET /a HTTP/1.0\" 200 5",
      "1.2.3.4 - jo [01/Sep/2024:00:01:27 +0000] \"GET /a",
  };
  EntryProfile profile(combined_fields);
  profile.config.treat_brackets_as_quotes = profile.config.common_log_format = 1;
  thread_struct* ctx = profile.ctx();
  auto slot_of = [ctx](const char* name) { return find_log_field_index(ctx, sstring(name)); };
  const int date_time = slot_of("date_time"), agent = slot_of("agent");
  const int count = int(combined_fields.size());
  DebugLinesCapture debug(ctx);
  auto read_around_write = [&](const std::string& line, int second, int written, bool general) {
    profile.config.verbose = general ? DEBUG_LOG_PARSING : 0;
    profile.entry.reset(ctx, line);
    extract_two_fields_from_tokens(&profile.entry, ctx, date_time, second);
    // With debug output the run stops at the date/time: on to the second.
    profile.entry.field_value(ctx, second);
    profile.entry.set_field_value_checked(ctx, written, "written");
    profile.entry.field_value(ctx, agent);
    std::vector<std::string> values(static_cast<size_t>(count));
    for (int slot = 0; slot < count; slot++)
      values[size_t(slot)] = profile.entry.field_value(ctx, slot);
    return values;
  };
  for (const std::string& line : lines) {
    for (const char* second : {"size", "method"}) {
      for (const char* name : {"user", "page", "size", "referrer", "agent"}) {
        const int s = slot_of(second), w = slot_of(name);
        std::vector<std::string> general = read_around_write(line, s, w, true);
        EXPECT_EQ(read_around_write(line, s, w, false), general)
            << "line [" << line << "], read with " << second << ", " << name << " written";
        EXPECT_FALSE(ctx->error_pending);
        debug.lines.str("");
      }
    }
  }
  for (const char* second : {"size", "method"}) {
    for (const char* name : {"user", "page", "size", "referrer", "agent"}) {
      for (bool general : {false, true}) {
        std::vector<std::string> values =
            read_around_write(lines[0], slot_of(second), slot_of(name), general);
        EXPECT_EQ(values[size_t(slot_of(name))], "written")
            << "read with " << second << ", " << name << " written, general " << general;
      }
    }
  }
}

// A filter may write a field before the line is read at all (the first
// filter sets the referrer): later reads that pass the field's token leave
// the write, and give every other field its own token, by the shorter and
// the general way, and when the line is matched by a log-format expression.
TEST(LogEntryValues, AWriteBeforeAnyReadIsKeptWhenTheReadingPassesIt) {
  const std::string line =
      "1.2.3.4 - jo [01/Sep/2024:00:01:27 +0000] \"GET /a HTTP/1.0\" 200 5 \"r\" \"a\"";
  for (bool expression : {false, true}) {
    EntryProfile profile(combined_fields);
    thread_struct* ctx = profile.ctx();
    profile.config.treat_brackets_as_quotes = profile.config.common_log_format = 1;
    if (expression)
      profile.config.log_file_format_regular_expression =
          "^([^ ]*) ([^ ]*) ([^ ]*) \\[([^]]*)\\] \"([^ ]*) ([^ ]*) ([^\"]*)\" ([^ ]*) ([^ ]*) "
          "\"([^\"]*)\" \"([^\"]*)\"$";
    const int count = int(combined_fields.size());
    DebugLinesCapture debug(ctx);
    for (bool general : {false, true}) {
      profile.config.verbose = general ? DEBUG_LOG_PARSING : 0;
      std::vector<std::string> alone(static_cast<size_t>(count));
      profile.entry.reset(ctx, line);
      for (int slot = 0; slot < count; slot++)
        alone[size_t(slot)] = profile.entry.field_value(ctx, slot);
      for (const char* name : {"host", "user", "page", "referrer", "agent"}) {
        const int written = find_log_field_index(ctx, sstring(name));
        profile.entry.reset(ctx, line);
        profile.entry.set_field_value_checked(ctx, written, "written");
        profile.entry.field_value(ctx, find_log_field_index(ctx, sstring("agent")));
        for (int slot = 0; slot < count; slot++)
          EXPECT_EQ(profile.entry.field_value(ctx, slot),
                    slot == written ? "written" : alone[size_t(slot)])
              << name << " written; field " << slot << ", general " << general
              << ", expression " << expression;
      }
    }
    EXPECT_EQ(take_raised(ctx), "");
  }
}

// Consecutive lines on one thread, as a log gives them: the same date/time
// text again (the remembered result), the next day, month and year, and a
// corrupt date/time twice; with no offset and then with five hours back (the
// second run begins with the text the first one ended with).
TEST(LogEntryValues, ConsecutiveDateTimesGiveTheirOwnValuesAndSeconds) {
  struct DateCase {
    const char* date_time;
    const char* value;
    const char* shifted;  // with date_offset -5
    long long seconds;    // 0 for a corrupt date/time
  };
  const DateCase cases[] = {
      {"01/Mar/2024:04:59:59 +0000", "01/Mar/2024 04:59:59", "29/Feb/2024 23:59:59", 1709269199},
      {"31/Dec/2024:23:59:59 +0000", "31/Dec/2024 23:59:59", "31/Dec/2024 18:59:59", 1735689599},
      {"31/Dec/2024:23:59:59 +0000", "31/Dec/2024 23:59:59", "31/Dec/2024 18:59:59", 1735689599},
      {"01/Jan/2025:00:00:00 +0000", "01/Jan/2025 00:00:00", "31/Dec/2024 19:00:00", 1735689600},
      {"01/Mar/2024:04:59:59 +0000", "01/Mar/2024 04:59:59", "29/Feb/2024 23:59:59", 1709269199},
      {"31/Dec/2024", "{corrupt} {corrupt}", "{corrupt} {corrupt}", 0},
      {"31/Dec/2024", "{corrupt} {corrupt}", "{corrupt} {corrupt}", 0},
      {"01/Mar/2024:04:59:59 +0000", "01/Mar/2024 04:59:59", "29/Feb/2024 23:59:59", 1709269199},
  };
  for (const char* offset : {"0", "-5"}) {
    EntryProfile profile(combined_fields);
    profile.config.treat_brackets_as_quotes = profile.config.common_log_format = 1;
    profile.config.date_offset = offset;
    profile.config.date_offset_seconds = -1;
    bool shifted = std::string(offset) == "-5";
    for (const DateCase& c : cases) {
      std::string line = std::string("h - - [") + c.date_time + "] \"GET / HTTP/1.1\" 200 5";
      profile.entry.reset(profile.ctx(), line);
      std::string label = std::string(c.date_time) + " with offset " + offset;
      EXPECT_EQ(profile.value("date_time"), shifted ? c.shifted : c.value) << label;
      long long seconds = profile.entry.date_time_seconds(profile.ctx());
      EXPECT_EQ(seconds, c.seconds == 0 ? 0 : shifted ? c.seconds - 5 * 3600 : c.seconds)
          << label;
      EXPECT_EQ(profile.entry.corrupt_date_time, c.seconds == 0) << label;
    }
  }
}

// A date/time as an entry reads it: its value, corruption and seconds.
struct DateTimeRead {
  std::string value;
  int corrupt;
  long long seconds;
  bool operator==(const DateTimeRead& other) const {
    return value == other.value && corrupt == other.corrupt && seconds == other.seconds;
  }
};

// A thread remembers its last date/time; a common-log-format one in the same
// day takes the remembered date and its own time of day. Each value, its
// corruption and its seconds must be what a thread that remembers nothing
// reads, with and without an offset, in every way the next line can differ.
TEST(LogEntryValues, RememberedDateTimesGiveWhatAFreshThreadReads) {
  const char* date_times[] = {
      "01/Mar/2024:04:59:58 +0000", "01/Mar/2024:04:59:59 +0000", "01/Mar/2024:04:59:59 +0000",
      "01/Mar/2024:05:00:00 +0000", "01/Mar/2024:05:00:00 +0100", "01/Mar/2024:23:59:59 +0100",
      "02/Mar/2024:00:00:00 +0100", "02/Mar/2024:{x:00:00 +0100", "02/Mar/2024:00:00:01 +0100",
      "02/Mar/2024:24:61:61 +0100", "02/Mar/2024:00:00:02 +0100", "02/Mar/2024:0a:00:02 +0100",
      "02/Mar/2024:7:00:02 +0100",  "02/Mar/2024:07:00:02 +0100", "2/Mar/2024:07:00:03 +0100",
      "2/Mar/2024:07:00:04 +0100",  "02/Mar/2024:07:00:04",       "02/Mar/2024:07:00:05",
      "02/Mar/2024 07:00:05 +0100", "02/Mar/2024 07:00:06 +0100", "31/Dec/2024:23:59:60 +0000",
      // One byte apart from the line before: in the year, the month, the
      // zone's last digit.
      "31/Dec/2025:23:59:60 +0000", "31/Nov/2025:23:59:60 +0000", "31/Nov/2025:23:59:60 +0001",
  };
  for (const char* offset : {"0", "-5"}) {
    EntryProfile profile(combined_fields);
    profile.config.treat_brackets_as_quotes = profile.config.common_log_format = 1;
    profile.config.date_offset = offset;
    profile.config.date_offset_seconds = -1;
    int date_time = find_log_field_index(profile.ctx(), sstring("date_time"));
    auto read = [&](thread_struct* ctx, LogEntry& entry, const char* text) {
      entry.reset(ctx, std::string("h - - [") + text + "] \"GET / HTTP/1.1\" 200 5");
      DateTimeRead r;
      r.value = entry.field_value(ctx, date_time);
      r.corrupt = entry.corrupt_date_time;
      r.seconds = entry.date_time_seconds(ctx);
      return r;
    };
    for (const char* text : date_times) {
      DateTimeRead warm = read(profile.ctx(), profile.entry, text);
      DateTimeRead fresh;
      std::thread([&] {
        thread_struct cold(&profile.globals, &profile.config);
        LogEntry entry;
        fresh = read(&cold, entry, text);
      }).join();
      EXPECT_EQ(warm, fresh) << text << " with offset " << offset << ": " << warm.value << " ("
                             << warm.seconds << ") against " << fresh.value << " ("
                             << fresh.seconds << ")";
    }
  }
}

// Adds database fields of the given names to the profile.
void add_database_fields(EntryProfile& profile, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    auto* field = new DatabaseFieldInfo(&profile.globals, &profile.config);
    field->name = name;
    add_database_field(profile.ctx(), field);
  }
}

// The copy to database fields takes a remembered date/time, and its seconds,
// without reading the value again. Consecutive lines on one thread, each
// copied and then asked for its seconds (which the thread remembers for the
// next line), must read as a thread that remembers nothing reads them: across
// seconds, hours, days and years, a corrupt value, an escape, quotes, and a
// date layout, default year or offset changed between two lines of the same
// text.
TEST(LogEntryValues, CopiedDateTimesGiveWhatAFreshThreadReads) {
  struct Step {
    const char* date_time;  // the line's bracketed date/time
    int date_code;          // date layout; the time's is the same but for 16 (17)
    const char* offset;
    const char* year;  // default year
  };
  const Step steps[] = {
      {"01/Mar/2024:04:59:58 +0000", 17, "0", "2005"},
      {"01/Mar/2024:04:59:58 +0000", 17, "0", "2005"},
      {"01/Mar/2024:04:59:59 +0000", 17, "0", "2005"},
      {"01/Mar/2024:04:59:59 +0000", 17, "0", "2005"},
      {"01/Mar/2024:05:00:00 +0000", 17, "0", "2005"},
      {"01/Mar/2024:23:59:59 +0000", 17, "0", "2005"},
      {"02/Mar/2024:00:00:00 +0000", 17, "0", "2005"},
      {"02/Mar/2024:00:00:01 +0000", 17, "0", "2005"},
      {"02/Mar/2024:24:61:61 +0000", 17, "0", "2005"},
      {"02/Mar/2024:00:00:02 +0000", 17, "0", "2005"},
      {"02/Mar/2024:00:0%32:03 +0000", 17, "0", "2005"},
      {"02/Mar/2024:00:00:03 +0000", 17, "0", "2005"},
      {"01/Jan/1970:00:00:05 +0000", 17, "0", "2005"},
      {"01/Jan/1970:00:00:06 +0000", 17, "0", "2005"},
      {"31/Dec/2024:23:59:59 +0000", 17, "0", "2005"},
      {"31/Dec/2025:23:59:59 +0000", 17, "0", "2005"},
      {"31/Dec/2025:23:59:59 +0000", 17, "-5", "2005"},
      {"31/Dec/2025:23:59:58 +0000", 17, "-5", "2005"},
      {"31/Dec/2025:23:59:58 +0000", 17, "0", "2005"},
      {"10/05/2000:13:55:36", 17, "0", "2005"},
      {"10/05/2000:13:55:36", 18, "0", "2005"},
      {"10/05/2000:13:55:37", 18, "0", "2005"},
      {"10/05/2000:13:55:37", 17, "0", "2005"},
      {"12/25", 16, "0", "2005"},
      {"12/25", 16, "0", "2006"},
      {"31/Dec/2025", 17, "0", "2006"},
      {"31/Dec/2025:00:00:01 +0000", 17, "0", "2006"},
  };
  EntryProfile profile(combined_fields);
  profile.config.treat_brackets_as_quotes = profile.config.common_log_format = 1;
  add_database_fields(profile, {"host", "date_time"});
  build_log_field_index_map(profile.ctx());
  int date_time = find_log_field_index(profile.ctx(), sstring("date_time"));
  for (const Step& step : steps) {
    profile.config.log_date_format_code = step.date_code;
    profile.config.log_time_format_code = step.date_code == 16 ? 17 : step.date_code;
    profile.config.date_offset = step.offset;
    profile.config.date_offset_seconds = -1;
    profile.config.default_log_date_year = step.year;
    std::string line = std::string("h - - [") + step.date_time + "] \"GET / HTTP/1.1\" 200 5";
    LogEntry& entry = profile.entry;
    entry.reset(profile.ctx(), line);
    copy_to_database_fields(&entry, profile.ctx());
    DateTimeRead copied{entry.database_field_value(profile.ctx(), 1), entry.corrupt_date_time,
                entry.date_time_seconds(profile.ctx())};
    DateTimeRead fresh;
    std::thread([&] {
      thread_struct cold(&profile.globals, &profile.config);
      LogEntry alone;
      alone.reset(&cold, line);
      fresh = {alone.field_value(&cold, date_time), alone.corrupt_date_time,
               alone.date_time_seconds(&cold)};
    }).join();
    EXPECT_EQ(copied, fresh) << step.date_time << " (layout " << step.date_code << ", offset "
                             << step.offset << ", year " << step.year << "): " << copied.value
                             << " (" << copied.seconds << ") against " << fresh.value << " ("
                             << fresh.seconds << ")";
  }
  // A quoted date/time, as a filter may write it, is unquoted before it is read.
  profile.config.log_date_format_code = profile.config.log_time_format_code = 17;
  profile.config.date_offset = "0";
  profile.config.date_offset_seconds = -1;
  profile.entry.reset(profile.ctx(), "h - - [31/Dec/2025:23:59:59 +0000] \"GET / HTTP/1.1\" 200 5");
  profile.entry.set_field_value(profile.ctx(), date_time, "\"31/Dec/2025:23:59:59 +0000\"");
  copy_to_database_fields(&profile.entry, profile.ctx());
  EXPECT_STREQ(profile.entry.database_field_value(profile.ctx(), 1), "31/Dec/2025 23:59:59");
  EXPECT_EQ(profile.entry.date_time_seconds(profile.ctx()), 1767225599);
  EXPECT_EQ(take_raised(profile.ctx()), "");
}

TEST(LogEntryValues, DatabaseFieldsGetTheHostWithoutFinalDotAndDirectoriesADefault) {
  EntryProfile profile(combined_fields);
  profile.config.treat_brackets_as_quotes = profile.config.common_log_format = 1;
  add_database_fields(profile, {"host", "page", "user"});
  (*profile.config.log_fields)[2]->leftToRightHierarchy = 0;
  build_log_field_index_map(profile.ctx());  // the field list changed
  profile.entry.reset(
      profile.ctx(),
      "example.com. - a/ [10/Oct/2000:13:55:36 -0700] \"GET /docs/ HTTP/1.0\" 200 5");
  copy_to_database_fields(&profile.entry, profile.ctx());
  EXPECT_STREQ(profile.entry.database_field_value(profile.ctx(), 0), "example.com");
  EXPECT_STREQ(profile.entry.database_field_value(profile.ctx(), 1), "/docs/{default}");
  EXPECT_STREQ(profile.entry.database_field_value(profile.ctx(), 2), "a/");
  // Done twice, the default is not added twice.
  copy_to_database_fields(&profile.entry, profile.ctx());
  EXPECT_STREQ(profile.entry.database_field_value(profile.ctx(), 1), "/docs/{default}");
}

// The database fields' values read in one pass are the ones read one by one:
// before the entry's copy to the database fields (each value made on the
// way), after it, and with a field's value to be normalised again after it.
TEST(LogEntryValues, DatabaseFieldViewsInOnePassAreEachFieldsValue) {
  EntryProfile profile(combined_fields);
  profile.config.treat_brackets_as_quotes = profile.config.common_log_format = 1;
  add_database_fields(profile, {"host", "page", "user"});
  build_log_field_index_map(profile.ctx());
  const char* line = "example.com - alice [10/Oct/2000:13:55:36 -0700] \"GET /docs/a.html HTTP/1.0\" 200 5";
  const char* expected[] = {"example.com", "/docs/a.html", "alice"};
  LogEntry& entry = profile.entry;
  for (const char* when : {"before the copy", "after the copy", "a value to normalise again"}) {
    SCOPED_TRACE(when);
    entry.reset(profile.ctx(), line);
    if (when != std::string("before the copy")) copy_to_database_fields(&entry, profile.ctx());
    if (when == std::string("a value to normalise again")) entry.slots[entry.database_slots[1]].normalised = 0;
    std::string_view views[3];
    ASSERT_TRUE(entry.database_field_views(profile.ctx(), 3, views)) << take_raised(profile.ctx());
    for (int f = 0; f < 3; f++) EXPECT_EQ(views[f], expected[f]) << "field " << f;
  }
  EXPECT_EQ(take_raised(profile.ctx()), "");
}

// An entry copied before keeps no slots of a database field list that has
// changed since: each change below (made the way its writer makes it, which
// announces it) is seen by the next copy of this thread and of a thread whose
// table was taken before the change, each copying an entry of its own.
TEST(LogEntryValues, DatabaseFieldsFollowAChangedFieldList) {
  EntryProfile profile(combined_fields);
  profile.config.treat_brackets_as_quotes = profile.config.common_log_format = 1;
  add_database_fields(profile, {"host", "user"});
  const char* line = "example.com - alice [10/Oct/2000:13:55:36 -0700] \"GET /a HTTP/1.0\" 200 5";
  FieldModel* model = profile.globals.field_model;
  FieldModel other_model(&profile.globals);
  using Change = std::function<void(EntryProfile&)>;
  struct Case {
    const char* label;
    Change change;
    std::vector<std::string> expected;  // the next copy's database field values
  } cases[] = {
      {"no change", [](EntryProfile&) {}, {"example.com", "alice"}},
      {"two fields swapped in place (the field editor's move)",
       [](EntryProfile& p) {
         std::vector<DatabaseFieldInfo*>& fields = *p.globals.field_model->database_fields;
         std::swap(fields[0], fields[1]);
         p.globals.field_model->database_fields_changed();
       },
       {"alice", "example.com"}},
      {"a field added", [](EntryProfile& p) { add_database_fields(p, {"page"}); },
       {"alice", "example.com", "/a"}},
      {"the list read anew (a rebuild): cleared, then one field",
       [](EntryProfile& p) {
         clear_database_fields(p.ctx());
         add_database_fields(p, {"response"});
       },
       {"200"}},
      {"a field given another log field in place, its cached slot dropped",
       [](EntryProfile& p) {
         (*p.globals.field_model->database_fields)[0]->name = "size";
         invalidate_database_field_indices(p.ctx());
       },
       {"5"}},
      {"another profile's model with the same field list",
       [&other_model](EntryProfile& p) {
         other_model.database_fields = new std::vector<DatabaseFieldInfo*>;
         for (const char* name : {"user", "host"}) {
           auto* field = new DatabaseFieldInfo(&p.globals, &p.config);
           field->name = name;
           other_model.database_fields->push_back(field);
         }
         p.globals.field_model = &other_model;
       },
       {"alice", "example.com"}},
  };
  // The second thread copies when phase moves on and says so in copied.
  std::mutex lock;
  std::condition_variable moved;
  size_t phase = 0, copied = 0;
  std::vector<std::vector<std::string>> other_thread_values(std::size(cases));
  auto values_of_copy = [&profile, line](thread_struct* ctx, LogEntry& entry) {
    entry.reset(ctx, line);
    copy_to_database_fields(&entry, ctx);
    std::vector<std::string> values;
    for (int f = 0; f < database_field_count(&profile.globals); f++)
      values.push_back(entry.database_field_value(ctx, f));
    return values;
  };
  std::thread other([&] {
    thread_struct ctx(&profile.globals, &profile.config);
    LogEntry entry;
    for (size_t c = 0; c < std::size(cases); c++) {
      std::unique_lock<std::mutex> hold(lock);
      moved.wait(hold, [&] { return phase > c; });
      other_thread_values[c] = values_of_copy(&ctx, entry);
      copied = c + 1;
      moved.notify_all();
    }
  });
  for (size_t c = 0; c < std::size(cases); c++) {
    SCOPED_TRACE(cases[c].label);
    cases[c].change(profile);
    EXPECT_EQ(values_of_copy(profile.ctx(), profile.entry), cases[c].expected);
    std::unique_lock<std::mutex> hold(lock);
    phase = c + 1;
    moved.notify_all();
    moved.wait(hold, [&] { return copied > c; });
    EXPECT_EQ(other_thread_values[c], cases[c].expected) << "on the other thread";
  }
  other.join();
  profile.globals.field_model = model;
  EXPECT_EQ(take_raised(profile.ctx()), "");
}

// A log field added after the line began (a format header line's) has no slot
// in the entry yet: the copy makes one for its database field and reads the
// field's value from the line.
TEST(LogEntryValues, ADatabaseFieldOfALogFieldAddedAfterTheLineBeganIsCopied) {
  EntryProfile profile(combined_fields);
  profile.config.treat_brackets_as_quotes = profile.config.common_log_format = 1;
  add_database_fields(profile, {"host"});
  profile.entry.reset(profile.ctx(),
                      "example.com - alice [10/Oct/2000:13:55:36 -0700] \"GET /a HTTP/1.0\" 200 5");
  unsigned slots_before = profile.entry.slot_count;
  profile.add({"status", "flat", 6, 0});
  build_log_field_index_map(profile.ctx());
  add_database_fields(profile, {"status"});
  ASSERT_LT(slots_before, unsigned(profile.config.log_fields->size()));
  copy_to_database_fields(&profile.entry, profile.ctx());
  EXPECT_STREQ(profile.entry.database_field_value(profile.ctx(), 0), "example.com");
  EXPECT_STREQ(profile.entry.database_field_value(profile.ctx(), 1), "200");
  EXPECT_EQ(take_raised(profile.ctx()), "");
}

// The copy to database fields finds each slot as the stages before it left it
// (unread, stored but not made normal, made normal, set by a write that needs
// decoding or not): every field's copied value is the one its own read gives
// after the same steps.
TEST(LogEntryValues, DatabaseFieldsTakeEachSlotAsTheLineLeftIt) {
  EntryProfile profile(combined_fields);
  profile.config.treat_brackets_as_quotes = profile.config.common_log_format = 1;
  add_database_fields(profile, {"host", "user", "date_time", "page", "referrer", "agent"});
  build_log_field_index_map(profile.ctx());
  const char* const names[] = {"host", "user", "date_time", "page", "referrer", "agent"};
  const char* line =
      "h.example. - alice [10/Oct/2000:13:55:36 -0700] \"GET /a%41 HTTP/1.0\" 200 5 "
      "\"http://x/%42\" \"Agent/1 (x)\"";
  using Step = void (*)(EntryProfile&, LogEntry&);
  struct Case {
    const char* label;
    Step before_copy;
  } cases[] = {
      {"nothing read", [](EntryProfile&, LogEntry&) {}},
      {"the last field read: the tokens before it stored, not made normal",
       [](EntryProfile& p, LogEntry& e) { e.field_value(p.ctx(), p.index_of("agent")); }},
      {"every field read",
       [](EntryProfile& p, LogEntry& e) {
         for (const char* name : {"host", "user", "date_time", "page", "referrer", "agent"})
           e.field_value(p.ctx(), p.index_of(name));
       }},
      {"the line read, then writes: one quoted with an escape, one plain",
       [](EntryProfile& p, LogEntry& e) {
         e.field_value(p.ctx(), p.index_of("agent"));
         e.set_field_value(p.ctx(), p.index_of("referrer"), "\"http://y/%43\"");
         e.set_field_value(p.ctx(), p.index_of("user"), "bob");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    LogEntry& copied = profile.entry;
    copied.reset(profile.ctx(), line);
    c.before_copy(profile, copied);
    copy_to_database_fields(&copied, profile.ctx());
    LogEntry alone;
    alone.reset(profile.ctx(), line);
    c.before_copy(profile, alone);
    for (int f = 0; f < int(std::size(names)); f++) {
      std::string expected = alone.field_value(profile.ctx(), profile.index_of(names[f]));
      if (f == 0) expected = "h.example";  // the host loses its final dot
      EXPECT_EQ(copied.database_field_value(profile.ctx(), f), expected) << names[f];
    }
  }
  EXPECT_EQ(take_raised(profile.ctx()), "");
}

TEST(LogEntryPoolTest, EntriesAreLentAndReturnedAndStoppingWakesWaiters) {
  ConfiguredContext unit;
  LogEntryPool* pool = create_log_entry_pool(unit.ctx(), 2, false, false);
  ASSERT_NE(pool, nullptr);
  LogEntry* first = acquire_log_entry(unit.ctx(), pool);
  LogEntry* second = acquire_log_entry(unit.ctx(), pool);
  EXPECT_NE(first, nullptr);
  EXPECT_NE(second, nullptr);
  EXPECT_EQ(acquire_log_entry(unit.ctx(), pool), nullptr);
  release_log_entry(pool, first);
  EXPECT_EQ(acquire_log_entry(unit.ctx(), pool), first);
  release_log_entry(pool, first);
  release_log_entry(pool, second);
  EXPECT_EQ(free_log_entry_count(pool), 2u);
  destroy_log_entry_pool(pool);

  LogEntryPool* waiting = create_log_entry_pool(unit.ctx(), 0, true, false);
  LogEntry* got = reinterpret_cast<LogEntry*>(1);
  std::thread worker([&] {
    thread_struct context(&unit.globals, &unit.config);
    got = acquire_log_entry(&context, waiting);
  });
  stop_log_entry_pool(waiting);
  worker.join();
  EXPECT_EQ(got, nullptr);
  destroy_log_entry_pool(waiting);

  LogEntryPool* growing = create_log_entry_pool(unit.ctx(), 0, false, true);
  LogEntry* made = acquire_log_entry(unit.ctx(), growing);
  ASSERT_NE(made, nullptr);
  release_log_entry(growing, made);
  destroy_log_entry_pool(growing);
}

// Entries lent to the collected-entries table never leave the import without
// its share of the pool: with the whole pool lent, the import still gets as
// many entries as the pool's size, and no more.
TEST(LogEntryPoolTest, LentEntriesLeaveTheImportItsShare) {
  ConfiguredContext unit;
  LogEntryPool* pool = create_log_entry_pool(unit.ctx(), 2, false, false);
  LogEntry* lent[] = {lend_log_entry(unit.ctx(), pool), lend_log_entry(unit.ctx(), pool),
                      lend_log_entry(unit.ctx(), pool)};  // the third beyond its size
  std::vector<LogEntry*> taken;
  EXPECT_EQ(acquire_log_entries(unit.ctx(), pool, 5, taken), 2u);
  EXPECT_EQ(acquire_log_entries(unit.ctx(), pool, 5, taken), 0u);
  EXPECT_EQ(acquire_log_entry(unit.ctx(), pool), nullptr);
  // A lent entry handed on is the import's again: it goes back like any.
  end_log_entry_loan(pool);
  release_log_entry(pool, lent[0]);
  release_log_entries(pool, taken);
  EXPECT_TRUE(taken.empty());
  for (LogEntry* entry : {lent[1], lent[2]}) {
    end_log_entry_loan(pool);
    release_log_entry(pool, entry);
  }
  EXPECT_EQ(free_log_entry_count(pool), 5u);
  destroy_log_entry_pool(pool);
}

// A pool makes its entries as the import asks for them, a batch at once, and
// never more than its size; what it has yet to make counts as free.
TEST(LogEntryPoolTest, EntriesAreMadeAsTheyAreAskedFor) {
  ConfiguredContext unit;
  LogEntryPool* pool = create_log_entry_pool(unit.ctx(), 3, false, false);
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(free_log_entry_count(pool), 3u);
  std::vector<LogEntry*> taken;
  EXPECT_EQ(acquire_log_entries(unit.ctx(), pool, 2, taken), 2u);
  EXPECT_EQ(free_log_entry_count(pool), 1u);
  EXPECT_EQ(acquire_log_entries(unit.ctx(), pool, 5, taken), 1u);
  EXPECT_EQ(acquire_log_entry(unit.ctx(), pool), nullptr);
  ASSERT_EQ(taken.size(), 3u);
  EXPECT_NE(taken[0], taken[1]);
  EXPECT_NE(taken[1], taken[2]);
  release_log_entries(pool, taken);
  EXPECT_EQ(free_log_entry_count(pool), 3u);
  EXPECT_EQ(acquire_log_entries(unit.ctx(), pool, 5, taken), 3u);
  release_log_entries(pool, taken);
  destroy_log_entry_pool(pool);
}

TEST(LogEntryValues, AnOverlongLineIsRefusedAndTheRunGoesOn) {
  EntryProfile profile(combined_fields);
  profile.entry.reset(profile.ctx(), std::string_view(nullptr, 0));
  std::string huge(MAX_LOG_LINE_LENGTH + 1, 'x');
  profile.entry.reset(profile.ctx(), huge);
  EXPECT_FALSE(profile.ctx()->error_pending);
  EXPECT_EQ(profile.entry.line_too_long, 1);
  EXPECT_EQ(profile.entry.line_length, 0u);
  EXPECT_EQ(profile.value("host"), "(empty)");
  EXPECT_EQ(profile.value("date_time"), "{corrupt} {corrupt}");
  profile.entry.reset(profile.ctx(), "h");
  EXPECT_EQ(profile.entry.line_too_long, 0);
  EXPECT_EQ(profile.value("host"), "h");
}

}  // namespace
