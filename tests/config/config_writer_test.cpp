// The configuration writer: file layout with and without comments, which
// options each kind of file holds, and that written text reads back the same;
// the list sections of every shipped profile written by the real binary as
// they always were.
#include "config/config_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "config/keyword_tables.h"
#include "config/language_module.h"
#include "option_context.h"
#include "core/errors.h"
#include "config/read_config_file.h"
#include "brindle_run.h"
#include "core/md5.h"
#include "test_context.h"

namespace {

class WriterTest : public testing::Test {
 protected:
  void SetUp() override {
    load_default_config(ctx);
    ASSERT_FALSE(ctx->error_pending) << ctx->error_stream->str();
  }

  std::string write(bool comments, bool global, bool temporary, bool bookmark) {
    return written(ctx, comments, global, temporary, bookmark);
  }
  static std::string written(thread_struct* ctx, bool comments, bool global, bool temporary,
                             bool bookmark) {
    sstring out;
    write_config_text(ctx, comments, global, temporary, bookmark, out);
    EXPECT_FALSE(ctx->error_pending) << ctx->error_stream->str();
    return out.c_str();
  }
  static bool has_line_starting(const std::string& text, const std::string& start) {
    return text.compare(0, start.size(), start) == 0 ||
           text.find("\n" + start) != std::string::npos;
  }

  ProgramFolder folder;
  OptionContext options;
  SectionStandIns sections;
  thread_struct* ctx = options.ctx;
};

TEST_F(WriterTest, CommentedProfileHasHeaderBannersAndFormatLines) {
  options.config->config_name = "site one";
  std::string text = write(true, false, false, false);
  std::string product = get_language_text(ctx, "PRODUCT_NAME").c_str();
  EXPECT_EQ(text.rfind("# " + product +
                           " 6.3.11 auto-generated configuration file\n"
                           "# Configuration name: site one\n\n"
                           "##\n## CATEGORY: Log Source Options\n##\n",
                       0),
            0u)
      << text.substr(0, 300);
  EXPECT_NE(text.find("\n# Number of log entries skipped for each log entry processed\n"
                      "# Format: sle  {integer}\nskip_log_entries 0 \n"),
            std::string::npos);
  EXPECT_NE(text.find("# Format: ldv  {integer} {integer} {integer}\n"
                      "light_direction_vector -2 -3 4 \n"),
            std::string::npos);
  EXPECT_EQ(text.find("CATEGORY: Global"), std::string::npos);
  EXPECT_EQ(text.find("CATEGORY: Obsolete"), std::string::npos);
}

TEST_F(WriterTest, PreferencesWriteEveryBannerEvenOfAnEmptyCategory) {
  std::string text = write(true, true, false, false);
  size_t last = 0;
  for (int k = CATEGORY_GLOBAL_SERVER; k < CATEGORY_OBSOLETE; k++) {
    std::string name =
        get_language_text(
            ctx,
            (std::string("CATEGORY_NAME_") + keyword_of_code(option_category_keywords, k)).c_str())
            .c_str();
    size_t at = text.find("##\n## CATEGORY: " + name + "\n##\n", last);
    EXPECT_NE(at, std::string::npos) << name;
    last = at;
  }
  // No database field is written in the preferences.
  EXPECT_NE(text.find("## CATEGORY: Database Fields\n##\n\n\n##\n"), std::string::npos);
  EXPECT_NE(text.find("# Format: wsp  {integer}\nweb_server_port 8987 \n"), std::string::npos);
}

TEST_F(WriterTest, MultiLineDescriptionStaysComment) {
  set_language_variable(ctx, "OPTION_SHORT_DESCRIPTION_sle", "first line\nsecond line");
  std::string text = write(true, false, false, false);
  EXPECT_NE(text.find("\n# first line\n# second line\n# Format: sle "), std::string::npos);
}

TEST_F(WriterTest, MissingDescriptionFailsACommentedWriteOnly) {
  register_config_command(ctx, new ConfigCommand(1, 0, 0, CATEGORY_STATSMISC, nullptr,
                                                 "undocumented_option", "uo", new ConfigBool(1)));
  sstring out("unchanged");
  write_config_text(ctx, true, false, false, false, out);
  EXPECT_TRUE(ctx->error_pending);
  EXPECT_NE(ctx->error_stream->str().find("{ERROR_UNDEFINED_VARIABLE}"), std::string::npos);
  EXPECT_EQ(out, sstring("unchanged"));
  reset_error_state(ctx);
  EXPECT_NE(write(false, false, false, false).find("\nuo t \n"), std::string::npos);
}

TEST_F(WriterTest, EachKindOfFileHoldsItsOptions) {
  struct Case {
    const char* kind;
    bool global, temporary, bookmark;
    bool cm, sif, ho, wsp, f, ac, vi;
  };
  const Case cases[] = {
      {"profile", false, false, false, true, true, false, false, false, false, true},
      {"preferences", true, false, false, true, true, true, true, false, false, false},
      {"temporary", false, true, false, true, true, false, false, true, true, true},
      {"bookmark", false, false, true, true, true, false, false, true, false, true},
  };
  for (const Case& c : cases) {
    std::string text = write(false, c.global, c.temporary, c.bookmark);
    EXPECT_EQ(has_line_starting(text, "cm "), c.cm) << c.kind;
    EXPECT_EQ(has_line_starting(text, "sif "), c.sif) << c.kind;
    EXPECT_EQ(has_line_starting(text, "ho "), c.ho) << c.kind;
    EXPECT_EQ(has_line_starting(text, "wsp "), c.wsp) << c.kind;
    EXPECT_EQ(has_line_starting(text, "f "), c.f) << c.kind;
    EXPECT_EQ(has_line_starting(text, "ac "), c.ac) << c.kind;
    EXPECT_EQ(has_line_starting(text, "vi "), c.vi) << c.kind;
    EXPECT_EQ(has_line_starting(text, "dfi"), false) << c.kind;
    for (const char* never : {"ws ", "rfcf ", "wtcf ", "lfare ", "lst ", "ed ", "#"})
      EXPECT_FALSE(has_line_starting(text, never)) << c.kind << " " << never;
  }
}

TEST_F(WriterTest, SliceColoursCloseTheColourSectionInSliceOrder) {
  std::string text = write(false, false, false, false);
  // vsbc is the last registered colour option.
  size_t at = text.find("\nvsbc 255 255 255 \npcsc 1 102 102 255 \npcsc 2 ");
  ASSERT_NE(at, std::string::npos);
  EXPECT_NE(text.find("pcsc 19 204 101 101 \npcsc 20 51 204 204 \nsf ", at), std::string::npos);
}

TEST_F(WriterTest, UncommentedTextReadsBackToTheSameOptions) {
  run_config_text(ctx,
                  sstring("ssd \"/srv/my stats/\" do \"-5.5\" ph 'a %22quoted%22 #1 header' "
                          "dp 0600 dwbs 3G um f ldv 1 -2 3 pcsc 21 1 2 3 en visit"),
                  "test", CONFIG_MODE_DEFAULTS);
  ASSERT_FALSE(ctx->error_pending) << ctx->error_stream->str();
  std::string text = write(false, true, true, true);

  OptionContext reread;
  run_config_text(reread.ctx, sstring(text.c_str()), "written", CONFIG_MODE_DEFAULTS);
  ASSERT_FALSE(reread.ctx->error_pending) << reread.ctx->error_stream->str();
  EXPECT_EQ(written(reread.ctx, false, true, true, true), text);
}

}  // namespace

