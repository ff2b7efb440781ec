// Mail through the real brindle binary and a real SMTP server: the e-mail of
// a failed action reaches actions_email_address through the configured
// server, a refusal by the server is reported, never taken for success, and a
// mailed report view arrives as the real page with every picture it shows.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "brindle_run.h"
#include "brindle_server.h"
#include "core/md5.h"
#include "smtp_test_server.h"
#include "test_context.h"

namespace fs = std::filesystem;

namespace {

// A folder with the binary linked in and a profile P; runs the binary there.
struct MailRun {
  MailRun() {
    fs::create_symlink(BRINDLE_BINARY, folder.file("brindle"));
    fs::create_directories(folder.file("LogAnalysisInfo/Configs"));
    write_whole_file(folder.file("LogAnalysisInfo/Configs/P"), "log_file_format \"x\"\n");
  }
  // Standard output and error of the run; status gets the exit status.
  // environment: variables besides PATH; input: the text of standard input.
  std::string run(std::vector<std::string> args, int& status,
                  std::vector<std::string> environment = {}, const std::string& input = "") {
    confirm_info_folder_not_served(folder.path(), environment);
    args.insert(args.begin(), "./brindle");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    environment.push_back("PATH=/usr/bin:/bin");
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    write_whole_file(folder.file("input.txt"), input);
    std::string output = folder.file("output.txt");
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
      int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, 1);
      dup2(out, 2);
      int in = open(folder.file("input.txt").c_str(), O_RDONLY);
      dup2(in, 0);
      alarm(HUNG_RUN_SECONDS);
      if (chdir(folder.path().c_str()) == 0) execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    int wait_status = 0;
    waitpid(child, &wait_status, 0);
    status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    return read_whole_file(output);
  }
  ScratchDir folder;
};

std::vector<std::string> mail_view_args(const SmtpTestServer& server) {
  return {"-rfcf", "P", "-cm", "svbe", "-vtsbe", "Overview", "-vea", "me@example.test",
          "-ra", "engine@example.test", "-ssh", server.address(), "-aea", "admin@example.test"};
}

TEST(MailBinary, FailedActionIsMailedThroughTheConfiguredServer) {
  SKIP_WITHOUT_SMTP_SERVER();
  SmtpTestServer server;
  ASSERT_NE(server.port, 0);
  MailRun dir;
  int status = 0;
  std::vector<std::string> args = mail_view_args(server);
  args.insert(args.end(), {"-v", "et"});  // errors and the network dialogue
  std::string output = dir.run(args, status);
  EXPECT_NE(status, 0);
  EXPECT_NE(output.find("has no database fields"), std::string::npos) << output;
  EXPECT_NE(output.find("Sent command: RCPT TO:<admin@example.test>\n"), std::string::npos)
      << output;
  EXPECT_EQ(server.envelope(1), "from engine@example.test\nto admin@example.test\n");
  std::string message = server.message(1);
  EXPECT_NE(message.find("error during \"send_view_by_email\" of profile \"P\"\r\n\r\n"),
            std::string::npos) << message;
  EXPECT_NE(message.find("has no database fields"), std::string::npos) << message;
  EXPECT_NE(server.dialogue_after_quit().find("DATA\nQUIT\n"), std::string::npos);
}

TEST(MailBinary, RefusedActionAddressIsReportedWithTheServersReply) {
  SKIP_WITHOUT_SMTP_SERVER();
  SmtpTestServer server({"--refuse", "admin@example.test"});
  ASSERT_NE(server.port, 0);
  MailRun dir;
  int status = 0;
  std::string output = dir.run(mail_view_args(server), status);
  EXPECT_NE(status, 0);
  EXPECT_NE(output.find("550 5.1.1 <admin@example.test>: Recipient address rejected"),
            std::string::npos) << output;
  EXPECT_EQ(server.message(1), "");
}

