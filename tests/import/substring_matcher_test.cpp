// The one-pass substring matcher against a plain search over every row:
// overlapping patterns, patterns inside others, repeated and empty patterns.
#include "import/substring_matcher.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// With no match, first and last stay -1, and all holds a 0 for each pattern.
struct Expected {
  int first = -1, last = -1;
  std::vector<uint8_t> all;
};

// The first matching row is set once and the last is overwritten by each later match, so a
// repeated pattern gives two different rows. An empty pattern is found in every text, even an
// empty one.
Expected by_plain_search(const std::vector<std::string>& patterns, const std::string& text) {
  Expected expected;
  expected.all.assign(patterns.size(), 0);
  for (size_t row = 0; row < patterns.size(); ++row) {
    if (text.find(patterns[row]) == std::string::npos) continue;
    expected.all[row] = 1;
    if (expected.first < 0) expected.first = static_cast<int>(row);
    expected.last = static_cast<int>(row);
  }
  return expected;
}

void expect_same_as_plain_search(const std::vector<std::string>& patterns,
                                 const std::vector<std::string>& texts) {
  // The views point into patterns, which outlives the matcher. One matcher serves all the texts,
  // so anything left over from an earlier search would show up.
  std::vector<std::string_view> views(patterns.begin(), patterns.end());
  SubstringMatcher matcher;
  matcher.build(views);
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    Expected expected = by_plain_search(patterns, text);
    EXPECT_EQ(matcher.first_match(text), expected.first);
    EXPECT_EQ(matcher.last_match(text), expected.last);
    // Starts empty, and comparing vectors also compares their sizes, so all_matches must itself
    // make one entry for each pattern.
    std::vector<uint8_t> found;
    matcher.all_matches(text, found);
    EXPECT_EQ(found, expected.all);
  }
}

TEST(SubstringMatcher, AgreesWithPlainSearch) {
  // For "ushers" the rows he (5), she (6), hers (8) and s (9) match, so first is 5 and last is 9.
  // "DIGIMARC" matches nothing, because case counts.
  expect_same_as_plain_search(
      {"Digimarc WebReader", "Slurp", "arks", "Powermarks", "Digimarc WebReader", "he", "she",
       "his", "hers", "s", "\xff\x01"},
      {"", "Mozilla/5.0 (compatible; Yahoo! Slurp)", "Powermarks/3.5", "ushers",
       "Digimarc WebReader/1.0", "nothing here", "h", "x\xff\x01y", "DIGIMARC"});
}

TEST(SubstringMatcher, EmptyPatternMatchesEverything) {
  // The empty pattern is row 1: "zzz" gives 1 for both first and last, while "abc" gives 0 and 2.
  expect_same_as_plain_search({"abc", "", "b"}, {"", "zzz", "abc"});
  SubstringMatcher none;
  // No patterns at all is different from one empty pattern: nothing matches.
  none.build({});
  EXPECT_EQ(none.first_match("anything"), -1);
  EXPECT_EQ(none.last_match("anything"), -1);
}

TEST(SubstringMatcher, AgreesWithPlainSearchOnRandomTexts) {
  // A fixed seed, so a failure comes back on the next run.
  std::mt19937 random(7);
  // Lengths run from 0 to max_length inclusive. With only three letters, short patterns often
  // overlap, repeat or come out empty.
  auto word = [&](int max_length) {
    std::string text(random() % (max_length + 1), 'a');
    for (char& c : text) c = static_cast<char>('a' + random() % 3);
    return text;
  };
  for (int round = 0; round < 20; ++round) {
    std::vector<std::string> patterns, texts;
    for (int i = 0; i < 12; ++i) patterns.push_back(word(4));
    for (int i = 0; i < 20; ++i) texts.push_back(word(12));
    expect_same_as_plain_search(patterns, texts);
  }
}

// Bytes that occur in no pattern share one class; when the patterns hold all
// 256 bytes there is no such byte.
TEST(SubstringMatcher, AgreesWithPlainSearchOverEveryByte) {
  std::mt19937 random(11);
  auto bytes = [&](int length) {
    std::string text(size_t(length), '\0');
    for (char& c : text) c = static_cast<char>(random() % 256);
    return text;
  };
  std::vector<std::string> texts;
  for (int i = 0; i < 40; ++i) texts.push_back(bytes(int(random() % 40)));
  // The explicit length keeps the zero byte, which would otherwise end the string at once.
  std::vector<std::string> some = {"\x80\x81", std::string("\0x", 2), "xy", "\xff"};
  expect_same_as_plain_search(some, texts);
  std::vector<std::string> every;
  // Row r holds byte 255 - r followed by "q", so "qq" is row 142 and comes again as row 256.
  for (int c = 255; c >= 0; --c) every.push_back(std::string(1, static_cast<char>(c)) + "q");
  every.push_back("qq");
  // The added "q" makes each text that was not empty end in one of the patterns: "x" becomes "xq",
  // which is row 135.
  for (std::string& text : texts) text += "q";
  expect_same_as_plain_search(every, texts);
}

}  // namespace
