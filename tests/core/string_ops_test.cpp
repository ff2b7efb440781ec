// Text, number and URL helpers: conversions, sizes, colours, escaping, quoting,
// wildcards, splitting and item labels.
#include "core/string_ops.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

#include "configured_context.h"
#include "core/get_hostname.h"
#include "core/temp_string.h"
#include "test_context.h"

namespace {

// Sets language variables for one test and removes them again.
class ScopedLanguageVariables {
 public:
  ScopedLanguageVariables(thread_struct* ctx, std::initializer_list<std::pair<const char*, const char*>> values)
      : ctx(ctx) {
    for (const auto& [name, value] : values) {
      set_language_variable(ctx, name, value);
      names.push_back(sstring(name).to_upper());
    }
  }
  ~ScopedLanguageVariables() {
    for (const sstring& name : names) ctx->globals->local_variables.erase(name);
  }

 private:
  thread_struct* ctx;
  std::vector<sstring> names;
};

}  // namespace

TEST(NumberText, ConversionsIntoThePool) {
  thread_struct* ctx = test_context();
  EXPECT_STREQ(temp_string_from_long(ctx, -42), "-42");
  EXPECT_STREQ(temp_string_from_ulong(ctx, 18446744073709551615ul), "18446744073709551615");
  EXPECT_STREQ(temp_string_from_double(ctx, 2.5), "2.50");
  EXPECT_STREQ(temp_string_from_double(ctx, -0.004), "-0.00");
  // The context's fixed decimal buffer holds 164 bytes; a longer text is still whole.
  std::string huge = std::to_string(1e300);
  EXPECT_EQ(std::string(temp_string_from_double(ctx, 1e300)), huge.substr(0, huge.find('.') + 3));
  EXPECT_FALSE(ctx->error_pending);
  temp_string_reset(ctx);
}

TEST(NumberText, LongToTextIsOverwrittenByTheNextConversion) {
  thread_struct* ctx = test_context();
  const char* first = long_to_text(ctx, 7);
  EXPECT_STREQ(first, "7");
  char* pooled = temp_string_from_long(ctx, 123);
  EXPECT_STREQ(first, "123");
  EXPECT_STREQ(pooled, "123");
  EXPECT_NE(first, pooled);
  temp_string_reset(ctx);
}

TEST(FormatShadedColor, ShadesTowardBlackAndWhite) {
  const unsigned char rgb[3] = {100, 150, 200};
  struct Case {
    double shade;
    const char* color;
  } cases[] = {{0.25, "#324b64"}, {0.75, "#b1cae3"}, {0, "#6496c8"}, {0.5, "#6496c8"},
               {-1, "#6496c8"},   {1, "#ffffff"},   {0.001, "#000000"}, {3, "#ffffff"}};
  for (const Case& c : cases) {
    sstring out;
    format_shaded_color(out, rgb, c.shade);
    EXPECT_EQ(out, c.color) << c.shade;
  }
}

TEST(ParseByteSize, SuffixTable) {
  struct Case {
    const char* text;
    uint32_t bytes;
    double full;
  } cases[] = {
      {"10", 10240, 10240},
      {"10M", 10485760, 10485760},
      {"2GB", 2147483648u, 2147483648.0},
      {"100 bytes", 100, 100},
      {"", 0, 0},
      {"10kb", 10, 10},
      {"5k", 5120, 5120},
      {"5K", 5120, 5120},
      {"3Mb", 3145728, 3145728},
      {"3meg", 3145728, 3145728},
      {"1Gig", 1073741824, 1073741824},
      {"12B", 12, 12},
      {"  7", 7168, 7168},
      {"abc", 0, 0},
      // The unsigned form wraps modulo 2^32; the double form keeps the product.
      {"4G", 0, 4294967296.0},
      {"5G", 1073741824, 5368709120.0},
      {"7 BYTES", 7168, 7},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_byte_size(c.text), c.bytes) << c.text;
    EXPECT_EQ(parse_byte_size_double(c.text), c.full) << c.text;
  }
}

TEST(PercentEncodeAll, EncodesEveryByteButCompleteEscapes) {
  thread_struct* ctx = test_context();
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a b", "%61%20%62"}, {"%22x", "%22%78"},     {"50%", "%35%30%25"},
      {"%zz", "%25%7A%7A"}, {"%2", "%25%32"},       {"%2g", "%25%32%67"},
      {"\xe9\x01", "%E9%01"}, {"", ""},             {"%aF", "%aF"},
  };
  for (const Case& c : cases) EXPECT_STREQ(percent_encode_all(ctx, c.in), c.out) << c.in;
  temp_string_reset(ctx);
}

