// The report page's steps: which view a request names, the page form's hidden
// fields, the links (every query word percent-encoded), hostile names and
// labels shown only as text, the row links under a table, the page frame and
// the lightened pictures.
#include "core/globals_struct.h"
#include "reports/report_page.h"

#include <gd.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/page_buffer.h"
#include "database/page_descriptor.h"
#include "database/post_config.h"
#include "report_model.h"
#include "reports/element_menus.h"
#include "reports/instructions.h"
#include "reports/page_frame.h"
#include "reports/report_links.h"
#include "reports/report_page_state.h"
#include "reports/view_navigation.h"
#include "web/request_record.h"
#include "web/response_record.h"

namespace {

// A profile with four views: Overview, "Top pages", a view whose element is
// hidden everywhere, and a page of two elements. Output is captured.
class ReportPage : public ::testing::Test {
 protected:
  // The views get the numbers 0 to 3 in the order they are added here, and the tests refer to them
  // by these numbers, so a further view belongs at the end of the list.
  ReportPage() {
    set_language_variable(ctx(), "OVERVIEW_LABEL", "Overview");
    add_view("Overview", {"overview"});
    add_view("Top pages", {"field:page"});
    // Both flags are cleared, so the element is shown neither live nor offline; that leaves view 2
    // without any shown element.
    ReportElement* hidden = add_view("Hidden", {"field:hostname"})->elements[0];
    hidden->show = hidden->show_offline = 0;
    add_view("Summary", {"overview", "field:page"});
    set_active_view_from_limit(ctx());
    p.config.config_name = "site";
    // Tests start with offline output. Those that check live links switch live_output on
    // themselves.
    response_record(&p.globals).live_output = 0;
    p.globals.program_name = "brindle";
    capture = new PageBuffer(ctx(), 100);
    response_record(&p.globals).capture_buffer = capture;
  }
  // The body runs before the member p is destroyed, so the record's pointer is cleared first and
  // the profile's own teardown cannot reach a deleted buffer.
  ~ReportPage() override {
    response_record(&p.globals).capture_buffer = nullptr;
    delete capture;
  }
  thread_struct* ctx() { return p.ctx(); }

  // Builds a view with one element per type and appends it to the profile's list. The returned
  // pointer is for further setup only; no test deletes it.
  View* add_view(const char* name, std::initializer_list<const char*> types) {
    auto* view = new View(ctx());
    view->name = name;
    for (const char* type : types) {
      auto* element = new ReportElement(ctx(), type);
      init_available_elements(element, true, false);
      // The label joins both names, for example "Top pages field:page", so a view's name also
      // turns up wherever its element labels are written.
      element->label = std::string(name).append(" ").append(type).c_str();
      view->elements.push_back(element);
    }
    view_list(&p.config).push_back(view);
    return view;
  }
  View* view(int n) { return view_list_item(&p.config, n); }
  // The length comes from the buffer's own size and not from a terminating zero, so the whole
  // capture is compared.
  std::string output() { return std::string(capture->text(), size_t(capture->size())); }
  // Gives a case of a table test an empty buffer and points the response record at it. After this
  // call output() returns just what was written since, so text of an earlier case cannot satisfy
  // or spoil a search.
  void restart_capture() {
    delete capture;
    capture = new PageBuffer(ctx(), 100);
    response_record(&p.globals).capture_buffer = capture;
  }
  ReportPageState& state() { return report_page_state(ctx()); }

