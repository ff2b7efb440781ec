// The option model: value readers with their English messages, text forms,
// command execution (names, get_hits, pie-chart slices, kept objects, the
// global-preference guard, request protection), lookups and typed access.
#include "config/config_types.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/builtin_data.h"
#include "config/config_struct.h"
#include "config/text_expander.h"
#include "config/language_module.h"
#include "core/globals_struct.h"
#include "core/requester_record.h"
#include "core/temp_string.h"
#include "config/read_config_file.h"
#include "core/thread_struct.h"
#include "profile_context.h"
#include "test_context.h"
#include "database/field_model.h"
#include "web/request_record.h"

namespace {

// Runs short configuration texts, token by token, against a private configuration record and
// compares the stored values, the regenerated text and the expanded error message. The fixture
// registers a hand-picked set of options; run hands the tokens to execute_config_command, message
// takes the pending error, and text_of prints an option back. The table of reader cases rebuilds
// the fixture for each row, while the other tables on the fixture keep one record from row to row,
// so there the order of rows can matter. Section readers and database item handlers are installed
// without a context, so they must be taken out again after use. The tests of setters and option
// versions work on a ProfileContext instead.
constexpr int NO_MAX = CONFIG_LONG_NO_MAXIMUM;
constexpr int NO_MIN = CONFIG_LONG_NO_MINIMUM;

// A configuration record of its own with a few options, made current in the test
// context; the English texts of the built-in module are local variables so that
// raised messages expand to what a user reads.
class OptionTest : public testing::Test {
 protected:
  // config and ctx are plain pointers into unit, so they are refreshed right after it is made; the
  // table of reader cases calls this repeatedly within one test.
  void SetUp() override {
    unit = std::make_unique<OptionUnit>();
    config = unit->owned.record;
    ctx = &unit->context;
    // The list has to exist before the first add, because registering a command puts it in the
    // current record's list.
    config->config_commands = new std::vector<ConfigCommand*>;
    // Raised errors name language variables; without these two files they could not expand to the
    // English sentences the tables compare.
    load_english("lang/English-Messages");
    load_english("lang/English-Options");
    set("OPTION_LABEL_abc", "Administrative bar color");
    set("OPTION_LABEL_mvmu", "Maximum visitor memory usage");
    // ConfigLong takes the starting value, then the lowest and highest legal value. With NO_MAX
    // the top is open, so 99999999999 is stored as 2147483647 and not refused.
    add(new ConfigCommand(1, 1, 17, 1, nullptr, "web_server_port", "wsp",
                          new ConfigLong(0, 0, NO_MAX)));
    add(new ConfigCommand(1, 0, 5, 3, nullptr, "use_multithreading", "um", new ConfigBool()));
    add(new ConfigCommand(1, 0, 3, 23, nullptr, "configuration_mode", "cm",
                          new ConfigString(ctx)));
    // Three values form one option, so its command takes three tokens, and each must lie between 0
    // and 255 before any of them is stored.
    add(new ConfigCommand(1, 0, 5, 3, nullptr, "administrative_bar_color", "abc",
                          new ConfigLong(0, 0, 255), new ConfigLong(0, 0, 255),
                          new ConfigLong(0, 0, 255)));
    add(new ConfigCommand(1, 0, 17, 3, nullptr, "maximum_number_of_threads", "mnot",
                          new ConfigLong(0, 0, NO_MAX)));
    add(new ConfigCommand(1, 0, 17, 2, nullptr, "default_permissions", "dp",
                          new ConfigPermissions()));
    // Also the option that receives the value of the obsolete name bid.
    add(new ConfigCommand(1, 0, 3, 23, nullptr, "log_analysis_info_directory", "laid",
                          new ConfigPathname(ctx)));
    // The starting 0 lies outside the legal range of 1024 to 1e9; the bounds judge what is read
    // from text, as the rows for 1b and 2000000k show.
    add(new ConfigCommand(1, 0, 9, 13, nullptr, "maximum_visitor_memory_usage", "mvmu",
                          new ConfigBytes(0, 1024, 1e9)));
    add(new ConfigCommand(0, 0, 9, 14, nullptr, "get_hits", "gh", new ConfigBool()));
    // This option and the next two have no value objects: what follows their names is left to the
    // reader that a test installs for the section.
    add(new ConfigCommand(1, 0, 7, 7, nullptr, "log_filters", "lf"));
    add(new ConfigCommand(1, 1, 2, 6, nullptr, "log_source_url", "lsu"));
    add(new ConfigCommand(1, 0, 0, 12, nullptr, "view_info", "vi"));
    add(new ConfigCommand(1, 0, 5, 23, nullptr, "verbose", "v", new ConfigString(ctx)));
    add(slice_command(0, 0, 0, 0, 0));  // the template
    // Slice 3 exists from the start, so a command for it replaces while one for slice 21 appends.
    // It is registered last, so the pie-chart test finds it with back() and the template just
    // before it.
    add(slice_command(1, 3, 10, 20, 30));
  }

  void TearDown() override {
    // Readers are installed by short name without a context, so they would outlive this fixture
    // and answer in the next test; null for both functions takes them out.
    for (const char* section : {"lf", "lsu", "vi"}) install_config_section(section, nullptr, nullptr);
    reset_error_state(ctx);
    temp_string_reset(ctx);
    // Comes last because the two resets above still work through ctx, which points into unit.
    unit.reset();
  }

  void set(const char* name, const char* text) { set_language_variable(ctx, name, text); }

  // Turns one built-in text file into language variables of the test context. A usable line is a
  // name, a blank and a text in double quotes; comment lines and lines without a blank followed by
  // a quote are passed over.
  void load_english(const char* file) {
    const BuiltinFile* builtin = find_builtin_file(file);
    ASSERT_NE(builtin, nullptr);
    // Built from the pointer and the size, so the data needs no terminating null.
    std::string text(builtin->data, builtin->size);
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      // The last line may lack a newline; it then runs to the end of the text.
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      // Moved on before the line is judged, so that the continue below cannot return to the same
      // line for ever.
      start = end + 1;
      // Finds the blank before the opening quote. For the line A_B "hi" of 8 characters it is 3:
      // the name is characters 0 to 2, and the text starts at 5 and has 8 - 3 - 3 = 2 characters.
      // The closing quote is therefore expected to be the last character of the line.
      size_t blank = line.find(" \"");
      if (line.empty() || line[0] == '#' || blank == std::string::npos) continue;
      set(line.substr(0, blank).c_str(), line.substr(blank + 2, line.size() - blank - 3).c_str());
    }
  }

  void add(ConfigCommand* command) { register_config_command(ctx, command); }

  // The slice number is the first value and its lowest legal value is 1, so no number accepted
  // from text can equal the 0 of the template.
  ConfigCommand* slice_command(int saved, int slice, int r, int g, int b) {
    return new ConfigCommand(saved, 0, 11, 18, nullptr, "pie_chart_slice_color", "pcsc",
                             new ConfigLong(slice, 1, NO_MAX), new ConfigLong(r, 0, 255),
                             new ConfigLong(g, 0, 255), new ConfigLong(b, 0, 255));
  }

