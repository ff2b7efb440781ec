// The configuration writer: file layout with and without comments, which
// options each kind of file holds, and that written text reads back the same;
// the list sections of every shipped profile written by the real binary as
// they always were.
#include "config/config_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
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
#include "import/log_format_case.h"

namespace {

class WriterTest : public testing::Test {
 protected:
  // A fatal failure here makes the framework skip the test body, so no test goes on to compare
  // text written from half-loaded defaults.
  void SetUp() override {
    load_default_config(ctx);
    ASSERT_FALSE(ctx->error_pending) << ctx->error_stream->str();
  }

  // Writes the fixture's own context. The four flags are plain bools in the order comments,
  // global, temporary, bookmark, so a swapped pair would still compile; all false except comments
  // gives a commented ordinary profile.
  std::string write(bool comments, bool global, bool temporary, bool bookmark) {
    return written(ctx, comments, global, temporary, bookmark);
  }
  // Static and given its context, so that the read-back test can write a second context through
  // the same path as the fixture's own.
  static std::string written(thread_struct* ctx, bool comments, bool global, bool temporary,
                             bool bookmark) {
    sstring out;
    write_config_text(ctx, comments, global, temporary, bookmark, out);
    // This has to be EXPECT, because ASSERT macros return without a value and cannot be used in a
    // function that returns a string. On an error the text is still returned and the caller's
    // checks run on it.
    EXPECT_FALSE(ctx->error_pending) << ctx->error_stream->str();
    return out.c_str();
  }
  // Tells whether some line begins with start. The first line has no newline before it and so
  // needs the separate comparison at position 0. Callers put a space after an option name to match
  // the whole name: "f " does not match a line of a longer name beginning with f.
  static bool has_line_starting(const std::string& text, const std::string& start) {
    return text.compare(0, start.size(), start) == 0 ||
           text.find("\n" + start) != std::string::npos;
  }