namespace {

// The lines of each list section of a written profile, from its name to its
// end word.
std::string list_sections(const std::string& profile) {
  static const char* const STARTS[] = {"log_field_info", "database_field_info", "log_filters",
                                       "log_parsing_filters", "view_info"};
  std::istringstream lines(profile);
  std::string sections;
  bool inside = false;
  for (std::string line; std::getline(lines, line);) {
    for (const char* start : STARTS) inside |= line == start;
    if (!inside) continue;
    sections += line + "\n";
    inside = line != "  field_end" && line != "  filter_end" && line != "  view_end";
  }
  return sections;
}

// The digest of the section texts each shipped profile is written with.
const std::map<std::string, std::string> WRITTEN_SECTIONS = {
    {"apache-custom", "39b9a9318332146ce79545b718c7bb60"},
    {"apache-error", "adbb8de50430d98ad5accb0dbd42052c"},
    {"combined", "beb8c22d7992b922c7d9e7d166259b0b"},
    {"combined-expiring", "beb8c22d7992b922c7d9e7d166259b0b"},
    {"combined-sessions", "80094b8786a69b7ae477b51c053e47c1"},
    {"common", "eed444be4be2b390ad114eafb1b9a932"},
    {"common-error", "d3a334d591fa28776a155dace600a642"},
    {"common-referrer", "d7df55173aa06bea78e5a3211ac6c601"},
    {"iis", "e84c568d849b599125fddeecdc4b8bfb"},
    {"iis-extended", "158bf5ad6b37cccd11166586a18b7cda"},
    {"iis-w3c", "54297059a49d663187ce53a71dbb69bb"},
    {"netscape", "31eb4bf1f0c676b281eb2a2aaf7c9c51"},
    {"squid", "6939546c4f489a57e0e06da11c64cda8"},
    {"webstar", "9cfcc5b3a4baa78a0054cb12a3dd3375"},
};

TEST(ListSectionsRoundTrip, ShippedProfilesAreWrittenAsBefore) {
  for (const auto& entry :
       std::filesystem::directory_iterator(BRINDLE_SOURCE_DIR "/examples/profiles")) {
    const std::string name = entry.path().filename().string();
    ScratchDir scratch;
    const std::string folder = scratch.path(), configs = folder + "/LogAnalysisInfo/Configs/";
    prepare_run_folder(folder, name);
    BrindleRun once = run_brindle(folder, {"-rfcf", name, "-wtcf", configs + "once"});
    ASSERT_EQ(once.status, 0) << name << "\n" << once.output;
    BrindleRun twice = run_brindle(folder, {"-rfcf", "once", "-wtcf", configs + "twice"});
    ASSERT_EQ(twice.status, 0) << name << "\n" << twice.output;
    std::string sections = list_sections(read_whole_file(configs + "once"));
    ASSERT_FALSE(sections.empty()) << name;
    EXPECT_EQ(list_sections(read_whole_file(configs + "twice")), sections) << name;
    auto expected = WRITTEN_SECTIONS.find(name);
    std::string digest = md5_hex_of_string(sections.c_str()).c_str();
    EXPECT_TRUE(expected != WRITTEN_SECTIONS.end() && expected->second == digest)
        << "{\"" << name << "\", \"" << digest << "\"},\n" << sections;
  }
}

}  // namespace