  // Runs the words as configuration text, one command after another, stopping at
  // the first error.
  void run(std::vector<const char*> words, ConfigMode mode = CONFIG_MODE_COMMAND_LINE,
           const char* source = "command line") {
    tokens.assign(words.begin(), words.end());
    // execute_config_command moves p onto the last token it used, not past it, so the ++p here
    // lands on the name of the next command.
    for (ConfigTokenPosition p = tokens.begin(); p != tokens.end(); ++p) {
      execute_config_command(ctx, p, source, tokens.end(), mode);
      if (ctx->error_pending) return;
    }
  }

  // The pending error as the user reads it, which is then cleared; "" when none.
  std::string message() {
    if (!ctx->error_pending) return "";
    return take_message(ctx);
  }

  std::string text_of(const char* long_name, int short_form = 0) {
    // The name must be the long name of a registered option, since the result is used without a
    // check.
    ConfigCommand* command = find_config_command(ctx, long_name);
    return command->list_value_as_text(ctx, short_form, 0);
  }

  // A request of the administrator is a form of the login's own pages (a
  // state-change request) unless forged says otherwise.
  void request(ConfigMode, const char* page, bool admin, bool forged = false) {
    // A test calls this for one row after another, so the values of the row before are dropped
    // first; with a null page the request then has no i parameter at all.
    request_record(ctx).form_values.clear();
    if (page) request_record(ctx).form_values[sstring("i")] = page;
    // Set for visitors as well, so the rows without administrator rights test the lack of those
    // rights and not the lack of a login.
    requester_record(ctx).authenticated = 1;
    requester_record(ctx).admin_authenticated = admin;
    // An administrator's request counts as a state change unless it is forged: admin with forged
    // gives 0, and a visitor has 0 in either case.
    requester_record(ctx).state_change_request = admin && !forged;
  }

  // A unit of work of the test's own, so the process's main context is never
  // touched: the configuration record is made first and released last.
  struct OptionUnit {
    // Wrapping the raw pointer in a member with a destructor ties its release to the order of
    // members: context goes first, then globals, and the record they both refer to last.
    struct OwnedConfig {
      config_struct* record = create_config_struct();
      ~OwnedConfig() { destroy_config_struct(record); }
    } owned;
    // Initialised from owned.record, so owned must stay declared above it; context in turn needs
    // both.
    globals_struct globals{owned.record};
    thread_struct context{&globals, owned.record};
  };
  std::unique_ptr<OptionUnit> unit;
  config_struct* config = nullptr;
  thread_struct* ctx = nullptr;
  ConfigTokenList tokens;
};

// One row of the reader table. An empty text_after leaves the option's text unchecked, as in the
// rows for byte sizes.
struct ReaderCase {
  std::vector<const char*> words;
  const char* option;
  const char* text_after;  // the option's text after the run
  const char* message;     // "" when accepted
};

// Each row starts from a rebuilt fixture, so the text expected after a refusal is the starting
// value and not a remnant of the row before. A command with several values is stored whole or not
// at all: abc 7 300x 0 leaves 0 0 0, although 7 was legal.
TEST_F(OptionTest, ValueReadersAcceptAndRefuseWithTheirMessages) {
  // A named string, because the rows keep the pointer from c_str() and it has to stay valid as
  // long as the table.
  const std::string initial_abc = "administrative_bar_color 0 0 0 ";
  // Integers lose their surrounding blanks first, which is why " 1 2 " is reported as "1 2". The
  // bounds are judged on the leading number before stray characters are: 300x is reported as 300
  // above 255, while 12abc, which breaks no bound, is no integer. Permissions need three or four
  // octal digits, so 64, 648 and 06444 fail. For byte sizes, 2000000k is 2000000 * 1024 =
  // 2048000000, above the limit of 1000000000.
  const ReaderCase cases[] = {
      {{"um", "TRUE"}, "use_multithreading", "use_multithreading true ", ""},
      {{"um", "T"}, "use_multithreading", "use_multithreading true ", ""},
      {{"um", "False"}, "use_multithreading", "use_multithreading false ", ""},
      {{"um", "yes"}, "use_multithreading", "use_multithreading false ",
       "Boolean value expected as parameter number 1 for use_multithreading in configuration "
       "command line; found \"yes\" instead."},
      {{"um", "tru"}, "use_multithreading", "use_multithreading false ",
       "Boolean value expected as parameter number 1 for use_multithreading in configuration "
       "command line; found \"tru\" instead."},
      {{"um"}, "use_multithreading", "use_multithreading false ",
       "Boolean value expected as parameter number 1 for use_multithreading in configuration "
       "command line; found end of configuration instead."},
      {{"wsp", "  42  "}, "web_server_port", "web_server_port 42 ", ""},
      {{"wsp", ""}, "web_server_port", "web_server_port 0 ", ""},
      {{"wsp", "99999999999"}, "web_server_port", "web_server_port 2147483647 ", ""},
      {{"wsp", "12abc"}, "web_server_port", "web_server_port 0 ",
       "Integer value expected as parameter number 1 for web_server_port in configuration "
       "command line; found \"12abc\" instead."},
      {{"wsp", " 1 2 "}, "web_server_port", "web_server_port 0 ",
       "Integer value expected as parameter number 1 for web_server_port in configuration "
       "command line; found \"1 2\" instead."},
      {{"abc", "300", "0", "0"}, "administrative_bar_color", initial_abc.c_str(),
       "Value specified for variable 1 of \"Administrative bar color\" (300) is greater than "
       "maximum legal value (255)"},
      {{"abc", "7", "300x", "0"}, "administrative_bar_color", initial_abc.c_str(),
       "Value specified for variable 2 of \"Administrative bar color\" (300) is greater than "
       "maximum legal value (255)"},
      {{"abc", "1", "2", "-1"}, "administrative_bar_color", initial_abc.c_str(),
       "Value specified for variable 3 of \"Administrative bar color\" (-1) is less than "
       "minimum legal value (0)"},
      {{"abc", "1", "2"}, "administrative_bar_color", initial_abc.c_str(),
       "Integer value expected as parameter number 3 for administrative_bar_color in "
       "configuration command line; found end of configuration instead."},
      {{"abc", "1", "2", "3"}, "administrative_bar_color", "administrative_bar_color 1 2 3 ", ""},
      {{"dp", "644"}, "default_permissions", "default_permissions 644 ", ""},
      {{"dp", "0644"}, "default_permissions", "default_permissions 644 ", ""},
      {{"dp", "1755"}, "default_permissions", "default_permissions 1755 ", ""},
      {{"dp", "64"}, "default_permissions", "default_permissions 000 ",
       "Permissions value expected as parameter number 1 for default_permissions in "
       "configuration command line; found \"64\" instead."},
      {{"dp", "648"}, "default_permissions", "default_permissions 000 ",
       "Permissions value expected as parameter number 1 for default_permissions in "
       "configuration command line; found \"648\" instead."},
      {{"dp", "06444"}, "default_permissions", "default_permissions 000 ",
       "Permissions value expected as parameter number 1 for default_permissions in "
       "configuration command line; found \"06444\" instead."},
      // A token is the value: the tokenizer has decoded it, the reader does not.
      {{"laid", "%41"}, "log_analysis_info_directory", "log_analysis_info_directory %2541 ", ""},
      {{"laid", "a+b"}, "log_analysis_info_directory", "log_analysis_info_directory a+b ", ""},
      {{"laid"}, "log_analysis_info_directory", "log_analysis_info_directory \"\" ",
       "Pathname value expected as parameter number 1 for log_analysis_info_directory in "
       "configuration command line; found end of configuration instead."},
      {{"cm"}, "configuration_mode", "configuration_mode \"\" ",
       "String value expected as parameter number 1 for configuration_mode in configuration "
       "command line; found end of configuration instead."},
      {{"mvmu", "2000000k"}, "maximum_visitor_memory_usage", "",
       "Value specified for variable 1 of \"Maximum visitor memory usage\" (2048000000.00) is "
       "greater than maximum legal value (1000000000.00)"},
      {{"mvmu", "1b"}, "maximum_visitor_memory_usage", "",
       "Value specified for variable 1 of \"Maximum visitor memory usage\" (1.00) is less than "
       "minimum legal value (1024.00)"},
      {{"mvmu"}, "maximum_visitor_memory_usage", "",
       "Number of bytes expected as parameter number 1 for maximum_visitor_memory_usage in "
       "configuration command line; found end of configuration instead."},
      // What is no byte count is refused as typed, never read as 0 or as a
      // negative wrapped round to a huge size.
      {{"mvmu", "2 M"}, "maximum_visitor_memory_usage", "", ""},
      {{"mvmu", "abc"}, "maximum_visitor_memory_usage", "",
       "Number of bytes expected as parameter number 1 for maximum_visitor_memory_usage in "
       "configuration command line; found \"abc\" instead."},
      {{"mvmu", "-5M"}, "maximum_visitor_memory_usage", "",
       "Number of bytes expected as parameter number 1 for maximum_visitor_memory_usage in "
       "configuration command line; found \"-5M\" instead."},
      {{"mvmu", "5M<b>"}, "maximum_visitor_memory_usage", "",
       "Number of bytes expected as parameter number 1 for maximum_visitor_memory_usage in "
       "configuration command line; found \"5M<b>\" instead."},
      // Configuration text is never expanded as a template.
      {{"um", "{CONFIG_NAME}[x]%"}, "use_multithreading", "use_multithreading false ",
       "Boolean value expected as parameter number 1 for use_multithreading in configuration "
       "command line; found \"{CONFIG_NAME}[x]%\" instead."},
  };
  set("CONFIG_NAME", "secret");
  for (const ReaderCase& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + (c.words.size() > 1 ? c.words[1] : "(none)"));
    // Called by hand to give the row a new unit with untouched options. CONFIG_NAME has to be set
    // again afterwards, since the new context knows only what SetUp loads.
    TearDown();
    SetUp();
    set("CONFIG_NAME", "secret");
    // Taken after the rebuild; a pointer from the previous row would refer to a command of the
    // record already released.
    ConfigCommand* before = find_config_command(ctx, c.option);
    run(c.words);
    EXPECT_EQ(message(), c.message);
    bool accepted = !*c.message;
    // Looked up again because an accepted command with new values puts another object in the list,
    // after which before may no longer be followed.
    ConfigCommand* command = find_config_command(ctx, c.option);
    // A failed command keeps its values: the option's command is not replaced.
    if (!accepted) {
      EXPECT_EQ(command, before);
    }
    // The last value is the telling one: abc 1 2 fails at its third parameter, whose flag must
    // then still be 0.
    EXPECT_EQ(command->arguments.back()->set_flag, accepted ? 1 : 0);
    if (*c.text_after) {
      EXPECT_EQ(text_of(c.option), c.text_after);
    }
  }
}