  // The members are constructed in this order, and all of them exist before SetUp runs.
  ProgramFolder folder;
  OptionContext options;
  SectionStandIns sections;
  // Must stay below options: members are initialised in declaration order, and this one copies a
  // pointer out of options. The pointer is borrowed, not owned.
  thread_struct* ctx = options.ctx;
};

TEST_F(WriterTest, CommentedProfileHasHeaderBannersAndFormatLines) {
  options.config->config_name = "site one";
  std::string text = write(true, false, false, false);
  std::string product = get_language_text(ctx, "PRODUCT_NAME").c_str();
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test: the result is 0 or npos. It pins the header, the configuration name, the blank line and
  // the first banner as one unbroken run.
  EXPECT_EQ(text.rfind("# " + product +
                           " 6.3.11 auto-generated configuration file\n"
                           "# Configuration name: site one\n\n"
                           "##\n## CATEGORY: Log Source Options\n##\n",
                       0),
            0u)
      << text.substr(0, 300);
  // With comments on, an entry is the description, then a format line with the short name, then
  // the option under its long name. The value is followed by a space before the newline, and the
  // expected texts must keep that space.
  EXPECT_NE(text.find("\n# Number of log entries skipped for each log entry processed\n"
                      "# Format: sle  {integer}\nskip_log_entries 0 \n"),
            std::string::npos);
  // A vector is written as three integers parted by spaces, in the same form as its format line
  // shows.
  EXPECT_NE(text.find("# Format: ldv  {integer} {integer} {integer}\n"
                      "light_direction_vector -2 -3 4 \n"),
            std::string::npos);
  // An ordinary profile leaves out not only the global options but their banners too; the
  // preferences test below expects the opposite.
  EXPECT_EQ(text.find("CATEGORY: Global"), std::string::npos);
  EXPECT_EQ(text.find("CATEGORY: Obsolete"), std::string::npos);
}

TEST_F(WriterTest, PreferencesWriteEveryBannerEvenOfAnEmptyCategory) {
  // Only the global flag differs from the call in the profile test above, so the extra banners
  // come from that flag alone.
  std::string text = write(true, true, false, false);
  size_t last = 0;
  // Walks the category codes from the first global one up to, but not including, the obsolete one,
  // so the order of the codes is also the order the banners must have in the file.
  for (int k = CATEGORY_GLOBAL_SERVER; k < CATEGORY_OBSOLETE; k++) {
    std::string name =
        get_language_text(
            ctx,
            (std::string("CATEGORY_NAME_") + keyword_of_code(option_category_keywords, k)).c_str())
            .c_str();
    // Each search starts where the last banner was found, which checks order as well as presence.
    // Once a banner is missing, last becomes npos and every later search fails too, so the first
    // name reported is the one to look at.
    size_t at = text.find("##\n## CATEGORY: " + name + "\n##\n", last);
    EXPECT_NE(at, std::string::npos) << name;
    last = at;
  }
  // No database field is written in the preferences.
  EXPECT_NE(text.find("## CATEGORY: Database Fields\n##\n\n\n##\n"), std::string::npos);
  EXPECT_NE(text.find("# Format: wsp  {integer}\nweb_server_port 8987 \n"), std::string::npos);
}

TEST_F(WriterTest, MultiLineDescriptionStaysComment) {
  // Replaces the description with one that holds a newline. Each of its lines needs its own "# ",
  // or the second would stand in the file as configuration text instead of a comment.
  set_language_variable(ctx, "OPTION_SHORT_DESCRIPTION_sle", "first line\nsecond line");
  std::string text = write(true, false, false, false);
  EXPECT_NE(text.find("\n# first line\n# second line\n# Format: sle "), std::string::npos);
}

TEST_F(WriterTest, MissingDescriptionFailsACommentedWriteOnly) {
  // Registers an option for which no description text is set up. A commented write has to look
  // that text up and fails; an uncommented write has no use for it and succeeds.
  register_config_command(ctx, new ConfigCommand(1, 0, 0, CATEGORY_STATSMISC, nullptr,
                                                 "undocumented_option", "uo", new ConfigBool(1)));
  // Starting with known text shows that a failed write leaves the output string as it was, with no
  // partly written configuration in it.
  sstring out("unchanged");
  write_config_text(ctx, true, false, false, false, out);
  EXPECT_TRUE(ctx->error_pending);
  EXPECT_NE(ctx->error_stream->str().find("{ERROR_UNDEFINED_VARIABLE}"), std::string::npos);
  EXPECT_EQ(out, sstring("unchanged"));
  // The pending error would otherwise still be set when write() makes its own check, and the
  // uncommented write would be reported as failed.
  reset_error_state(ctx);
  // Without comments the option goes under its short name, and the value 1 given at registration
  // is written as t.
  EXPECT_NE(write(false, false, false, false).find("\nuo t \n"), std::string::npos);
}

// A stored action is what the file says of configuration_mode, in either form,
// spelled as asked; the option itself keeps the run's action, and a file
// written without one stores that.
TEST_F(WriterTest, AStoredActionReplacesTheRunsActionInTheFileOnly) {
  // The run's action is one that none of the cases below stores, so finding it in a file can only
  // mean that the stored action was not used.
  set_string_option(ctx, "configuration_mode", 0, "create_database");
  ASSERT_FALSE(ctx->error_pending);
  // One write: the form of the file, the action handed to the writer with its spelling, and the
  // whole line expected. The form picks the option's name, cm or configuration_mode; the spelling
  // picks the value, vs or view_statistics. Storing no action gives a quoted empty text, so the
  // option still has a value.
  struct Case {
    bool comments;
    StoredAction stored;
    const char* line;
  } cases[] = {
      {false, {ConfigAction::ViewStatistics, ActionSpelling::Short}, "\ncm vs \n"},
      {false, {ConfigAction::ViewStatistics, ActionSpelling::Name}, "\ncm view_statistics \n"},
      {true, {ConfigAction::ViewStatistics, ActionSpelling::Short}, "\nconfiguration_mode vs \n"},
      {true, {ConfigAction::None, ActionSpelling::Name}, "\nconfiguration_mode \"\" \n"},
  };
  for (const Case& c : cases) {
    sstring out;
    // The stored action is the last argument and may be left out, as the write() helper does.
    // These are temporary profiles, one of the kinds of file that hold configuration_mode.
    write_config_text(ctx, c.comments, false, true, false, out, c.stored);
    ASSERT_FALSE(ctx->error_pending) << ctx->error_stream->str();
    std::string text = out.c_str();
    EXPECT_NE(text.find(c.line), std::string::npos) << c.line;
    // Ends without the space and newline, so that a line merely beginning with the run's action is
    // caught as well.
    const char* run_action = c.comments ? "\nconfiguration_mode create_database" : "\ncm create_database";
    EXPECT_EQ(text.find(run_action), std::string::npos) << c.line;
    // Checked after each write, since a writer that set the option for a moment and did not put it
    // back would still produce the right file.
    EXPECT_EQ(std::string(get_string_option(ctx, "configuration_mode", 0)), "create_database");
  }
  // With no stored action given, the file takes the run's action, spelled in full.
  EXPECT_NE(write(false, false, true, false).find("\ncm create_database \n"), std::string::npos);
}

TEST_F(WriterTest, EachKindOfFileHoldsItsOptions) {
  // One kind of file: the flags that select it and, for each option named by its short name,
  // whether the file must hold it. For example, ac is held by the temporary profile alone, while
  // ho and wsp are held by the preferences alone.
  struct Case {
    const char* kind;
    bool global, temporary, bookmark;
    bool cm, sif, ho, wsp, f, ac, vi, iso;
  };
  // The rows are filled by position, so a new column must be added at the same place in the struct
  // and in every row.
  const Case cases[] = {
      {"profile", false, false, false, true, true, false, false, false, false, true, true},
      {"preferences", true, false, false, true, true, true, true, false, false, false, true},
      {"temporary", false, true, false, true, true, false, false, true, true, true, false},
      {"bookmark", false, false, true, true, true, false, false, true, false, true, true},
  };
  // A table export's word, which a temporary profile must not hand on to
  // the session's next page.
  run_config_text(ctx, sstring("iso exportall"), "request", CONFIG_MODE_DEFAULTS);
  ASSERT_FALSE(ctx->error_pending) << ctx->error_stream->str();
  for (const Case& c : cases) {
    // Written without comments, so that options stand under the short names the columns use.
    std::string text = write(false, c.global, c.temporary, c.bookmark);
    EXPECT_EQ(has_line_starting(text, "cm "), c.cm) << c.kind;
    EXPECT_EQ(has_line_starting(text, "sif "), c.sif) << c.kind;
    EXPECT_EQ(has_line_starting(text, "ho "), c.ho) << c.kind;
    EXPECT_EQ(has_line_starting(text, "wsp "), c.wsp) << c.kind;
    EXPECT_EQ(has_line_starting(text, "f "), c.f) << c.kind;
    EXPECT_EQ(has_line_starting(text, "ac "), c.ac) << c.kind;
    EXPECT_EQ(has_line_starting(text, "vi "), c.vi) << c.kind;
    EXPECT_EQ(has_line_starting(text, "iso "), c.iso) << c.kind;
    // No space follows the name here, so any option whose short name begins with dfi is ruled out
    // too.
    EXPECT_EQ(has_line_starting(text, "dfi"), false) << c.kind;
    // Names that no kind of file may hold. The space matters: "ws" without it would match the
    // "wsp" line that the preferences do write. The last entry rules out comment lines.
    for (const char* never : {"ws ", "rfcf ", "wtcf ", "lfare ", "lst ", "ed ", "#"})
      EXPECT_FALSE(has_line_starting(text, never)) << c.kind << " " << never;
  }
}

TEST_F(WriterTest, SliceColoursCloseTheColourSectionInSliceOrder) {
  std::string text = write(false, false, false, false);
  // vsbc is the last registered colour option.
  size_t at = text.find("\nvsbc 255 255 255 \npcsc 1 102 102 255 \npcsc 2 ");
  // Fatal, because the next search starts from this position and would tell nothing if the place
  // had not been found.
  ASSERT_NE(at, std::string::npos);
  // Slices run in number order, 19 before 20, as numbers and not as text, where 19 and 20 would
  // follow 1. The sf line straight after slice 20 shows that the colours end there, with nothing
  // between them and the next option.
  EXPECT_NE(text.find("pcsc 19 204 101 101 \npcsc 20 51 204 204 \nsf ", at), std::string::npos);
}

TEST_F(WriterTest, UncommentedTextReadsBackToTheSameOptions) {
  // Picks values that are easily spoiled on the way out and back: spaces and # inside quotes, %22
  // for a quote mark, a negative value in quotes, a leading zero, a size with a letter, and slice
  // 21, one past the twenty that the defaults write.
  run_config_text(ctx,
                  sstring("ssd \"/srv/my stats/\" do \"-5.5\" ph 'a %22quoted%22 #1 header' "
                          "dp 0600 dwbs 3G um f ldv 1 -2 3 pcsc 21 1 2 3 en visit"),
                  "test", CONFIG_MODE_DEFAULTS);
  ASSERT_FALSE(ctx->error_pending) << ctx->error_stream->str();
  // All three kind flags are set at once, together with no comments.
  std::string text = write(false, true, true, true);

  // A fresh context, so the values given above can reach it only through the written text.
  OptionContext reread;
  run_config_text(reread.ctx, sstring(text.c_str()), "written", CONFIG_MODE_DEFAULTS);
  ASSERT_FALSE(reread.ctx->error_pending) << reread.ctx->error_stream->str();
  // Compares the second writing with the first instead of comparing options one by one. An option
  // that the writer leaves out is missing from both texts, so this test does not notice it.
  EXPECT_EQ(written(reread.ctx, false, true, true, true), text);
}

}  // namespace

