// html_plain_text: the text a terminal shows for a piece of this program's own
// HTML (documentation pages): headings underlined, paragraphs wrapped and
// separated by an empty line, list items marked, preformatted text kept as it
// stands, links as "text (address)" and character references decoded. Tags it
// does not know only separate words. No shared state.
#pragma once

#include <string>
#include <string_view>

// The text of html, its lines wrapped at width columns (a longer word keeps its
// line); ends with one line feed unless empty.
std::string html_to_plain_text(std::string_view html, size_t width = 76);