// Units are powers of 1024: 10k is 10 * 1024 = 10240 and 2M is 2 * 1024 * 1024 = 2097152. Both lie
// within the option's bounds, so they are stored as given.
TEST_F(OptionTest, ByteSizesReadWithUnits) {
  run({"mvmu", "10k"});
  EXPECT_EQ(get_bytes_option(ctx, "maximum_visitor_memory_usage", 0), 10240.0);
  run({"mvmu", "2M"});
  EXPECT_EQ(get_bytes_option(ctx, "maximum_visitor_memory_usage", 0), 2097152.0);
}

// One value object with its expected text and syntax. The row holds a raw pointer that the loop
// deletes, so a row can be used only once.
struct TextCase {
  ConfigVar* value;
  int short_form;
  const char* text;
  const char* syntax;
};

TEST_F(OptionTest, ValueTextsSyntaxAndClones) {
  // The syntax shows a range only when both bounds are set, and a lone upper bound as <= 100; a
  // lone lower bound of 1 is not shown. Permissions are held as plain integers and printed in
  // octal: 1005 is 512 + 448 + 40 + 5, printed as 1755, and 420 is 384 + 32 + 4, printed as 644.
  const TextCase cases[] = {
      {new ConfigBool(1), 0, "true", "( true | false )"},
      {new ConfigBool(1), 1, "t", "( true | false )"},
      {new ConfigBool(0), 1, "f", "( true | false )"},
      {new ConfigLong(-5, NO_MIN, NO_MAX), 0, "-5", "{integer}"},
      {new ConfigLong(7, 0, 255), 0, "7", "{integer 0 - 255}"},
      {new ConfigLong(7, 1, NO_MAX), 0, "7", "{integer}"},
      {new ConfigLong(7, NO_MIN, 100), 0, "7", "{integer <= 100}"},
      {new ConfigPermissions(1005), 0, "1755", "{permissions}"},
      {new ConfigPermissions(420), 0, "644", "{permissions}"},
      {new ConfigString(ctx, "a b"), 1, "a b", "{value}"},
      {new ConfigPathname(ctx, "/x"), 1, "/x", "{pathname}"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.text);
    // Set on the original so that the 1 expected in the copy below shows that clone carries the
    // flag over.
    c.value->set_flag = 1;
    ConfigVar* other = c.value->clone(ctx);
    EXPECT_TRUE(c.value->equals(other));
    ConfigVar* copy = c.value->clone(ctx);
    EXPECT_EQ(copy->set_flag, 1);
    // No step here sets used_flag, so a fresh copy is expected to count as used already.
    EXPECT_EQ(copy->used_flag, 1);
    EXPECT_EQ(std::string(copy->value_as_text(ctx, c.short_form)), c.text);
    EXPECT_EQ(std::string(copy->syntax_description().c_str()), c.syntax);
    // Ties is_string to the class hierarchy: it must answer true exactly when a cast to
    // ConfigString succeeds.
    EXPECT_EQ(copy->is_string(), dynamic_cast<ConfigString*>(copy) != nullptr);
    // Clones are objects of their own, so all three are deleted; the texts above were copied into
    // std::string before that.
    delete copy;
    delete other;
    delete c.value;
  }
  // Kinds never equal each other, and texts are equal only when both end together.
  ConfigString ab(ctx, "ab"), a(ctx, "a");
  ConfigPathname path(ctx, "ab");
  ConfigBool yes(1);
  ConfigLong one(1, NO_MIN, NO_MAX);
  EXPECT_FALSE(ab.equals(&a));
  EXPECT_FALSE(yes.equals(&one));
  EXPECT_EQ(std::string(ab.text_value()), "ab");
  // A kind that is not text answers with an empty string and not with null, so the result can go
  // straight into std::string.
  EXPECT_EQ(std::string(yes.text_value()), "");
  // A byte size is a floating-point number, and value() has to fit it into an int: 1e12 is cut to
  // 2147483647, and 4096.9 below loses its fraction and gives 4096.
  EXPECT_EQ(ConfigBytes(1e12, 0, DBL_MAX).value(), 2147483647);
  EXPECT_EQ(ConfigBytes(4096.9, 0, DBL_MAX).value(), 4096);
}