  ReportProfile p;
  // Owned by the fixture; the response record only borrows it. Whoever replaces it must update the
  // record as well, as restart_capture() does.
  PageBuffer* capture;
};

// Names match without regard to case, so "top PAGES" gives view 1. Words like "calendar", which no
// view here bears, lead to view 0 without an error, while a number past the last view, 4 here, is
// an error.
TEST_F(ReportPage, RequestedViewIsFoundByNumberOrName) {
  const struct {
    const char* requested;
    int view;            // -1: an error
    const char* error;   // part of the message
  } cases[] = {
      {"3", 3, ""},
      {"0", 0, ""},
      {"NsNu", 0, ""},
      {"", 0, ""},
      {"top PAGES", 1, ""},
      {"overview", 0, ""},
      {"calendar", 0, ""},
      {"initial", 0, ""},
      // A view without a shown element is passed over when named...
      {"Hidden", -1, "Hidden"},
      // ... but counted when numbered.
      {"2", 2, ""},
      {"4", -1, "4"},
      {"-1", -1, "-1"},
      // The requested text is a literal parameter of the message, never a template.
      {"{ADMIN_PASSWORD}", -1, "{ADMIN_PASSWORD}"},
      {"%3Cscript%3E", -1, "%3Cscript%3E"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.requested);
    p.config.active_statistics_view = c.requested;
    // No view has the number 99. A successful call must therefore overwrite it, and a failed one
    // must leave it alone, which the checks below tell apart.
    state().current_view_number = 99;
    resolve_requested_view(ctx());
    std::string error = p.error();
    if (c.view >= 0) {
      EXPECT_EQ(error, "");
      EXPECT_EQ(state().current_view_number, c.view);
    } else {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
      EXPECT_EQ(state().current_view_number, 99);
    }
  }
}

TEST_F(ReportPage, PageFormCarriesTheHiddenFieldsOfItsScripts) {
  // The form posts to the page's own link, which names the profile (or the
  // temporary copy the page works on), so that what it posts acts on the
  // view, filters and shown parts of the page. It posts no profile of its
  // own: the form dispatcher would load the stored profile over that state.
  request_plan(ctx()).profile = "/x/TempConfigs/1/127.0.0.1/site";
  // The quote and the angle brackets have to arrive as %22, %3C and %3E in the link. Written bare,
  // the quote would end the form's action attribute early.
  p.config.config_name = "a\"b<c>";
  p.config.active_statistics_view = "1";
  generate_html_page(ctx(), p.config.filters_page_descriptor.get());
  ASSERT_EQ(p.error(), "");
  std::string page = output();
  // The expected action comes from the same make_link() call the page should be making, so
  // comparing the form proves the two agree. The text of the link is checked on its own, here for
  // its view and further down for its beginning.
  ReportLink self = make_link(ctx(), *p.config.filters_page_descriptor, 1, nullptr, nullptr, LinkKind::Control);
  ASSERT_EQ(p.error(), "");
  EXPECT_NE(std::string(self.url.c_str()).find("+asv+1"), std::string::npos) << self.url.c_str();
  const std::string form = "<form name=\"pageForm\" action=\"" + std::string(self.url.c_str()) + "\" method=\"POST\">\n";
  // The first entry points into the string form, which must therefore stay alive and unchanged as
  // long as this array is used.
  const char* const fields[] = {
      form.c_str(),
      "<input type=\"hidden\" name=\"cgionly_editFilters\" value=\"\">\n",
      "<input type=\"hidden\" name=\"cgionly_editFilters_viewNum\" value=\"-1\">\n",
      "<input type=\"hidden\" name=\"cgionly_editFilters_subviewNum\" value=\"-1\">\n",
      "<input type=\"hidden\" name=\"cgionly_editFilters_dbfieldnum\" value=\"-1\">\n",
      "<input type=\"hidden\" name=\"cgionly_editSessionFilters\" value=\"\">\n",
      "<input type=\"hidden\" name=\"cgionly_clearAllFilters\" value=\"\">\n",
      "<input type=\"hidden\" name=\"cgionly_clearAllSessionFilters\" value=\"\">\n",
      "<input type=\"hidden\" name=\"cgionly_scriptsubmit\" value=\"\">\n",
  };
  // The fields are joined into one string before the search, so the check also covers their order
  // and that nothing is written between them.
  std::string expected;
  for (const char* field : fields) expected += field;
  EXPECT_NE(page.find(expected), std::string::npos) << page;
  EXPECT_EQ(page.find("name=\"rfcf\""), std::string::npos) << page;
  // Searching backwards from position 0 can match only at the very start, which makes this a test
  // of the link's beginning.
  EXPECT_EQ(std::string(self.url.c_str()).rfind("brindle?rfcf+a%22b%3Cc%3E+cm+vs+", 0), 0u) << self.url.c_str();
  // The form ends before the sidebar's table closes.
  const std::string end = "</form><p>\n</td></tr></table>\n<p>\n";
  EXPECT_EQ(page.substr(page.size() - end.size()), end) << page;
}

// A link is the program name, the profile, the fixed words, then the filters and view number if a
// view is given, then the extra words and the anchor. The filters word of the first case is a run
// of "*1," entries, with the star and the comma written as %2A and %2C.
TEST_F(ReportPage, LinksEncodeEveryWordOfTheirQuery) {
  PageDescriptor page(ctx());
  const struct {
    const char* label;
    const char* profile;
    // -1 stands for no view and leaves out both the filters and the asv words.
    int view;
    // Here "+" already separates words and is kept, while the characters inside each word are
    // encoded: "maxrows:20+sfi+t" becomes "maxrows%3A20+sfi+t".
    const char* extra;
    // Null means no anchor. Otherwise the "#" is written bare and only the name after it is
    // encoded, so "row 2" becomes "#row%202".
    const char* anchor;
    const char* expected;
  } cases[] = {
      {"a view", "site", 1, "", nullptr, "brindle?rfcf+site+cm+vs+filters+%2A1%2C%2A1%2C%2A1%2C%2A1%2C%2A1%2C%2A1%2C%2A1%2C%2A1%2C%2A1%2C+asv+1"},
      {"no view: no filters", "site", -1, "gb+t", nullptr, "brindle?rfcf+site+cm+vs+gb+t"},
      // "+" would start a word of its own, a quote end the value, "#" the URL.
      {"a hostile profile name", "a+b \"c\"#{d}", -1, "", nullptr,
       "brindle?rfcf+a%2Bb%20%22c%22%23%7Bd%7D+cm+vs"},
      {"extra words and an anchor", "site", -1, "maxrows:20+sfi+t", "row 2",
       "brindle?rfcf+site+cm+vs+maxrows%3A20+sfi+t#row%202"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    p.config.config_name = c.profile;
    ReportLink link = make_link(ctx(), page, c.view, c.extra, c.anchor, LinkKind::Control);
    ASSERT_EQ(p.error(), "");
    EXPECT_EQ(link.url, c.expected);
  }
}

// A mailed page has no program of its own to call. Without running_statistics_url a link comes
// back empty and no error is raised by the test's own setup; with it, that address takes the place
// of the program name before the "?".
TEST_F(ReportPage, MailedViewsLinkOnlyThroughTheRunningServer) {
  PageDescriptor page(ctx());
  p.config.configuration_mode = "send_view_by_email";
  p.config.action = ConfigAction::SendViewByEmail;
  EXPECT_EQ(make_link(ctx(), page, -1, "", nullptr, LinkKind::Control).url, "");
  EXPECT_FALSE(has_live_links(ctx()));
  p.config.running_statistics_url = "http://stats.example/cgi-bin/brindle";
  EXPECT_EQ(make_link(ctx(), page, -1, "", nullptr, LinkKind::Control).url,
            "http://stats.example/cgi-bin/brindle?rfcf+site+cm+vs");
  EXPECT_TRUE(has_live_links(ctx()));
}

// When files are generated, a link is the name of the file and carries no query words. The second
// call differs in its extra words and its kind, yet must give the same name and must not queue the
// page again.
TEST_F(ReportPage, StaticLinksNameTheirFileAndQueueThePageOnce) {
  p.config.action = ConfigAction::GenerateHtmlFiles;
  PageDescriptor page(ctx());
  state().current_element = view(1)->elements[0];
  view(1)->elements[0]->max_depth_offline = 1;
  ReportLink first = make_link(ctx(), page, 1, "", nullptr, LinkKind::Data);
  ReportLink again = make_link(ctx(), page, 1, "sfi+t", nullptr, LinkKind::Control);
  ASSERT_EQ(p.error(), "");
  // The name follows from the page and the view number, so asking for it after the links were made
  // still gives the same text.
  EXPECT_EQ(first.url, static_page_name(ctx(), page, 1));
  EXPECT_EQ(first.url.size(), 25);
  EXPECT_EQ(again.url, first.url);
  EXPECT_EQ(state().pending_pages.size(), 1u);
  state().current_element = nullptr;
}

TEST_F(ReportPage, HostileNamesAndLabelsAreOnlyText) {
  const char* const hostile[] = {"<script>alert(1)</script>", "\"><img src=x onerror=alert(2)>",
                                 "{ADMIN_PASSWORD}", "%3Cscript%3E"};
  for (const char* name : hostile) {
    SCOPED_TRACE(name);
    View* summary = view(3);
    // The same text is used as the view's name and as an element's label, so one generated page
    // covers both places.
    summary->name = name;
    summary->elements[0]->label = name;
    p.config.active_statistics_view = "3";
    p.config.show_hide_menus_affect_all_views = 1;
    restart_capture();
    generate_html_page(ctx(), p.config.filters_page_descriptor.get());
    ASSERT_EQ(p.error(), "");
    std::string page = output();
    EXPECT_EQ(page.find("<script>alert"), std::string::npos) << page;
    EXPECT_EQ(page.find("<img"), std::string::npos) << page;
    // The quote may stand bare in running text. What has to be escaped are the brackets after it,
    // so the text reads "&gt;&lt;img and opens no tag.
    if (name[0] == '"') {
      EXPECT_NE(page.find("\"&gt;&lt;img"), std::string::npos) << page;
    }
    // These two hold no character that HTML escapes, so they must appear unchanged: the braces are
    // not expanded as a variable and the percent signs are not decoded.
    if (std::string(name) == "{ADMIN_PASSWORD}" || std::string(name) == "%3Cscript%3E") {
      EXPECT_NE(page.find(name), std::string::npos) << "shown as it stands: " << page;
    }
  }
}

TEST_F(ReportPage, RowLinksFollowTheTableJustWritten) {
  response_record(&p.globals).live_output = 1;
  state().temp_profile_path = "temp";
  PageDescriptor page(ctx());
  const struct {
    // The number of rows the table shows and the number it folded away.
    int limit, more;
    bool online;
    // The links expected altogether, and how many of those are greyed out.
    int links, disabled;
  } cases[] = {
      {10, 5, true, 4, 0},
      {1, 5, true, 4, 2},   // fewer and 10 need more than one row
      {10, 0, true, 4, 2},  // more and all need folded rows
      {0, 0, true, 0, 0},   // no table: no links
      {10, 5, false, 0, 0}, // offline: no links
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.limit) + "/" + std::to_string(c.more));
    response_record(&p.globals).live_output = c.online;
    // These two fields are what a table leaves behind once it is written. Setting them by hand
    // replaces the table, so the links can be tested without any rows.
    state().table_row_limit = c.limit;
    state().table_has_more_rows = c.more;
    restart_capture();
    write_more_fewer_links(ctx(), &page, false);
    ASSERT_EQ(p.error(), "");
    std::string links = output();
    int shown = 0, greyed = 0;
    // Both loops count matches by resuming one character after the last hit. An active link is an
    // anchor and a disabled one is grey text without an anchor, so for a limit of 1 with 5 folded
    // rows they count 2 and 2, which makes the 4 expected.
    for (size_t at = 0; (at = links.find("<a href=", at)) != std::string::npos; at++) shown++;
    for (size_t at = 0; (at = links.find("#808080", at)) != std::string::npos; at++) greyed++;
    EXPECT_EQ(shown + greyed, c.links) << links;
    EXPECT_EQ(greyed, c.disabled) << links;
    // From 10 shown rows, one of the links has to ask for 20; its "maxrows:20" word is encoded
    // like any other.
    if (c.more && c.limit == 10 && c.online) {
      EXPECT_NE(links.find("maxrows%3A20"), std::string::npos) << links;
    }
  }
}

