// One pass over a text for many plain substrings: an Aho-Corasick automaton over
// the rows of a list (spiders, worms, the host parts of search engines), so that
// a log line costs one scan of its value whatever the length of the list. Built
// once when the list is loaded and only read afterwards, so any number of
// threads may match at once without a lock.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

struct SubstringMatcher {
  // Replaces the patterns; row i of the list is patterns[i]. Case-sensitive;
  // an empty pattern occurs in every text.
  void build(const std::vector<std::string_view>& patterns);

  // The lowest row whose pattern occurs in text, or -1.
  int first_match(std::string_view text) const;
  // The highest row whose pattern occurs in text, or -1.
  int last_match(std::string_view text) const;
  // Sets found[i] to 1 for every row whose pattern occurs in text (and 0 for
  // the others); found is resized to the row count.
  void all_matches(std::string_view text, std::vector<uint8_t>& found) const;

  int row_count() const { return rows; }

 private:
  // The automaton as one table of rows, one row per state: its lowest and
  // highest row ending there (through the suffix chain, -1 for none), the
  // index into outputs of its row list (-1 for none), then the next state for
  // each byte class, given as the offset of that state's row. Bytes that occur
  // in no pattern share class 0 and lead to the start state from anywhere, so
  // rows are short and the states a scan visits stay in the cache.
  static constexpr int LOWEST = 0, HIGHEST = 1, OUTPUT = 2, NEXT = 3;
  std::vector<int32_t> table;
  uint8_t byte_class[256] = {};
  // The bytes that lead from the start state back to it. Most bytes of a text
  // do, so a scan in the start state passes over them without following the
  // table (a loop whose steps do not wait for one another).
  bool stays_at_start[256] = {};
  size_t skip_at_start(std::string_view text, size_t at) const {
    while (at < text.size() && stays_at_start[static_cast<unsigned char>(text[at])]) ++at;
    return at;
  }
  // Per state with rows ending there (through the suffix chain): their numbers,
  // terminated by -1.
  std::vector<int32_t> outputs;
  std::vector<int32_t> always;  // rows with an empty pattern
  int rows = 0;
};
