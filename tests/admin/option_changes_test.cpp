// A save of an options page keeps what others saved: concurrent saves of
// different options all land, and a save of an option someone changed since
// the form was shown is refused. Real server on 127.0.0.1, real forms with
// their anti-forgery token, read back through the page as a person sees it.
#include <gtest/gtest.h>

#include <barrier>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "brindle_server.h"
#include "sanitized_build.h"

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

const char* const PAGE = "/?editoptions+combined+database";

// Each saver's own option of the database category, with the unit its value
// is typed in.
const struct {
  const char* name;
  const char* unit;
} SAVED_OPTIONS[] = {{"lbs", ""},   {"drcs", ""}, {"dacs", ""}, {"htss", ""},
                     {"auwot", ""}, {"df", ""},   {"dwbs", "M"}, {"msmu", "M"}};

std::string attribute_text(std::string value) {
  const std::pair<const char*, const char*> entities[] = {
      {"&quot;", "\""}, {"&#39;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
  for (const auto& [entity, plain] : entities)
    value = std::regex_replace(value, std::regex(entity), plain);
  return value;
}

// The value of attribute name of a tag, quoted or not; false when it has none.
bool tag_attribute(const std::string& tag, const std::string& name, std::string& value) {
  std::smatch match;
  if (!std::regex_search(tag, match, std::regex("\\b" + name + "=(\"([^\"]*)\"|([^\\s>]*))")))
    return false;
  value = attribute_text(match[2].matched ? match[2].str() : match[3].str());
  return true;
}

// The fields a browser posts for the form of the page, in the page's order:
// every text and hidden input with its value, a ticked box's value (after a
// hidden "f"), and with selects a select's chosen option (its text when it
// has no value).
Fields form_fields(const std::string& page, bool selects = false) {
  Fields fields;
  std::regex control("<input([^>]*)>|<select([^>]*)>([\\s\\S]*?)</select>");
  for (auto it = std::sregex_iterator(page.begin(), page.end(), control); it != std::sregex_iterator();
       ++it) {
    std::string name;
    if ((*it)[2].matched) {
      if (!selects || !tag_attribute((*it)[2], "name", name)) continue;
      std::string options = (*it)[3];
      std::smatch chosen;
      // Of several options marked selected a browser takes the last.
      std::regex selected("<option[^>]* selected[^>]*>([^<]*)");
      for (auto option = std::sregex_iterator(options.begin(), options.end(), selected);
           option != std::sregex_iterator(); ++option)
        chosen = *option;
      if (chosen.empty() && !std::regex_search(options, chosen, std::regex("<option[^>]*>([^<]*)")))
        continue;
      std::string value, text = chosen[0];
      // The text of an option without a value, as a browser posts it:
      // stripped, each run of white space one blank.
      if (!tag_attribute(text.substr(0, text.find('>') + 1), "value", value)) {
        std::istringstream words(attribute_text(chosen[1]));
        value.clear();
        for (std::string word; words >> word;) value += (value.empty() ? "" : " ") + word;
      }
      fields.push_back({name, value});
      continue;
    }
    std::string tag = (*it)[1];
    std::string kind = "text", shown;
    if (!tag_attribute(tag, "name", name)) continue;
    tag_attribute(tag, "type", kind);
    if (!tag_attribute(tag, "value", shown) && kind == "checkbox") shown = "on";
    bool posted = kind == "text" || kind == "hidden" ||
                  (kind == "checkbox" && tag.find(" checked") != std::string::npos);
    if (posted) fields.push_back({name, shown});
  }
  fields.push_back({"cgionly_save", "Save"});
  return fields;
}

std::string field(const Fields& fields, const std::string& name) {
  for (const auto& [n, v] : fields)
    if (n == name) return v;
  return "<missing>";
}

void set_field(Fields& fields, const std::string& name, const std::string& value) {
  for (auto& [n, v] : fields)
    if (n == name) v = value;
}

// A save answered with the options page, not an error page.
bool saved(const std::string& answer) {
  return answer.starts_with("HTTP/1.1 200") &&
         answer.find("cgionly_bugreporterror") == std::string::npos &&
         answer.find("name=\"cgionly_shown\"") != std::string::npos;
}

// Six saves of one profile wait for each other's turn at its lock, and the
// largest tab (the log formats) takes long to show: under a sanitizer on a
// busy machine, the last of six saves has waited over a minute. A save or a
// page is waited for as long as it progresses; only a hung one takes this
// long.
const char* const SAVE_WAIT = "--max-time 900";

class OptionSaves : public ::testing::Test {
 protected:
  void SetUp() override {
    server.trust_local_requests();
    std::filesystem::create_directories(server.info("Configs"));
    std::filesystem::copy_file(BRINDLE_SOURCE_DIR "/examples/profiles/combined",
                               server.info("Configs/combined"));
    server.start();
  }

  // The page as shown: a page cut short would post its form without the
  // token. Its wait, as a save's, is SAVE_WAIT.
  std::string shown(const std::string& page) const { return server.curl(page, SAVE_WAIT); }

  Fields shown_form(const std::string& page = PAGE, bool selects = false) {
    return form_fields(shown(page), selects);
  }

  // Posts fields as the form of the page; the whole answer. Files are per
  // caller, so that savers on several threads post at once.
  std::string save(const Fields& fields, const std::string& caller,
                   const std::string& page = PAGE) {
    std::string file = server.folder.file("form-" + caller + ".txt");
    write_whole_file(file, form_body(fields));
    return server.curl(page, "-i " + std::string(SAVE_WAIT) + " --data-binary @" + file);
  }

  // Every saver opens page, makes its own edit (edit(form, saver, round)),
  // then all save at the same moment; each edit must be seen afterwards
  // (landed(form, saver, round) on the page as shown again).
  template <typename Edit, typename Landed>
  void save_all_at_once(const std::string& page, int savers, int rounds, Edit edit,
                        Landed landed) {
    for (int round = 0; round < rounds; round++) {
      std::vector<Fields> forms(savers, shown_form(page));
      std::vector<std::string> answers(savers);
      std::barrier start(savers);
      std::vector<std::thread> threads;
      for (int i = 0; i < savers; i++) {
        edit(forms[i], i, round);
        threads.emplace_back([&, i] {
          start.arrive_and_wait();
          answers[i] = save(forms[i], std::to_string(i), page);
        });
      }
      for (std::thread& thread : threads) thread.join();
      std::string now = shown(page);
      for (int i = 0; i < savers; i++) {
        ASSERT_TRUE(saved(answers[i])) << answers[i];
        ASSERT_TRUE(landed(now, i, round))
            << page << ", " << savers << " savers, round " << round << ": the change of saver "
            << i << " was lost";
      }
    }
  }

  ServerUnderTest server;
};

TEST_F(OptionSaves, ConcurrentSavesOfDifferentOptionsAllLand) {
  ASSERT_NE(field(shown_form(), "cgionly_shown"), "<missing>");
  for (int savers : {2, 8}) {
    auto value = [&](int i, int round) {
      return std::to_string(1000 + savers * 100 + round * 10 + i) + SAVED_OPTIONS[i].unit;
    };
    save_all_at_once(
        PAGE, savers, 50,
        [&](Fields& form, int i, int round) {
          set_field(form, SAVED_OPTIONS[i].name, value(i, round));
        },
        [&](const std::string& page, int i, int round) {
          return field(form_fields(page), SAVED_OPTIONS[i].name) == value(i, round);
        });
    if (HasFatalFailure()) return;
  }
}

// The preferences and the default profile options live in one file: saves
// of either page at the same moment keep each other's change.
TEST_F(OptionSaves, ConcurrentSavesOfThePreferencesFileAllLand) {
  const struct {
    const char* page;
    const char* option;
  } savers[] = {{"/?preferences+global_misc", "tfl"},
                {"/?preferences+global_misc", "mrc"},
                {"/?defaultconfig+database", "drcs"},
                {"/?defaultconfig+database", "dacs"}};
  for (int round = 0; round < 20; round++) {
    std::vector<Fields> forms;
    for (const auto& saver : savers) forms.push_back(shown_form(saver.page));
    std::vector<std::string> answers(std::size(savers));
    std::barrier start(std::ptrdiff_t(std::size(savers)));
    std::vector<std::thread> threads;
    for (size_t i = 0; i < std::size(savers); i++) {
      set_field(forms[i], savers[i].option, std::to_string(300 + round * 10 + int(i)));
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        answers[i] = save(forms[i], std::to_string(i), savers[i].page);
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (size_t i = 0; i < std::size(savers); i++) {
      ASSERT_TRUE(saved(answers[i])) << answers[i];
      ASSERT_EQ(field(shown_form(savers[i].page), savers[i].option),
                std::to_string(300 + round * 10 + int(i)))
          << "round " << round << ": the change of " << savers[i].option << " was lost";
    }
  }
}

TEST_F(OptionSaves, AnOptionChangedSinceTheFormWasShownIsNotOverwritten) {
  Fields first = shown_form(), second = shown_form();
  set_field(first, "drcs", "6100");
  ASSERT_TRUE(saved(save(first, "first")));
  // The second form still shows the old value: its change of the same
  // option is refused, its change of another one made.
  Fields same = second;
  set_field(same, "drcs", "6200");
  std::string refused = save(same, "same");
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 409")) << refused.substr(0, 300);
  EXPECT_NE(refused.find("was changed by someone else after this form was shown"),
            std::string::npos)
      << refused;
  // The option as the form shows it, not its short name.
  EXPECT_NE(refused.find("The option \"Database read cache size\" was changed"), std::string::npos) << refused;
  EXPECT_EQ(field(shown_form(), "drcs"), "6100");
  Fields other = second;
  set_field(other, "dacs", "2048");
  ASSERT_TRUE(saved(save(other, "other")));
  Fields now = shown_form();
  EXPECT_EQ(field(now, "drcs"), "6100");
  EXPECT_EQ(field(now, "dacs"), "2048");
  // A form sent again with what it showed changes nothing.
  ASSERT_TRUE(saved(save(shown_form(), "unchanged")));
  EXPECT_EQ(field(shown_form(), "drcs"), "6100");
}

// The list editors: the log filters, every filter shown open.
// The options pages are saved before the run's derived settings are
// computed: a preferences file holding a value those refuse (a log date
// format that names no format) is still saved, which is how it is corrected.
TEST_F(OptionSaves, ADefaultOptionTheDerivedSettingsRefuseDoesNotStopASave) {
  const std::string page = "/?defaultconfig+database";
  ASSERT_FALSE(shown_form(page).empty());
  const std::string path = server.info("DefaultConfig");
  std::string text = read_whole_file(path);
  size_t at = text.find("\nlog_date_format ");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, text.find('\n', at + 1) - at, "\nlog_date_format \"nosuchformat\"");
  write_whole_file(path, text);
  Fields form = shown_form(page);
  set_field(form, "drcs", "6100");
  std::string answer = save(form, "broken", page);
  EXPECT_TRUE(saved(answer)) << answer.substr(0, 2000);
  EXPECT_EQ(field(shown_form(page), "drcs"), "6100");
}

class ListRowSaves : public OptionSaves {
 protected:
  void SetUp() override {
    server.trust_local_requests();
    std::filesystem::create_directories(server.info("Configs"));
    std::string profile = read_whole_file(BRINDLE_SOURCE_DIR "/examples/profiles/combined");
    write_whole_file(server.info("Configs/combined"),
                     std::regex_replace(profile, std::regex(" collapsed\n"), " expanded\n"));
    server.start();
  }

  // Clicks "expand every log filter" on the filters page.
  bool open_all_filters();
  // Whether filter row of the saved profile compares with value.
  bool filter_saved(int row, const std::string& value) {
    std::string profile = read_whole_file(server.info("Configs/combined"));
    size_t line = profile.find("\nlog_filters\n");
    for (int i = -1; i <= row && line != std::string::npos; i++)
      line = profile.find('\n', line + 1);
    if (line == std::string::npos) return false;
    std::string text = profile.substr(line + 1, profile.find('\n', line + 1) - line - 1);
    return text.find(" value " + value + " ") != std::string::npos;
  }
};

const char* const FILTERS_PAGE = "/?editoptions+combined+filter";
const char* const MATRIX_PAGE = "/?editoptions+combined+xrefs";

// The value compared by filter row (the file types of the filters 6 on).
std::string filter_value(int row) {
  return "treevar_logfilter_rightExpressionValue_" + std::to_string(row);
}

bool ListRowSaves::open_all_filters() {
  Fields form = shown_form(FILTERS_PAGE);
  form.push_back({"expand every log filter.x", "1"});
  return saved(save(form, "open", FILTERS_PAGE)) &&
         field(shown_form(FILTERS_PAGE), filter_value(6)) != "<missing>";
}

// The unticked boxes of the cross-reference matrix, one per row and column
// at most, as the page shows them.
std::vector<std::string> free_matrix_boxes(const std::string& page) {
  std::vector<std::string> boxes;
  std::set<std::string> rows, columns;
  std::regex box("<input type=checkbox name=xref([0-9]+)x([0-9]+)>");
  for (auto it = std::sregex_iterator(page.begin(), page.end(), box); it != std::sregex_iterator();
       ++it) {
    std::string row = (*it)[1], column = (*it)[2];
    if (rows.count(row) || columns.count(column) || rows.count(column) || columns.count(row))
      continue;
    rows.insert(row);
    columns.insert(column);
    boxes.push_back("xref" + row + "x" + column);
  }
  return boxes;
}

bool box_ticked(const std::string& page, const std::string& box) {
  return page.find("name=" + box + " checked") != std::string::npos;
}

TEST_F(ListRowSaves, ConcurrentSavesOfDifferentRowsAllLand) {
  ASSERT_NE(field(shown_form(FILTERS_PAGE), "cgionly_shown_logfilter"), "<missing>");
  ASSERT_NE(field(shown_form(FILTERS_PAGE), filter_value(6)), "<missing>");
  auto value = [](int i, int round) { return ".t" + std::to_string(round * 10 + i); };
  // Under ThreadSanitizer a round of six saves takes some 20 s.
  for (int round = 0; round < workload(20, 20, 3); round++) {
    // A saved filter is shown closed again: each round opens them all first.
    ASSERT_TRUE(open_all_filters());
    save_all_at_once(
        FILTERS_PAGE, 6, 1,
        [&](Fields& form, int i, int) { set_field(form, filter_value(6 + i), value(i, round)); },
        [&](const std::string&, int i, int) { return filter_saved(6 + i, value(i, round)); });
    if (HasFatalFailure()) return;
  }
  // The boxes of the matrix, each saver ticking one of its own row.
  std::vector<std::vector<std::string>> ticked(5);
  save_all_at_once(
      MATRIX_PAGE, 2, 5,
      [&](Fields& form, int i, int round) {
        std::vector<std::string> free = free_matrix_boxes(server.curl(MATRIX_PAGE, ""));
        ASSERT_GE(free.size(), 2u);
        if (i == 0) ticked[round] = free;
        form.push_back({ticked[round][i], "on"});
      },
      [&](const std::string& page, int i, int round) {
        return box_ticked(page, ticked[round][i]);
      });
}

// The filters of the log_filters section of a profile text, one line each:
// its words separated by one blank, a one-word value without its quotes (the
// writer quotes only what needs it), without the editor's open or closed mark.
std::vector<std::string> filter_lines(const std::string& profile) {
  std::vector<std::string> lines;
  const std::string start = "\nlog_filters\n  standard\n";
  size_t at = profile.find(start);
  if (at == std::string::npos) return lines;
  std::istringstream section(profile.substr(at + start.size()));
  for (std::string line; std::getline(section, line);) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) {
      if (word.size() > 2 && word.front() == '"' && word.back() == '"') word = word.substr(1, word.size() - 2);
      words.push_back(word);
    }
    if (words == std::vector<std::string>{"filter_end"}) break;
    if (!words.empty() && (words.back() == "expanded" || words.back() == "collapsed")) words.pop_back();
    std::string normal;
    for (const std::string& word : words) normal += (normal.empty() ? "" : " ") + word;
    lines.push_back(normal);
  }
  return lines;
}