namespace {

// The lines of each list section of a written profile, from its name to its
// end word.
std::string list_sections(const std::string& profile) {
  // The lines that open a section. They are compared with the whole line, so an indented line or
  // one with anything after the name does not open one.
  static const char* const STARTS[] = {"log_field_info", "database_field_info", "log_filters",
                                       "log_parsing_filters", "view_info"};
  std::istringstream lines(profile);
  std::string sections;
  bool inside = false;
  for (std::string line; std::getline(lines, line);) {
    // Opens on a start line and never closes, so a start word met inside a section changes
    // nothing.
    for (const char* start : STARTS) inside |= line == start;
    if (!inside) continue;
    sections += line + "\n";
    // Decided after the line is added, so the end word belongs to the result. The end words count
    // only with their two-space indent: for view_info, the deeper subview_end lines are kept and "
    // view_end" closes the section. A section without an end word runs on to the end of the text.
    inside = line != "  field_end" && line != "  filter_end" && line != "  view_end";
  }
  return sections;
}

// The digest of the section texts each shipped profile is written with.
const std::map<std::string, std::string> WRITTEN_SECTIONS = {
    {"apache-custom", "39b9a9318332146ce79545b718c7bb60"},
    {"apache-error", "adbb8de50430d98ad5accb0dbd42052c"},
    {"combined", "93942697c3cc5ebc6a1e69f5f2cbdd07"},
    {"combined-expiring", "93942697c3cc5ebc6a1e69f5f2cbdd07"},
    {"combined-sessions", "ee457c38ceba656fbe50785eb343189d"},
    {"common", "4159299fd56438af944edc6127c61f3f"},
    {"common-error", "d3a334d591fa28776a155dace600a642"},
    {"common-referrer", "d7df55173aa06bea78e5a3211ac6c601"},
    {"iis", "a82e0feaf9198e58eba0fd6e5c653d33"},
    {"iis-extended", "694a31164c20a3d6765fa596760be3d7"},
    {"iis-w3c", "43159c23cdc7f4a0a38d375972b4a1eb"},
    {"netscape", "ea66b583cc3ba0d5a2ecdd66a5eac3ee"},
    {"squid", "6939546c4f489a57e0e06da11c64cda8"},
    {"webstar", "04cb6dbbd1ff0a855fd9ae87617fd1ca"},
};

// Runs the profile named name in folder's Configs through the real binary:
// read and written, the written file read and written again. Both writes
// must give the same list sections, and their digest the one in expected.
void expect_sections_written_as_before(const std::string& folder, const std::string& name,
                                       const std::map<std::string, std::string>& expected) {
  // Both written files go into the same Configs folder as the profile, because the second run
  // reads the first result back by its bare name, "once".
  const std::string configs = folder + "/LogAnalysisInfo/Configs/";
  BrindleRun once = run_brindle(folder, {"-rfcf", name, "-wtcf", configs + "once"});
  // A fatal failure leaves only this helper, not the test that called it, so the caller's loop
  // still goes on to the remaining profiles.
  ASSERT_EQ(once.status, 0) << name << "\n" << once.output;
  BrindleRun twice = run_brindle(folder, {"-rfcf", "once", "-wtcf", configs + "twice"});
  ASSERT_EQ(twice.status, 0) << name << "\n" << twice.output;
  std::string sections = list_sections(read_whole_file(configs + "once"));
  // Two empty results would be equal, and the comparison below would pass without having compared
  // anything.
  ASSERT_FALSE(sections.empty()) << name;
  EXPECT_EQ(list_sections(read_whole_file(configs + "twice")), sections) << name;
  auto found = expected.find(name);
  std::string digest = md5_hex_of_string(sections.c_str()).c_str();
  // A name absent from the table fails as well, and the end test must come first because the
  // iterator may not be read then. The message prints the name and digest in the form of a table
  // entry, followed by the text that was hashed.
  EXPECT_TRUE(found != expected.end() && found->second == digest)
      << "{\"" << name << "\", \"" << digest << "\"},\n" << sections;
}

TEST(ListSectionsRoundTrip, ShippedProfilesAreWrittenAsBefore) {
  // Takes whatever files the folder holds, so a profile added there fails until WRITTEN_SECTIONS
  // has an entry for it.
  for (const auto& entry :
       std::filesystem::directory_iterator(BRINDLE_SOURCE_DIR "/examples/profiles")) {
    const std::string name = entry.path().filename().string();
    // A new folder for each profile, so no "once" or "twice" file of an earlier one can be read by
    // mistake.
    ScratchDir scratch;
    prepare_run_folder(scratch.path(), name);
    expect_sections_written_as_before(scratch.path(), name, WRITTEN_SECTIONS);
  }
}

// Views and filters a profile may carry beyond the shipped ones: texts that
// need quotes, blanks, quote marks, "#", "%", braces and empty texts; an
// element's own shown list.
const char VIEWS_AND_FILTERS[] = R"SECTIONS(
view_info
  standard
  "Days by date"
    inherit
    expanded
    Days calendar inherit false true "" "(defaults)" 0 5 1 expanded
    subview_end
  "Top pages"
    "(page within '/docs/')"
    expanded
    "Top %22pages%22 %231 it's" page inherit true false "hits" "hits,visitors" 10 25 0 expanded
    Folders field:page inherit false true "-hits" "(defaults)" 10 10 3 collapsed
    subview_end
  "{braces} & 100%"
    inherit
    collapsed
    subview_end
  view_end
log_filters
  standard
  do_b "" "" "" "" "" copy_field "" "" "visitor id" hostname "" "" "" "" "" collapsed
  if_a_then_b_else_c page "" ends_with value "*.gif" reject "" "" "" "" goto_next_filter "" "" "" "" collapsed
  if_a_then_b_else_c hostname "" matches_regular_expression value "^10\\.0\\.[0-9]+ %23x & 100%" set_field "a b" "" page "" goto_next_filter "" "" "" "" expanded
  if_a_then_b_else_c "authenticated user" "" equals value "it's {x}" accept_as_hit "" "" "" "" "goto 3" "" "" "" "" collapsed
  filter_end
log_parsing_filters
  standard
  if_a_then_b_else_c page "" matches value "*.css" reject "" "" "" "" goto_next_filter "" "" "" "" expanded
  filter_end
)SECTIONS";

