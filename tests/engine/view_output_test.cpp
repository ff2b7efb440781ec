// View output: how a rendered view is delivered (an HTML page, a CSV export, a
// GIF image with a whole HTTP header in the built-in server, the status page
// of a task whose browser already waits) and how the statistics root's limits
// are forced into a view. The view is written by the real report writers.
#include "core/globals_struct.h"
#include "engine/view_output.h"
#include "engine/engine_run.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "config/config_struct.h"
#include "core/page_buffer.h"
#include "core/pithreads.h"
#include "core/unix_socket.h"
#include "database/field_limit.h"
#include "database/page_descriptor.h"
#include "database/post_config.h"
#include "reports/report_model.h"
#include "reports/report_element.h"
#include "reports/report_page.h"
#include "reports/report_page_state.h"
#include "stdout_capture.h"
#include "web/response_record.h"
#include "web/request_record.h"
#include "web/response_writer.h"
#include "web/progress_state.h"
#include "core/process_record.h"
#include "core/thread_struct.h"

namespace {

// A profile with one view of the pages table, rendered by the real report
// writers.
class ViewOutputTest : public ::testing::Test {
 protected:
  // Builds by hand what a loaded profile would hold: one view with one table element, entered in
  // the profile's view list before the active view is chosen from the context. No connection
  // exists yet, so a test that skips serve() has its output go to stdout.
  ViewOutputTest() {
    auto* view = new View(ctx());
    view->name = "Top pages";
    auto* element = new ReportElement(ctx(), "field:page");
    init_available_elements(element, true, false);
    element->label = "Pages of the site";
    view->elements.push_back(element);
    view_list(&p.config).push_back(view);
    set_active_view_from_limit(ctx());
    p.config.config_name = "site";
    p.globals.program_name = "brindle";
  }
  // Has work only after serve(). The context's pointer is cleared before the socket is deleted,
  // because p, a member, is destroyed after this body and must not be left pointing at a dead
  // connection.
  ~ViewOutputTest() override {
    if (connection) {
      ctx()->connection = nullptr;
      delete connection;
      close(far_end);
    }
  }
  thread_struct* ctx() { return p.ctx(); }
  // Answers on a connection of the built-in web server; received() reads it.
  void serve() {
    // The pair plays both sides in one process: fds[0] becomes the server's connection, fds[1]
    // stays with the test as the browser. A failed ASSERT leaves only this helper, with connection
    // still null, so the destructor then skips its cleanup.
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    connection = new UnixSocket(ctx(), fds[0]);
    connection->version_1_1 = 1;
    far_end = fds[1];
    ctx()->connection = connection;
    response_record(&p.globals).browser_mode = 1;
    response_record(&p.globals).web_server_mode = 1;
    response_record(&p.globals).live_output = 1;
  }
  // Closes the server's end first: read() on the far end reports the end of the data only then,
  // and would otherwise wait forever. Nothing reads while the view is written, so an answer has to
  // fit in the socket's buffer. Call it once, after view().
  std::string received() {
    connection->close();
    std::string text;
    char buffer[4096];
    // Appending by count keeps zero bytes, which the GIF test compares.
    for (ssize_t n; (n = read(far_end, buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
    return text;
  }
  // The descriptor starts without limits set by the test and is gone on return, so tests judge the
  // output and the state left in p.
  void view() {
    PageDescriptor page(ctx());
    produce_view_output(ctx(), &page);
  }

  ReportProfile p;
  UnixSocket* connection = nullptr;
  int far_end = -1;
};

TEST_F(ViewOutputTest, GifInTheBuiltInServerHasAStatusLineAndItsLength) {
  // The explicit length is needed because of the zero byte: 6 bytes of signature, 3 control bytes
  // and 6 of "binary" make 15. Without it the string would end after "GIF89a".
  std::string gif("GIF89a\0\1\2binary", 15);
  std::string path = p.path("graph.gif");
  write_whole_file(path, gif);
  engine_run(&p.globals).generated_image_path = path.c_str();
  p.config.generate_image = 1;
  serve();
  view();
  ASSERT_EQ(p.error(), "");
  std::string answer = received();
  // rfind with position 0 can match only at the very start, so this is a prefix test: nothing may
  // precede the status line.
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
  EXPECT_NE(answer.find("Content-type: image/gif\r\n"), std::string::npos) << answer;
  EXPECT_NE(answer.find("Content-length: 15\r\n"), std::string::npos) << answer;
  size_t body = answer.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos);
  EXPECT_EQ(answer.substr(body + 4), gif);
}

TEST_F(ViewOutputTest, MissingGifAnswersAnEmptyImage) {
  engine_run(&p.globals).generated_image_path = p.path("never-made.gif").c_str();
  p.config.generate_image = 1;
  serve();
  view();
  ASSERT_EQ(p.error(), "");
  std::string answer = received();
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
  EXPECT_NE(answer.find("Content-length: 0\r\n"), std::string::npos) << answer;
  // An answer without the blank line fails here too: npos + 4 wraps round to 3, and the rest of
  // the header from there is not empty.
  EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), "");
}

TEST_F(ViewOutputTest, ExportSendsTheCsvRowsInsteadOfThePage) {
  const struct {
    const char* label;
    const char* scratch;
    const char* content_type;
    bool page;
  } cases[] = {
      {"a view", "", "Content-type: text/html", true},
      {"exportall", "exportall", "Content-type: text/csv", false},
      {"exportvisible", "exportvisible", "Content-type: text/csv", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    p.config.internal_scratch_option = c.scratch;
    request_plan(p.ctx()).table_export = table_export_named(c.scratch);
    response_record(&p.globals).browser_mode = 1;
    response_record(&p.globals).live_output = 1;
    // All cases share one profile, so the mark left by the previous case is cleared; each case
    // expects a header of its own.
    response_record(&p.globals).response_started = 0;
    StdoutCapture out;
    view();
    std::string text = out.finish();
    ASSERT_EQ(p.error(), "");
    EXPECT_NE(text.find(c.content_type), std::string::npos) << text;
    std::string body = text.substr(text.find("\r\n\r\n") + 4);
    if (c.page) {
      EXPECT_NE(body.find("<html"), std::string::npos) << body;
      // The writer joins the words of the view's name with non-breaking spaces, so the plain "Top
      // pages" would not be found.
      EXPECT_NE(body.find("Top&nbsp;pages"), std::string::npos) << body;
      EXPECT_NE(body.rfind("</html>"), std::string::npos) << body;
    } else {
      EXPECT_EQ(body.find('<'), std::string::npos) << "no markup in the rows: " << body;
    }
    // Checked after exports as well as after the page: the export choice must not outlast its
    // view, or the next one on this context could come out as rows.
    EXPECT_EQ(report_page_state(ctx()).table_export, nullptr);
    EXPECT_EQ(progress_state(&p.globals).view_output_active, 0);
  }
}

TEST_F(ViewOutputTest, ViewAfterAProgressPageBecomesTheTasksStatusPage) {
  serve();
  response_record(&p.globals).web_request = 1;
  response_record(&p.globals).response_ended = 1;
  // Set before the view is produced, since the page is later asked for under this same session.
  p.globals.requester.session = "0cc175b9c0f1b6a831c399e269772661";
  view();
  ASSERT_EQ(p.error(), "");
  EXPECT_EQ(received(), "") << "the ended response gets nothing more";
  sstring type;
  // Only the session that started the task finds the view there.
  EXPECT_EQ(copy_status_page(ctx(), p.globals.task_id, type, TaskRequester()), nullptr);
  // The caller owns the returned copy and releases it with free(). The null check must come before
  // the std::string is built from it.
  char* stored = copy_status_page(ctx(), p.globals.task_id, type, p.globals.requester);
  ASSERT_NE(stored, nullptr);
  std::string page(stored);
  EXPECT_NE(page.find("Top&nbsp;pages"), std::string::npos) << page;
  EXPECT_NE(page.rfind("</html>"), std::string::npos) << page;
  free(stored);
  EXPECT_EQ(engine_run(&p.globals).view_page_buffer, nullptr);
  store_status_page(ctx(), p.globals.task_id, nullptr, TaskRequester());
}

TEST_F(ViewOutputTest, LimitsOutsideTheStatisticsRootGiveWayToTheRoot) {
  const int pages = find_database_field_index(ctx(), "page");
  ASSERT_GE(pages, 0);
  // Items are numbers standing for paths in the pages field. Of these three, only
  // "/docs/guide.html" lies below "/docs/", the folder the root is limited to.
  int folder = p.item(pages, "/docs/");
  int inside = p.item(pages, "/docs/guide.html");
  int outside = p.item(pages, "/shop/cart.html");
  p.config.apparent_root_page_descriptor = make_page_descriptor(ctx());
  p.config.apparent_root_page_descriptor->set_field_limit(
      pages, FieldLimit::FieldLimit_item(ctx(), pages, unsigned(folder)));
  const struct {
    const char* label;
    int item;
    int kept_item;
  } cases[] = {
      {"a page below the root's folder stays", inside, inside},
      {"the root's own folder stays", folder, folder},
      {"a page elsewhere becomes the root's folder", outside, folder},
      {"the whole site becomes the root's folder", 1, folder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh descriptor for each case, because the limits are changed in place. For
    // "/shop/cart.html" the page goes in with item outside and must come back with item folder.
    PageDescriptor page(ctx());
    page.set_field_limit(pages, FieldLimit::FieldLimit_item(ctx(), pages, unsigned(c.item)));
    copy_field_limits_to_page(ctx(), &page);
    ASSERT_EQ(p.error(), "");
    // Exactly one item shows that the root's limit replaced the page's own instead of being added
    // beside it; first_item() then tells which one was kept.
    ASSERT_EQ(page.field_limit(pages)->item_count(), 1u);
    EXPECT_EQ(page.field_limit(pages)->first_item(), unsigned(c.kept_item));
  }
}

}  // namespace