// One leading dash is dropped and letter case ignored, then the whole token has to equal the long
// or the short name. A part such as c, a longer word such as cmx, or a blank in place of the
// underscore does not match.
TEST_F(OptionTest, NamesMatchWithOneDashAnyCaseAndTheFilterAlias) {
  ConfigCommand* cm = find_config_command(ctx, "configuration_mode");
  ConfigCommand* lf = find_config_command(ctx, "log_filters");
  for (const char* token : {"cm", "-cm", "CM", "-Configuration_Mode"})
    EXPECT_TRUE(config_command_matches(cm, token)) << token;
  for (const char* token : {"--cm", "c", "cmx", "configuration mode"})
    EXPECT_FALSE(config_command_matches(cm, token)) << token;
  // log_filter in the singular is accepted next to the registered log_filters.
  for (const char* token : {"LOG_FILTER", "Log_Filters", "LF", "-log_filter"})
    EXPECT_TRUE(config_command_matches(lf, token)) << token;
  // The alias belongs to the log filters alone; a matcher that accepted it for any command would
  // run the wrong option.
  EXPECT_FALSE(config_command_matches(cm, "log_filter"));

  run({"-CM", "bd"});
  EXPECT_EQ(std::string(get_string_option(ctx, "configuration_mode", 0)), "bd");
  run({"--cm", "x"});
  // rfind from position 0 compares only the start of the message, so whatever follows "For help:"
  // is left open.
  EXPECT_EQ(message().rfind("Unknown configuration command \"--cm\" in \"command line\". For help:", 0), 0u)
      << message();
}

TEST_F(OptionTest, ObsoleteNamesAreHandedOnBeforeTheyAreUnknown) {
  // bid is an obsolete name with one value: consumed, then the next command runs.
  run({"bid", "/data", "um", "t"});
  // bid is not registered in the fixture. No error here means that exactly one token was taken as
  // its value; otherwise /data or um would have been read as a command or a value in the wrong
  // place.
  EXPECT_EQ(message(), "");
  EXPECT_EQ(std::string(get_string_option(ctx, "log_analysis_info_directory", 0)), "/data");
  EXPECT_EQ(get_bool_option(ctx, "use_multithreading", 0), 1);
}

TEST_F(OptionTest, GetHitsTakesABooleanOrKeepsTheText) {
  // The rows share one record and build on each other. A boolean word or an empty token sets just
  // the flag, and another word turns the flag on and is kept as the text. The last row shows this:
  // F clears the flag, but the text is still the referrer of the row before.
  struct Case {
    const char* token;
    int flag;
    const char* text;
  } cases[] = {{"T", 1, ""}, {"", 0, ""}, {"true", 1, ""}, {"referrer", 1, "referrer"},
               {"F", 0, "referrer"}};
  for (const Case& c : cases) {
    run({"gh", c.token});
    EXPECT_EQ(message(), "") << c.token;
    EXPECT_EQ(get_bool_option(ctx, "get_hits", 0), c.flag) << c.token;
    EXPECT_EQ(std::string(config->get_hits_text.c_str()), c.text) << c.token;
  }
}

TEST_F(OptionTest, PieChartSlicesReplaceBySliceNumberOrAppend) {
  // Counted before the first command, so that replacing and appending can be told apart by the
  // size of the list.
  size_t registered = config->config_commands->size();
  // Slice 3 is set twice in one text: both commands replace the registered slice 3 in its place,
  // the later colors win, and the list does not grow.
  run({"pcsc", "3", "1", "2", "3", "pcsc", "3", "4", "5", "6"});
  ASSERT_EQ(message(), "");
  ASSERT_EQ(config->config_commands->size(), registered);
  EXPECT_EQ(std::string(config->config_commands->back()->as_text(ctx).c_str()), "pcsc 3 4 5 6 ");
  // No slice 21 exists, so exactly one command is appended; the numbers from 4 to 20 are not
  // filled in.
  run({"pcsc", "21", "7", "8", "9"});
  ASSERT_EQ(config->config_commands->size(), registered + 1);
  EXPECT_EQ(std::string(config->config_commands->back()->as_text(ctx).c_str()),
            "pcsc 21 7 8 9 ");
  // The template is never a target.
  EXPECT_EQ(config->config_commands->at(registered - 2)->is_saved(), 0);
}

// Compares pointers to tell whether a command was kept or replaced. The third run changes one of
// three values, and that is enough for a new object; first is then only compared and no longer
// followed, since the old object has been freed.
TEST_F(OptionTest, EqualValuesKeepTheCommandObject) {
  run({"abc", "1", "2", "3"});
  ConfigCommand* first = find_config_command(ctx, "administrative_bar_color");
  run({"abc", "1", "2", "3"});
  EXPECT_EQ(find_config_command(ctx, "administrative_bar_color"), first);
  EXPECT_EQ(first->arguments[0]->used_flag, 1);
  run({"abc", "1", "2", "4"});
  EXPECT_NE(find_config_command(ctx, "administrative_bar_color"), first);
  EXPECT_EQ(text_of("administrative_bar_color", 1), "abc 1 2 4 ");
}

// One attempt to change the thread count from 4 to 9: threads_after is 9 when the change is let
// through and 4 when it is dropped.
struct GuardCase {
  ConfigMode mode;
  const char* page;  // the request's i parameter; null outside a request
  bool admin;
  int threads_after;
};

// A profile's text may change a server-wide option only while the request's page is preferences or
// chooseserverdir; administrator rights on another page do not help. Request texts need one of
// those pages and an administrator. Command line, defaults and internal texts need neither.
TEST_F(OptionTest, GlobalOptionsChangeOnlyFromTrustedTexts) {
  const GuardCase cases[] = {
      {CONFIG_MODE_PROFILE, nullptr, false, 4},
      {CONFIG_MODE_COMMAND_LINE, nullptr, false, 9},
      {CONFIG_MODE_DEFAULTS, nullptr, false, 9},
      {CONFIG_MODE_INTERNAL, nullptr, false, 9},
      {CONFIG_MODE_PROFILE, "preferences", false, 9},
      {CONFIG_MODE_PROFILE, "chooseserverdir", false, 9},
      {CONFIG_MODE_PROFILE, "view_stats", true, 4},
      {CONFIG_MODE_CGI_QUERY, nullptr, true, 4},
      {CONFIG_MODE_CGI_QUERY, "preferences", false, 4},
      {CONFIG_MODE_POSTED_FORM, "preferences", false, 4},
      {CONFIG_MODE_CGI_QUERY, "preferences", true, 9},
      {CONFIG_MODE_POSTED_FORM, "chooseserverdir", true, 9},
  };
  for (const GuardCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + " " + (c.page ? c.page : "-") + " " +
                 std::to_string(c.admin));
    // Puts the option back to 4 in a mode the guard lets through, so a 9 found below can come only
    // from this row's own attempt.
    run({"mnot", "4"}, CONFIG_MODE_COMMAND_LINE);
    request(c.mode, c.page, c.admin);
    // The cm after the attempt checks that a dropped command still uses up its value: a 9 left
    // behind would be read as a command name and raise an error.
    run({"mnot", "9", "cm", "next"}, c.mode);
    // Discarded silently: no error, and the text goes on.
    EXPECT_EQ(message(), "");
    EXPECT_EQ(get_long_option(ctx, "maximum_number_of_threads", 0), c.threads_after);
    EXPECT_EQ(std::string(get_string_option(ctx, "configuration_mode", 0)), "next");
    // Overwrites next, so that finding it in the following row cannot be a leftover of this one.
    run({"cm", "before"}, CONFIG_MODE_COMMAND_LINE);
  }
}