TEST(HtmlEscaping, AngleBracketsAndQuotes) {
  thread_struct* ctx = test_context();
  EXPECT_STREQ(escape_angle_brackets(ctx, "<b>x & y</b>"), "&lt;b&gt;x & y&lt;/b&gt;");
  EXPECT_STREQ(escape_angle_brackets(ctx, ""), "");
  sstring out;
  escape_html_quotes(out, ctx, "say \"hi\" <now>");
  EXPECT_EQ(out, "say &quot;hi&quot; <now>");
  temp_string_reset(ctx);
}

TEST(WildcardToRegexp, EscapesOnlyWhatTheTableNames) {
  struct Case {
    const char* pattern;
    bool anchored;
    const char* expression;
  } cases[] = {
      {"access*.log", true, "^access.*\\.log$"},
      {"a?b", false, "a.b"},
      {"cost$", false, "cost\\$"},
      {"[x](y)^", true, "^\\[x\\]\\(y\\)\\^$"},
      {"a+{2}", true, "^a+{2}$"},
      {"", true, "^$"},
  };
  for (const Case& c : cases) {
    sstring out;
    wildcard_to_regexp(out, c.pattern, c.anchored);
    EXPECT_EQ(out, c.expression) << c.pattern;
  }
}

TEST(SplitText, KeepsEmptyPiecesAndAppends) {
  struct Case {
    const char* text;
    const char* separator;
    std::vector<std::string> pieces;
  } cases[] = {
      {"a,,b", ",", {"a", "", "b"}},
      {"", ",", {""}},
      {"a,", ",", {"a", ""}},
      {"x--y--z", "--", {"x", "y", "z"}},
      {"a,b", "", {"a,b"}},
  };
  for (const Case& c : cases) {
    std::vector<sstring> pieces{"kept"};
    split_text(pieces, c.text, c.separator);
    ASSERT_EQ(pieces.size(), c.pieces.size() + 1) << c.text;
    EXPECT_EQ(pieces[0], "kept");
    for (size_t i = 0; i < c.pieces.size(); i++) EXPECT_EQ(pieces[i + 1], c.pieces[i].c_str()) << c.text;
  }
}

TEST(TempStringConcat, JoinsEveryPiece) {
  thread_struct* ctx = test_context();
  const char* parts[] = {"a", "", "bc", "def", nullptr};
  EXPECT_STREQ(temp_string_concat(ctx, parts), "abcdef");
  const char* none[] = {nullptr};
  EXPECT_STREQ(temp_string_concat(ctx, none), "");
  temp_string_reset(ctx);
}

TEST(CurrentTimeText, IsTheLocalTimeInDateTextForm) {
  time_t before = time(nullptr);
  sstring text;
  current_time_text(text);
  ASSERT_EQ(text.size(), 20) << text;
  EXPECT_TRUE(std::regex_match(text.c_str(), std::regex("[0-3][0-9]/[A-Z][a-z]{2}/[0-9]{4} "
                                                        "[0-2][0-9]:[0-5][0-9]:[0-5][0-9]")))
      << text;
  struct tm local;
  localtime_r(&before, &local);
  EXPECT_EQ(text.substr(7, 4), std::to_string(local.tm_year + 1900).c_str());
}

TEST(ItemLabels, DateItems) {
  thread_struct* ctx = test_context();
  struct Case {
    const char* item;
    const char* label;
  } cases[] = {
      {"", "entire log period"},
      {"__/___/2004 __:__:__", "2004"},
      {"__/Jan/2004 __:__:__", "Jan/2004"},
      {"07/Jan/2004 __:__:__", "07/Jan/2004"},
      {"07/Jan/2004 14:__:__", "07/Jan/2004 14"},
      {"07/Jan/2004 14:05:__", "07/Jan/2004 14:05"},
      {"07/Jan/2004 14:05:09", "07/Jan/2004 14:05:09"},
      {"07/Jan/2004", "07/Jan/2004"},
  };
  {
    ScopedLanguageVariables month(ctx, {{"MONTH_Jan", "Jan"}});
    for (const Case& c : cases) EXPECT_EQ(format_date_item_label(ctx, c.item), c.label) << c.item;
  }
  // A longer translated month name moves every cut behind it.
  ScopedLanguageVariables month(ctx, {{"MONTH_Jan", "Janvier"}});
  EXPECT_EQ(format_date_item_label(ctx, "__/Jan/2004 __:__:__"), "Janvier/2004");
  EXPECT_EQ(format_date_item_label(ctx, "07/Jan/2004 __:__:__"), "07/Janvier/2004");
  EXPECT_EQ(format_date_item_label(ctx, "07/Jan/2004 14:__:__"), "07/Janvier/2004 14");
  EXPECT_EQ(format_date_item_label(ctx, "07/Jan/2004 14:05:__"), "07/Janvier/2004 14:05");
}

