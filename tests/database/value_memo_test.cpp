// ValueMemo: every text added is found with its own word (also after the
// memo grows, and for texts that are prefixes of one another or empty);
// texts never added are not, in one step or two; clear forgets everything;
// a text one byte off the last one found, or off one looked up by its hash, is
// not taken for it, whatever its length.
#include "database/value_memo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const uint32_t* found(ValueMemo& memo, const std::string& text) { return memo.find(text); }

TEST(ValueMemo, FindsEveryAddedTextWithItsWordAndNothingElse) {
  ValueMemo memo;
  EXPECT_EQ(found(memo, "x"), nullptr);
  // Prefixes of one another, the empty text and texts longer than a hash word.
  std::vector<std::string> texts = {"", "a", "ab", "abc", "abcdefgh", "abcdefghi", "/d1/d2/p.html"};
  for (int i = 0; i < 5000; i++) texts.push_back("value " + std::to_string(i * 7919));
  for (size_t n = 0; n < texts.size(); n++) {
    ASSERT_EQ(found(memo, texts[n]), nullptr) << texts[n];
    memo.add(texts[n], uint32_t(n + 100));
  }
  EXPECT_EQ(memo.size(), texts.size());
  for (size_t n = 0; n < texts.size(); n++) {
    const uint32_t* word = found(memo, texts[n]);
    ASSERT_NE(word, nullptr) << texts[n];
    EXPECT_EQ(*word, n + 100) << texts[n];
    // The same text again comes from the remembered last slot.
    ASSERT_NE(found(memo, texts[n]), nullptr);
    EXPECT_EQ(*found(memo, texts[n]), n + 100);
  }
  for (const char* absent : {"abcd", "abcdefg", "value 1", "/d1/d2/p.htm", " "})
    EXPECT_EQ(found(memo, absent), nullptr) << absent;

  // Lookups in two steps, started together, end as single ones: the last
  // slot's text, another known text, an unknown one.
  found(memo, "abc");
  const std::string second = "/d1/d2/p.html", unknown = "value 2";
  uint64_t hints[3] = {memo.start_find("abc"), memo.start_find(second), memo.start_find(unknown)};
  ASSERT_NE(memo.find("abc", hints[0]), nullptr);
  EXPECT_EQ(*memo.find("abc", hints[0]), 103u);
  ASSERT_NE(memo.find(second, hints[1]), nullptr);
  EXPECT_EQ(*memo.find(second, hints[1]), 106u);
  EXPECT_EQ(memo.find(unknown, hints[2]), nullptr);

  memo.clear();
  EXPECT_EQ(memo.size(), 0u);
  for (const std::string& text : {texts[0], texts[3], texts.back()}) EXPECT_EQ(found(memo, text), nullptr);
  memo.add("ab", 9);
  EXPECT_EQ(*found(memo, "ab"), 9u);
  EXPECT_EQ(found(memo, "abc"), nullptr);
}

// The last text found is compared before any hashing: a text of its length
// that differs in any one byte, whatever the length, is another text.
TEST(ValueMemo, ATextOneByteOffTheLastFoundIsNotIt) {
  ValueMemo memo;
  for (size_t length = 1; length <= 80; length++) {
    std::string text;
    for (size_t i = 0; i < length; i++) text += char('a' + i % 26);
    memo.add(text, uint32_t(length));
    for (size_t at = 0; at < length; at++) {
      ASSERT_NE(found(memo, text), nullptr);
      std::string off = text;
      off[at] = '#';
      EXPECT_EQ(found(memo, off), nullptr) << off;
    }
  }
}

// Texts of every length up to past the word-wise comparison, found through
// their hash (another text was found last): each with its word, and a copy
// one byte off anywhere (also in the last, overlapping word) is no text.
TEST(ValueMemo, ATextOneByteOffAKnownOneIsNotItAtAnyLength) {
  ValueMemo memo;
  std::vector<std::string> texts;
  for (size_t length = 0; length <= 80; length++) {
    std::string text;
    for (size_t i = 0; i < length; i++) text += char('A' + (i * 7 + length) % 53);
    texts.push_back(text);
    memo.add(text, uint32_t(1000 + length));
  }
  memo.add("other", 1);
  for (const std::string& text : texts) {
    ASSERT_NE(found(memo, "other"), nullptr);
    const uint32_t* word = found(memo, text);
    ASSERT_NE(word, nullptr) << text;
    EXPECT_EQ(*word, 1000 + text.size()) << text;
    for (size_t at = 0; at < text.size(); at++) {
      ASSERT_NE(found(memo, "other"), nullptr);
      std::string off = text;
      off[at] = '#';
      EXPECT_EQ(found(memo, off), nullptr) << off;
    }
  }
}

}  // namespace