// The whole filters page, every filter open, saved as a browser posts it
// (each select's label, the types, operators, fields and statements among
// them) with one value changed: the profile keeps every filter's keywords as
// they were, and the change.
TEST_F(ListRowSaves, TheOpenFiltersPageSavedWithOneChangeKeepsEveryKeyword) {
  std::vector<std::string> expected = filter_lines(read_whole_file(server.info("Configs/combined")));
  ASSERT_GT(expected.size(), 20u);
  Fields form = shown_form(FILTERS_PAGE, true);
  ASSERT_EQ(field(form, "treevar_logfilter_expressionOperator_6"), "value1 ends with value2");
  ASSERT_EQ(field(form, filter_value(6)), ".jpeg");
  set_field(form, filter_value(6), ".jpe");
  std::string answer = save(form, "all", FILTERS_PAGE);
  ASSERT_TRUE(saved(answer)) << answer.substr(0, 2000);
  std::string& changed = expected[6];
  ASSERT_NE(changed.find(" .jpeg "), std::string::npos) << changed;
  changed.replace(changed.find(" .jpeg "), 7, " .jpe ");
  EXPECT_EQ(filter_lines(read_whole_file(server.info("Configs/combined"))), expected);
}

TEST_F(ListRowSaves, ARowChangedSinceTheFormWasShownIsRefusedAndNothingSaved) {
  Fields first = shown_form(FILTERS_PAGE), second = shown_form(FILTERS_PAGE);
  set_field(first, filter_value(6), ".first");
  ASSERT_TRUE(saved(save(first, "first", FILTERS_PAGE)));
  // The second form changes the same row and another: refused whole.
  Fields same = second;
  set_field(same, filter_value(6), ".second");
  set_field(same, filter_value(7), ".other");
  std::string refused = save(same, "same", FILTERS_PAGE);
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 409")) << refused.substr(0, 300);
  EXPECT_NE(refused.find("log filter 7 was changed by someone else after this form was shown"),
            std::string::npos)
      << refused;
  EXPECT_TRUE(filter_saved(6, ".first"));
  EXPECT_TRUE(filter_saved(7, ".jpg"));
  // Its change of another row alone is made, the first one's kept.
  Fields other = second;
  set_field(other, filter_value(7), ".other");
  ASSERT_TRUE(saved(save(other, "other", FILTERS_PAGE)));
  EXPECT_TRUE(filter_saved(6, ".first"));
  EXPECT_TRUE(filter_saved(7, ".other"));
  // A delete of a row changed meanwhile is refused too.
  Fields removal = second;
  removal.push_back({"delete this log filter (6).x", "1"});
  EXPECT_TRUE(save(removal, "removal", FILTERS_PAGE).starts_with("HTTP/1.1 409"));
  EXPECT_TRUE(filter_saved(6, ".first"));

  // The matrix: a row whose boxes someone changed meanwhile.
  std::string page = server.curl(MATRIX_PAGE, "");
  Fields one = form_fields(page), two = one;
  std::regex box("<input type=checkbox name=(xref([0-9]+)x[0-9]+)>");
  std::vector<std::string> row_boxes;
  std::string row;
  for (auto it = std::sregex_iterator(page.begin(), page.end(), box); it != std::sregex_iterator();
       ++it) {
    if (row.empty()) row = (*it)[2];
    if ((*it)[2] == row) row_boxes.push_back((*it)[1]);
  }
  ASSERT_GE(row_boxes.size(), 2u);
  one.push_back({row_boxes[0], "on"});
  ASSERT_TRUE(saved(save(one, "one", MATRIX_PAGE)));
  two.push_back({row_boxes[1], "on"});
  EXPECT_TRUE(save(two, "two", MATRIX_PAGE).starts_with("HTTP/1.1 409"));
  page = server.curl(MATRIX_PAGE, "");
  EXPECT_TRUE(box_ticked(page, row_boxes[0]));
  EXPECT_FALSE(box_ticked(page, row_boxes[1]));
}

}  // namespace