// Records the list sections handed to their readers.
std::vector<std::string> sections_read;

void record_section(thread_struct*, ConfigCommand* command, ConfigTokenPosition& position,
                    const char*, ConfigTokenPosition end, ConfigMode) {
  // Records the registered short name and not the word typed, so a section called by its long name
  // or an alias shows up the same.
  sections_read.push_back(command->short_name);
  if (position + 1 != end) ++position;  // its one-token section
}

// A section whose reader runs an internal text built from what it read.
void run_nested_text(thread_struct* ctx, ConfigCommand*, ConfigTokenPosition& position,
                     const char*, ConfigTokenPosition, ConfigMode) {
  // Needs a token after the section's name, which becomes the port: vi 80 runs wsp 80 in internal
  // mode. The nested list is separate, so the outer position has to be moved by hand.
  ConfigTokenList nested = {sstring("wsp"), sstring(position[1])};
  ++position;
  ConfigTokenPosition p = nested.begin();
  execute_config_command(ctx, p, "(internal config)", nested.end(), CONFIG_MODE_INTERNAL);
}

// One command given in a certain mode with or without administrator rights. sections lists the
// readers that must have been reached, so a refused section is expected to leave it empty.
struct ProtectionCase {
  std::vector<const char*> words;
  ConfigMode mode;
  bool admin;
  const char* message;
  std::vector<std::string> sections;
};

TEST_F(OptionTest, RequestsChangeProtectedOptionsOnlyAsTheAdministrator) {
  install_config_section("lf", record_section, nullptr);
  install_config_section("lsu", record_section, nullptr);
  install_config_section("vi", run_nested_text, nullptr);
  // Shared by the query row and the form row: both ways of sending a request are refused with the
  // same words.
  const char* wsp_refused =
      "Attempt to change a protected option (web_server_port) from the CGI command line, in "
      "CGI command line";
  const ProtectionCase cases[] = {
      {{"wsp", "80"}, CONFIG_MODE_CGI_QUERY, false, wsp_refused, {}},
      {{"wsp", "80"}, CONFIG_MODE_POSTED_FORM, false, wsp_refused, {}},
      {{"wsp", "80"}, CONFIG_MODE_CGI_QUERY, true, "", {}},
      {{"wsp", "80"}, CONFIG_MODE_COMMAND_LINE, false, "", {}},
      {{"lsu", "x"}, CONFIG_MODE_CGI_QUERY, false,
       "Attempt to change a protected option (log_source_url) from the CGI command line, in CGI "
       "command line",
       {}},
      // A program to run is set on the option pages, never by a query's words.
      {{"lsu", "x"}, CONFIG_MODE_CGI_QUERY, true,
       "The option log_source_url names a program for the server to run: it is set on the "
       "option pages of the profile, never by the words of a request (in CGI command line). "
       "Nothing was changed.",
       {}},
      {{"lsu", "x"}, CONFIG_MODE_POSTED_FORM, true, "", {"lsu"}},
      {{"log_filter", "x"}, CONFIG_MODE_CGI_QUERY, false,
       "Attempt to change a protected option (log_filters) from the CGI command line, in CGI "
       "command line",
       {}},
      {{"lf", "x"}, CONFIG_MODE_PROFILE, false, "", {"lf"}},
      {{"v", "egbwfpidDslamnNt"}, CONFIG_MODE_CGI_QUERY, false,
       "Attempt to change a protected option (verbose) from the CGI command line, in CGI command "
       "line",
       {}},
      // A visitor's request sets only navigation and view options: defining
      // views is the administrator's (the nested text of the section is
      // request text too: see below).
      {{"vi", "80"}, CONFIG_MODE_CGI_QUERY, false,
       "Attempt to change a protected option (view_info) from the CGI command line, in CGI "
       "command line",
       {}},
      // Neither protected nor server-wide, but no view option either.
      {{"mvmu", "5000"}, CONFIG_MODE_CGI_QUERY, false,
       "Attempt to change a protected option (maximum_visitor_memory_usage) from the CGI command "
       "line, in CGI command line",
       {}},
      {{"mvmu", "5000"}, CONFIG_MODE_CGI_QUERY, true, "", {}},
      {{"cm", "view_statistics"}, CONFIG_MODE_POSTED_FORM, false, "", {}},
      {{"vi", "80"}, CONFIG_MODE_PROFILE, false, "", {}},
  };
  for (const ProtectionCase& c : cases) {
    SCOPED_TRACE(std::string(c.words[0]) + " mode " + std::to_string(c.mode));
    // The list is shared by all tests and rows, so a section read earlier must not count for this
    // row.
    sections_read.clear();
    request(c.mode, nullptr, c.admin);
    run(c.words, c.mode, "CGI command line");
    EXPECT_EQ(message(), c.message);
    EXPECT_EQ(sections_read, c.sections);
    // Checked after refusals too: a depth left above 0 would make later texts of this context
    // count as request text.
    EXPECT_EQ(ctx->request_text_depth, 0);
    reset_error_state(ctx);
  }
  // 80 comes from the accepted wsp rows and from the last row, where the section reader runs wsp
  // 80 as internal text for a profile.
  EXPECT_EQ(get_long_option(ctx, "web_server_port", 0), 80);

  // Internal texts that other modules build from request data are marked so.
  {
    // Internal mode alone let wsp through in the last row; the scope is what makes the same kind
    // of text count as a request's. It ends with the block, so the depth is back at 0 below.
    RequestTextScope from_request(ctx, true);
    run({"wsp", "81"}, CONFIG_MODE_INTERNAL, "(internal config)");
  }
  EXPECT_EQ(message(),
            "Attempt to change a protected option (web_server_port) from the CGI command line, in "
            "(internal config)");
  EXPECT_EQ(ctx->request_text_depth, 0);

  // Refused before any value token is read.
  request(CONFIG_MODE_CGI_QUERY, nullptr, false);
  // Executed directly and not through run, whose position is local, so that p can be inspected
  // afterwards. It must still stand on the name wsp.
  ConfigTokenList words = {sstring("wsp"), sstring("1")};
  ConfigTokenPosition p = words.begin();
  execute_config_command(ctx, p, "CGI command line", words.end(), CONFIG_MODE_CGI_QUERY);
  EXPECT_TRUE(ctx->error_pending);
  EXPECT_TRUE(p == words.begin());
}

