// Statistics fonts: the defaults of every text type, the statistics_font
// lines read and written back byte for byte, and the tags a text type opens
// and closes.
#include "reports/statistics_fonts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "config/config_defaults.h"
#include "core/page_buffer.h"
#include "profile_context.h"
#include "web/response_record.h"
#include "web/response_writer.h"

namespace {

// Exercises the statistics_font section through a profile that can read it, write it and show the
// markup it leads to. Text given to run changes the fonts held for the context, lines writes them
// all back as profile text, and tags captures what is sent around a single "x" for one text type.
// Most round trips use a second FontProfile, so nothing left from the first can hide a value that
// was not read.
class FontProfile : public ProfileContext {
 public:
  FontProfile() { install_statistics_font_section(); }
  std::string lines(int short_form = 0) { return write_statistics_fonts(ctx(), short_form, 0).c_str(); }
  std::string tags(int type) {
    PageBuffer buffer(ctx(), 100);
    response_record(&globals).capture_buffer = &buffer;
    open_font_tags(ctx(), type);
    append_to_response(ctx(), "x");
    close_font_tags(ctx(), type);
    // The response record outlives this call but buffer does not, so the pointer has to be cleared
    // before returning.
    response_record(&globals).capture_buffer = nullptr;
    return std::string(buffer.text(), size_t(buffer.size()));
  }
};

TEST(StatisticsFonts, DefaultsAreWrittenInNameOrder) {
  FontProfile p;
  std::string text = p.lines();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), TEXT_TYPE_COUNT);
  EXPECT_EQ(text.substr(0, text.find('\n') + 1),
            "statistics_font \"calendar_day\" \"\" -2 false false \"000000\" \n");
  // Starting the search at size - 2 steps over the final newline. In "a\nb\n" it finds the newline
  // at 1, and the last line begins at 2.
  std::string last = text.substr(text.rfind('\n', text.size() - 2) + 1);
  EXPECT_EQ(last,
            "statistics_font \"value\" \"Verdana,Arial,Helvetica,Geneva,SunSans-Regular,Swiss\" -1 "
            "false false \"000000\" \n");
  EXPECT_EQ(p.lines(1).substr(0, p.lines(1).find('\n') + 1),
            "sf \"calendar_day\" \"\" -2 f f \"000000\" \n");
  EXPECT_EQ(p.tags(TEXT_TABLE_HEADING),
            "<font color=#000000 size=-2 "
            "face=\"Verdana,Arial,Helvetica,Geneva,SunSans-Regular,Swiss\"><b>x</b></font>");
  // This type has no font list, so the face attribute is left out altogether, and a positive size
  // carries its plus sign.
  EXPECT_EQ(p.tags(TEXT_CALENDAR_YEAR), "<font color=#000000 size=+2><b>x</b></font>");
  EXPECT_EQ(p.tags(TEXT_NOTES), "<font color=#000000 size=-1><i>x</i></font>");
}

TEST(StatisticsFonts, LinesReadBackByteForByte) {
  FontProfile p;
  p.run("statistics_font \"notes\" \"Times\" 0 true true \"red\"\n"
        "statistics_font \"table_text\" \"Courier\" 3 false true \"00ff00\"\n"
        "statistics_font \"table_text\" \"Courier\" 4 false true \"00ff00\"\n");
  ASSERT_EQ(p.error(), "");
  std::string written = p.lines();
  EXPECT_NE(written.find("statistics_font \"notes\" \"Times\" 0 true true \"red\" \n"), std::string::npos);
  // The later line of a type wins; every type is still there once.
  EXPECT_NE(written.find("\"table_text\" \"Courier\" 4 false true"), std::string::npos);
  EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), TEXT_TYPE_COUNT);
  // The colour is the profile's word with a # put before it, even for a name such as red, and size
  // 0 is written as +0.
  EXPECT_EQ(p.tags(TEXT_NOTES), "<font color=#red size=+0 face=\"Times\"><i><b>x</b></i></font>");

  for (int short_form : {0, 1}) {
    FontProfile again;
    again.run(p.lines(short_form).c_str());
    ASSERT_EQ(again.error(), "");
    EXPECT_EQ(again.lines(short_form), p.lines(short_form));
  }
}

TEST(StatisticsFonts, ProfileValuesCannotBreakTheMarkupOrTheProfile) {
  FontProfile p;
  // Each %22 is an escaped quote, so the font name holds real quotes once read. The colour holds a
  // space, which makes the tag put quotes around its value.
  p.run("statistics_font \"label\" \"A%22 onmouseover=%22x\" 1 false false \"1 2\"\n");
  ASSERT_EQ(p.error(), "");
  std::string tags = p.tags(TEXT_LABEL);
  EXPECT_EQ(tags.find("\" onmouseover"), std::string::npos) << tags;
  EXPECT_NE(tags.find("color=\"#1 2\""), std::string::npos) << tags;
  FontProfile again;
  again.run(p.lines().c_str());
  ASSERT_EQ(again.error(), "");
  EXPECT_EQ(again.lines(), p.lines());
}

TEST(StatisticsFonts, UnknownTextTypeIsRefused) {
  // The first name differs from the known table_text only in its capital, so names are matched by
  // exact case.
  for (const char* type : {"Table_text", "tables"}) {
    FontProfile p;
    p.run((std::string("statistics_font \"") + type + "\" \"\" 1 false false \"000000\"\n").c_str());
    std::string message = p.error();
    EXPECT_NE(message.find("Text type"), std::string::npos) << type << ": " << message;
  }
}

}  // namespace