// Filters in the older numbered layout, one command each.
const char NUMBERED_FILTERS[] = R"SECTIONS(
log_parsing_filters
  1 extended if_a_then_b_else_c page "" matches value "*.css" reject "" "" "" goto_next_filter "" "" "" "" expanded ""
log_parsing_filters
  2 extended if_a_then_b_else_c page "" equals value "x y" accept_as_page_view "" "" "" goto_next_filter "" "" "" "{x}" collapsed "z"
log_filters
  3 extended do_b "" "" "" "" "" copy_field "" "" "visitor id" goto_next_filter "" "" "" hostname expanded ""
)SECTIONS";

// Each fixture: the example profile, the sections added to it, the digest of
// the section texts it is written with.
struct SectionsFixture {
  // Names the profile to set up in the run folder, the file to append to, and the key under which
  // the digest is looked up.
  const char* example;
  // Appended as it stands. The texts begin with a newline, so their first section name starts a
  // line even if the profile does not end with one.
  const char* sections;
  // Covers all list sections of the result, those of the example profile included, not just the
  // added ones.
  const char* digest;
};

// The first two share the same added text and still differ in digest, because the sections of
// their example profiles are hashed with it.
const SectionsFixture FIXTURES[] = {
    {"combined", VIEWS_AND_FILTERS, "1aa3980a5e7ee8644e86c42baa9979e0"},
    {"iis-w3c", VIEWS_AND_FILTERS, "0d5380b0b0b5ba2d6bbb9a4e53bfd04c"},
    {"common", NUMBERED_FILTERS, "498063040dc960993e1cb576196a31d5"},
};