// Each kind of row of the options page with bad, empty, out-of-range, very
// long and markup-carrying values, saved as the page posts them: a value the
// option cannot take is refused with a message that names the trouble and
// leaves the profile file as it was; a value it takes is saved alone and
// shown again as typed; markup is never written into a page as markup.
TEST_F(OptionSaves, BadValuesOfEveryKindOfRowAreRefusedAndMarkupStaysText) {
  const std::string markup = "<b>m</b>\"'&amp;{PRODUCT_NAME}";
  const std::string too_long(100001, 'x');
  const struct {
    const char* category;
    const char* field;
    const char* option;  // its long name in the profile
    std::string value;
    const char* refusal;  // a piece of the refusal; "" when it is saved
    const char* shown;    // shown again when saved; nullptr: as typed, "": not shown
  } cases[] = {
      {"loginfo", "sr", "server_root", markup, "", nullptr},
      {"loginfo", "sr", "server_root", "", "", nullptr},
      {"loginfo", "sr", "server_root", too_long, "larger than this server accepts", nullptr},
      {"statssizes", "mpcs", "max_pie_chart_slices", "abc", "Maximum pie chart slices", nullptr},
      {"statssizes", "mpcs", "max_pie_chart_slices", "", "less than minimum legal value (1)", nullptr},
      {"statssizes", "mpcs", "max_pie_chart_slices", "-5", "less than minimum legal value (1)", nullptr},
      {"statssizes", "mpcs", "max_pie_chart_slices", "1001", "greater than maximum legal value (1000)", nullptr},
      {"statssizes", "mpcs", "max_pie_chart_slices", markup, "Maximum pie chart slices", nullptr},
      {"statssizes", "mpcs", "max_pie_chart_slices", "7", "", nullptr},
      {"security", "rp", "require_password", "maybe", "Boolean value expected", nullptr},
      {"security", "rp", "require_password", markup, "Boolean value expected", nullptr},
      {"security", "cvsp", "config_view_statistics_password", markup, "", ""},
      {"statscolors", "dlgbc_1_of_3", "date_line_graph_background_color", "300",
       "greater than maximum legal value (255)", nullptr},
      {"statscolors", "dlgbc_1_of_3", "date_line_graph_background_color", "abc",
       "Integer value expected", nullptr},
      {"statsfonts", "sf-text_1_of_5", "statistics_font", markup, "", ""},
      {"database", "dd", "database_directory", markup, "", nullptr},
      {"database", "dwbs", "database_write_buffer_size", "abc", "Number of bytes expected", nullptr},
      {"database", "dwbs", "database_write_buffer_size", "-5M", "Number of bytes expected", nullptr},
      {"database", "dwbs", "database_write_buffer_size", markup, "Number of bytes expected", nullptr},
      {"database", "dwbs", "database_write_buffer_size", "12M", "", nullptr},
      // Values read as field limits or regular expressions are read when
      // saved: a bad one is refused with the option's label and tab.
      {"security", "asr", "apparent_statistics_root", "regexp:(",
       "\"Statistics root\" on the Security tab cannot be used", nullptr},
      {"security", "asr", "apparent_statistics_root", "nofilters", "", nullptr},
  };
  const std::string file = server.info("Configs/combined");
  // The profile as the engine writes it: the changes are measured from there.
  for (const char* category : {"loginfo", "statssizes", "security", "statscolors", "statsfonts", "database"}) {
    std::string page = std::string("/?editoptions+combined+") + category;
    ASSERT_TRUE(saved(save(shown_form(page, true), "baseline", page))) << category;
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " = " + c.value.substr(0, 40));
    std::string page = std::string("/?editoptions+combined+") + c.category;
    std::string before = read_whole_file(file);
    Fields form = shown_form(page, true);
    if (std::string(c.field) == "cvsp") {
      form.push_back({c.field, c.value});  // a password box shows no value to post back
    } else {
      ASSERT_NE(field(form, c.field), "<missing>");
      set_field(form, c.field, c.value);
    }
    std::string answer = save(form, "edge", page);
    EXPECT_EQ(answer.find("<b>m</b>"), std::string::npos) << "markup written as markup";
    if (*c.refusal) {
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 4")) << answer.substr(0, 300);
      EXPECT_NE(answer.find(c.refusal), std::string::npos) << answer.substr(0, 4000);
      EXPECT_TRUE(read_whole_file(file) == before) << "a refused value changed the profile";
      continue;
    }
    ASSERT_TRUE(saved(answer)) << answer.substr(0, 4000);
    std::string again = shown(page);
    EXPECT_EQ(again.find("<b>m</b>"), std::string::npos) << "markup shown as markup";
    if (c.shown == nullptr) {
      EXPECT_EQ(field(form_fields(again), c.field), c.value);
    }
    // Only the option's own line changed.
    std::istringstream old_lines(before), new_lines(read_whole_file(file));
    std::multiset<std::string> removed, added;
    for (std::string line; std::getline(old_lines, line);) removed.insert(line);
    for (std::string line; std::getline(new_lines, line);) {
      auto at = removed.find(line);
      if (at != removed.end()) removed.erase(at);
      else added.insert(line);
    }
    for (const auto* lines : {&removed, &added})
      for (const std::string& line : *lines)
        EXPECT_NE(line.find(c.option), std::string::npos) << "also changed: " << line;
    write_whole_file(file, before);
  }
}

