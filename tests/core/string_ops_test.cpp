// Text, number and URL helpers: conversions, sizes, colours, escaping, quoting,
// wildcards, splitting and item labels.
#include "core/string_ops.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

#include "configured_context.h"
#include "core/temp_string.h"
#include "core/thread_struct.h"
#include "test_context.h"

// Checks the text helpers mostly through tables of input and expected output, with a loop that
// names the failing case. Helpers that return a char pointer put their result in the context's
// temporary pool, so those tests compare first and call temp_string_reset last, after which the
// pointers must not be used. Others write into an sstring or a vector supplied by the caller and
// need no reset.
TEST(NumberText, ConversionsIntoThePool) {
  thread_struct* ctx = test_context();
  EXPECT_STREQ(temp_string_from_long(ctx, -42), "-42");
  EXPECT_STREQ(temp_string_from_ulong(ctx, 18446744073709551615ul), "18446744073709551615");
  EXPECT_STREQ(temp_string_from_double(ctx, 2.5), "2.50");
  // Rounding to two decimals gives zero, but the sign is kept.
  EXPECT_STREQ(temp_string_from_double(ctx, -0.004), "-0.00");
  // The context's fixed decimal buffer holds 164 bytes; a longer text is still whole.
  std::string huge = std::to_string(1e300);
  // std::to_string writes six decimals; cutting three characters from the point on keeps the point
  // and two digits. 1e300 has 301 digits before the point, well past the fixed buffer.
  EXPECT_EQ(std::string(temp_string_from_double(ctx, 1e300)), huge.substr(0, huge.find('.') + 3));
  EXPECT_FALSE(ctx->error_pending);
  temp_string_reset(ctx);
}

TEST(NumberText, LongToTextIsOverwrittenByTheNextConversion) {
  thread_struct* ctx = test_context();
  const char* first = long_to_text(ctx, 7);
  EXPECT_STREQ(first, "7");
  char* pooled = temp_string_from_long(ctx, 123);
  // Both conversions write through the same buffer in the context, so the older pointer now shows
  // the newer number. Only the pooled copy keeps its own text.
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
  // Below 0.5 each channel is scaled by twice the shade: 0.25 halves 100, 150, 200 to 50, 75, 100,
  // which is "#324b64". Above 0.5 it moves toward 255: 0.75 goes halfway, 177.5, 202.5 and 227.5,
  // cut to "#b1cae3". Zero, 0.5 and negative shades leave the colour alone, and shades over 1 stop
  // at white.
  for (const Case& c : cases) {
    sstring out;
    format_shaded_color(out, rgb, c.shade);
    EXPECT_EQ(out, c.color) << c.shade;
  }
}

// Case is read as upper case, so letters sort before "[", "\\", "]", "^", "_"
// and "`", which lie between the two cases in ASCII.
TEST(TextLessInUpperCase, OrdersAsUpperCaseBytes) {
  struct Case {
    const char* a;
    const char* b;
    bool less;
  } cases[] = {
      {"/Ab", "/[x", true},  {"/ab", "/[x", true},   {"/[x", "/ab", false},
      {"a_", "ab", false},   {"ab", "a_", true},     {"Ab", "aB", false},
      {"aB", "Ab", false},   {"ab", "abc", true},    {"abc", "AB", false},
      {"", "a", true},       {"z", "\xe9", true},   {"\xe9", "z", false},
  };
  // "Ab" and "aB" are tested both ways round and neither is less, so a sort treats them as equal.
  for (const Case& c : cases)
    EXPECT_EQ(text_less_in_upper_case(c.a, c.b), c.less) << c.a << " < " << c.b;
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
  // A bare number counts in units of 1024, so "10" gives 10240. For "5G" the product 5368709120
  // less 4294967296 leaves 1073741824 in the unsigned form. The two forms also differ on "7
  // BYTES", 7168 against 7.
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
  // A percent sign with two hex digits passes through unchanged, even in the case of its digits.
  // In "%2g" the "g" is no hex digit, so the percent sign is encoded as well, giving "%25%32%67".
  for (const Case& c : cases) EXPECT_STREQ(percent_encode_all(ctx, c.in), c.out) << c.in;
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
    // Without the fourth argument, characters such as "+" and "{" pass through and keep their
    // meaning in the expression.
    wildcard_to_regexp(out, c.pattern, c.anchored);
    EXPECT_EQ(out, c.expression) << c.pattern;
  }
  // Literal: only "*" and "?" are wild.
  const Case literal[] = {{"a+{2}", true, "^a\\+\\{2\\}$"}, {"x|y\\z*.", false, "x\\|y\\\\z.*\\."}};
  for (const Case& c : literal) {
    sstring out;
    // With the fourth argument true those characters, "|" and the backslash are escaped too.
    wildcard_to_regexp(out, c.pattern, c.anchored, true);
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
    // The piece already there shows that split_text appends and does not clear, hence the offset
    // of 1 below. An empty separator gives the whole text as one piece.
    std::vector<sstring> pieces{"kept"};
    split_text(pieces, c.text, c.separator);
    ASSERT_EQ(pieces.size(), c.pieces.size() + 1) << c.text;
    EXPECT_EQ(pieces[0], "kept");
    for (size_t i = 0; i < c.pieces.size(); i++) EXPECT_EQ(pieces[i + 1], c.pieces[i].c_str()) << c.text;
  }
}

TEST(TempStringConcat, JoinsEveryPiece) {
  thread_struct* ctx = test_context();
  // The null pointer ends the list; an empty piece does not.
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
  // Two digits of day, three letters of month and four digits of year with two slashes make 11
  // characters, then a space and 8 for the time.
  ASSERT_EQ(text.size(), 20) << text;
  EXPECT_TRUE(std::regex_match(text.c_str(), std::regex("[0-3][0-9]/[A-Z][a-z]{2}/[0-9]{4} "
                                                        "[0-2][0-9]:[0-5][0-9]:[0-5][0-9]")))
      << text;
  struct tm local;
  localtime_r(&before, &local);
  // The year starts at position 7, after "dd/Mon/"; tm_year counts from 1900.
  EXPECT_EQ(text.substr(7, 4), std::to_string(local.tm_year + 1900).c_str());
}