// The administrator's browser sent by a page of another site (an image, a
// link, a form without the login's token): no protected option, no program,
// no bookmark file; display choices still apply.
TEST_F(OptionTest, ForgedAdministratorRequestsChangeNothingProtected) {
  // Installed so that the empty sections_read below proves the refusal comes before the reader;
  // without a reader the section would fail for another reason.
  install_config_section("lsu", record_section, nullptr);
  // Begins with the quote that closes the option's name; the opening quote and the name are put in
  // front of it for each row.
  const std::string refused_tail =
      "\" changes what this server keeps or does: it is accepted only from a form of this "
      "login, sent from this server's own pages (a POST carrying its anti-forgery token). A "
      "link, an image or a page of another site cannot ask for it. Nothing was changed.";
  const struct {
    std::vector<const char*> words;
    ConfigMode mode;
    std::string refused_option;  // empty: accepted
  } cases[] = {
      {{"wsp", "81"}, CONFIG_MODE_CGI_QUERY, "web_server_port"},
      {{"v", "egb"}, CONFIG_MODE_CGI_QUERY, "verbose"},
      {{"lsu", "x"}, CONFIG_MODE_POSTED_FORM, "log_source_url"},
      // How a database is built: the profile's to say.
      {{"mvmu", "5000"}, CONFIG_MODE_CGI_QUERY, "maximum_visitor_memory_usage"},
      {{"cm", "view_statistics"}, CONFIG_MODE_CGI_QUERY, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words[0]);
    sections_read.clear();
    // Administrator and forged together: the rights are there, but the request is not marked as a
    // state change, and that alone must bring the refusal, by posted form as well as by query.
    request(c.mode, nullptr, true, true);
    run(c.words, c.mode, "CGI command line");
    EXPECT_EQ(message(), c.refused_option.empty() ? "" : "\"" + c.refused_option + refused_tail);
    EXPECT_TRUE(sections_read.empty());
    reset_error_state(ctx);
  }
  // The fixture starts the port at 0 and the refused query asked for 81, so 81 here would mean
  // that the value was stored in spite of the error.
  EXPECT_NE(get_long_option(ctx, "web_server_port", 0), 81);
}

// The fixture registers the option but installs no reader for it. The result must be an error that
// names the option and the source, not a section passed over in silence.
TEST_F(OptionTest, ListSectionsWithoutAReaderAreRefused) {
  run({"lf", "x"}, CONFIG_MODE_PROFILE, "profile");
  EXPECT_EQ(message(),
            "\"log_filters\" in profile cannot be handled: the part of the engine that keeps it "
            "is not available.");
}

TEST_F(OptionTest, CommandTextsQuoteAndEscapeValues) {
  ConfigCommand* cm = find_config_command(ctx, "configuration_mode");
  // Blanks, apostrophes and double quotes put the value in quotes, while # and a tab are only
  // escaped. Escapes are a percent sign and two hex digits, and the percent sign is escaped
  // itself: 100%41 is written as 100%2541, so reading it back gives %41 and not the letter A.
  struct Case {
    const char* value;
    int empty_as_braces;
    const char* text;
  } cases[] = {
      {"", 0, "configuration_mode \"\" "},
      {"", 1, "configuration_mode {empty} "},
      {"say \"hi\"", 0, "configuration_mode \"say %22hi%22\" "},
      {"a#b", 0, "configuration_mode a%23b "},
      {"it's", 0, "configuration_mode \"it's\" "},
      {"a\tb", 0, "configuration_mode a%09b "},
      {"100%41 x&065", 0, "configuration_mode \"100%2541 x%26065\" "},
  };
  for (const Case& c : cases) {
    set_string_option(ctx, "configuration_mode", 0, c.value);
    // Looked up again for each row because the setter may replace the command object.
    cm = find_config_command(ctx, "configuration_mode");
    EXPECT_EQ(std::string(cm->list_value_as_text(ctx, 0, c.empty_as_braces)), c.text);
  }
  set_string_option(ctx, "configuration_mode", 0, "a b");
  // as_text uses the short name and adds no quotes, unlike list_value_as_text: a b stays bare.
  EXPECT_EQ(std::string(cm->as_text(ctx).c_str()), "cm a b ");
  run({"um", "true"});
  EXPECT_EQ(text_of("use_multithreading", 1), "um t ");
  EXPECT_EQ(text_of("use_multithreading", 0), "use_multithreading true ");
  EXPECT_EQ(std::string(find_config_command(ctx, "use_multithreading")->as_text(ctx).c_str()),
            "um t ");
}

// The lookups keep an index of the record's list; a list replaced or grown
// behind their back is indexed again, never read through stale positions.
TEST_F(OptionTest, LookupsFollowAReplacedOrGrownCommandList) {
  // Kept as a pointer to compare with: the lookup in the reordered list must return this same
  // object.
  ConfigCommand* mnot = find_config_command(ctx, "maximum_number_of_threads");
  ASSERT_NE(mnot, nullptr);
  std::vector<ConfigCommand*>* original = config->config_commands;
  // A list holding the same options in another order, without web_server_port.
  auto* reordered = new std::vector<ConfigCommand*>;
  // Reversing the list moves the options to other positions, so an index kept from the original
  // list would lead to the wrong command. Both lists share the same command objects.
  for (auto it = original->rbegin(); it != original->rend(); ++it)
    if (std::string((*it)->short_name) != "wsp") reordered->push_back(*it);
  config->config_commands = reordered;
  EXPECT_EQ(find_config_command(ctx, "maximum_number_of_threads"), mnot);
  // The command still exists in the original list; a lookup that answered true would be using the
  // old index.
  EXPECT_FALSE(config_command_exists(ctx, "web_server_port"));
  run({"mnot", "5"});
  EXPECT_EQ(message(), "");
  // The run has to reach the record's own field as well as the command in the replaced list.
  EXPECT_EQ(config->maximum_number_of_threads, 5);
  EXPECT_EQ(get_long_option(ctx, "maximum_number_of_threads", 0), 5);
  // Grown directly: the new command is found too.
  reordered->push_back(new ConfigCommand(1, 0, 0, 24, nullptr, "untold_text", "zzut",
                                         new ConfigString(ctx)));
  EXPECT_NE(find_config_command_by_short_name(ctx, "zzut"), nullptr);
  // Back to the original list, which still points at the command the run
  // replaced (and freed): the new one takes its place.
  ConfigCommand* kept = find_config_command(ctx, "maximum_number_of_threads");
  // Compares the old pointer without following it, since the object behind it is gone; left in
  // place, it would be met by the next lookup in the original list.
  for (ConfigCommand*& c : *original)
    if (c == mnot) c = kept;
  // This command was added to the reordered list alone, so it is deleted here. The others are
  // shared with the original list and must survive.
  for (ConfigCommand* c : *reordered)
    if (std::string(c->short_name) == "zzut") delete c;
  delete reordered;
  config->config_commands = original;
  EXPECT_EQ(find_config_command(ctx, "maximum_number_of_threads"), kept);
  EXPECT_TRUE(config_command_exists(ctx, "web_server_port"));
}