TEST(ItemLabels, HostItemsAndWholeDays) {
  EXPECT_EQ(format_host_item_label(""), "entire network");
  EXPECT_EQ(format_host_item_label(".ipnumberonly"), "IP numbers");
  EXPECT_EQ(format_host_item_label("example.com"), "example.com");
  struct Case {
    const char* item;
    bool day;
  } cases[] = {
      {"07/Jan/2004", true},           {"07/Jan/2004 __:__:__", true},
      {"__/Jan/2004 __:__:__", false}, {"07/Jan/2004 14:__:__", false},
      {"", false},                     {"07/Jan/2004 ", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_day_date_item(c.item), c.day) << c.item;
}

TEST(ScriptName, ProgramNameWithoutExeInWebServerMode) {
  struct Case {
    const char* program;
    int web_server_mode;
    const char* script;
  } cases[] = {{"brindle.exe", 1, "brindle"}, {"brindle.exe", 0, "brindle.exe"}, {"brindle", 1, "brindle"}};
  for (const Case& c : cases) {
    globals_struct globals(nullptr);
    thread_struct ctx(&globals, nullptr);
    globals.program_name = c.program;
    globals.web_server_mode = c.web_server_mode;
    EXPECT_STREQ(script_name(&ctx), c.script) << c.program;
    // Computed once: a later change of the program name is not seen.
    globals.program_name = "other";
    EXPECT_STREQ(script_name(&ctx), c.script) << c.program;
  }
}

TEST(ItemLabels, ByFieldRoleAndIcons) {
  globals_struct globals(nullptr);
  thread_struct ctx(&globals, nullptr);
  globals.entry_field_indices[0] = 3;  // date/time
  globals.entry_field_indices[1] = 1;  // host
  globals.entry_field_indices[2] = 0;  // page
  ScopedLanguageVariables month(&ctx, {{"MONTH_Mar", "Mar"}});
  struct Case {
    int field;
    const char* item;
    const char* label;
    const char* icon;
  } cases[] = {
      {3, "__/Mar/2004 __:__:__", "Mar/2004", "file.gif"},
      {1, ".ipnumberonly", "IP numbers", "file.gif"},
      {1, "", "entire network", "file.gif"},
      {0, "/docs/", "/docs/", "dir.gif"},
      {0, "/docs/index.html", "/docs/index.html", "file.gif"},
      {0, "", "", "file.gif"},
      {2, "/docs/", "/docs/", "file.gif"},
      {2, "__/Mar/2004 __:__:__", "__/Mar/2004 __:__:__", "file.gif"},
  };
  for (const Case& c : cases) {
    sstring label, icon;
    format_item_label(label, &ctx, c.field, c.item);
    item_icon_name(icon, &ctx, c.field, c.item);
    EXPECT_EQ(label, c.label) << c.field << " " << c.item;
    EXPECT_EQ(icon, c.icon) << c.field << " " << c.item;
  }
  // A profile without the role fields (-1) labels every item as itself.
  globals.reset_entry_field_indices();
  sstring label, icon;
  format_item_label(label, &ctx, -1, "");
  item_icon_name(icon, &ctx, -1, "/");
  EXPECT_EQ(label, "");
  EXPECT_EQ(icon, "file.gif");
}

TEST(FormatCountOrSize, CountsAndSizesWithTheirUnits) {
  ConfiguredContext configured;
  thread_struct* ctx = configured.ctx();
  configured.config.entry_name = "default";
  ScopedLanguageVariables noun(ctx, {{"DEFAULT_ENTRY_NAME", "hit"}});
  struct Case {
    bool is_count;
    double value;
    bool with_unit_name, short_units, two_decimals;
    const char* text;
  } cases[] = {
      {false, 1, false, false, false, "1 byte"},
      {false, 0, false, false, false, "0 bytes"},
      {false, 4096, false, false, false, "4096 bytes"},
      {false, 4096, false, true, true, "4096b"},
      {false, 4097, false, false, false, "4k"},
      {false, 4097, false, false, true, "4.00k"},
      {false, 5000, false, false, false, "5k"},
      {false, 5000, false, false, true, "4.88k"},
      {false, 4194304, false, false, false, "4096k"},
      {false, 5000000, false, false, false, "5 Meg"},
      {false, 5000000, false, false, true, "4.77 Meg"},
      {false, 5000000, false, true, false, "5M"},
      {false, 5000000000, false, false, false, "5 Gig"},
      {false, 5000000000, false, false, true, "4.66 Gig"},
      {false, 5000000000, false, true, true, "4.66G"},
      {true, 2.9, false, false, false, "2"},
      {true, 1, true, false, false, "1 hit"},
      {true, 3, true, false, false, "3 hits"},
      {true, 1e300, false, false, false, "9200000000000000000"},
  };
  for (const Case& c : cases) {
    sstring out;
    format_count_or_size(out, ctx, c.is_count, c.value, c.with_unit_name, false, c.short_units,
                         c.two_decimals);
    EXPECT_EQ(out, c.text) << c.value;
  }
  sstring out;
  configured.config.entry_name = "packet";
  format_count_or_size(out, ctx, true, 0, true, false, false, false);
  EXPECT_EQ(out, "0 packets");
  configured.config.skip_log_entries = 9;
  format_count_or_size(out, ctx, true, 5, false, true, false, false);
  EXPECT_EQ(out, "50");
  format_count_or_size(out, ctx, false, 500, false, true, false, false);
  EXPECT_EQ(out, "5k");
  configured.config.internal_scratch_option = "export_table";
  format_count_or_size(out, ctx, false, 5000000, false, false, false, true);
  EXPECT_EQ(out, "5000000");
  EXPECT_FALSE(ctx->error_pending);
}

TEST(MakeFullUrlLink, SchemeHostPortAndPath) {
  thread_struct* main = test_context();
  config_struct master;
  ConfiguredContext configured;
  thread_struct* ctx = configured.ctx();
  config_struct& config = configured.config;
  globals_struct& globals = configured.globals;
  // The main context's configuration and server host are restored at the end.
  config_struct* saved_config = main->config;
  sstring saved_host = main->globals->server_host;
  main->config = &master;
  globals.program_name = "brindle";
  config.cgi_directory = "/cgi-bin/";

  struct Case {
    const char* running_url;
    const char* master_url;
    const char* server_host;
    int web_server_mode;
    int port;
    const char* relative;
    const char* url;
  } cases[] = {
      {"https://stats.example.com:8443/cgi-bin/brindle", "http://master/", "10.0.0.5", 0, 8987,
       "?dp+x", "https://stats.example.com:8443/cgi-bin/brindle?dp+x"},
      {"", "http://master.example/stats/", "10.0.0.5", 1, 8987, "?x",
       "http://master.example:8987/brindle?x"},
      {"", "", "10.0.0.5", 1, 80, "", "http://10.0.0.5/brindle"},
      {"", "", "10.0.0.5", 0, 80, "?a=\"<b>\"", "http://10.0.0.5/cgi-bin/brindle?a=&quot;&lt;b&gt;&quot;"},
  };
  for (const Case& c : cases) {
    config.running_statistics_url = c.running_url;
    master.statistics_url_base = c.master_url;
    main->globals->server_host = c.server_host;
    globals.web_server_mode = c.web_server_mode;
    config.web_server_port = c.port;
    sstring out;
    make_full_url_link(out, ctx, c.relative);
    EXPECT_EQ(out, (std::string("<a href=\"") + c.url + "\">" + c.url + "</a>").c_str()) << c.url;
  }
  // No usable URL or host: this machine's address. The server host is not known
  // before the server computed it.
  config.running_statistics_url = "no scheme here";
  main->globals->server_host = "(uncomputed)";
  globals.web_server_mode = 1;
  config.web_server_port = 80;
  sstring out;
  make_full_url_link(out, ctx, "");
  std::string url = std::string("http://") + local_ip_address(ctx) + "/brindle";
  EXPECT_EQ(out, ("<a href=\"" + url + "\">" + url + "</a>").c_str());
  EXPECT_FALSE(ctx->error_pending);

  main->config = saved_config;
  main->globals->server_host = saved_host;
}
