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
  struct State {
    int32_t next[256];
    int32_t lowest = -1;   // lowest row ending here, through the suffix chain
    int32_t highest = -1;  // highest row ending here, through the suffix chain
    int32_t output = -1;   // index into outputs of this state's row list, or -1
  };
  std::vector<State> states;
  // Per state with rows ending there (through the suffix chain): their numbers,
  // terminated by -1.
  std::vector<int32_t> outputs;
  std::vector<int32_t> always;  // rows with an empty pattern
  int rows = 0;
};