// View 1 is the current one and must be plain text that ends its table cell, while Overview stays
// a link to view 0. The spaces of a name become &nbsp;, and the view without a shown element is
// left out.
TEST_F(ReportPage, SidebarListsShownViewsAndMarksTheCurrentOne) {
  PageDescriptor page(ctx());
  state().current_view_number = 1;
  write_view_navigation(ctx(), &page);
  ASSERT_EQ(p.error(), "");
  std::string sidebar = output();
  EXPECT_NE(sidebar.find("?view+site\">"), std::string::npos) << sidebar;
  EXPECT_NE(sidebar.find("&nbsp;Top&nbsp;pages</font></td>") , std::string::npos) << "current, unlinked: " << sidebar;
  EXPECT_NE(sidebar.find("asv+0\">&nbsp;Overview"), std::string::npos) << sidebar;
  EXPECT_EQ(sidebar.find("Hidden"), std::string::npos) << sidebar;
  // With this address set, the word Hidden does appear, as a greyed link to it. The buffer is
  // restarted so that the second search sees only the second sidebar.
  p.config.hidden_views_url = "/hidden.html";
  restart_capture();
  write_view_navigation(ctx(), &page);
  EXPECT_NE(output().find("<a href=\"/hidden.html\">&nbsp;<font color=\"#808080\">Hidden"),
            std::string::npos)
      << output();
}