TEST_F(OptionTest, TypedAccessMarksUseAndSettersMarkChange) {
  // A value without a runtime place is used only when a getter reads it.
  add(new ConfigCommand(1, 0, 0, 24, nullptr, "untold_number", "zzun",
                        new ConfigLong(0, 0, NO_MAX)));
  run({"zzun", "7"});
  ConfigCommand* untold = find_config_command(ctx, "untold_number");
  // Storing the value is not using it: the option has no field in the record, so the flag stays 0
  // until the getter below.
  EXPECT_EQ(untold->arguments[0]->used_flag, 0);
  EXPECT_EQ(get_long_option(ctx, "untold_number", 0), 7);
  EXPECT_EQ(untold->arguments[0]->used_flag, 1);
  // A value stored in its runtime place counts as used at once.
  run({"wsp", "8987"});
  ConfigCommand* wsp = find_config_command(ctx, "web_server_port");
  EXPECT_EQ(wsp->arguments[0]->used_flag, 1);
  // The getter and the record's field have to agree, since code may read either one.
  EXPECT_EQ(config->web_server_port, 8987);
  EXPECT_EQ(get_long_option(ctx, "web_server_port", 0), 8987);

  set_string_option(ctx, "configuration_mode", 0, "update_database");
  EXPECT_EQ(config->configuration_mode, sstring("update_database"));
  // Setting the mode by text also updates the action derived from it; a setter that stored only
  // the string would leave the two apart.
  EXPECT_EQ(config->action, ConfigAction::UpdateDatabase);
  EXPECT_EQ(find_config_command(ctx, "configuration_mode")->arguments[0]->set_flag, 1);
  EXPECT_EQ(std::string(get_string_option(ctx, "configuration_mode", 0)), "update_database");

  EXPECT_TRUE(config_command_exists(ctx, "web_server_port"));
  // This check goes by the long name only; short names have a lookup of their own, used in the
  // next line.
  EXPECT_FALSE(config_command_exists(ctx, "wsp"));
  EXPECT_EQ(find_config_command_by_short_name(ctx, "wsp"), wsp);
  EXPECT_FALSE(ctx->error_pending);

  // An unknown name does not stop the getter: it raises an internal error and returns 0, and the
  // string getter below returns an empty text.
  EXPECT_EQ(get_long_option(ctx, "no_such_option", 0), 0);
  // Reads the stream itself, where the message still stands as an unexpanded variable name,
  // because message() would return it expanded.
  EXPECT_NE(ctx->error_stream->str().find("{ERROR_INTERNAL_MISC}"), std::string::npos);
  EXPECT_NE(ctx->error_trace.find("called from"), -1);
  // Cleared so that the error found pending at the end must come from the string getter.
  reset_error_state(ctx);
  EXPECT_EQ(std::string(get_string_option(ctx, "no_such_option", 0)), "");
  EXPECT_TRUE(ctx->error_pending);
}

// The typed setters store what the option's own text would: the value, its
// set flag and its runtime place; a value of another kind, or a number
// outside the option's bounds, is an internal error that changes nothing.
TEST(TypedSetters, StoreWhatTheOptionsTextWould) {
  ProfileContext profile;
  thread_struct* ctx = profile.ctx();
  // Gives both options starting values that the setters then have to change: the boolean from true
  // to false and the number from 10 to 20.
  run_config_text(ctx, "cb t nds 10", "(test)", CONFIG_MODE_INTERNAL);
  ASSERT_EQ(profile.error(), "");
  EXPECT_EQ(profile.config.count_bandwidth, 1);
  set_bool_option(ctx, "count_bandwidth", 0, false);
  EXPECT_EQ(profile.config.count_bandwidth, 0);
  EXPECT_EQ(get_bool_option(ctx, "count_bandwidth", 0), 0);
  EXPECT_EQ(find_config_command(ctx, "count_bandwidth")->arguments[0]->set_flag, 1);
  set_long_option(ctx, "num_database_segments", 0, 20);
  EXPECT_EQ(get_long_option(ctx, "num_database_segments", 0), 20);
  // Sets several options in one call; each of them must reach its own field in the record.
  set_string_options(ctx, {{"interview", "configpage"}, {"interview_page", "start"}});
  EXPECT_EQ(profile.config.interview, sstring("configpage"));
  EXPECT_EQ(profile.config.interview_page, sstring("start"));
  EXPECT_EQ(profile.error(), "");

  // Holds plain function pointers, which the lambdas below can convert to because they capture
  // nothing.
  struct Refused {
    const char* what;
    void (*set)(thread_struct* ctx);
  } refused[] = {
      {"a number below the bounds",
       [](thread_struct* c) { set_long_option(c, "num_database_segments", 0, 0); }},
      {"a boolean for a number",
       [](thread_struct* c) { set_bool_option(c, "num_database_segments", 0, true); }},
      {"a text for a boolean",
       [](thread_struct* c) { set_string_option(c, "count_bandwidth", 0, "t"); }},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.what);
    r.set(ctx);
    EXPECT_NE(profile.error(), "");
    // 20 and the 0 below are what the accepted setters left. The refused rows ask for 0 segments,
    // for true as a number and for the text t, which would turn the boolean back on.
    EXPECT_EQ(get_long_option(ctx, "num_database_segments", 0), 20);
    EXPECT_EQ(profile.config.count_bandwidth, 0);
  }
}

