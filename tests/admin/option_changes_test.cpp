// A save of an options page keeps what others saved: concurrent saves of
// different options all land, and a save of an option someone changed since
// the form was shown is refused. Real server on 127.0.0.1, real forms with
// their anti-forgery token, read back through the page as a person sees it.
#include <gtest/gtest.h>

#include <barrier>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "brindle_server.h"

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

// The fields a browser posts for the form of the page: every text and hidden
// input with its value, a ticked box's value after its hidden "f".
Fields form_fields(const std::string& page) {
  Fields fields;
  std::regex input("<input([^>]*)>");
  for (auto it = std::sregex_iterator(page.begin(), page.end(), input); it != std::sregex_iterator();
       ++it) {
    std::string tag = (*it)[1];
    std::smatch name, value, type;
    if (!std::regex_search(tag, name, std::regex("name=\"([^\"]*)\""))) continue;
    std::regex_search(tag, type, std::regex("type=\"([^\"]*)\""));
    std::string kind = type.empty() ? "text" : type[1].str();
    std::string shown = std::regex_search(tag, value, std::regex("value=\"([^\"]*)\""))
                            ? attribute_text(value[1])
                            : "";
    bool posted = kind == "text" || kind == "hidden" ||
                  (kind == "checkbox" && tag.find(" checked") != std::string::npos);
    if (posted) fields.push_back({name[1], shown});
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

class OptionSaves : public ::testing::Test {
 protected:
  void SetUp() override {
    server.trust_local_requests();
    std::filesystem::create_directories(server.info("Configs"));
    std::filesystem::copy_file(BRINDLE_SOURCE_DIR "/examples/profiles/combined",
                               server.info("Configs/combined"));
    server.start();
  }

  Fields shown_form() { return form_fields(server.curl(PAGE, "")); }

  // Posts fields as the form of the page; the whole answer. Files are per
  // caller, so that savers on several threads post at once.
  std::string save(const Fields& fields, const std::string& caller) {
    std::string file = server.folder.file("form-" + caller + ".txt");
    write_whole_file(file, form_body(fields));
    return server.curl(PAGE, "-i --data-binary @" + file);
  }

  ServerUnderTest server;
};

TEST_F(OptionSaves, ConcurrentSavesOfDifferentOptionsAllLand) {
  for (int savers : {2, 8}) {
    for (int round = 0; round < 50; round++) {
      // Every saver has the page open (as it was shown), then all save at the
      // same moment.
      std::vector<Fields> forms(savers, shown_form());
      ASSERT_NE(field(forms[0], "cgionly_shown"), "<missing>");
      std::vector<std::string> values(savers), answers(savers);
      std::barrier start(savers);
      std::vector<std::thread> threads;
      for (int i = 0; i < savers; i++) {
        values[i] = std::to_string(1000 + savers * 100 + round * 10 + i) + SAVED_OPTIONS[i].unit;
        set_field(forms[i], SAVED_OPTIONS[i].name, values[i]);
        threads.emplace_back([&, i] {
          start.arrive_and_wait();
          answers[i] = save(forms[i], std::to_string(i));
        });
      }
      for (std::thread& thread : threads) thread.join();
      Fields now = shown_form();
      for (int i = 0; i < savers; i++) {
        ASSERT_TRUE(saved(answers[i])) << answers[i];
        ASSERT_EQ(field(now, SAVED_OPTIONS[i].name), values[i])
            << savers << " savers, round " << round << ": the change of "
            << SAVED_OPTIONS[i].name << " was lost";
      }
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

}  // namespace