// Show and hide from the page's menus: by name or by label, in the current
// element or in every element that offers the name; never a name that would
// not survive the stored comma-joined list.
TEST_F(ReportPage, ShowingAndHidingActsOnTheElementsThatOfferTheName) {
  // Gives RowNumbers the label "Row numbers", which the first case below uses in place of the
  // name.
  set_language_variable(ctx(), "VIEW_ELEMENTS_RowNumbers", "Row numbers");
  // Overview, Top pages, Hidden, Summary's overview and Summary's page table.
  ReportElement* const elements[] = {view(0)->elements[0], view(1)->elements[0],
                                     view(2)->elements[0], view(3)->elements[0],
                                     view(3)->elements[1]};
  // Writes one mark per element, in the order of the array: 0 for not listed, 1 for listed once, 2
  // for listed more often. It counts in the stored list itself, because a plain shown-or-not
  // question would not reveal a duplicate.
  auto shown = [&] {
    std::string marks;
    for (const ReportElement* e : elements) {
      long n = std::count(e->shown.begin(), e->shown.end(), sstring("RowNumbers"));
      marks += n > 1 ? '2' : n == 1 ? '1' : '0';
    }
    return marks;
  };
  // The starting state. The first and fourth elements are overviews, whose type has no RowNumbers;
  // the three tables show it.
  ASSERT_EQ(shown(), "01101");
  // The cases build on each other, each starting from the lists the previous one left. Row 2 gives
  // "00100" only because row 1 hid the part everywhere, so reordering them changes the expected
  // marks.
  const struct {
    bool all_views, on;
    const char* name;
    const char* expected;
  } cases[] = {
      {true, false, "Row numbers", "00000"},  // the label names the element
      {false, true, "RowNumbers", "00100"},   // only the current one (Hidden)
      {false, true, "RowNumbers", "00100"},   // shown already: listed once
      {true, true, "RowNumbers", "01101"},    // never where the type lacks it
      {true, false, "RowNumbers,TotalsRow", "01101"},
      {true, true, "AllOverviewData", "01101"},
  };
  state().current_element = view(2)->elements[0];
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.on ? " on" : " off") + (c.all_views ? " everywhere" : ""));
    p.config.show_hide_menus_affect_all_views = c.all_views;
    show_hide_view_element(ctx(), c.on, c.name);
    ASSERT_EQ(p.error(), "");
    EXPECT_EQ(shown(), c.expected);
  }
  // The last case turned this part on everywhere. The marks cover RowNumbers alone, so its effect
  // on an overview is checked here.
  EXPECT_TRUE(is_element_shown(view(0)->elements[0], "AllOverviewData"));
  // Without a current element the call reports an error and changes nothing, although the last
  // case left the setting for all views switched on.
  state().current_element = nullptr;
  show_hide_view_element(ctx(), false, "RowNumbers");
  EXPECT_NE(p.error(), "");
  EXPECT_EQ(shown(), "01101");
}

