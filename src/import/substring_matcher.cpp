// Aho-Corasick construction: the byte classes of the patterns, a trie over
// them, breadth-first suffix links folded into a full transition table (no
// branches on failure during a scan), and per state the rows that end there;
// then the table is laid out as rows over the classes (see the header).
#include "import/substring_matcher.h"

#include <algorithm>
#include <queue>

void SubstringMatcher::build(const std::vector<std::string_view>& patterns) {
  rows = static_cast<int>(patterns.size());
  outputs.clear();
  always.clear();

  // Byte classes first, so that the trie's states are as wide as the table's
  // rows and not 256 entries each (a list of a few thousand rows is built at
  // the start of every import): every byte of a pattern its own class, the
  // others class 0; when the patterns hold all 256 bytes, each byte is its own
  // class.
  bool in_pattern[256] = {};
  for (std::string_view pattern : patterns)
    for (unsigned char c : pattern) in_pattern[c] = true;
  int classes = 0;
  for (int c = 0; c < 256; ++c) {
    if (in_pattern[c]) continue;
    classes = 1;  // class 0: the bytes of no pattern
    break;
  }
  for (int c = 0; c < 256; ++c) {
    byte_class[c] = 0;
    if (in_pattern[c]) byte_class[c] = static_cast<uint8_t>(classes++);
  }
  const size_t width = size_t(classes);

  // The trie: next[state * width + class], -1 for no child.
  std::vector<int32_t> next(width, -1);
  std::vector<std::vector<int32_t>> ending(1);
  for (int row = 0; row < rows; ++row) {
    if (patterns[row].empty()) {
      always.push_back(row);
      continue;
    }
    size_t state = 0;
    for (unsigned char c : patterns[row]) {
      size_t at = state * width + byte_class[c];
      if (next[at] < 0) {
        next[at] = static_cast<int32_t>(ending.size());
        next.resize(next.size() + width, -1);
        ending.emplace_back();
      }
      state = size_t(next[at]);
    }
    ending[state].push_back(row);
  }
  const size_t states = ending.size();

  // Suffix links, breadth first, folded into the transitions.
  std::vector<int32_t> suffix(states, 0);
  std::queue<int32_t> queue;
  for (size_t k = 0; k < width; ++k) {
    int32_t child = next[k];
    if (child < 0) {
      next[k] = 0;
    } else {
      suffix[size_t(child)] = 0;
      queue.push(child);
    }
  }
  while (!queue.empty()) {
    size_t state = size_t(queue.front());
    queue.pop();
    // The suffix state is finished (shallower), so its rows are complete.
    size_t back = size_t(suffix[state]);
    std::vector<int32_t>& own = ending[state];
    const std::vector<int32_t>& inherited = ending[back];
    own.insert(own.end(), inherited.begin(), inherited.end());
    for (size_t k = 0; k < width; ++k) {
      int32_t child = next[state * width + k];
      if (child < 0) {
        next[state * width + k] = next[back * width + k];
      } else {
        suffix[size_t(child)] = next[back * width + k];
        queue.push(child);
      }
    }
  }

  const int32_t row_size = NEXT + classes;
  table.assign(states * size_t(row_size), -1);
  for (size_t state = 0; state < states; ++state) {
    int32_t* row = &table[state * size_t(row_size)];
    for (size_t k = 0; k < width; ++k) row[NEXT + k] = next[state * width + k] * row_size;
    std::vector<int32_t>& own = ending[state];
    if (own.empty()) continue;
    std::sort(own.begin(), own.end());
    own.erase(std::unique(own.begin(), own.end()), own.end());
    row[LOWEST] = own.front();
    row[HIGHEST] = own.back();
    row[OUTPUT] = static_cast<int32_t>(outputs.size());
    outputs.insert(outputs.end(), own.begin(), own.end());
    outputs.push_back(-1);
  }
  // The start state has no rows of its own (empty patterns are kept apart).
  for (int c = 0; c < 256; ++c) stays_at_start[c] = table[size_t(NEXT + byte_class[c])] == 0;
}

int SubstringMatcher::first_match(std::string_view text) const {
  int best = always.empty() ? -1 : always.front();
  if (table.empty() || best == 0) return best;
  int32_t row = 0;
  for (size_t at = 0; at < text.size(); ++at) {
    if (row == 0 && (at = skip_at_start(text, at)) == text.size()) break;
    row = table[size_t(row + NEXT + byte_class[static_cast<unsigned char>(text[at])])];
    int32_t lowest = table[size_t(row + LOWEST)];
    if (lowest >= 0 && (best < 0 || lowest < best)) {
      best = lowest;
      if (best == 0) break;
    }
  }
  return best;
}

int SubstringMatcher::last_match(std::string_view text) const {
  int best = always.empty() ? -1 : always.back();
  if (table.empty()) return best;
  int32_t row = 0;
  for (size_t at = 0; at < text.size(); ++at) {
    if (row == 0 && (at = skip_at_start(text, at)) == text.size()) break;
    row = table[size_t(row + NEXT + byte_class[static_cast<unsigned char>(text[at])])];
    if (table[size_t(row + HIGHEST)] > best) best = table[size_t(row + HIGHEST)];
  }
  return best;
}

void SubstringMatcher::all_matches(std::string_view text, std::vector<uint8_t>& found) const {
  found.assign(rows, 0);
  for (int32_t row : always) found[row] = 1;
  if (table.empty()) return;
  int32_t row = 0;
  for (size_t at = 0; at < text.size(); ++at) {
    if (row == 0 && (at = skip_at_start(text, at)) == text.size()) break;
    row = table[size_t(row + NEXT + byte_class[static_cast<unsigned char>(text[at])])];
    int32_t output = table[size_t(row + OUTPUT)];
    if (output < 0) continue;
    for (const int32_t* r = &outputs[size_t(output)]; *r >= 0; ++r) found[size_t(*r)] = 1;
  }
}