// A person who opens every tab of a profile's options and saves it without
// touching anything changes nothing: the profile file stays byte for byte
// what it was (the fonts whose face is the browser's own included).
TEST_F(OptionSaves, EveryTabSavedUnchangedLeavesTheProfileAsItWas) {
  const std::string file = server.info("Configs/combined");
  std::string first = shown("/?editoptions+combined+loginfo");
  // The profile as the engine writes it, with views of its own as every
  // profile the wizards make has: a save of a tab that shows no font, and
  // one of the views tab, which gives the hand-written example its views.
  ASSERT_TRUE(saved(save(form_fields(first, true), "baseline", "/?editoptions+combined+loginfo")));
  ASSERT_TRUE(saved(save(shown_form("/?editoptions+combined+statsviews", true), "baseline",
                         "/?editoptions+combined+statsviews")));
  std::vector<std::string> tabs;
  std::regex tab("id=\"tab_([a-z_]+)\"");
  for (auto it = std::sregex_iterator(first.begin(), first.end(), tab); it != std::sregex_iterator();
       ++it)
    tabs.push_back((*it)[1]);
  ASSERT_GT(tabs.size(), 10u) << first.substr(0, 3000);
  const std::string before = read_whole_file(file);
  for (const std::string& category : tabs) {
    SCOPED_TRACE(category);
    std::string page = "/?editoptions+combined+" + category;
    std::string answer = save(shown_form(page, true), "unchanged", page);
    ASSERT_TRUE(saved(answer)) << answer.substr(0, 3000);
    std::string after = read_whole_file(file);
    std::istringstream old_lines(before), new_lines(after);
    std::set<std::string> old_set;
    for (std::string line; std::getline(old_lines, line);) old_set.insert(line);
    std::string changed;
    for (std::string line; std::getline(new_lines, line);)
      if (!old_set.count(line)) changed += line + "\n";
    EXPECT_TRUE(after == before) << "lines written anew:\n" << changed;
    if (after != before) write_whole_file(file, before);
  }
}