// The state a show/hide link carries: an element's parts written as text and
// given back to another element whole, the shown ones shown again and the
// hidden ones hidden; entries that are malformed or name a part the element
// does not offer change nothing.
TEST_F(ReportPage, AShowHideLinksStatesGiveTheElementBackItsParts) {
  p.config.show_hide_menus_affect_all_views = 0;
  ReportElement* element = view(2)->elements[0];
  state().current_element = element;
  ASSERT_GE(element->available.size(), 3u);
  const sstring first = element->available[0], second = element->available[1];
  // One part is hidden and one is shown, so the text made from the element carries both kinds of
  // state.
  set_element_shown(element, first, false);
  set_element_shown(element, second, true);
  const sstring states = element_states_text(element);
  // The lists are compared sorted, since restoring a part may put it at another position than
  // before.
  std::vector<sstring> before = element->shown;
  std::sort(before.begin(), before.end());
  // In order: an empty entry, a lone comma, a state without a name, two names the element lacks, a
  // state that is neither 0 nor 1, and a real name without its colon.
  const std::string noise[] = {"", ",", ":1", "Unknown:0", "Unknown:1", std::string(first.c_str()) + ":2",
                               std::string(first.c_str()) + "1"};
  for (const std::string& extra : noise) {
    SCOPED_TRACE(extra);
    // Both parts are flipped before each restore. If they were left as they are, a restore that
    // did nothing at all would pass too.
    set_element_shown(element, first, true);
    set_element_shown(element, second, false);
    // The malformed entry follows the good ones, so this also proves that it neither undoes nor
    // blocks what was read before it.
    restore_view_element_states(ctx(), states + "," + extra.c_str());
    ASSERT_EQ(p.error(), "");
    std::vector<sstring> after = element->shown;
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before);
  }
  EXPECT_TRUE(parse_element_states(sstring(",x:3,:1,y")).empty());
}

