// Derived field values with the language texts of a loaded module: search
// engines and phrases, spiders and their web browser, worms, descriptions,
// screen and hour-of-day texts, and the debug line of a found value.
#include "import/derived_fields.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "configured_context.h"
#include "core/debug_output.h"
#include "stdout_capture.h"
#include "import/list_hooks.h"

namespace {

class DerivedFields : public ::testing::Test {
 protected:
  void SetUp() override {
    load_derived_field_texts(ctx());
    ASSERT_EQ(take_raised(ctx()), "");
  }
  thread_struct* ctx() { return unit.ctx(); }
  ListFileHooks hooks;
  ConfiguredContext unit;
};

TEST_F(DerivedFields, SearchEngineAndPhrase) {
  struct Case {
    const char* referrer;
    const char* engine;
    const char* phrase;
  };
  const Case cases[] = {
      {"http://www.google.com/search?q=%22Web+Logs%22+Brindle&hl=en", "Google",
       "web logs brindle"},
      {"http://www.google.com/search?q=+++", "Google", ""},
      {"http://www.example.com/page.html", "(no search engine)", "(no search phrase)"},
      {"-", "(no search engine)", "(no search phrase)"},
      // One byte apart.
      {"http://www.google.com/search?q=web+logs", "Google", "web logs"},
      {"http://www.google.com/search?q=web+logz", "Google", "web logz"},
      {"http://www.google.com/search?q=web+logs&", "Google", "web logs"},
      {"http://www.google.de/search?q=web+logz", "Google", "web logz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.referrer);
    std::string engine, phrase;
    ASSERT_TRUE(search_engine_values(ctx(), c.referrer, engine, phrase));
    EXPECT_EQ(engine, c.engine);
    EXPECT_EQ(phrase, c.phrase);
  }
  // The remembered form gives the same values, the second pass from memory,
  // then with referrers one byte apart interleaved (the one met last, the one
  // before it, one found by its hash).
  auto check = [&](const Case& c) {
    SCOPED_TRACE(c.referrer);
    SearchEngineViews found;
    ASSERT_TRUE(remembered_search_engine(ctx(), c.referrer, found));
    EXPECT_EQ(found.engine, c.engine);
    EXPECT_EQ(found.phrase, c.phrase);
  };
  for (int pass = 0; pass < 2; ++pass) {
    for (const Case& c : cases) check(c);
  }
  for (int at : {4, 5, 4, 5, 6, 5, 4, 7, 6, 7, 0, 4}) check(cases[at]);
}

TEST_F(DerivedFields, AgentValues) {
  struct Case {
    const char* agent;
    bool has_spider_field;
    const char* spider;
    const char* web_browser;
    const char* system;
    const char* summary;
  };
  const Case cases[] = {
      {"Mozilla/4.0 (compatible; MSIE 5.5; Windows 98)", true, "(not a spider)",
       "Internet Explorer/5.5", "Windows 98", "Internet Explorer 5.5 (Windows 98)"},
      // A spider's browser is "(spider)"; its system is still the analysed one.
      {"Mozilla/5.0 (compatible; Googlebot/2.1; Linux)", true, "Googlebot", "(spider)", "Linux",
       "Netscape Navigator 5.0 (Linux)"},
      {"Mozilla/5.0 (compatible; Googlebot/2.1; Linux)", false, "Googlebot",
       "Netscape Navigator/5.0", "Linux", "Netscape Navigator 5.0 (Linux)"},
      {"Opaque Agent", true, "(not a spider)", "unknown/unknown", "unknown/spider",
       "Opaque Agent"},
      {"Lynx", true, "(not a spider)", "unknown/unknown", "unknown/spider", "Lynx"},
      {"NoVersion/ (Linux)", true, "(not a spider)", "NoVersion/unknown", "Linux",
       "NoVersion (Linux)"},
  };
  for (int pass = 0; pass < 2; ++pass) {  // the second pass is answered from memory
    for (const Case& c : cases) {
      SCOPED_TRACE(c.agent);
      const AgentFieldValues* values = agent_field_values(ctx(), c.agent, c.has_spider_field);
      ASSERT_NE(values, nullptr);
      EXPECT_EQ(values->spider, c.spider);
      EXPECT_EQ(values->web_browser, c.web_browser);
      EXPECT_EQ(values->operating_system, c.system);
      EXPECT_EQ(values->agent_summary, c.summary);
    }
  }
}

// The per-thread memory of agents starts again when it is full: agents seen
// before and after that, and agents that differ only late in their text, keep
// their own values.
TEST_F(DerivedFields, RememberedAgentsStayRightPastTheMemoryLimit) {
  auto agent = [](int i) {
    return "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Brindle/" +
           std::to_string(i) + ".0";
  };
  auto version_of = [&](int i) {
    const AgentFieldValues* values = agent_field_values(ctx(), agent(i), true);
    return values ? values->browser_version : std::string("(none)");
  };
  EXPECT_EQ(version_of(7), "5.0");
  EXPECT_EQ(agent_field_values(ctx(), agent(7), true)->agent_summary,
            "Netscape Navigator 5.0 (Linux)");
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 25000; ++i) {
      const AgentFieldValues* values = agent_field_values(ctx(), agent(i), false);
      ASSERT_NE(values, nullptr);
      ASSERT_EQ(values->web_browser, "Netscape Navigator/5.0") << i;
    }
  }
  const AgentFieldValues* first = agent_field_values(ctx(), "Opaque/1 a", true);
  EXPECT_EQ(first->browser_version, "1");
  EXPECT_EQ(agent_field_values(ctx(), "Opaque/2 a", true)->browser_version, "2");
  EXPECT_EQ(agent_field_values(ctx(), "Opaque/1 a", true)->browser_version, "1");
  EXPECT_EQ(agent_field_values(ctx(), "", true)->agent_summary, "");
  EXPECT_EQ(take_raised(ctx()), "");
}