// The combined profile whose second view it mails (Network tab) and whose
// third view it opens with (Stats Misc tab), as the views editor shows them.
class MailedAndOpeningViews : public OptionSaves {
 protected:
  void SetUp() override {
    OptionSaves::SetUp();
    names = view_names();
    ASSERT_GE(names.size(), 5u);
    name_view_in_option("network", "vtsbe", names[2]);
    name_view_in_option("statsmisc", "asv", names[3]);
  }

  // The views' names by their place, as the views editor lists them.
  std::map<int, std::string> view_names() {
    std::string page = shown(views_page);
    std::map<int, std::string> found;
    std::regex row("name=\"delete this view \\(([0-9]+)\\)\"[^\n]*<td><b>([^<]*)</b>");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), row); it != std::sregex_iterator();
         ++it)
      found[std::stoi((*it)[1])] = attribute_text((*it)[2]);
    return found;
  }

  void name_view_in_option(const char* category, const char* option, const std::string& view) {
    std::string page = std::string("/?editoptions+combined+") + category;
    Fields form = shown_form(page, true);
    ASSERT_NE(field(form, option), "<missing>") << option;
    set_field(form, option, view);
    ASSERT_TRUE(saved(save(form, "option", page)));
  }

  const std::string views_page = "/?editoptions+combined+statsviews";
  std::map<int, std::string> names;
};