TEST_F(ReportPage, InstructionsBoxOnlyForViewsWithATextAndItsLinkOnlyOnline) {
  // The variable's name is made from the view's name with the space as an underscore: "Top pages"
  // looks up VIEW_INSTRUCTIONS_Top_pages.
  set_language_variable(ctx(), "VIEW_INSTRUCTIONS_Top_pages", "About the pages.");
  p.config.show_full_instructions = 0;
  state().current_view = view(1);
  state().current_element = view(1)->elements[0];
  PageDescriptor page(ctx());
  const struct {
    int view;
    bool online;
    // Whether the box appears, and whether it holds the link that asks for the full text.
    bool box, more;
  } cases[] = {
      {1, false, true, false},
      {1, true, true, true},
      {2, true, false, false},  // the module has no VIEW_INSTRUCTIONS_Hidden
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.view) + (c.online ? " online" : " offline"));
    state().current_view = view(c.view);
    state().current_view_number = c.view;
    response_record(&p.globals).live_output = c.online;
    state().temp_profile_path = "temp";
    restart_capture();
    write_instructions(ctx(), &page);
    ASSERT_EQ(p.error(), "");
    std::string box = output();
    // Each search result is turned into a bool and compared with the expected one, so a single
    // line checks presence in some cases and absence in others.
    EXPECT_EQ(box.find("About the pages.") != std::string::npos, c.box) << box;
    EXPECT_EQ(box.find("+sfi+t\">") != std::string::npos, c.more) << box;
  }
  state().current_element = nullptr;
  state().current_view = nullptr;
}

