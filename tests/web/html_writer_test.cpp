// The HTML writer: each context's escape of hostile values, the pieces written
// to a text and to the page sink, and the skeleton's fixed pages.
#include "web/html_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "config/language_module.h"
#include "configured_context.h"
#include "core/page_buffer.h"
#include "core/thread_struct.h"
#include "stdout_capture.h"
#include "web/html_page.h"
#include "web/response_record.h"
#include "web/response_writer.h"

namespace {

struct HostileCase {
  const char* label;
  std::string value;
  const char* text;       // as page text
  const char* attribute;  // as a quoted attribute value
  const char* url_part;   // as a URL part
  const char* js_string;  // as a JavaScript string literal
};

const HostileCase HOSTILE[] = {
    {"script element", "<script>", "&lt;script&gt;", "&lt;script&gt;", "%3Cscript%3E",
     "'\\x3Cscript\\x3E'"},
    {"attribute break-out", "\"><img onerror=x>", "\"&gt;&lt;img onerror=x&gt;",
     "&quot;&gt;&lt;img onerror=x&gt;", "%22%3E%3Cimg%20onerror%3Dx%3E",
     "'\\x22\\x3E\\x3Cimg onerror=x\\x3E'"},
    {"single quote", "'", "'", "&#39;", "%27", "'\\x27'"},
    {"ampersand", "&", "&amp;", "&amp;", "%26", "'\\x26'"},
    {"entity", "&lt;", "&amp;lt;", "&amp;lt;", "%26lt%3B", "'\\x26lt;'"},
    {"template text", "{ADMIN_PASSWORD}", "{ADMIN_PASSWORD}", "{ADMIN_PASSWORD}",
     "%7BADMIN_PASSWORD%7D", "'{ADMIN_PASSWORD}'"},
    {"encoded text is encoded once more", "%3Cscript%3E", "%3Cscript%3E", "%3Cscript%3E",
     "%253Cscript%253E", "'%3Cscript%3E'"},
    {"plus and space", "a+b c", "a+b c", "a+b c", "a%2Bb%20c", "'a+b c'"},
    {"unreserved characters", "Az09-._~", "Az09-._~", "Az09-._~", "Az09-._~", "'Az09-._~'"},
    {"non-ASCII", "Gr\xc3\xbc\xc3\x9f" "e", "Gr\xc3\xbc\xc3\x9f" "e", "Gr\xc3\xbc\xc3\x9f" "e",
     "Gr%C3%BC%C3%9Fe", "'Gr\xc3\xbc\xc3\x9f" "e'"},
    // Line breaks stay (a text area keeps its lines); other control bytes,
    // an escape sequence's ESC among them, are shown, never passed on.
    {"control bytes", std::string("a\nb\r\x01\x7f", 6), "a\nb\r\\x01\\x7F", "a\nb\r\\x01\\x7F",
     "a%0Ab%0D%01%7F", "'a\\x0Ab\\x0D\\x01\\x7F'"},
    {"terminal escape", "\x1b[31mred", "\\x1B[31mred", "\\x1B[31mred", "%1B%5B31mred",
     "'\\x1B[31mred'"},
    // The pages name no character set: a byte of no valid UTF-8 sequence is
    // shown, valid sequences stay.
    {"invalid UTF-8", "a\xe9" "b \xc3\xa9 \xed\xa0\x80 \xc0\xaf \xe2\x82",
     "a\\xE9b \xc3\xa9 \\xED\\xA0\\x80 \\xC0\\xAF \\xE2\\x82",
     "a\\xE9b \xc3\xa9 \\xED\\xA0\\x80 \\xC0\\xAF \\xE2\\x82",
     "a%E9b%20%C3%A9%20%ED%A0%80%20%C0%AF%20%E2%82", nullptr},
    {"NUL inside", std::string("a\0<", 3), nullptr, nullptr, "a%00%3C", "'a\\x00\\x3C'"},
    {"backslash and line separators", "\\ \xe2\x80\xa8\xe2\x80\xa9", "\\ \xe2\x80\xa8\xe2\x80\xa9",
     "\\ \xe2\x80\xa8\xe2\x80\xa9", "%5C%20%E2%80%A8%E2%80%A9", "'\\x5C \\u2028\\u2029'"},
    {"script end in a script", "</script><script>x()</script>",
     "&lt;/script&gt;&lt;script&gt;x()&lt;/script&gt;",
     "&lt;/script&gt;&lt;script&gt;x()&lt;/script&gt;",
     "%3C%2Fscript%3E%3Cscript%3Ex%28%29%3C%2Fscript%3E",
     "'\\x3C/script\\x3E\\x3Cscript\\x3Ex()\\x3C/script\\x3E'"},
    {"empty", "", "", "", "", "''"},
};

}  // namespace

