// view_request: see view_request.h.
#include "web/view_request.h"

bool read_view_request(std::span<const sstring> words, ViewRequest& view) {
  if (words.size() < 4 || words[0] != "rfcf" || words[2] != "cm" || words[3] != "vs")
    return false;
  // Reset only once the fixed words match: a false return leaves view untouched.
  view = ViewRequest();
  view.profile = words[1];
  view.words_used = 4;
  // With fewer than 8 words or another keyword, words_used stays 4.
  if (words.size() >= 8 && words[4] == "filters" && words[6] == "asv") {
    view.limited = true;
    view.filters = words[5];
    view.view = words[7];
    view.words_used = 8;
  }
  return true;
}