// Long agents one byte apart (first, middle or last byte, or one byte
// longer), asked for one after the other, then again, then two or three
// interleaved: each keeps its own values, whether it is the agent met last,
// the one before it, or found by its hash.
TEST_F(DerivedFields, RememberedAgentsOneByteApart) {
  const std::string middle(100, 'x');
  struct Case {
    std::string agent;
    const char* spider;
    const char* version;
  };
  const Case cases[] = {
      {"Mozilla/5.0 (" + middle + "; Googlebot/2.1) Brindle/1.0", "Googlebot", "5.0"},
      {"Mozilla/5.0 (" + middle + "; Googlebox/2.1) Brindle/1.0", "(not a spider)", "5.0"},
      {"Mozilla/5.0 (" + middle + "; Googlebox/2.1) Brindle/1.1", "(not a spider)", "5.0"},
      {"Mozilla/5.0 (" + middle + "; Googlebox/2.1) Brindle/1.1 ", "(not a spider)", "5.0"},
      {"Mozilla/4.0 (" + middle + "; Googlebox/2.1) Brindle/1.1 ", "(not a spider)", "4.0"},
      {"Mozilla/4.0 (" + middle + "; Googlebot/2.1) Brindle/1.1 ", "Googlebot", "4.0"},
  };
  auto check = [&](const Case& c) {
    SCOPED_TRACE(c.agent);
    const AgentFieldValues* values = agent_field_values(ctx(), c.agent, true);
    ASSERT_NE(values, nullptr);
    EXPECT_EQ(values->spider, c.spider);
    EXPECT_EQ(values->browser_version, c.version);
    EXPECT_EQ(values->web_browser, values->is_spider ? "(spider)" : "Netscape Navigator/" +
                                                                        std::string(c.version));
  };
  for (int pass = 0; pass < 2; ++pass) {
    for (const Case& c : cases) check(c);
  }
  // Neighbours in the table are one byte apart.
  const std::vector<int> orders[] = {
      {0, 1, 0, 1, 1, 0}, {2, 3, 2, 3, 4, 3, 2}, {5, 4, 5, 4, 0, 5, 4, 0}, {1, 2, 1, 0, 2, 1}};
  for (const std::vector<int>& order : orders) {
    for (int at : order) check(cases[at]);
  }
  EXPECT_EQ(take_raised(ctx()), "");
}