// Every way an option is set renews the record's options version, which
// settings derived from the options compare with the one they were computed
// at; reading an option, or a value its kind refuses, does not.
TEST(OptionsVersion, EveryOptionSetRenewsItAndNothingElseDoes) {
  ProfileContext profile;
  thread_struct* ctx = profile.ctx();
  // The rows run in order on one record: the second repeats the first one's value to show that
  // setting an equal value renews the version too. renews is false for a plain read and for values
  // that are refused.
  const struct {
    const char* what;
    void (*change)(ProfileContext& profile);
    bool renews;
  } cases[] = {
      {"a profile's text",
       [](ProfileContext& p) { run_config_text(p.ctx(), "ldf dd/mmm/yyyy", "(test)", CONFIG_MODE_PROFILE); },
       true},
      {"the same value again", [](ProfileContext& p) { p.run("ldf dd/mmm/yyyy"); }, true},
      {"a string setter",
       [](ProfileContext& p) { set_string_option(p.ctx(), "log_time_format", 0, "hh:mm:ss"); }, true},
      {"a list of strings",
       [](ProfileContext& p) { set_string_options(p.ctx(), {{"interview", "configpage"}}); }, true},
      {"a boolean setter",
       [](ProfileContext& p) { set_bool_option(p.ctx(), "count_bandwidth", 0, true); }, true},
      {"a number setter",
       [](ProfileContext& p) { set_long_option(p.ctx(), "max_pie_chart_slices", 0, 7); }, true},
      {"a log field added", [](ProfileContext& p) { p.log_fields({{"referrer", "url"}}); }, true},
      {"the log fields cleared", [](ProfileContext& p) { clear_log_fields(p.ctx()); }, true},
      {"an option read",
       [](ProfileContext& p) { (void)get_string_option(p.ctx(), "log_date_format", 0); }, false},
      {"a number out of bounds",
       [](ProfileContext& p) { set_long_option(p.ctx(), "max_pie_chart_slices", 0, -5); }, false},
      {"a value of the wrong kind", [](ProfileContext& p) { p.run("mpcs many"); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Taken anew for each row, so that a renewal by an earlier row does not count for this one.
    uint64_t before = profile.config.options_version;
    c.change(profile);
    (void)profile.error();
    // Only inequality is asked for, since one change may renew the version more than once.
    EXPECT_EQ(profile.config.options_version != before, c.renews);
  }
  // Two records never share a version: a record made later is not taken for
  // one whose settings were derived before.
  config_struct* other = create_config_struct();
  // A version counted separately in each record could coincide with another's. Here the newer
  // record must be above the older one, and a change to the older one must then lift it above the
  // newer.
  EXPECT_GT(other->options_version, profile.config.options_version);
  uint64_t made = other->options_version;
  note_option_change(&profile.config);
  EXPECT_GT(profile.config.options_version, made);
  destroy_config_struct(other);
  EXPECT_FALSE(ctx->error_pending);
}

TEST_F(OptionTest, OptionTextsComeFromTheLanguageModule) {
  ConfigCommand* abc = find_config_command(ctx, "administrative_bar_color");
  // Has no texts in the language module, which brings out the difference between the lookups: a
  // missing label falls back to the variable's name without an error, while a missing long
  // description gives an empty text and raises one.
  auto* untold = new ConfigCommand(1, 0, 0, 24, nullptr, "untold_option", "zzuo", new ConfigBool());
  add(untold);
  set("OPTION_SHORT_DESCRIPTION_abc", "Bar colour");
  // The texts are found by short name: abc leads to OPTION_LABEL_abc, set in the fixture.
  EXPECT_EQ(std::string(option_label(ctx, abc).c_str()), "Administrative bar color");
  EXPECT_EQ(std::string(option_short_description(ctx, abc).c_str()), "Bar colour");
  EXPECT_EQ(std::string(option_label(ctx, untold).c_str()), "OPTION_LABEL_zzuo");
  EXPECT_FALSE(ctx->error_pending);
  EXPECT_EQ(std::string(option_long_description(ctx, untold).c_str()), "");
  EXPECT_EQ(message(), "Undefined language module variable: OPTION_LONG_DESCRIPTION_zzuo");
}

// Two database fields, with item numbers from a small table.
class ItemOptionTest : public OptionTest {
 protected:
  // Extends the base fixture with a field list of two entries and made-up item handlers, so that
  // item options can be read without a database.
  void SetUp() override {
    OptionTest::SetUp();
    // The field model's own list is put aside here and put back in TearDown.
    saved_fields = field_model_of(ctx)->database_fields;
    // The two entries are null pointers: just their number matters, because the handlers below
    // never look at a field.
    field_model_of(ctx)->database_fields = new std::vector<DatabaseFieldInfo*>(2);
    DatabaseItemHandlers handlers;
    handlers.field_count = database_field_count;
    handlers.root_item = [](thread_struct*, int field, int whole) { return 100 + field + whole; };
    // Makes the number depend on both the field and the text: abc in field 1 gives 1 * 10 + 3 =
    // 13.
    handlers.item_number = [](thread_struct*, int field, const char* text) {
      return field * 10 + int(strlen(text));
    };
    handlers.item_text = [](thread_struct* ctx, int, int item) {
      // Copied into a temporary string of the context, since the std::string made here is gone
      // when the handler returns.
      return static_cast<const char*>(temp_string_copy(ctx, std::to_string(item).c_str()));
    };
    install_database_item_handlers(handlers);
  }
  // Undoes SetUp in reverse: the base teardown comes last because it releases the unit through
  // which the field model is reached.
  void TearDown() override {
    install_database_item_handlers(DatabaseItemHandlers());
    delete field_model_of(ctx)->database_fields;
    field_model_of(ctx)->database_fields = saved_fields;
    OptionTest::TearDown();
  }
  std::vector<DatabaseFieldInfo*>* saved_fields = nullptr;
};

// With two database fields one item value takes two tokens, the first for field 0 and the second
// for field 1.
TEST_F(ItemOptionTest, ItemKindsReadOneTokenPerDatabaseField) {
  add(new ConfigCommand(1, 0, 0, 24, nullptr, "test_items", "ti", new ConfigDBId(ctx)));
  add(new ConfigCommand(1, 0, 0, 24, nullptr, "test_item_numbers", "tin",
                        new ConfigDBIdNums(ctx)));
  run({"ti", "root", "abc", "tin", "-5", "7"});
  ASSERT_EQ(message(), "");
  // root in field 0 gives 100 + 0 + whole and abc in field 1 gives 13; the printed 100 shows that
  // whole was passed as 0.
  EXPECT_EQ(text_of("test_items"), "test_items 100 13 ");
  EXPECT_EQ(text_of("test_item_numbers"), "test_item_numbers -5 7 ");
  // A value made of several item numbers has no single number to give and answers -1.
  EXPECT_EQ(find_config_command(ctx, "test_items")->arguments[0]->value(), -1);

  // The bad token is the second, yet the message speaks of parameter 1, because both tokens belong
  // to the option's one value.
  run({"tin", "1", "2x"});
  EXPECT_EQ(message(),
            "Integer value expected as parameter number 1 for test_item_numbers in configuration "
            "command line; found \"2x\" instead.");
  reset_error_state(ctx);
  // The text ends before the token for the second field, which is an error and not a shorter
  // value.
  run({"ti", "root"});
  EXPECT_EQ(message(),
            "String value expected as parameter number 1 for test_items in configuration command "
            "line; found end of configuration instead.");
  reset_error_state(ctx);
  // The refused tin 1 2x had a good first number, but the pair is stored together or not at all,
  // so -5 7 remains.
  EXPECT_EQ(text_of("test_item_numbers"), "test_item_numbers -5 7 ");
}

// Without the database layer's handlers there are no database fields, whatever
// the field model holds; with them, the model's count.
TEST(DatabaseFieldCount, ThroughTheInstalledHandlersOnly) {
  globals_struct record(nullptr);
  // Three null entries are enough, since only their count is read.
  record.field_model->database_fields = new std::vector<DatabaseFieldInfo*>(3);
  install_database_item_handlers(DatabaseItemHandlers());
  // The model holds three fields, but the count goes through the handler, and an empty set of
  // handlers has none to ask.
  EXPECT_EQ(known_database_field_count(&record), 0);
  DatabaseItemHandlers handlers;
  handlers.field_count = database_field_count;
  install_database_item_handlers(handlers);
  EXPECT_EQ(known_database_field_count(&record), 3);
  // Taken out again because the handlers belong to no context and would otherwise serve the tests
  // that follow.
  install_database_item_handlers(DatabaseItemHandlers());
  delete record.field_model->database_fields;
  // Set to null so that nothing later in the record's life follows the pointer to the deleted
  // list.
  record.field_model->database_fields = nullptr;
}

}  // namespace
