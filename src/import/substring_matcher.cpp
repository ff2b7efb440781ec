// Aho-Corasick construction: a trie of the patterns, breadth-first suffix links
// folded into a full transition table (256 entries per state: the lists are a
// few hundred short rows, so the table stays small and the scan has no
// branches on failure), and per state the rows that end there.
#include "import/substring_matcher.h"

#include <algorithm>
#include <queue>

void SubstringMatcher::build(const std::vector<std::string_view>& patterns) {
  rows = static_cast<int>(patterns.size());
  states.assign(1, State{});
  std::fill(std::begin(states[0].next), std::end(states[0].next), -1);
  outputs.clear();
  always.clear();
  std::vector<std::vector<int32_t>> ending(1);
  for (int row = 0; row < rows; ++row) {
    if (patterns[row].empty()) {
      always.push_back(row);
      continue;
    }
    int32_t state = 0;
    for (unsigned char c : patterns[row]) {
      if (states[state].next[c] < 0) {
        states[state].next[c] = static_cast<int32_t>(states.size());
        states.push_back(State{});
        std::fill(std::begin(states.back().next), std::end(states.back().next), -1);
        ending.emplace_back();
      }
      state = states[state].next[c];
    }
    ending[state].push_back(row);
  }

  std::vector<int32_t> suffix(states.size(), 0);
  std::queue<int32_t> queue;
  for (int c = 0; c < 256; ++c) {
    int32_t child = states[0].next[c];
    if (child < 0) {
      states[0].next[c] = 0;
    } else {
      suffix[child] = 0;
      queue.push(child);
    }
  }
  while (!queue.empty()) {
    int32_t state = queue.front();
    queue.pop();
    // The suffix state is finished (shallower), so its rows are complete.
    std::vector<int32_t>& own = ending[state];
    const std::vector<int32_t>& inherited = ending[suffix[state]];
    own.insert(own.end(), inherited.begin(), inherited.end());
    for (int c = 0; c < 256; ++c) {
      int32_t child = states[state].next[c];
      if (child < 0) {
        states[state].next[c] = states[suffix[state]].next[c];
      } else {
        suffix[child] = states[suffix[state]].next[c];
        queue.push(child);
      }
    }
  }
  for (size_t state = 0; state < states.size(); ++state) {
    std::vector<int32_t>& own = ending[state];
    if (own.empty()) continue;
    std::sort(own.begin(), own.end());
    own.erase(std::unique(own.begin(), own.end()), own.end());
    states[state].lowest = own.front();
    states[state].highest = own.back();
    states[state].output = static_cast<int32_t>(outputs.size());
    outputs.insert(outputs.end(), own.begin(), own.end());
    outputs.push_back(-1);
  }
}

int SubstringMatcher::first_match(std::string_view text) const {
  int best = always.empty() ? -1 : always.front();
  if (states.empty() || best == 0) return best;
  int32_t state = 0;
  for (unsigned char c : text) {
    state = states[state].next[c];
    int32_t lowest = states[state].lowest;
    if (lowest >= 0 && (best < 0 || lowest < best)) {
      best = lowest;
      if (best == 0) break;
    }
  }
  return best;
}

int SubstringMatcher::last_match(std::string_view text) const {
  int best = always.empty() ? -1 : always.back();
  if (states.empty()) return best;
  int32_t state = 0;
  for (unsigned char c : text) {
    state = states[state].next[c];
    if (states[state].highest > best) best = states[state].highest;
  }
  return best;
}

void SubstringMatcher::all_matches(std::string_view text, std::vector<uint8_t>& found) const {
  found.assign(rows, 0);
  for (int32_t row : always) found[row] = 1;
  if (states.empty()) return;
  int32_t state = 0;
  for (unsigned char c : text) {
    state = states[state].next[c];
    int32_t output = states[state].output;
    if (output < 0) continue;
    for (const int32_t* row = &outputs[output]; *row >= 0; ++row) found[*row] = 1;
  }
}