TEST_F(DerivedFields, RememberedAgentsFollowAnEditedSpiderList) {
  const char* agent = "MyBot/1.0";
  EXPECT_EQ(agent_field_values(ctx(), agent, true)->spider, "(not a spider)");
  write_whole_file(unit.path("Spiders"), "\"My Robot\" MyBot\n");
  forget_edited_list_files(ctx());
  EXPECT_EQ(agent_field_values(ctx(), agent, true)->spider, "My Robot");
}

// Worms and file types of many pages, short and long, seen again and again,
// and the worms of an edited list.
TEST_F(DerivedFields, WormsAndFileTypesOfManyPages) {
  std::string worm, type;
  bool is_worm = false;
  const std::string long_tail(80, 'x');
  auto page = [&](int i) {
    std::string text = "/d" + std::to_string(i);
    if (i % 3 == 0) return text + "/scripts/root.exe";
    if (i % 3 == 1) return text + "/f." + std::string(1, char('a' + i % 26)) + "gif";
    return text + long_tail + ".PNG";
  };
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 700; ++i) {
      SCOPED_TRACE(page(i));
      ASSERT_TRUE(worm_value(ctx(), page(i), worm, is_worm));
      EXPECT_EQ(worm, i % 3 == 0 ? "Nimda" : "(not a worm)");
      EXPECT_EQ(is_worm, i % 3 == 0);
      file_type_value(ctx(), page(i), type);
      EXPECT_EQ(type, i % 3 == 0 ? "EXE"
                      : i % 3 == 1 ? std::string(1, char('A' + i % 26)) + "GIF"
                                   : "PNG");
      // The remembered forms agree, whether the page was kept or pushed out.
      bool remembered_is_worm = !is_worm;
      EXPECT_EQ(remembered_worm(ctx(), page(i), remembered_is_worm), worm);
      EXPECT_EQ(remembered_is_worm, is_worm);
      EXPECT_EQ(remembered_file_type(ctx(), page(i)), type);
    }
  }
  EXPECT_EQ(remembered_file_type(ctx(), "/README"), "(no type)");
  EXPECT_EQ(remembered_file_type(ctx(), "/README"), "(no type)");
  write_whole_file(unit.path("Worms"), "Mine gif\n");
  forget_edited_list_files(ctx());
  EXPECT_EQ(remembered_worm(ctx(), page(1), is_worm), "Mine");
  EXPECT_EQ(remembered_worm(ctx(), page(0), is_worm), "(not a worm)");
  ASSERT_TRUE(worm_value(ctx(), page(1), worm, is_worm));
  EXPECT_EQ(worm, "Mine");
  ASSERT_TRUE(worm_value(ctx(), page(0), worm, is_worm));
  EXPECT_EQ(worm, "(not a worm)");
  EXPECT_EQ(take_raised(ctx()), "");
}

// A page's worm and file type share one remembered place: asked for in any
// order, for pages one byte apart or one the start of the other, and for more
// pages than there are places
// (so that pages of one place push each other out), each answer is the one
// worked out without the memory.
TEST_F(DerivedFields, PageMemoryAnswersWormAndFileTypeInAnyOrder) {
  enum Order { WORM_THEN_TYPE, TYPE_THEN_WORM, TYPE_ONLY, WORM_TWICE };
  struct Ask {
    std::string page;
    Order order;
  };
  std::vector<Ask> asks = {
      {"/scripts/root.exe", WORM_THEN_TYPE}, {"/scripts/root.exf", TYPE_THEN_WORM},
      {"/scripts/root.exe", TYPE_THEN_WORM}, {"/a/x.gif", TYPE_ONLY},
      {"/a/x.jpg", WORM_THEN_TYPE},          {"/a/x.gif", WORM_TWICE},
      {"/b/x.gif", TYPE_THEN_WORM},          {"/scripts/root.exe", TYPE_ONLY},
      // One a start of the other, asked for right after it.
      {"/b/x.gif", WORM_THEN_TYPE},          {"/b/x.gi", WORM_THEN_TYPE},
      {"/scripts/root.exe", TYPE_THEN_WORM}, {"/scripts/root.ex", TYPE_THEN_WORM},
      {"/scripts/root.ex", WORM_THEN_TYPE},  {"/scripts/root.exe", WORM_THEN_TYPE},
  };
  for (int i = 0; i < 1500; ++i) {
    std::string page = "/p" + std::to_string(i) + (i % 5 == 0 ? "/scripts/root.exe" : ".g" +
                                                   std::string(1, char('a' + i % 26)));
    asks.push_back({page, Order(i % 4)});
  }
  for (int round = 0; round < 2; ++round) {
    for (const Ask& ask : asks) {
      SCOPED_TRACE(ask.page);
      std::string worm, type;
      bool is_worm = false;
      ASSERT_TRUE(worm_value(ctx(), ask.page, worm, is_worm));
      file_type_value(ctx(), ask.page, type);
      auto check_worm = [&] {
        bool remembered_is_worm = !is_worm;
        EXPECT_EQ(remembered_worm(ctx(), ask.page, remembered_is_worm), worm);
        EXPECT_EQ(remembered_is_worm, is_worm);
      };
      auto check_type = [&] { EXPECT_EQ(remembered_file_type(ctx(), ask.page), type); };
      switch (ask.order) {
        case WORM_THEN_TYPE: check_worm(); check_type(); break;
        case TYPE_THEN_WORM: check_type(); check_worm(); break;
        case TYPE_ONLY: check_type(); break;
        case WORM_TWICE: check_worm(); check_worm(); break;
      }
    }
  }
  EXPECT_EQ(take_raised(ctx()), "");
}