// The posted bug report goes only to the build's support mail server; this
// build names none, so the form ends with that error (the request's own
// options cannot name another server).
TEST(MailBinary, PostedBugReportUsesOnlyTheBuildsSupportServer) {
  if (*BRINDLE_SUPPORT_SMTP_SERVER) GTEST_SKIP() << "this build names a support mail server";
  MailRun dir;
  write_whole_file(dir.folder.file("LogAnalysisInfo/AdminPassword"),
                   "0123456789abcdef0123456789abcdef");
  // The administrator by address, with the anti-forgery token of that login.
  int made = 0;
  dir.run({"-ho", "cm"}, made);  // writes the preferences
  std::string preferences = dir.folder.file("LogAnalysisInfo/DefaultConfig");
  write_whole_file(preferences, read_whole_file(preferences) + "trusted_hosts \"127.0.0.1\"\n" +
                                    "server_hostname \"localhost\"\n" +
                                    "statistics_server_directory \"" + dir.folder.file("www") +
                                    "\"\n");
  const std::string secret = "00112233445566778899aabbccddeeff";
  write_whole_file(dir.folder.file("LogAnalysisInfo/FormSecret"), secret);
  // Without a login session the token belongs to the peer's address.
  std::string token = md5_hex_of_string((secret + "\npeer 127.0.0.1").c_str()).c_str();
  std::string body =
      "cgionly_sendbugreport=Send&cgionly_sendbugemail=me%40example.test&"
      "cgionly_bugreporttext=It+broke";
  auto post = [&](const std::string& form) {
    int status = 0;
    return dir.run({}, status,
                   {"REQUEST_METHOD=POST", "HTTP_HOST=localhost", "REMOTE_ADDR=127.0.0.1",
                    "CONTENT_TYPE=application/x-www-form-urlencoded",
                    "CONTENT_LENGTH=" + std::to_string(form.size())},
                   form);
  };
  // Without the token no mail is attempted: the form may come from another site.
  std::string forged = post(body);
  EXPECT_EQ(forged.find("You need to specify an SMTP server"), std::string::npos) << forged;
  std::string output = post(body + "&cgionly_form_token=" + token);
  EXPECT_NE(output.find("You need to specify an SMTP server"), std::string::npos) << output;
}

// The decoded parts of a received message, as Python's MIME parser (a mail
// client's reading) finds them: the HTML, and each image by Content-Id.
struct ReceivedView {
  std::string summary, html;
  std::map<std::string, std::string> images;  // Content-Id without <> -> bytes
  int parts = 0;
};

ReceivedView read_received_view(const std::string& raw, const ScratchDir& dir) {
  ReceivedView view;
  write_whole_file(dir.file("got.eml"), raw);
  std::string command = "/usr/bin/python3 " BRINDLE_SOURCE_DIR "/tests/scripts/mime_parts.py " +
                        dir.file("got.eml") + " " + dir.path();
  EXPECT_EQ(system(command.c_str()), 0);
  view.summary = read_whole_file(dir.file("summary.txt"));
  std::istringstream lines(view.summary);
  for (std::string line; std::getline(lines, line);) {
    std::smatch part;
    if (!std::regex_match(line, part, std::regex("([^|]*)\\|(<([^>]*)>|None)\\|[^|]*\\|([0-9]+)")))
      continue;
    view.parts++;
    EXPECT_EQ(part[4], "0") << "defects in " << line;
    std::string content = read_whole_file(dir.file("part-" + std::to_string(view.parts)));
    if (part[1] == "text/html") view.html = content;
    else if (part[1] == "image/gif") view.images[part[3]] = content;
  }
  return view;
}