// The views editor keeps the view the profile mails (Network tab) and the
// one it opens with (Stats Misc tab): a delete of either is refused with 409
// naming the option and its tab, as a field a view needs is kept; any other
// view goes.
TEST_F(MailedAndOpeningViews, AreNotDeleted) {
  const struct {
    int view;
    const char* refusal;  // "" when the view goes
  } cases[] = {
      {2, "because the option \"View to send by e-mail\" on the Network tab names it"},
      {3, "because the option \"Active view\" on the Stats Misc tab names it"},
      {4, ""},
  };
  for (const auto& c : cases) {
    std::string name = view_names()[c.view];
    SCOPED_TRACE(name);
    const std::string before = read_whole_file(server.info("Configs/combined"));
    Fields form = shown_form(views_page, true);
    std::string button = "delete this view (" + std::to_string(c.view) + ")";
    form.push_back({button + ".x", "1"});
    form.push_back({button + ".y", "1"});
    std::string answer = save(form, "delete", views_page);
    std::map<int, std::string> after = view_names();
    bool kept = false;
    for (const auto& [index, shown] : after) kept = kept || shown == name;
    if (*c.refusal) {
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 409")) << answer.substr(0, 300);
      EXPECT_NE(answer.find(c.refusal), std::string::npos) << answer.substr(0, 4000);
      EXPECT_TRUE(kept);
      EXPECT_TRUE(read_whole_file(server.info("Configs/combined")) == before);
    } else {
      EXPECT_TRUE(saved(answer)) << answer.substr(0, 4000);
      EXPECT_FALSE(kept);
    }
  }
}