// The remembered weekday follows the day of each date/time: across midnight,
// into a day that differs from the one before in its day, month or year
// only (one character apart), and back; whatever follows the day (a time of
// day out of range, no space, more characters) leaves the answer the day's; a
// text shorter than the day is never answered from memory.
TEST_F(DerivedFields, RememberedWeekdayFollowsTheDay) {
  const std::pair<const char*, const char*> date_times[] = {
      {"31/Dec/2003 23:59:59", "Wednesday"}, {"01/Jan/2004 00:00:00", "Thursday"},
      {"01/Jan/2004 12:30:00", "Thursday"},  {"01/Jan/2005 12:30:00", "Saturday"},
      {"11/Jan/2005 12:30:00", "Tuesday"},   {"01/Feb/2005 12:30:00", "Tuesday"},
      {"01/Jan/2004 12:30:00", "Thursday"},  {"02/Jan/2004 00:00:00", "Friday"},
      {"01/Jan/2004 23:61:00", "Thursday"},  {"02/Jan/2004 23:59:59", "Friday"},
      {"29/Feb/2004 10:00:00", "Sunday"},    {"01/Mar/2004 10:00:00", "Monday"},
      {"01/Jan/2004 24:00:00", "Thursday"},  {"01/Jan/2003 99:99:99", "Wednesday"},
      {"01/Jan/2004x12:00:00", "Thursday"},  {"01/Jan/2003 12:00:00 +0100", "Wednesday"},
      {"02/Jan/2003", "Thursday"},           {"01/Jan/2003 ", "Wednesday"},
      {"01/Jan/2004", "Thursday"},           {"01/Jan/2003 00:00:00", "Wednesday"},
  };
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& [date_time, weekday] : date_times) {
      EXPECT_EQ(day_of_week_view(ctx(), date_time), weekday) << date_time;
    }
  }
  EXPECT_EQ(take_raised(ctx()), "");
}

