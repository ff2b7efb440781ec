// View output: how a rendered view is delivered (an HTML page, a CSV export, a
// GIF image with a whole HTTP header in the built-in server, the status page
// of a task whose browser already waits) and how the statistics root's limits
// are forced into a view.
#include "core/globals_struct.h"
#include "engine/view_output.h"
#include "engine/engine_run.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "core/page_buffer.h"
#include "core/pithreads.h"
#include "core/unix_socket.h"
#include "database/field_limit.h"
#include "database/page_descriptor.h"
#include "profile_context.h"
#include "stdout_capture.h"
#include "web/response_record.h"
#include "web/response_writer.h"
#include "web/progress_state.h"
#include "core/process_record.h"

namespace {

// What the fake report writers render: a page, and CSV rows when an export runs.
void fake_header(thread_struct* ctx) { append_to_response(ctx, "<html>"); }
void fake_page(thread_struct* ctx, PageDescriptor*) {
  append_to_response(ctx, "<p>the view</p>");
  if (ctx->csv_export_buffer) ctx->csv_export_buffer->append("page,hits\n/,3\n");
}
void fake_info_bar(thread_struct* ctx, PageDescriptor*) { append_to_response(ctx, "</html>"); }

class ViewOutputTest : public ::testing::Test {
 protected:
  ViewOutputTest() {
    p.log_fields({{"page", "page"}});
    p.database_fields({"page"});
    p.init_database();
    install_view_page_writers({fake_header, fake_page, fake_info_bar});
  }
  ~ViewOutputTest() override {
    install_view_page_writers({});
    if (connection) {
      ctx()->connection = nullptr;
      delete connection;
      close(far_end);
    }
  }
  thread_struct* ctx() { return p.ctx(); }

  // Answers on a connection of the built-in web server; received() reads it.
  void serve() {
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
  std::string received() {
    connection->close();
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(far_end, buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
    return text;
  }
  void view() {
    PageDescriptor page(ctx());
    produce_view_output(ctx(), &page);
  }

  ProfileContext p;
  UnixSocket* connection = nullptr;
  int far_end = -1;
};

TEST_F(ViewOutputTest, GifInTheBuiltInServerHasAStatusLineAndItsLength) {
  std::string gif("GIF89a\0\1\2binary", 15);
  std::string path = p.path("graph.gif");
  write_whole_file(path, gif);
  engine_run(&p.globals).generated_image_path = path.c_str();
  p.config.generate_image = 1;
  serve();
  view();
  ASSERT_EQ(p.error(), "");
  std::string answer = received();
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
  EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), "");
}

TEST_F(ViewOutputTest, ExportSendsTheCsvRowsInsteadOfThePage) {
  const struct {
    const char* label;
    const char* scratch;
    const char* content_type;
    const char* body;
  } cases[] = {
      {"a view", "", "Content-type: text/html", "<html><p>the view</p></html>"},
      {"exportall", "exportall", "Content-type: text/csv", "page,hits\n/,3\n"},
      {"exportvisible", "exportvisible", "Content-type: text/csv", "page,hits\n/,3\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    p.config.internal_scratch_option = c.scratch;
    response_record(&p.globals).browser_mode = 1;
    response_record(&p.globals).live_output = 1;
    response_record(&p.globals).response_started = 0;
    StdoutCapture out;
    view();
    std::string text = out.finish();
    ASSERT_EQ(p.error(), "");
    EXPECT_NE(text.find(c.content_type), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.find("\r\n\r\n") + 4), c.body);
    EXPECT_EQ(ctx()->csv_export_buffer, nullptr);
    EXPECT_EQ(progress_state(&p.globals).view_output_active, 0);
  }
}

TEST_F(ViewOutputTest, ViewAfterAProgressPageBecomesTheTasksStatusPage) {
  serve();
  response_record(&p.globals).web_request = 1;
  response_record(&p.globals).response_ended = 1;
  p.globals.requester.session = "0cc175b9c0f1b6a831c399e269772661";
  view();
  ASSERT_EQ(p.error(), "");
  EXPECT_EQ(received(), "") << "the ended response gets nothing more";
  sstring type;
  // Only the session that started the task finds the view there.
  EXPECT_EQ(copy_status_page(ctx(), p.globals.task_id, type, TaskRequester()), nullptr);
  char* stored = copy_status_page(ctx(), p.globals.task_id, type, p.globals.requester);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(std::string(stored), "<html><p>the view</p></html>");
  free(stored);
  EXPECT_EQ(engine_run(&p.globals).view_page_buffer, nullptr);
  store_status_page(ctx(), p.globals.task_id, nullptr, TaskRequester());
}

// Start-up always installs the writers: without them the view is an internal
// error that names what is missing.
TEST_F(ViewOutputTest, WithoutReportWritersAViewIsAnInternalError) {
  install_view_page_writers({});
  view();
  std::string error = p.error();
  EXPECT_NE(error.find("Internal error"), std::string::npos) << error;
  EXPECT_NE(error.find("the report pages: their writers are not installed"), std::string::npos)
      << error;
  EXPECT_EQ(response_record(&p.globals).capture_buffer, nullptr) << "the view's buffer is not left capturing";
  EXPECT_EQ(progress_state(&p.globals).view_output_active, 0);
}

TEST_F(ViewOutputTest, LimitsOutsideTheStatisticsRootGiveWayToTheRoot) {
  int folder = p.item(0, "/docs/");
  int inside = p.item(0, "/docs/guide.html");
  int outside = p.item(0, "/shop/cart.html");
  p.config.apparent_root_page_descriptor = make_page_descriptor(ctx());
  p.config.apparent_root_page_descriptor->set_field_limit(
      0, FieldLimit::FieldLimit_item(ctx(), 0, unsigned(folder)));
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
    PageDescriptor page(ctx());
    page.set_field_limit(0, FieldLimit::FieldLimit_item(ctx(), 0, unsigned(c.item)));
    copy_field_limits_to_page(ctx(), &page);
    ASSERT_EQ(p.error(), "");
    ASSERT_EQ(page.field_limit(0)->item_count(), 1u);
    EXPECT_EQ(page.field_limit(0)->first_item(), unsigned(c.kept_item));
  }
}

}  // namespace
