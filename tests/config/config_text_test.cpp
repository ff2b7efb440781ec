// The encoder of configuration text: what it writes, and the round trip through
// the tokenizer for every option value kind — written by the profile writer and
// read back, and written as a token of an internal text and run.
#include "config/config_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <map>
#include <string>
#include <typeinfo>
#include <vector>

#include "config/config_writer.h"
#include "config/keyword_tables.h"
#include "config/language_module.h"
#include "config/read_config_file.h"
#include "core/globals_struct.h"
#include "core/temp_string.h"
#include "database/database_field_info.h"
#include "database/field_model.h"
#include "option_context.h"

namespace {

TEST(ConfigTokenText, WritesOnlyAwkwardBytesEscaped) {
  struct Case {
    const char* value;
    const char* token;
  } cases[] = {
      // Written as before: plain values, quotes for blanks and apostrophes.
      {"plain", "plain"},
      {"/srv/stats/", "/srv/stats/"},
      {"%h %l %u %t", "\"%h %l %u %t\""},
      {"50%", "50%"},
      {"a&b", "a&b"},
      {"{PRODUCT_NAME}[x]$y\\z", "{PRODUCT_NAME}[x]$y\\z"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"it's", "\"it's\""},
      {"x#y", "x%23y"},
      {"say \"hi\"", "\"say %22hi%22\""},
      {"#\"", "%23%22"},
      // What the tokenizer would decode or cut.
      {"100%41", "100%2541"},
      {"%%41%4", "%%2541%4"},
      {"x&065y", "x%26065y"},
      {"&1", "%261"},
      {"a\tb", "a%09b"},
      {"a\r\nb", "a%0D%0Ab"},
      {"\x01\x7f", "%01%7F"},
  };
  for (const Case& c : cases) EXPECT_STREQ(config_token_text(c.value).c_str(), c.token) << c.value;
}

// Files written before read the same: the tokenizer decodes each token once,
// and text values are not decoded again.
TEST(ConfigTokenText, OlderWrittenFormsStillRead) {
  OptionContext options;
  struct Case {
    const char* text;
    const char* value;
  } cases[] = {
      {"ph \"say %22hi%22\"", "say \"hi\""},
      {"ph a%23b", "a#b"},
      {"ph \"it's\"", "it's"},
      {"ph \"a\tb\"", "a\tb"},
      {"ph \"a\nb\"", "a\nb"},
      {"ph 50%", "50%"},
      {"ph 'q \"x\"'", "q \"x\""},
      {"ph &065;b", "Ab"},
  };
  for (const Case& c : cases) {
    run_config_text(options.ctx, sstring(c.text), "older file", CONFIG_MODE_PROFILE);
    ASSERT_FALSE(options.ctx->error_pending) << c.text << ": " << options.ctx->error_stream->str();
    EXPECT_STREQ(get_string_option(options.ctx, "page_header", 0), c.value) << c.text;
  }
}

// Texts the tokenizer, an expansion or a shell could take for something else.
const char* const AWKWARD_TEXTS[] = {
    "100%41", "x&065y", "&065;", "%", "%4", "%%41", "100%2541", "a%2", "#", "#x y", "\"",
    "'", "'\"'", "say \"hi\" it's", "a\r\nb", "\n", "\r", "\t", "", "{", "}", "{PRODUCT_NAME}",
    "[x]", "[", "$", "$if", "$endif", "\\", "C:\\logs\\", "\\\"", "caf\xc3\xa9", "\xff\x80",
    " lead", "trail ", "  ", "&", "&1", "a&", "\x01\x7f", "-x", "\"\"",
};

// Every kind with the values it can hold, read with its own accessor. The kinds
// are the ones the production registry uses, plus the database item kinds.
struct KindCases {
  std::vector<std::function<void(ConfigVar*)>> set;  // one per value
  std::function<std::string(ConfigVar*)> show;       // the value, for comparing and messages
};

template <typename Kind, typename Value>
void add_values(KindCases& cases, std::vector<Value> values, Value Kind::*member) {
  for (Value v : values)
    cases.set.push_back([v, member](ConfigVar* var) {
      dynamic_cast<Kind*>(var)->*member = v;
      var->set_flag = 1;
    });
}

// Item texts of the test database: an item number is the index of its text.
std::vector<std::string>& item_texts() {
  static std::vector<std::string> texts{"(root)"};
  return texts;
}

int test_item_number(thread_struct*, int, const char* text) {
  std::vector<std::string>& texts = item_texts();
  for (size_t i = 0; i < texts.size(); i++)
    if (texts[i] == text) return int(i);
  texts.push_back(text);
  return int(texts.size() - 1);
}

std::map<std::string, KindCases> kind_cases(thread_struct* ctx) {
  std::map<std::string, KindCases> kinds;
  KindCases& flags = kinds[typeid(ConfigBool).name()];
  add_values<ConfigBool, int>(flags, {0, 1}, &ConfigBool::content);
  flags.show = [](ConfigVar* v) { return std::to_string(v->value()); };

  KindCases& numbers = kinds[typeid(ConfigLong).name()];
  // Within the option's bounds: each value, or the bound it lies beyond.
  for (long value : {0L, 1L, -1L, 42L, long(INT_MIN), long(INT_MAX)})
    numbers.set.push_back([value](ConfigVar* v) {
      auto* n = dynamic_cast<ConfigLong*>(v);
      n->content = int(value < n->minimum ? n->minimum : value > n->maximum ? n->maximum : value);
      v->set_flag = 1;
    });
  numbers.show = [](ConfigVar* v) { return std::to_string(v->value()); };

  KindCases& bytes = kinds[typeid(ConfigBytes).name()];
  add_values<ConfigBytes, double>(bytes, {0, 1, 1023, 1024, 4096, 4097, 10240, 4194304, 5242880,
                                          1234567, 4294967296.0, 4294967297.0, 1e15},
                                  &ConfigBytes::content);
  bytes.show = [](ConfigVar* v) {
    return std::to_string(dynamic_cast<ConfigBytes*>(v)->content);
  };

  KindCases& permissions = kinds[typeid(ConfigPermissions).name()];
  add_values<ConfigPermissions, int>(permissions, {0, 01, 0644, 0755, 0777, 04750, 07777},
                                     &ConfigPermissions::content);
  permissions.show = [](ConfigVar* v) { return std::to_string(v->value()); };

  for (const char* kind : {typeid(ConfigString).name(), typeid(ConfigPathname).name()}) {
    KindCases& texts = kinds[kind];
    for (const char* text : AWKWARD_TEXTS)
      texts.set.push_back([ctx, text](ConfigVar* v) {
        dynamic_cast<ConfigString*>(v)->assign(ctx, text);
        v->set_flag = 1;
      });
    texts.show = [](ConfigVar* v) { return std::string(v->text_value()); };
  }

  auto show_items = [](const ItemNumberList& list) {
    std::string shown;
    for (int i = 0; i < list.count; i++) shown += std::to_string(list.items[i]) + ",";
    return shown;
  };
  KindCases& items = kinds[typeid(ConfigDBId).name()];
  for (size_t i = 0; i + 1 < std::size(AWKWARD_TEXTS); i++) {
    int first = test_item_number(ctx, 0, AWKWARD_TEXTS[i]);
    int second = test_item_number(ctx, 1, AWKWARD_TEXTS[i + 1]);
    items.set.push_back([first, second](ConfigVar* v) {
      ItemNumberList& list = dynamic_cast<ConfigDBId*>(v)->content;
      list.items[0] = first;
      list.items[1] = second;
      v->set_flag = 1;
    });
  }
  items.show = [show_items](ConfigVar* v) {
    return show_items(dynamic_cast<ConfigDBId*>(v)->content);
  };

  KindCases& numbered = kinds[typeid(ConfigDBIdNums).name()];
  for (auto [first, second] : {std::pair{0, 0}, {-5, 7}, {INT_MIN, INT_MAX}})
    numbered.set.push_back([first = first, second = second](ConfigVar* v) {
      ItemNumberList& list = dynamic_cast<ConfigDBIdNums*>(v)->content;
      list.items[0] = first;
      list.items[1] = second;
      v->set_flag = 1;
    });
  numbered.show = [show_items](ConfigVar* v) {
    return show_items(dynamic_cast<ConfigDBIdNums*>(v)->content);
  };
  return kinds;
}

// Every option registered, two database fields whose items are the texts of
// item_texts(), and the test item options.
class RoundTripContext : public OptionContext {
 public:
  RoundTripContext() {
    load_default_config(ctx);
    EXPECT_FALSE(ctx->error_pending) << ctx->error_stream->str();
    saved_fields = field_model_of(globals)->database_fields;
    field_model_of(globals)->database_fields = new std::vector<DatabaseFieldInfo*>(2);
    register_config_command(ctx, new ConfigCommand(1, 0, 0, CATEGORY_STATSMISC, nullptr,
                                                   "test_items", "zti", new ConfigDBId(ctx)));
    register_config_command(ctx, new ConfigCommand(1, 0, 0, CATEGORY_STATSMISC, nullptr,
                                                   "test_item_numbers", "ztin",
                                                   new ConfigDBIdNums(ctx)));
    set_language_variable(ctx, "OPTION_SHORT_DESCRIPTION_zti", "Test items");
    set_language_variable(ctx, "OPTION_SHORT_DESCRIPTION_ztin", "Test item numbers");
  }
  ~RoundTripContext() {
    delete field_model_of(globals)->database_fields;
    field_model_of(globals)->database_fields = saved_fields;
  }