// A view the profile mails or opens with keeps its name too: a rename in the
// views editor is refused with 409 naming the option and its tab and saves
// nothing, so the mail and the profile's opening page still find their view
// (they find it in any case: a change of case only is saved, as is a rename
// of any other view).
TEST_F(MailedAndOpeningViews, AreNotRenamed) {
  auto upper = [](std::string text) {
    for (char& c : text) c = char(toupper((unsigned char)c));
    return text;
  };
  const struct {
    int view;
    std::string new_name;
    const char* refusal;  // "" when the new name is saved
  } cases[] = {
      {2, "Mailed elsewhere", "because the option \"View to send by e-mail\" on the Network tab names it"},
      {3, "Opened elsewhere", "because the option \"Active view\" on the Stats Misc tab names it"},
      {2, upper(names[2]), ""},
      {4, "Renamed freely", ""},
  };
  for (const auto& c : cases) {
    std::string name = view_names()[c.view];
    SCOPED_TRACE(name + " -> " + c.new_name);
    const std::string before = read_whole_file(server.info("Configs/combined"));
    Fields form = shown_form(views_page, true);
    form.push_back({"treevar_view_name_" + std::to_string(c.view), c.new_name});
    std::string answer = save(form, "rename", views_page);
    std::string now = view_names()[c.view];
    if (*c.refusal) {
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 409")) << answer.substr(0, 300);
      EXPECT_NE(answer.find("You cannot rename the"), std::string::npos) << answer.substr(0, 4000);
      EXPECT_NE(answer.find(c.refusal), std::string::npos) << answer.substr(0, 4000);
      EXPECT_EQ(answer.find("Report It"), std::string::npos) << answer.substr(0, 4000);
      EXPECT_EQ(now, name);
      EXPECT_TRUE(read_whole_file(server.info("Configs/combined")) == before);
    } else {
      EXPECT_TRUE(saved(answer)) << answer.substr(0, 4000);
      EXPECT_EQ(now, c.new_name);
    }
  }
}