TEST(ListSectionsRoundTrip, ViewsAndFiltersAreWrittenAsBefore) {
  for (const SectionsFixture& fixture : FIXTURES) {
    ScratchDir scratch;
    prepare_run_folder(scratch.path(), fixture.example);
    // Append mode keeps the profile that was just put there. The stream is a temporary and closes
    // at the end of this statement, so the whole text is on disk before the binary runs.
    std::ofstream(scratch.path() + "/LogAnalysisInfo/Configs/" + fixture.example, std::ios::app)
        << fixture.sections;
    // A map of one entry, so that the helper can look the digest up by name as it does for the
    // large tables.
    expect_sections_written_as_before(scratch.path(), fixture.example,
                                      {{fixture.example, fixture.digest}});
  }
}

// The digest of the section texts of each log-format plug-in that carries list
// sections, read as a profile and written.
const std::map<std::string, std::string> WRITTEN_LOG_FORMATS = {
    {"IceCast", "051e12fcb161be61db6391e1e5f951cc"},
    {"MicrosoftExchange2000", "26c0e3c9fc598fa3922d29ab9a2fd5a3"},
    {"Rumpus", "486ad2f5621986f51ad6a29249969dce"},
    {"CommonAccessWithFullURLs", "4159299fd56438af944edc6127c61f3f"},
    {"IIS", "a82e0feaf9198e58eba0fd6e5c653d33"},
    {"CiscoIOS", "12e1fe03741f732148ee07752dc54c29"},
    {"CiscoIOSAlt", "c814a0ec7656d039a258eca0f04be430"},
    {"ApacheCombinedSDAfterDate", "486ad2f5621986f51ad6a29249969dce"},
    {"Welcome", "486ad2f5621986f51ad6a29249969dce"},
    {"Shoutcast18", "a993f084dfef9d552a7d5c52d65fce94"},
    {"DansGuardian24", "dd914dee8126595a9741d869d9e2906b"},
    {"ZeusAlt", "486ad2f5621986f51ad6a29249969dce"},
    {"MicrosoftExchange", "30bc33c7c959df1970cf6f29b706f032"},
    {"ApacheCombinedWithVisCookie", "486ad2f5621986f51ad6a29249969dce"},
    {"CommonError", "d3a334d591fa28776a155dace600a642"},
    {"tcpdump", "c85f7be0accf1e91361d9e3160949aac"},
    {"MicrosoftMediaServer", "43159c23cdc7f4a0a38d375972b4a1eb"},
    {"WebSTAR", "04cb6dbbd1ff0a855fd9ae87617fd1ca"},
    {"IPTraf", "f9945a7a56ed75ec3659c93552b15d38"},
    {"CombinedProxy", "2f782531e8b4b707a5dabf65e1ede174"},
    {"Tomcat", "551775b340ab6f2d06522ea299a678b6"},
    {"CommonReferrer", "d7df55173aa06bea78e5a3211ac6c601"},
    {"IISSMTP", "5ff81b08acf2e84f2104b57195d3f4e7"},
    {"CatOSSyslog", "4d71b55f6809f7b03023ac14b2f8297e"},
    {"PureFTPD", "236c6f1a3ba0bd8fd18a24bae81e492a"},
    {"ApacheCombinedSDAfterSize", "486ad2f5621986f51ad6a29249969dce"},
    {"RealServerError", "486ad2f5621986f51ad6a29249969dce"},
    {"Filemaker", "486ad2f5621986f51ad6a29249969dce"},
    {"NetPresenzDMY", "486ad2f5621986f51ad6a29249969dce"},
    {"NetScreen", "8838be67cb48405da5a76e34d2b0673f"},
    {"URLScan", "faa1a069e8c8fcdd5643476949c78a48"},
    {"OracleListener", "30f774055a4ba0299c59f18e01a2d67a"},
    {"ApacheCombinedSDBeforeHost", "486ad2f5621986f51ad6a29249969dce"},
    {"tcpdumpWithInterface", "58f71342ab9db81727b36f6d5b446425"},
    {"CiscoVPNConcentrator", "1494d5c317b6013354b81fd518cd6f9d"},
    {"CommonAccessClaranet", "486ad2f5621986f51ad6a29249969dce"},
    {"IPMon", "3a3a512b2084fa8902c3c6d855914b5c"},
    {"CommonAccessWebSTAR", "486ad2f5621986f51ad6a29249969dce"},
    {"ipchains", "4afdf1205b59ae131aa095f6c06278c8"},
    {"CiscoPIXKiwi", "f4d3e1262b1073fba13b4f0249354fca"},
    {"INNNews", "a21ea57a9b380b2910dc749ee363189f"},
    {"qmail", "105966de57cdede563972fbebc8d719f"},
    {"Firewall1FwLogexport", "54ee888bcc977062a7a3400013705a6b"},
    {"WUFTP", "8bbfec2005d207021d227ba8047b14b0"},
    {"ZeusExtended", "486ad2f5621986f51ad6a29249969dce"},
    {"ApacheError", "adbb8de50430d98ad5accb0dbd42052c"},
    {"QTSS", "43159c23cdc7f4a0a38d375972b4a1eb"},
    {"ZoneAlarm", "3e39351c0006514733d9ae4af7546934"},
    {"VarnholtAlt", "486ad2f5621986f51ad6a29249969dce"},
    {"NetPresenz", "486ad2f5621986f51ad6a29249969dce"},
    {"OReilly", "486ad2f5621986f51ad6a29249969dce"},
    {"Snort", "d829bcbb7f9850fe4b262a0db7fa2203"},
    {"SonicWallSyslogd", "20d616ade0fcd9b2c00c2184cdfc030f"},
    {"CiscoPIX", "17c7ae8bd2fcb639876fd73ef0a21329"},
    {"CiscoPIXKiwiFullDblDatesTabs", "0b8b05e747509654a86789c7a1c7368b"},
    {"HostingProvider", "486ad2f5621986f51ad6a29249969dce"},
    {"GenericW3CWeb", "43159c23cdc7f4a0a38d375972b4a1eb"},
    {"ColdFusionWebServer", "486ad2f5621986f51ad6a29249969dce"},
    {"ApacheCombinedWithCookieLast", "e4cd0e437e39138a15feb635bec66b85"},
    {"UnixSendmail", "87e95caab593d74857c4d84d3a4a9c9a"},
    {"Varnholt", "486ad2f5621986f51ad6a29249969dce"},
    {"PleskWeb", "551775b340ab6f2d06522ea299a678b6"},
    {"MicrosoftProxy", "833568f953e42ae741faca7eca8ec678"},
    {"BindQueryWithTimestamp", "df5fd185447fdc00ac5831c097bed3f1"},
    {"FastHosts", "486ad2f5621986f51ad6a29249969dce"},
    {"SecureIIS", "486ad2f5621986f51ad6a29249969dce"},
    {"SonicWallKiwi", "20d616ade0fcd9b2c00c2184cdfc030f"},
    {"iPlanetError", "3c6c82bbce8b6ad3b148a724d46cf9e7"},
    {"MicrosoftProxyDMYY", "833568f953e42ae741faca7eca8ec678"},
    {"DansGuardian22", "bcc2a8317acd7aafe6bd25d318f0c46f"},
    {"MacOSXFTP", "8bbfec2005d207021d227ba8047b14b0"},
    {"MicrosoftProxyMDYYYY", "833568f953e42ae741faca7eca8ec678"},
    {"AtomLog", "486ad2f5621986f51ad6a29249969dce"},
    {"RealServerAlt", "486ad2f5621986f51ad6a29249969dce"},
    {"IISWeb", "43159c23cdc7f4a0a38d375972b4a1eb"},
    {"IAS", "b1ef4db8cfc9314e2f8fd62ae271bb2b"},
    {"ColdFusionApplication", "47b273f6811166c095531d2a492cd2e7"},
    {"W3SVC64", "43159c23cdc7f4a0a38d375972b4a1eb"},
    {"ApacheCombinedWithWTCookie", "486ad2f5621986f51ad6a29249969dce"},
    {"NetPresenzDMY24", "486ad2f5621986f51ad6a29249969dce"},
    {"IISExtended", "694a31164c20a3d6765fa596760be3d7"},
    {"Postfix", "b99c26c66121e2b1145c4a93801d944d"},
    {"RadiusACT", "550e876f50c12b7a9690825aa5b41ba9"},
    {"IISDDMMYYYY", "a82e0feaf9198e58eba0fd6e5c653d33"},
    {"SquidFullHeaders", "6f562c7f8cdcb907b9dc122cef7ec752"},
    {"ApacheCombined", "93942697c3cc5ebc6a1e69f5f2cbdd07"},
    {"VarnholtCustom", "486ad2f5621986f51ad6a29249969dce"},
    {"SiteCAM", "486ad2f5621986f51ad6a29249969dce"},
    {"WindowsEventLog", "8bb1daef9735a9538c926f053d429cbc"},
    {"ApacheCustom", "39b9a9318332146ce79545b718c7bb60"},
    {"Squid", "6939546c4f489a57e0e06da11c64cda8"},
    {"CommonAccess", "4159299fd56438af944edc6127c61f3f"},
    {"WebtrendsExtended", "b3c4d18c27383d3637d22c76f55126ba"},
    {"DominoError", "486ad2f5621986f51ad6a29249969dce"},
    {"iptables", "d7bbc2adfeb093ac6fdd2b2cff89d683"},
    {"CiscoPIXDoubleDates", "318a72ac5f00ca8f282cfc49a9e06966"},
    {"IISDDMMYY", "a82e0feaf9198e58eba0fd6e5c653d33"},
    {"RealServer", "e9c5450c4abfb93e294890da28da40c6"},
    {"Firewall1FwLog", "82c957b8c235806f7880eb5667c784f3"},
    {"UnixFTP", "8040ab1f788c6b64ee60a2d0a957b059"},
    {"ServUFTP", "0b219a037657a0563abecef976386d42"},
    {"BindSecurity", "b7438d24fba0c33b30920e5b7a9afacc"},
    {"MicrosoftProxyDMYYYY", "833568f953e42ae741faca7eca8ec678"},
    {"portsentry", "5673597ba45809219a4c2ef134ccdd00"},
    {"CiscoPIXKiwiMMDDYYYYDates", "f4d3e1262b1073fba13b4f0249354fca"},
    {"qmailTAI64N", "e98820e10089a8e50f27eee9758e04bc"},
    {"ProFTP", "5e204c22d2ef86ac7932b863a35b718a"},
    {"MSISAWebProxy", "d3a46cb7a0134cde31ee059398b8843d"},
    {"Netscape", "ea66b583cc3ba0d5a2ecdd66a5eac3ee"},
    {"WindowsSyslog", "e58ae07d0748083df1a2a9a5e0373ecc"},
    {"CommonProxy", "b9676e35898e3bb8917d80e5e73a3721"},
    {"AppleShareIP", "486ad2f5621986f51ad6a29249969dce"},
    {"BindQuery", "d1ee747d4ead1c711e0dec31319ec36c"},
    {"ApacheCombinedSDAfterHost", "486ad2f5621986f51ad6a29249969dce"},
};