 private:
  std::vector<DatabaseFieldInfo*>* saved_fields;
};

class ConfigTextRoundTrip : public testing::Test {
 protected:
  void SetUp() override {
    DatabaseItemHandlers handlers;
    handlers.field_count = database_field_count;
    handlers.root_item = [](thread_struct*, int, int) { return 0; };
    handlers.item_number = test_item_number;
    handlers.item_text = [](thread_struct* ctx, int, int item) {
      return static_cast<const char*>(temp_string_copy(ctx, item_texts().at(item).c_str()));
    };
    install_database_item_handlers(handlers);
  }
  void TearDown() override { install_database_item_handlers(DatabaseItemHandlers()); }

  // The first written option of each kind whose values are all of that kind,
  // a profile option where the kind has one; page_header stands for the text
  // kind.
  std::map<std::string, std::string> option_per_kind(thread_struct* ctx) {
    std::map<std::string, std::string> chosen{{typeid(ConfigString).name(), "page_header"}};
    for (bool global : {false, true})
      for (ConfigCommand* c : *ctx->config->config_commands)
        if ((c->category <= LAST_GLOBAL_CATEGORY) == global) choose(chosen, c);
    return chosen;
  }
  static void choose(std::map<std::string, std::string>& chosen, ConfigCommand* c) {
    if (!c->is_saved() || c->arguments.empty() || c->category >= CATEGORY_OBSOLETE) return;
    // Options that read their values their own way.
    std::string name = c->short_name;
    for (const char* own : {"gh", "sf", "pcsc", "rfcf", "wtcf", "ws", "lfare"})
      if (name == own) return;
    const ConfigVar& first = *c->arguments[0];
    std::string kind = typeid(first).name();
    for (const ConfigVar* v : c->arguments) {
      const ConfigVar& value = *v;
      if (typeid(value).name() != kind) return;
    }
    chosen.emplace(kind, c->long_name);
  }

