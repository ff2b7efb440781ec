// A log filter's row of the tree editor and the way its form comes back: a
// closed filter shows only its description; an open one selects its keywords
// and fields ignoring case, shows quotes in values as entities, and the labels
// its selects post become keywords again; unknown properties are refused.
#include "admin/log_filter_editor.h"

#include <gtest/gtest.h>

#include <string>

#include "core/page_buffer.h"
#include "core/thread_struct.h"
#include "filters/filter_fixture.h"
#include "filters/filter_lists.h"
#include "filters/log_filter.h"
#include "web/response_record.h"

namespace {

class FilterEditorRow : public FilterProfile {
 public:
  FilterEditorRow() {
    log_fields({{"page", "page"}, {"hostname", "host"}});
    response_record(&globals).live_output = 0;
    capture = new PageBuffer(ctx(), 100);
    response_record(&globals).capture_buffer = capture;
  }
  ~FilterEditorRow() {
    response_record(&globals).capture_buffer = nullptr;
    delete capture;
  }
  std::string row(LogFilter* filter) {
    write_log_filter_editor(ctx(), *filter, "logfilter", 3, [](thread_struct*) {});
    std::string text(capture->text(), size_t(capture->size()));
    delete capture;
    capture = new PageBuffer(ctx(), 100);
    response_record(&globals).capture_buffer = capture;
    return text;
  }
  PageBuffer* capture;
};

TEST(LogFilterEditor, ClosedRowShowsOnlyTheDescription) {
  FilterEditorRow p;
  LogFilter* filter = p.add_filter({"if_a_then_b_else_c", "page", "", "ends_with", "value", ".gif",
                                    "reject"});
  std::string html = p.row(filter);
  EXPECT_EQ(html.find("<select"), std::string::npos) << html;
  EXPECT_EQ(html.find("<input"), std::string::npos) << html;
  EXPECT_NE(html.find(".gif"), std::string::npos) << html;
  EXPECT_EQ(p.raised(), "");
}

TEST(LogFilterEditor, OpenRowSelectsKeywordsAndFieldsIgnoringCase) {
  FilterEditorRow p;
  LogFilter* filter = p.add_filter({"IF_A_THEN_B_ELSE_C", "PAGE", "", "contains", "value",
                                    "say \"hi\" <b>", "reject", "", "", "HostName"});
  filter->expanded = 1;
  std::string html = p.row(filter);
  ASSERT_EQ(p.raised(), "");
  for (const char* expected : {
           "<select name=\"treevar_logfilter_type_3\">",
           "  <option selected> If A is true, then do B; otherwise do C\n",
           "<select name=\"treevar_logfilter_leftExpressionType_3\">",
           "  <option selected> page\n",
           "  <option selected> value1 contains value2\n",
           "  <option> value1 &lt; value2\n",
           "name=\"treevar_logfilter_rightExpressionValue_3\" value=\"say &quot;hi&quot; &lt;b&gt;\"",
           "<select name=\"treevar_logfilter_thenStatementParam3_3\">",
           "  <option selected> hostname\n",
           "name=\"treevar_logfilter_elseStatementParam2_3\" value=\"\"",
       })
    EXPECT_NE(html.find(expected), std::string::npos) << expected << "\n" << html;
  // The empty options of the operator and the field selects are not chosen
  // when a value is; an empty statement keeps its empty option chosen, so
  // that saving the form does not turn it into the first statement.
  EXPECT_NE(html.find("<select name=\"treevar_logfilter_elseStatementType_3\">\n  <option selected>\n"),
            std::string::npos) << html;
  EXPECT_NE(html.find("<select name=\"treevar_logfilter_thenStatementType_3\">\n  <option>\n"),
            std::string::npos) << html;
  EXPECT_EQ(html.find("<select name=\"treevar_logfilter_expressionOperator_3\">\n  <option selected>\n"),
            std::string::npos);
}

TEST(LogFilterEditor, PostedLabelsAreStoredAsKeywords) {
  FilterEditorRow p;
  LogFilter* filter = p.add_filter({"do_b"});
  filter->expanded = 1;
  const struct {
    const char* property;
    const char* posted;
    int text;
    const char* stored;
  } cases[] = {
      {"type", "If A is true, then do B; otherwise do C", TEXT_TYPE, "if_a_then_b_else_c"},
      {"expressionOperator", "value1 contains value2", TEXT_OPERATOR, "contains"},
      {"leftExpressionType", "page", TEXT_LEFT_TYPE, "page"},
      {"rightExpressionType", "this value:", TEXT_RIGHT_TYPE, "value"},
      {"rightExpressionValue", "say \"hi\"", TEXT_RIGHT_VALUE, "say \"hi\""},
      {"thenStatementType", "goto filter number specified by value1", TEXT_THEN_STATEMENT,
       "goto_filter_number"},
  };
  for (const auto& c : cases) {
    filter->set_property(p.ctx(), c.property, c.posted, -1);
    EXPECT_EQ(p.raised(), "") << c.property;
    EXPECT_STREQ(filter->texts[c.text].c_str(), c.stored) << c.property;
  }
  EXPECT_EQ(filter->expanded, 0);
  // The stored keywords compile and the section line names them.
  EXPECT_TRUE(describe_log_filter(filter, p.ctx(), true).contains(" contains "));
}

TEST(LogFilterEditor, UnknownPropertyIsAnInternalError) {
  FilterEditorRow p;
  LogFilter* filter = p.add_filter({"do_b"});
  filter->set_property(p.ctx(), "rightExpressionValu", "x", -1);
  EXPECT_EQ(p.raised().rfind("{ERROR_INTERNAL_MISC}", 0), 0u);
  EXPECT_STREQ(filter->texts[TEXT_RIGHT_VALUE].c_str(), "");
}

}  // namespace
