// The text a terminal shows for this program's HTML: a table of markup and the
// exact text it gives.
#include "web/html_plain_text.h"

#include <gtest/gtest.h>

namespace {

// Feeds small pieces of HTML to html_to_plain_text and compares the whole result, blank lines and
// final line break included. A table covers the layout of each kind of markup with no width given;
// a second test passes a width and checks where lines break. A new kind of markup needs only a new
// row, whose label names it when it fails.
struct PlainTextCase {
  const char* label;
  const char* html;
  const char* text;
};

// In the links row the address is left out where it would add nothing: for "#top", which points
// into the page itself, and where the link's text already is the address.
const PlainTextCase cases[] = {
    {"headings are underlined, paragraphs one empty line apart",
     "<h1>Title</h1>\n<p>One\n  two.</p><p>Three.</p><h3>Part</h3>Four.",
     "Title\n=====\n\nOne two.\n\nThree.\n\nPart\n----\n\nFour.\n"},
    {"lists are marked and numbered, nested lists indented",
     "<p>Parts:</p>\n<ul>\n<li>first\n<li>second<ol><li>a<li>b</ol></li>\n</ul>\n<p>After.</p>",
     "Parts:\n\n* first\n* second\n  1. a\n  2. b\n\nAfter.\n"},
    {"links show their address after their text",
     "<p>See <a href=\"brindle?ho+docs-toc\">the contents</a>, <a href='#top'>top</a> and "
     "<a href=\"http://127.0.0.1/\">http://127.0.0.1/</a>.</p>",
     "See the contents (brindle?ho+docs-toc), top and http://127.0.0.1/.\n"},
    {"preformatted text keeps its lines and blanks",
     "<p>Run:</p>\n<pre>bash scripts/run\n  -rfcf  x</pre>\n<p>Done.</p>",
     "Run:\n\n    bash scripts/run\n      -rfcf  x\n\nDone.\n"},
    {"character references are decoded, markup of words dropped",
     "<p><b>a</b> &amp; <tt>&lt;b&gt;</tt> &quot;q&quot; &#65;&#x42; &nbsp;x &bogus; AT&T</p>",
     "a & <b> \"q\" AB x &bogus; AT&T\n"},
    {"scripts, styles and comments are not text",
     "<style>p{}</style><script>var a='<p>';</script><!-- <p>no</p> --><p>yes</p>",
     "yes\n"},
    {"a line break ends a line, not a paragraph", "one<br>two<br>\nthree", "one\ntwo\nthree\n"},
    {"nothing gives nothing", "<p> </p>", ""},
};

TEST(HtmlPlainText, TurnsMarkupIntoReadableText) {
  for (const PlainTextCase& c : cases)
    EXPECT_EQ(html_to_plain_text(c.html), c.text) << c.label;
}

// At width 8 "aaa bbb" takes 7 columns and " ccc" would make 11, so ccc moves down. A list marker
// counts towards the width, and later lines are indented by its 2 columns.
TEST(HtmlPlainText, WrapsParagraphsAndListItemsAtTheWidth) {
  EXPECT_EQ(html_to_plain_text("<p>aaa bbb ccc ddd</p>", 8), "aaa bbb\nccc ddd\n");
  EXPECT_EQ(html_to_plain_text("<ul><li>aaa bbb ccc</ul>", 10), "* aaa bbb\n  ccc\n");
  // A word longer than the width keeps a line of its own.
  EXPECT_EQ(html_to_plain_text("<p>a http://example.org/long b</p>", 8),
            "a\nhttp://example.org/long\nb\n");
}

}  // namespace