  ProgramFolder folder;
  SectionStandIns sections;
};

// A value of every kind written into a whole profile by the profile writer,
// read back in a fresh configuration, is the same value; and the same value
// written as a token of an internal text and run is the same value too.
TEST_F(ConfigTextRoundTrip, EveryKindAndAwkwardValueReadsBackTheSame) {
  RoundTripContext written;
  std::map<std::string, KindCases> kinds = kind_cases(written.ctx);
  std::map<std::string, std::string> options = option_per_kind(written.ctx);
  for (const auto& [kind, name] : options)
    EXPECT_TRUE(kinds.count(kind)) << "no round-trip values for the kind of " << name;

  for (auto& [kind, cases] : kinds) {
    ASSERT_TRUE(options.count(kind)) << "no option of kind " << kind;
    const char* name = options[kind].c_str();
    ConfigCommand* command = find_config_command(written.ctx, name);
    // Server-wide options are kept in the preferences, read as defaults.
    ConfigMode mode =
        command->category <= LAST_GLOBAL_CATEGORY ? CONFIG_MODE_DEFAULTS : CONFIG_MODE_PROFILE;
    for (size_t i = 0; i < cases.set.size(); i++) {
      for (ConfigVar* v : command->arguments) cases.set[i](v);
      std::string expected = cases.show(command->arguments[0]);
      std::string label = std::string(name) + " = \"" + expected + "\"";

      for (bool comments : {false, true}) {
        sstring text;
        write_config_text(written.ctx, comments, true, true, true, text);
        ASSERT_FALSE(written.ctx->error_pending) << label << written.ctx->error_stream->str();
        RoundTripContext reread;
        run_config_text(reread.ctx, text, "written profile", mode);
        ASSERT_FALSE(reread.ctx->error_pending)
            << label << ": " << reread.ctx->error_stream->str();
        ConfigCommand* read = find_config_command(reread.ctx, name);
        for (size_t a = 0; a < read->arguments.size(); a++)
          EXPECT_EQ(cases.show(read->arguments[a]), cases.show(command->arguments[a]))
              << label << (comments ? " (commented)" : "");
      }

      // As an internal text: the option and each value as a token.
      RoundTripContext run;
      sstring internal = sstring(name);
      for (ConfigVar* v : command->arguments) {
        std::string value_text;
        v->append_config_text(written.ctx, value_text, 1);
        ASSERT_FALSE(written.ctx->error_pending) << label;
        internal += sstring(" ") + value_text.c_str();
      }
      run_config_text(run.ctx, internal, "internal text", CONFIG_MODE_INTERNAL);
      ASSERT_FALSE(run.ctx->error_pending) << label << ": " << run.ctx->error_stream->str();
      ConfigCommand* read = find_config_command(run.ctx, name);
      EXPECT_EQ(cases.show(read->arguments[0]), expected) << label << " (internal text)";
      temp_string_reset(written.ctx);
    }
  }
}

// Texts built with config_token_text run as exactly the value, whatever option
// takes them.
TEST_F(ConfigTextRoundTrip, TokensOfInternalTextsRunAsTheValue) {
  RoundTripContext run;
  for (const char* name : {"page_header", "log_analysis_info_directory", "interview_page"}) {
    for (const char* value : AWKWARD_TEXTS) {
      run_config_text(run.ctx, sstring(name) + " " + config_token_text(value) + " cm vs",
                      "internal text", CONFIG_MODE_INTERNAL);
      ASSERT_FALSE(run.ctx->error_pending) << name << " " << value;
      EXPECT_STREQ(get_string_option(run.ctx, name, 0), value) << name;
    }
  }
  // Short runs of the bytes the tokenizer acts on, in every order a fixed
  // sequence of draws gives.
  const std::string alphabet("%&#;\"' \t\r\n0123456789aFx{}[]$\\\x01\x7f\x80\xff");
  unsigned state = 12345;
  for (int n = 0; n < 3000; n++) {
    std::string value;
    for (int length = int(n % 9); length > 0; length--) {
      state = state * 1103515245u + 12345u;
      value += alphabet[(state >> 16) % alphabet.size()];
    }
    run_config_text(run.ctx, sstring("ph ") + config_token_text(value.c_str()), "internal text",
                    CONFIG_MODE_INTERNAL);
    ASSERT_FALSE(run.ctx->error_pending) << value;
    ASSERT_EQ(std::string(get_string_option(run.ctx, "page_header", 0)), value);
  }
}

}  // namespace