// A format of one's own shows its regular expressions on the Log Format tab:
// one that does not compile is refused when saved, with the option's label
// and tab, and nothing is saved; one that compiles is saved.
TEST_F(OptionSaves, RegularExpressionsOfAFormatOfOnesOwnAreReadWhenSaved) {
  const std::string file = server.info("Configs/combined");
  write_whole_file(file, std::regex_replace(read_whole_file(file),
                                            std::regex("\nlog_file_format \"[^\"]*\""),
                                            "\nlog_file_format \"Other\""));
  const std::string page = "/?editoptions+combined+logformat";
  std::string baseline = save(shown_form(page, true), "baseline", page);
  ASSERT_TRUE(saved(baseline)) << baseline.substr(0, 3000);
  const struct {
    const char* field;
    const char* value;
    const char* refusal;  // "" when it is saved
  } cases[] = {
      {"gdre", "^#Date: (", "\"Global date regular expression\" on the Log Format tab cannot be used"},
      {"gdfre", "[0-9", "on the Log Format tab cannot be used"},
      {"lffre", "^([^ ]*", "on the Log Format tab cannot be used"},
      {"gdre", "^#Date: (.*)", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " = " + c.value);
    std::string before = read_whole_file(file);
    Fields form = shown_form(page, true);
    ASSERT_NE(field(form, c.field), "<missing>");
    set_field(form, c.field, c.value);
    std::string answer = save(form, "regexp", page);
    if (*c.refusal) {
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 400")) << answer.substr(0, 300);
      EXPECT_NE(answer.find(c.refusal), std::string::npos) << answer.substr(0, 4000);
      EXPECT_TRUE(read_whole_file(file) == before) << "a refused value changed the profile";
    } else {
      EXPECT_TRUE(saved(answer)) << answer.substr(0, 4000);
      EXPECT_EQ(field(shown_form(page, true), c.field), c.value);
    }
  }
}
