// The search-engine, spider and worm lists: the built-in files written on first
// use, the rows they hold, which row wins, loading errors, and an edited file
// read again.
#include "core/globals_struct.h"
#include "import/search_engine_lists.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>

#include "configured_context.h"
#include "core/builtin_data.h"
#include "core/thread_struct.h"
#include "import/list_hooks.h"

namespace {

// The find functions return null when no row matches. Turning that into "(none)" lets hits and
// misses share one table of expected strings.
std::string name_or_none(const sstring* name) { return name ? name->c_str() : "(none)"; }

// Rows of a list text: tokens outside comments, counted per line.
int active_rows(const char* text) {
  std::istringstream lines(text);
  std::string line;
  int rows = 0;
  // Only a "#" in the first column marks a comment, so an indented one would be counted as a row.
  while (std::getline(lines, line))
    if (!line.empty() && line[0] != '#') ++rows;
  return rows;
}

// The same three counts are expected of the loaded lists in the next test, so a row lost in
// loading can be told from a row missing in the text.
TEST(SearchEngineLists, BuiltInFilesHaveTheirRows) {
  EXPECT_EQ(active_rows(find_builtin_file("lists/SearchEngines")->data), 56);
  EXPECT_EQ(active_rows(find_builtin_file("lists/Spiders")->data), 80);
  EXPECT_EQ(active_rows(find_builtin_file("lists/Worms")->data), 13);
}

TEST(SearchEngineLists, WritesDefaultFilesOnFirstUseAndLoadsThem) {
  // Declared before the context, and so destroyed after it. The other tests keep the same order.
  ListFileHooks hooks;
  ConfiguredContext unit;
  thread_struct* ctx = unit.ctx();
  load_search_engines(ctx);
  load_spiders(ctx);
  load_worms(ctx);
  ASSERT_EQ(take_raised(ctx), "");
  EXPECT_EQ(read_whole_file(unit.path("SearchEngines")), find_builtin_file("lists/SearchEngines")->data);
  EXPECT_EQ(read_whole_file(unit.path("Spiders")), find_builtin_file("lists/Spiders")->data);
  EXPECT_EQ(read_whole_file(unit.path("Worms")), find_builtin_file("lists/Worms")->data);
  EXPECT_EQ(unit.globals.search_engine_lists->search_engines.size(), 56u);
  EXPECT_EQ(unit.globals.search_engine_lists->spiders.size(), 80u);
  EXPECT_EQ(unit.globals.search_engine_lists->worms.size(), 13u);
  // Rows must keep the file's order, since the winner among several matching rows depends on it.
  // The first, second and last rows are checked.
  EXPECT_EQ(unit.globals.search_engine_lists->spiders.front().name, "Wget");
  EXPECT_EQ(unit.globals.search_engine_lists->spiders[1].substring, "Atomz");
  EXPECT_EQ(unit.globals.search_engine_lists->spiders.back().name, "AdsBot-Google");
}

TEST(SearchEngineLists, FindsSearchEnginesAndRawPhrases) {
  ListFileHooks hooks;
  ConfiguredContext unit;
  thread_struct* ctx = unit.ctx();
  struct Case {
    const char* referrer;
    const char* engine;  // null: no engine
    const char* phrase;
  };
  // Phrases come back raw, with "+" and "%22" left as they are. For a cache: search, the part up
  // to the first "+" is dropped, leaving "brindle+logs". An engine can match with an empty phrase,
  // as AltaVista does here, and the Netscape address counts only when cp=search is present.
  const Case cases[] = {
      {"http://www.google.com/search?hl=en&q=web+log+analysis&btnG=Search", "Google",
       "web+log+analysis"},
      {"http://www.google.de/search?q=%22Protokoll%22", "Google", "%22Protokoll%22"},
      {"http://www.google.com/search?q=cache:AbC123:www.example.com/page.html+brindle+logs",
       "Google", "brindle+logs"},
      {"http://images.google.com/images?q=cats&tbm=isch", "Google Images", "cats"},
      {"http://search.yahoo.com/search?p=weather", "Yahoo", "weather"},
      {"http://uk.search.yahoo.com/search?p=tea", "Yahoo UK", "tea"},
      {"http://www.altavista.com/cgi-bin/query?pg=q&kl=XX&q=", "AltaVista", ""},
      {"http://search.aol.com/aol/search?query=news", "AOL Search", "news"},
      {"http://search.netscape.com/search.php?cp=search&query=maps", "Netscape", "maps"},
      {"http://search.netscape.com/search.php?query=maps", nullptr, nullptr},
      {"http://www.hotbot.com/?MT=old+engines", "HotBot", "old+engines"},
      {"http://www.google.com/search/web+logs", nullptr, nullptr},  // no query string
      {"http://www.example.com/?q=not+an+engine", nullptr, nullptr},
      {"(no referrer)", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.referrer);
    // The starting text shows whether both outputs were really assigned. For AltaVista the phrase
    // must become empty, which a string that started empty could not prove.
    std::string engine = "unchanged", phrase = "unchanged";
    bool found = find_search_engine(ctx, c.referrer, engine, phrase);
    ASSERT_EQ(take_raised(ctx), "");
    ASSERT_EQ(found, c.engine != nullptr);
    // On a miss the expected engine and phrase are null, and a std::string must not be compared
    // with a null pointer.
    if (found) {
      EXPECT_EQ(engine, c.engine);
      EXPECT_EQ(phrase, c.phrase);
    }
  }
}

TEST(SearchEngineLists, SpidersTakeTheFirstRowAndWormsTheLast) {
  ListFileHooks hooks;
  ConfiguredContext unit;
  thread_struct* ctx = unit.ctx();
  // The worm table below reuses this type: there agent holds the requested page and spider the
  // worm's name.
  struct Case {
    const char* agent;
    const char* spider;
  };
  // "Wget/1.9 Googlebot" contains the substrings of two rows and gets Wget, the one nearer the top
  // of the file.
  const Case spiders[] = {
      {"Digimarc WebReader/1.0", "Digimarc MarcSpider"},
      {"Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)", "Googlebot"},
      {"Mozilla/5.0 (compatible; Yahoo! Slurp)", "Inktomi Slurp"},
      {"Wget/1.9 Googlebot", "Wget"},
      {"libwww-perl/5.65 (LWP)", "Collective or e-collector"},
      {"Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)", "(none)"},
      {"Mozilla/5.0 (compatible; bingbot/2.0; +http://www.bing.com/bingbot.htm)", "bingbot"},
      {"Mozilla/5.0 (compatible; Baiduspider/2.0; +http://www.baidu.com/search/spider.html)",
       "Baiduspider"},
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
       "Chrome/120.0.0.0 Safari/537.36 SogouMobileBrowser/5.0",
       "(none)"},  // a browser, not the crawler
      {"Nutch-1.19", "(none)"},  // a disabled row
      {"", "(none)"},
  };
  for (const Case& c : spiders) {
    SCOPED_TRACE(c.agent);
    EXPECT_EQ(name_or_none(find_spider(ctx, c.agent)), c.spider);
  }
  // For worms a later matching row replaces an earlier one. The "unknown" expected below is a name
  // that was returned, unlike "(none)", which stands for null.
  const Case worms[] = {
      {"/scripts/root.exe?/c+dir", "Nimda"},
      {"/default.ida?NNNNNNNN", "Code Red"},
      // Matches a Nimda row and, later in the file, a SharePoint row.
      {"/scripts/root.exe/_vti_bin/owssvr.dll?x", "SharePoint"},
      {"/_vti_bin/owssvr.dll?/_vti_bin/shtml.exe/_vti_rpc", "unknown"},
      {"/index.html", "(none)"},
  };
  for (const Case& c : worms) {
    SCOPED_TRACE(c.agent);
    EXPECT_EQ(name_or_none(find_worm(ctx, c.agent)), c.spider);
  }
  EXPECT_EQ(take_raised(ctx), "");
}