TEST(HtmlWriter, EveryContextEscapesHostileValues) {
  for (const HostileCase& c : HOSTILE) {
    std::string_view value = c.value;
    if (c.text) {
      EXPECT_EQ(html_string(html::text(value)), c.text) << c.label;
    }
    if (c.attribute) {
      EXPECT_EQ(html_string(html::attribute_value(value)), c.attribute) << c.label;
      EXPECT_EQ(html_string(html::attribute("value", value)),
                std::string(" value=\"") + c.attribute + "\"")
          << c.label;
    }
    EXPECT_EQ(html_string(html::url_part(value)), c.url_part) << c.label;
    if (c.js_string) {
      EXPECT_EQ(html_string(html::js_string(value)), c.js_string) << c.label;
    }
  }
  // A NUL is a byte of the value like any other: the escape never ends there.
  EXPECT_EQ(html_string(html::text(std::string_view("a\0<", 3))), "a\\x00&lt;");
  EXPECT_EQ(html_string(html::attribute_value(std::string_view("a\0\"", 3))), "a\\x00&quot;");
}

// Escaped output never holds the bytes that end its context.
TEST(HtmlWriter, EscapedValuesCannotLeaveTheirContext) {
  std::string every_byte;
  for (int c = 1; c < 256; c++) every_byte += char(c);
  EXPECT_EQ(html_string(html::text(every_byte)).find_first_of("<>"), std::string::npos);
  std::string shown = html_string(html::attribute_value(every_byte));
  EXPECT_EQ(shown.find_first_of("<>\"'"), std::string::npos);
  // Every & begins one of the entities the escaper writes.
  for (size_t at = shown.find('&'); at != std::string::npos; at = shown.find('&', at + 1)) {
    std::string rest = shown.substr(at, 6);
    EXPECT_TRUE(rest.rfind("&amp;", 0) == 0 || rest.rfind("&lt;", 0) == 0 ||
                rest.rfind("&gt;", 0) == 0 || rest.rfind("&quot;", 0) == 0 ||
                rest.rfind("&#39;", 0) == 0)
        << rest;
  }
  std::string url = html_string(html::url_part(every_byte));
  for (char c : url)
    EXPECT_TRUE(isalnum(static_cast<unsigned char>(c)) || strchr("-._~%", c)) << int(c);
  std::string js = html_string(html::js_string(every_byte));
  std::string inside = js.substr(1, js.size() - 2);
  EXPECT_EQ(inside.find_first_of("<>\"'&\n\r"), std::string::npos);
}

