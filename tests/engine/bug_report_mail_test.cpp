// The mailed bug report against a real SMTP server: who it goes to, who it
// claims to come from, and that the form's reporter address cannot reach the
// envelope or the headers.
#include "engine/bug_report_mail.h"

#include <gtest/gtest.h>

#include <string>

#include "config/language_module.h"
#include "configured_context.h"
#include "core/thread_struct.h"
#include "smtp_test_server.h"

namespace {

// Mails bug reports to a local SMTP test server and compares the envelope and the message text it
// recorded with what was expected. The fixture reads the support address from the language text
// SUPPORT_EMAIL, so the expectations follow that text and not a fixed address. Tests change the
// configuration held by the context and then call mail_bug_report, which reports failure through
// the context's error state.
struct BugReport : ::testing::Test {
  void SetUp() override {
    SKIP_WITHOUT_SMTP_SERVER();
    support = get_language_text(c.ctx(), "SUPPORT_EMAIL").c_str();
    ASSERT_FALSE(support.empty());
  }
  ConfiguredContext c;
  std::string support;
};

TEST_F(BugReport, GoesToSupportFromTheAdministratorsAddress) {
  SmtpTestServer server;
  ASSERT_NE(server.port, 0);
  struct Case {
    const char* return_address;
    std::string envelope_sender;  // "" stands for the support address
  } cases[] = {{"admin@example.test", "admin@example.test"}, {"", ""}, {"someone@example.com", ""}};
  int n = 0;
  for (const Case& k : cases) {
    c.config.return_address = k.return_address;
    // Differs from the server address passed below, so a delivery proves that the argument was
    // used, and the check after sending proves that this value was put back.
    c.config.smtp_server_hostname = "elsewhere.example.test";
    mail_bug_report(c.ctx(), server.address().c_str(), "me@example.test", "It broke.\n");
    ASSERT_FALSE(c.ctx()->error_pending) << take_message(c.ctx());
    std::string sender = k.envelope_sender.empty() ? support : k.envelope_sender;
    EXPECT_EQ(server.envelope(++n), "from " + sender + "\nto " + support + "\n");
    EXPECT_EQ(server.message(n),
              "Subject: Bug Report\r\nFrom: " + sender +
                  "\r\n\r\nReporter's address: me@example.test\r\n\r\nIt broke.\r\n");
    // The profile's own settings are back.
    EXPECT_STREQ(c.config.smtp_server_hostname.c_str(), "elsewhere.example.test");
    EXPECT_STREQ(c.config.return_address.c_str(), k.return_address);
  }
}

TEST_F(BugReport, ReporterAddressStaysInTheText) {
  SmtpTestServer server;
  ASSERT_NE(server.port, 0);
  c.config.return_address = "admin@example.test";
  mail_bug_report(c.ctx(), server.address().c_str(),
                  "me@example.test\r\nBcc: evil@example.test\r\nRCPT TO:<evil@example.test>",
                  "text without a final line end");
  ASSERT_FALSE(c.ctx()->error_pending) << take_message(c.ctx());
  EXPECT_EQ(server.envelope(1), "from admin@example.test\nto " + support + "\n");
  std::string message = server.message(1);
  // Only a Bcc at the start of a line would be a header; the same letters inside a line of text
  // are allowed.
  EXPECT_EQ(message.find("\nBcc:"), std::string::npos) << message;
  EXPECT_TRUE(message.ends_with("text without a final line end\r\n")) << message;
}

TEST_F(BugReport, NoSupportServerIsAnErrorAndNothingIsSent) {
  mail_bug_report(c.ctx(), "", "me@example.test", "x");
  EXPECT_NE(take_message(c.ctx()).find("You need to specify an SMTP server"), std::string::npos);
}

}  // namespace