TEST(SearchEngineLists, EditedFilesAreUsedAsTheyStandAndReadAgain) {
  ListFileHooks hooks;
  ConfiguredContext unit;
  thread_struct* ctx = unit.ctx();
  // The file is in place before the first lookup, which is what loads the list. It is used alone,
  // without the built-in rows mixed in, so Wget is not found.
  write_whole_file(unit.path("Spiders"), "\"My Robot\" \"MyBot\"\n");
  EXPECT_EQ(name_or_none(find_spider(ctx, "MyBot/1.0")), "My Robot");
  EXPECT_EQ(name_or_none(find_spider(ctx, "Wget/1.0")), "(none)");

  // Unchanged: nothing is read again.
  forget_edited_list_files(ctx);
  // The flag still being 1 shows that the loaded list was kept.
  EXPECT_EQ(unit.globals.search_engine_lists->spiders_loaded, 1);

  // The new text is 30 bytes against 19 before, so the two versions differ in size as well as in
  // content. Quotes are needed only around a name with a space in it.
  write_whole_file(unit.path("Spiders"), "Wget Wget\n\"Other Robot\" MyBot\n");
  forget_edited_list_files(ctx);
  EXPECT_EQ(name_or_none(find_spider(ctx, "MyBot/1.0")), "Other Robot");
  EXPECT_EQ(name_or_none(find_spider(ctx, "Wget/1.0")), "Wget");

  // A deleted file is written from the built-in text again.
  std::remove(unit.path("Spiders").c_str());
  // A missing file counts as edited too: the list is dropped here, and the next lookup writes the
  // file and loads it.
  forget_edited_list_files(ctx);
  EXPECT_EQ(name_or_none(find_spider(ctx, "Googlebot/2.1")), "Googlebot");
  EXPECT_EQ(read_whole_file(unit.path("Spiders")), find_builtin_file("lists/Spiders")->data);
  EXPECT_EQ(take_raised(ctx), "");
}