// A profile built from a generated log, mailed as the Overview and as a view
// with graphs and tables: the HTML part holds the database's totals (those
// -gh t shows, the log's own), every cid: image of it has its GIF part, and it
// carries nothing that works only in the engine's own pages.
TEST(MailBinary, MailedViewIsTheReportPageWithEveryPicture) {
  SKIP_WITHOUT_SMTP_SERVER();
  SmtpTestServer server;
  ASSERT_NE(server.port, 0);
  ScratchDir run;
  prepare_run_folder(run.path(), "combined");
  std::string log = run.file("access.log"), truth = run.file("truth.json");
  ASSERT_EQ(system(("python3 " BRINDLE_SOURCE_DIR "/scripts/make_sample_log.py --lines 400 "
                    "--seed 5 -o '" + log + "' --truth '" + truth + "'").c_str()),
            0);
  BrindleRun built = run_brindle(run.path(), {"-rfcf", "combined", "-lsu", log, "-cm", "cd"});
  ASSERT_EQ(built.status, 0) << built.output;
  std::smatch hits;
  std::string truth_text = read_whole_file(truth);
  ASSERT_TRUE(std::regex_search(truth_text, hits, std::regex("\"hits\"\\s*:\\s*([0-9]+)")));
  BrindleRun totals = run_brindle(run.path(), {"-rfcf", "combined", "-gh", "t"});
  ASSERT_EQ(totals.status, 0) << totals.output;
  EXPECT_EQ(shown_hits(totals.output), std::stoll(hits[1])) << totals.output;

  std::smatch page_views;
  ASSERT_TRUE(std::regex_search(truth_text, page_views,
                                std::regex("\"page_views\"\\s*:\\s*([0-9]+)")));

  const struct {
    const char* view;
    bool totals;  // the page shows the totals of the database
    bool images;  // the page shows pictures
  } cases[] = {{"Overview", true, false},
               {"Graphs of traffic over time", false, true},
               {"Top pages/directories", false, true}};
  int message = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.view);
    // With the full instructions: the most text a page tells its reader.
    BrindleRun mailed = run_brindle(
        run.path(), {"-rfcf", "combined", "-cm", "svbe", "-vtsbe", c.view, "-sfi", "t", "-vea",
                     "me@example.test", "-ra", "engine@example.test", "-ssh", server.address()});
    ASSERT_EQ(mailed.status, 0) << mailed.output;
    ScratchDir parts;
    ReceivedView received = read_received_view(server.message(++message), parts);
    ASSERT_NE(received.summary.find("Root: multipart/related defects=0\n"), std::string::npos)
        << received.summary;
    EXPECT_NE(received.html.find("</html>"), std::string::npos) << received.html;
    // Each total stands in a cell of its own.
    if (c.totals) {
      for (std::string total : {hits[1].str(), page_views[1].str()}) {
        EXPECT_TRUE(std::regex_search(received.html, std::regex(">\\s*" + total + "\\s*<")))
            << total << "\n" << received.html;
      }
    }
    // Only what works in a mail: no form, no script, and no text that sends
    // the reader to a sidebar, an edit link or a calendar it does not carry.
    std::smatch live;
    EXPECT_FALSE(std::regex_search(received.html, live,
                                   std::regex("<(form|script|input|select|textarea)\\b",
                                              std::regex::icase)))
        << live[0];
    std::string words = std::regex_replace(received.html, std::regex("<[^>]*>"), " ");
    for (const char* told : {"sidebar", "\"edit\"", "Calendar", "at the left", "zooms", "click"})
      EXPECT_EQ(words.find(told), std::string::npos) << told << "\n" << words;
    std::set<std::string> referred;
    std::regex cid("src=\"cid:([^\"]+)\"");
    for (std::sregex_iterator it(received.html.begin(), received.html.end(), cid), end; it != end;
         ++it)
      referred.insert((*it)[1]);
    EXPECT_EQ(!referred.empty(), c.images) << received.html;
    for (const std::string& id : referred) {
      ASSERT_TRUE(received.images.count(id)) << "no part for cid:" << id << "\n" << received.summary;
      EXPECT_TRUE(received.images[id].starts_with("GIF8")) << id;
    }
    // Each picture once, and none the page does not show.
    EXPECT_EQ(received.images.size(), referred.size()) << received.summary;
    // No image is left pointing anywhere but into the message, and with no
    // running server named nothing points back at the engine.
    EXPECT_FALSE(std::regex_search(received.html, std::regex("<img[^>]*src=\"(?!cid:)")))
        << received.html;
    std::smatch relative;
    EXPECT_FALSE(std::regex_search(
        received.html, relative,
        std::regex("(?:href|src|action)=\"(?!cid:|https?:|#|mailto:|javascript:)[^\"]*\"",
                   std::regex::icase)))
        << relative[0];
  }
}

// A browser that asks for a view by mail is told which view went to which
// address, in the page's own text: the address is shown, never taken as markup.
TEST(MailBinary, ABrowserIsToldWhichViewWentToWhichAddress) {
  SKIP_WITHOUT_SMTP_SERVER();
  SmtpTestServer smtp;
  ASSERT_NE(smtp.port, 0);
  ServerUnderTest server;
  server.trust_local_requests();
  fs::create_directories(server.info("Configs"));
  fs::copy_file(BRINDLE_SOURCE_DIR "/examples/profiles/combined", server.info("Configs/combined"));
  std::string log = server.folder.file("access.log");
  ASSERT_EQ(system(("python3 " BRINDLE_SOURCE_DIR "/scripts/make_sample_log.py --lines 200 "
                    "--seed 3 -o '" + log + "'").c_str()),
            0);
  ASSERT_EQ(run_program(server.folder.path(), {"-rfcf", "combined", "-lsu", log, "-cm", "cd"}), 0);
  server.start();
  // A mail is sent only by a form of the server's own pages.
  std::string page = post_from_own_page(
      server,
      "/?rfcf+combined+cm+svbe+vtsbe+Overview+vea+a%26b%40example.test+ra+engine%40example.test+"
      "ssh+" + smtp.address());
  EXPECT_EQ(page.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << page;
  EXPECT_NE(page.find("<title>Send View By Email</title>"), std::string::npos) << page;
  EXPECT_NE(page.find("The view Overview has been sent to a&amp;b@example.test."),
            std::string::npos)
      << page;
  EXPECT_EQ(page.find("a&b@"), std::string::npos) << page;
  EXPECT_NE(page.find("?open+combined\">Back to the Profile</a>"), std::string::npos) << page;
  EXPECT_NE(smtp.envelope(1).find("to a&b@example.test\n"), std::string::npos) << smtp.envelope(1);
}

}  // namespace
