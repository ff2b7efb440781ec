// view_request: the words of a report link (reports/report_links make_link:
// "rfcf <profile> cm vs [filters <filters> asv <view>] [words of its own]")
// read once, at the edge, into a typed request. Pure: no state, no lock.
#pragma once

#include <span>

#include "core/sstring.h"

struct ViewRequest {
  sstring profile;      // a profile name or a temporary profile's path
  bool limited = false;  // filters and view were given
  sstring filters;      // page-descriptor text
  sstring view;         // a view number or "overview"
  size_t words_used = 0;  // the words the link's fixed part took
};

// Whether words (decoded, without quotes) begin as a report link does; the
// request in view. The words after view.words_used are the link's own.
bool read_view_request(std::span<const sstring> words, ViewRequest& view);