// The same pieces give the same bytes in a text and on a page.
TEST(HtmlWriter, PiecesGoToTheSinkAsToAText) {
  ConfiguredContext unit;
  PageBuffer page(unit.ctx(), 100);
  response_record(&unit.globals).capture_buffer = &page;
  const std::string value = "a<b>&\"c\" 'd' {X} %41";
  write_html(unit.ctx(), html::raw("<a"), html::attribute("href", value), html::raw(">"),
             html::text(value), html::raw("</a> "), html::url_part(value), html::raw(" "),
             html::js_string(value), html::raw(" "), html::number(-42));
  response_record(&unit.globals).capture_buffer = nullptr;
  std::string expected =
      html_string(html::raw("<a"), html::attribute("href", value), html::raw(">"),
                  html::text(value), html::raw("</a> "), html::url_part(value), html::raw(" "),
                  html::js_string(value), html::raw(" "), html::number(-42));
  EXPECT_EQ(page.text(), expected);
  EXPECT_EQ(expected,
            "<a href=\"a&lt;b&gt;&amp;&quot;c&quot; &#39;d&#39; {X} %41\">"
            "a&lt;b&gt;&amp;\"c\" 'd' {X} %41</a> "
            "a%3Cb%3E%26%22c%22%20%27d%27%20%7BX%7D%20%2541 "
            "'a\\x3Cb\\x3E\\x26\\x22c\\x22 \\x27d\\x27 {X} %41' -42");
  EXPECT_EQ(unit.ctx()->error_pending, 0);
}

// Every fixed page has a body, a whole document or the protocol answer.
TEST(HtmlPage, EveryFixedPageHasItsBody) {
  const FixedPage pages[] = {FixedPage::NoHostHeader,     FixedPage::RequestTooLarge,
                             FixedPage::BadRequest,       FixedPage::InternalError,
                             FixedPage::ProgressNotFound, FixedPage::OperationCancelled,
                             FixedPage::NoSuchThread};
  for (FixedPage page : pages) {
    std::string_view body = fixed_page(page);
    EXPECT_EQ(body.rfind("<", 0), 0u) << int(page);
    EXPECT_NE(body.find("</html>"), std::string_view::npos) << int(page);
  }
  EXPECT_NE(std::string_view(fixed_page(FixedPage::NoSuchThread)).find("Thread Does Not Exist"),
            std::string_view::npos);
}

// The skeleton: header, document type, head with the expanded title, body, and
// the title bar only where the page asks for it and one is installed.
TEST(HtmlPage, SkeletonWritesTheHeadAndTheInstalledTitleBar) {
  static std::string bar_title;
  struct BarInstalled {
    BarInstalled() {
      install_admin_title_bar([](thread_struct* ctx, const char* title) {
        bar_title = title;
        write_html(ctx, html::raw("<div>bar</div>\n"));
      });
    }
    ~BarInstalled() { install_admin_title_bar(nullptr); }
  };
  const std::string head =
      "Content-type: text/html\r\n\r\n"
      "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n"
      "<html>\n<head>\n<title>Status 5</title>\n</head>\n<body bgcolor=#ffffff>\n";
  const struct {
    const char* label;
    bool installed;
    TitleBar bar;
    std::string expected;
  } cases[] = {
      {"no bar asked", true, TitleBar::None, head + "x\n</body>\n</html>\n"},
      {"bar asked and installed", true, TitleBar::Admin,
       head + "<div>bar</div>\nx\n</body>\n</html>\n"},
      {"bar asked, none installed", false, TitleBar::Admin, head + "x\n</body>\n</html>\n"},
  };
  for (const auto& c : cases) {
    std::optional<BarInstalled> installed;
    if (c.installed) installed.emplace();
    bar_title.clear();
    ConfiguredContext unit;
    response_record(&unit.globals).browser_mode = 1;
    set_language_variable(unit.ctx(), "PAGE_NUMBER", "5");
    StdoutCapture capture;
    begin_html_page(unit.ctx(), "Status {PAGE_NUMBER}", c.bar);
    write_html(unit.ctx(), html::raw("x\n"));
    end_html_page(unit.ctx());
    EXPECT_EQ(capture.finish(), c.expected) << c.label;
    EXPECT_EQ(bar_title, c.installed && c.bar == TitleBar::Admin ? "Status 5" : "") << c.label;
    EXPECT_EQ(unit.ctx()->error_pending, 0) << c.label;
  }
}