TEST_F(DerivedFields, WormsDescriptionsAndTexts) {
  std::string worm;
  bool is_worm = false;
  ASSERT_TRUE(worm_value(ctx(), "/scripts/root.exe?/c+dir", worm, is_worm));
  EXPECT_EQ(worm, "Nimda");
  EXPECT_TRUE(is_worm);
  ASSERT_TRUE(worm_value(ctx(), "/index.html", worm, is_worm));
  EXPECT_EQ(worm, "(not a worm)");
  EXPECT_FALSE(is_worm);

  for (int pass = 0; pass < 2; ++pass) {  // the second pass is answered from memory
    EXPECT_EQ(remembered_domain_description(ctx(), "www.example.de"), "Germany (de)");
    EXPECT_EQ(remembered_domain_description(ctx(), "10.1.2.3"), "(IP address)");
    EXPECT_EQ(remembered_domain_description(ctx(), "localhost"), "unknown");
  }
  // Hosts met again at once, after one of the other kind, and in turn.
  const std::pair<const char*, const char*> hosts[] = {
      {"10.1.2.3", "(IP address)"},       {"10.1.2.3", "(IP address)"},
      {"www.example.de", "Germany (de)"}, {"www.example.de", "Germany (de)"},
      {"10.1.2.4", "(IP address)"},       {"www.example.de", "Germany (de)"},
      {"shop.example.fr", "France (fr)"}, {"10.1.2.4", "(IP address)"},
  };
  for (const auto& [host, description] : hosts)
    EXPECT_EQ(remembered_domain_description(ctx(), host), description) << host;
  std::string text;
  domain_description_value(ctx(), "www.example.de", text);
  EXPECT_EQ(text, "Germany (de)");
  domain_description_value(ctx(), "10.1.2.3", text);
  EXPECT_EQ(text, "(IP address)");
  domain_description_value(ctx(), "localhost", text);
  EXPECT_EQ(text, "unknown");
  referrer_description_value(ctx(), "http://www.example.co.uk/", text);
  EXPECT_EQ(text, "United Kingdom (uk)");
  referrer_description_value(ctx(), "http://intranet/", text);
  EXPECT_EQ(text, "Unknown");
  referrer_description_value(ctx(), "http://www.example.com", text);
  EXPECT_EQ(text, "(not a URL)");
  referrer_description_value(ctx(), "(no referrer)", text);
  EXPECT_EQ(text, "(no referrer)");

  file_type_value(ctx(), "/README", text);
  EXPECT_EQ(text, "(no type)");

  std::string dimensions, depth;
  screen_values(ctx(), "width=1024&height=768&depth=24", dimensions, depth);
  EXPECT_EQ(dimensions, "1024 x 768");
  EXPECT_EQ(depth, "24 bit (full color)");
  screen_values(ctx(), "", dimensions, depth);
  EXPECT_EQ(dimensions, "(-) x (-)");
  EXPECT_EQ(depth, "(-)");
  screen_values(ctx(), "width=1&height=2&depth=15", dimensions, depth);
  EXPECT_EQ(depth, "15");

  hour_of_day_value(ctx(), "01/Jan/2004 25:00:00", text);
  EXPECT_EQ(text, "(corrupt date/time)");
  hour_of_day_value(ctx(), "01/Jan/2004 23:00:00", text);
  EXPECT_EQ(text, "11:00 PM - midnight");
  day_of_week_value(ctx(), "01/Jan/2004 23:00:00", text);
  EXPECT_EQ(text, "Thursday");
  // The views the import stores: the same texts, the remembered weekday
  // following the day.
  EXPECT_EQ(hour_of_day_view(ctx(), "01/Jan/2004 24:00:00"), "(corrupt date/time)");
  EXPECT_EQ(hour_of_day_view(ctx(), "01/Jan/2004 00:30:00"), "midnight - 1:00 AM");
  for (const char* date_time : {"01/Jan/2004 23:00:00", "01/Jan/2004 01:00:00"})
    EXPECT_EQ(day_of_week_view(ctx(), date_time), "Thursday");
  EXPECT_EQ(day_of_week_view(ctx(), "02/Jan/2004 01:00:00"), "Friday");
  EXPECT_EQ(day_of_week_view(ctx(), "01/Jan/2004 23:61:00"), "Thursday");  // not remembered
  day_of_year_value("08/Jan/2004 00:00:00", text);
  EXPECT_EQ(text, "7");
  week_of_year_value("08/Jan/2004 00:00:00", text);
  EXPECT_EQ(text, "1");
  EXPECT_EQ(take_raised(ctx()), "");
}

TEST_F(DerivedFields, FoundValueDebugLineShowsLogDataAsItIs) {
  unit.config.verbose = DEBUG_LOG_PARSING;
  StdoutCapture out;
  write_found_field_debug(ctx(), "search phrase", "{ERROR_READ_FILE} {PARAM1} [x]");
  unit.config.verbose = 0;
  write_found_field_debug(ctx(), "search phrase", "hidden");
  EXPECT_EQ(out.finish(), "Found search phrase field: {ERROR_READ_FILE} {PARAM1} [x]\n");
  EXPECT_EQ(take_raised(ctx()), "");
}

}  // namespace
