// sstring and the inline text functions: byte semantics, searches, decoding.
#include <gtest/gtest.h>

#include <map>

#include "core/sstring.h"
#include "core/string_ops_imp.h"
#include "test_context.h"

// Pins down the byte-level behaviour of the string class and of the inline helpers for C strings,
// mostly with literal cases. Positions count from 0 and a failed search gives -1. Several cases
// turn on the NUL: decoding one ends the text, and appending one adds nothing. Changes are made in
// place, and those that take a context get the shared one from test_context.
TEST(UrlDecodeInPlace, DecodesOnlyCompleteHexEscapesOnce) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"%41%62", "Ab"}, {"100%", "100%"}, {"%4", "%4"},     {"%zz", "%zz"},
      {"%4z", "%4z"},   {"a+b", "a+b"},   {"%2541", "%41"}, {"x%00y", "x"},
  };
  for (const Case& c : cases) {
    char buffer[32];
    strcpy(buffer, c.in);
    // Decoding in place works because three bytes shrink to one and the text never grows. In
    // "%2541" the "%25" becomes "%", and the "41" after it is copied without a second look, which
    // gives "%41".
    EXPECT_STREQ(url_decode_in_place(buffer), c.out) << c.in;
  }
}

TEST(Sstring, DecodeFormValueUnescapesApostrophes) {
  thread_struct* ctx = test_context();
  // The text holds a backslash before the apostrophe, which decoding drops; the backslash before
  // "b" and the plus sign stay.
  sstring a("it\\'s %41 a\\b+c");
  a.decode_form_value(ctx);
  EXPECT_EQ(a, "it's A a\\b+c");
  sstring b("abc%00def");
  b.decode_form_value(ctx);
  EXPECT_EQ(b, "abc");
  // The stored size has to follow the cut at the decoded NUL, not the length of the input.
  EXPECT_EQ(b.size(), 3);
}

TEST(Sstring, StripQuotes) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"\"'abc'\"", "abc"}, {"\"'\"''", ""}, {"", ""}, {"a'b", "a'b"}};
  // Quotes of both kinds go from the ends in any mixture, while the one inside "a'b" stays.
  for (const Case& c : cases) {
    sstring s(c.in);
    s.strip_quotes();
    EXPECT_EQ(s, c.out) << c.in;
    EXPECT_EQ(s.size(), int(strlen(c.out)));
  }
}

TEST(Sstring, ReverseSearch) {
  EXPECT_EQ(sstring("abcab").rfind("ab"), 3);
  // The second argument is the last position where a match may begin, so the match at 3 is passed
  // over for the one at 0.
  EXPECT_EQ(sstring("abcabc").rfind("abc", 2), 0);
  EXPECT_EQ(sstring("ab").rfind("abc"), -1);
  EXPECT_EQ(sstring("abcabc").rfind("", 2), 2);
  EXPECT_EQ(sstring("a/b/c").rfind('/'), 3);
}

TEST(Sstring, ForwardSearch) {
  sstring s("hello world");
  EXPECT_EQ(s.find("o"), 4);
  EXPECT_EQ(s.find("o", 5), 7);
  EXPECT_EQ(s.find(""), 0);
  EXPECT_EQ(s.find("xyz"), -1);
  // The terminator itself is found, at the position equal to the size.
  EXPECT_EQ(s.find('\0'), 11);
  EXPECT_TRUE(s.starts_with(""));
  EXPECT_TRUE(s.starts_with('h'));
  EXPECT_TRUE(s.ends_with('d'));
  EXPECT_FALSE(sstring().ends_with('d'));
}

TEST(Sstring, ByteOrderIsUnsignedAndCaseSensitive) {
  EXPECT_TRUE(sstring("B") < sstring("a"));
  EXPECT_TRUE(sstring("a") < sstring("ab"));
  // Byte 0xe9 is 233 and follows "z" at 122; compared as signed char it would be negative and come
  // first.
  EXPECT_TRUE(sstring("z") < sstring("\xe9"));
  std::map<sstring, int> m{{"b", 1}, {"A", 2}, {"\xc3", 3}};
  EXPECT_EQ(m.begin()->first, "A");
  EXPECT_EQ(m.rbegin()->first, "\xc3");
}

TEST(Sstring, AppendAndConstruct) {
  sstring s("abc");
  sstring copy = (s += "de");
  EXPECT_EQ(s, "abcde");
  EXPECT_EQ(copy, "abcde");
  s += '\0';
  EXPECT_EQ(s, "abcde");
  EXPECT_EQ(s.size(), 5);
  // A constructor given a length keeps all 5 bytes, but comparison with a C string stops at the
  // first NUL, so the next check sees "ab".
  EXPECT_EQ(sstring("ab\0cd", 5).size(), 5);
  EXPECT_EQ(sstring("ab\0cd", 5), "ab");
  EXPECT_EQ(sstring('x') + "y" + 'z', "xyz");
  EXPECT_EQ(sstring("hello").substr(1, 3), "ell");
  EXPECT_EQ(sstring("hello").substr(2), "llo");
}

TEST(Sstring, SelfAssignmentFromOwnBuffer) {
  sstring s("prefix/rest");
  s = s;
  EXPECT_EQ(s, "prefix/rest");
  // The source lies inside the string's own buffer, 7 bytes in, just after "prefix/". An
  // assignment that released or overwrote the buffer first would read lost text.
  s = s.c_str() + 7;
  EXPECT_EQ(s, "rest");
}

TEST(Sstring, CaseChangeIsAsciiOnly) {
  sstring s("Ab\xe9z");
  s.to_upper();
  EXPECT_EQ(s, "AB\xe9Z");
  s.to_lower();
  EXPECT_EQ(s, "ab\xe9z");
}

TEST(Sstring, ReplaceAllAndEscapes) {
  thread_struct* ctx = test_context();
  sstring a("aaa");
  a.replace_all(ctx, "aa", "b");
  // The scan runs from the left: the first two letters become "b" and the single "a" left over
  // stays. Replacement text is not scanned again, or the next case would never end.
  EXPECT_EQ(a, "ba");
  sstring b("aaa");
  b.replace_all(ctx, "a", "aa");
  EXPECT_EQ(b, "aaaaaa");
  sstring c("say \"hi\"");
  c.escape_double_quotes();
  EXPECT_EQ(c, "say %22hi%22");
}

TEST(StringOpsImp, ComparisonsAndSuffixes) {
  EXPECT_TRUE(equals_ignore_case("PageViews", "pageviews"));
  // Only the first argument is folded to lower case, so the second must already be lower case. The
  // tolower variant folds both.
  EXPECT_FALSE(equals_ignore_case("pageviews", "PageViews"));
  EXPECT_TRUE(equals_ignore_case_tolower("PageViews", "pAGEviews"));
  EXPECT_TRUE(cstring_ends_with("log.gz", ".gz"));
  EXPECT_TRUE(cstring_ends_with("log.gz", ""));
  EXPECT_FALSE(cstring_ends_with("gz", "log.gz"));
  EXPECT_TRUE(cstring_ends_with_ignore_case("LOG.GZ", ".gz"));
  char buffer[16] = "ab";
  char* end = append_cstring_end(buffer, "cd");
  // Both helpers return the address of the terminating NUL, so the next piece goes there without
  // another search for the end.
  end = copy_cstring_end(end, "ef");
  EXPECT_STREQ(buffer, "abcdef");
  EXPECT_EQ(end, buffer + 6);
  // 0x4a is 74, the letter J.
  EXPECT_EQ(hex_pair_to_char('4', 'a'), 'J');
}