// The header is all before the head tag, the middle runs from that tag up to the marker, and the
// footer is what follows the marker, which has two spellings. The tag is found in either case and
// stays in the middle; the marker belongs to no part. A missing tag, a missing marker or a marker
// before the tag is an error.
TEST(PageFrame, SplitsTheCommandsPageAtTheHeadAndTheMarker) {
  ReportProfile p;
  const struct {
    const char* output;
    const char* header;
    const char* middle;
    const char* footer;
    // Empty for an output that splits, otherwise a part of the message.
    const char* error;
  } cases[] = {
      {"<html><HEAD><title>t</title>[[[STATISTICS]]]</body>", "<html>", "<HEAD><title>t</title>",
       "</body>", ""},
      {"<head>[[[BRINDLE-STATISTICS]]]end", "", "<head>", "end", ""},
      {"<html><head>", "", "", "", "STATISTICS"},
      {"[[[STATISTICS]]]", "", "", "", "head"},
      {"[[[STATISTICS]]]<head>", "", "", "", "src/reports/page_frame.cpp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    PageFrame frame;
    bool split = split_page_frame(p.ctx(), sstring(c.output), frame);
    std::string error = p.error();
    EXPECT_EQ(split, *c.error == 0);
    if (*c.error) {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
      continue;
    }
    EXPECT_EQ(frame.header, c.header);
    EXPECT_EQ(frame.middle, c.middle);
    EXPECT_EQ(frame.footer, c.footer);
  }
}

// Quotes only group words, so "a b" arrives as one argument and printf puts it in place of %s,
// while the rest of its format comes out as written.
TEST(PageFrame, CommandRunsWithoutAShellAndIsReadToItsEnd) {
  ReportProfile p;
  // Words are the program's arguments: ";" and "$(...)" mean nothing here.
  p.config.page_frame_command = "/usr/bin/printf \"%s; $(id)\" \"a b\"";
  sstring output;
  ASSERT_TRUE(run_page_frame_command(p.ctx(), output));
  EXPECT_EQ(output, "a b; $(id)");
  // 70000 bytes are more than the 65536 a Linux pipe holds by default, so the command can finish
  // only if its output is read while it runs.
  p.config.page_frame_command = "/usr/bin/head -c 70000 /dev/zero";
  ASSERT_TRUE(run_page_frame_command(p.ctx(), output));
  p.config.page_frame_command = "/no/such/program";
  EXPECT_FALSE(run_page_frame_command(p.ctx(), output));
  EXPECT_NE(p.error().find("/no/such/program"), std::string::npos);
}

// Each channel v becomes 255 - (255 - v) / 4 in whole numbers: 0 gives 255 - 63 = 192, 10 gives
// 255 - 61 = 194, 130 gives 255 - 31 = 224, and 254 gives 255 - 0 = 255.
TEST(ImageTags, DimPicturesKeepAQuarterOfTheirDistanceFromWhite) {
  gdImagePtr image = gdImageCreate(2, 2);
  int black = gdImageColorAllocate(image, 0, 0, 0);
  int mid = gdImageColorAllocate(image, 10, 130, 254);
  int clear = gdImageColorAllocate(image, 1, 2, 3);
  gdImageColorTransparent(image, clear);
  gdImageSetPixel(image, 1, 1, mid);
  int size = 0;
  void* bytes = gdImageGifPtr(image, &size);
  // gd allocated these bytes, so they are copied into a string first and then released with gdFree
  // rather than free or delete.
  std::string gif(static_cast<char*>(bytes), size_t(size));
  gdFree(bytes);
  gdImageDestroy(image);

  std::string dim = lightened_gif(gif);
  gdImagePtr read = gdImageCreateFromGifPtr(int(dim.size()), const_cast<char*>(dim.data()));
  gdImagePtr original = gdImageCreateFromGifPtr(int(gif.size()), gif.data());
  ASSERT_NE(read, nullptr);
  ASSERT_NE(original, nullptr);
  // gd returns -1 for an image without a transparent colour. Without this check two images that
  // both lost it would compare as equal below.
  ASSERT_GE(gdImageGetTransparent(original), 0);
  // The colour indices come from the image built above, so the checks rely on the palette keeping
  // its order through writing, lightening and reading.
  EXPECT_EQ(gdImageRed(read, black), 192);
  EXPECT_EQ(gdImageRed(read, mid), 194);
  EXPECT_EQ(gdImageGreen(read, mid), 224);
  EXPECT_EQ(gdImageBlue(read, mid), 255);
  EXPECT_EQ(gdImageGetTransparent(read), gdImageGetTransparent(original))
      << "the transparent colour stays transparent";
  gdImageDestroy(read);
  gdImageDestroy(original);
  // The signature alone is not enough: data that cannot be read as a picture gives an empty
  // string.
  EXPECT_EQ(lightened_gif("GIF89a no picture"), "");
}

TEST(ImageTags, DimPictureIsMadeOnceInTheImagesFolder) {
  ReportProfile p;
  std::string folder = p.path("picts") + "/";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  p.globals.image_directory = folder.c_str();
  p.globals.image_url = "/picts/";
  gdImagePtr image = gdImageCreate(1, 1);
  gdImageColorAllocate(image, 0, 0, 0);
  int size = 0;
  void* bytes = gdImageGifPtr(image, &size);
  // The base picture, stored without the "dim_" prefix. Asking for dim_dot.gif below makes the
  // lightened copy from it.
  write_whole_file(folder + "dot.gif", std::string(static_cast<char*>(bytes), size_t(size)));
  gdFree(bytes);
  gdImageDestroy(image);

  // The tag carries the size that was asked for, 7 by 9, and not the 1 by 1 of the picture itself.
  sstring tag = make_image_tag(p.ctx(), "dim_dot.gif", 7, 9, false);
  ASSERT_EQ(p.error(), "");
  EXPECT_EQ(tag, "<img border=\"0\" width=\"7\" height=\"9\" src=\"/picts/dim_dot.gif\">");
  struct stat made;
  ASSERT_EQ(stat((folder + "dim_dot.gif").c_str(), &made), 0);
  // The permission bits are compared exactly: the owner may write the new file and everyone may
  // read it.
  EXPECT_EQ(made.st_mode & 0777, 0644u);
  // A picture already there is the picture: it is not made again.
  write_whole_file(folder + "dim_dot.gif", "kept");
  // The text "kept" is no GIF, so it survives only if the existing file is left untouched.
  make_image_tag(p.ctx(), "dim_dot.gif", 7, 9, false);
  EXPECT_EQ(read_whole_file(folder + "dim_dot.gif"), "kept");
  // A base that is no picture cannot be lightened.
  write_whole_file(folder + "bad.gif", "no gif");
  // Failure shows in two ways, an empty tag and an error that names the picture.
  EXPECT_EQ(make_image_tag(p.ctx(), "dim_bad.gif", 1, 1, false), "");
  EXPECT_NE(p.error().find("bad.gif"), std::string::npos);
}

}  // namespace