TEST(SearchEngineLists, BadRowsStopLoadingAndLeaveTheListUnloaded) {
  struct Case {
    const char* file;
    const char* text;
    const char* error;
  };
  // The error is a part of the message to look for. The second row has all its columns, but its
  // expression has an unclosed parenthesis, so the failure comes from the expression and only the
  // engine's name is expected in the message.
  const Case cases[] = {
      {"SearchEngines", "Engine www.engine.com\n", "Missing search engine regular expression"},
      {"SearchEngines", "Engine engine.com \"(unclosed\"\n", "Engine"},
      {"Spiders", "\"Lonely Spider\"\n", "Missing spider substring for spider Lonely Spider"},
      {"Worms", "Lonely\n", "Missing regular expression value for worm Lonely"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Hooks and context are made anew for each case, so an error or a loaded flag can't carry over
    // from the previous one.
    ListFileHooks hooks;
  ConfiguredContext unit;
    thread_struct* ctx = unit.ctx();
    write_whole_file(unit.path(c.file), c.text);
    std::string engine, phrase;
    // Nothing is loaded explicitly: the lookup that belongs to the file triggers the loading, and
    // its result is of no interest here.
    if (std::string(c.file) == "SearchEngines")
      find_search_engine(ctx, "http://www.engine.com/?q=x", engine, phrase);
    else if (std::string(c.file) == "Spiders")
      find_spider(ctx, "agent");
    else
      find_worm(ctx, "/page");
    ASSERT_TRUE(ctx->error_pending);
    // The order matters: the message is taken into the context first, read from there, and only
    // then is the error state reset.
    take_error_message(ctx);
    EXPECT_NE(std::string(ctx->error_message.c_str()).find(c.error), std::string::npos)
        << ctx->error_message.c_str();
    reset_error_state(ctx);
    // A sum of 0 means that none of the three flags is set, so a list that failed halfway is not
    // taken for a loaded one.
    EXPECT_EQ(unit.globals.search_engine_lists->search_engines_loaded + unit.globals.search_engine_lists->spiders_loaded +
                  unit.globals.search_engine_lists->worms_loaded,
              0);
  }
}

}  // namespace