TEST(ListSectionsRoundTrip, LogFormatsAreWrittenAsBefore) {
  FormatProfile writer;  // writes the built-in plug-in files
  // The returned value is not used. The call has to come before the folder is listed, and its
  // errors are checked first so that a failure there is not taken for missing plug-ins.
  log_format_names(writer.ctx());
  ASSERT_EQ(writer.error(), "");
  std::vector<std::string> seen;
  for (const auto& entry : std::filesystem::directory_iterator(writer.formats_dir())) {
    const std::string name = entry.path().filename().string();
    std::string text = read_whole_file(entry.path().string());
    // Plug-ins without list sections have nothing to compare, and the helper would fail on their
    // empty result.
    if (list_sections(text).empty()) continue;
    // Noted before the run, so that a plug-in whose sections come out wrong is reported once and
    // not a second time as missing.
    seen.push_back(name);
    ScratchDir scratch;
    // No profile is named here; the plug-in's text becomes the profile instead.
    prepare_run_folder(scratch.path());
    // Stored under the plug-in's own name, which lets the binary read it like any other profile
    // and also serves as the key into the table.
    write_whole_file(scratch.path() + "/LogAnalysisInfo/Configs/" + name, text);
    // Plug-ins that are written with the same sections share a digest, as QTSS and IISWeb do, so a
    // change to text they have in common shows up under several names at once.
    expect_sections_written_as_before(scratch.path(), name, WRITTEN_LOG_FORMATS);
  }
  // A plug-in that lost its sections would be passed over unseen.
  for (const auto& expected : WRITTEN_LOG_FORMATS)
    EXPECT_NE(std::find(seen.begin(), seen.end(), expected.first), seen.end()) << expected.first;
}

}  // namespace
