// The SMTP client against a real SMTP server on 127.0.0.1: what arrives, in
// which dialogue, and how refusals and lost connections are reported.
#include "config/smtp_mail.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/socket.h>
#include <netinet/in.h>

#include <string>

#include "configured_context.h"
#include "core/thread_struct.h"
#include "lock_probe.h"
#include "net_peer.h"
#include "smtp_test_server.h"

namespace {

// The client's wait for a reply in these tests: a peer slowed by a busy
// machine is waited for; only a hung one takes this long.
constexpr int PATIENT_READ_WAIT_MILLISECONDS = 120000;

struct MailFixture : ::testing::Test {
  void SetUp() override {
    SKIP_WITHOUT_SMTP_SERVER();
    c.config.return_address = "engine@example.test";
  }
  bool send(SmtpTestServer& server, const char* recipients, const char* message) {
    c.config.smtp_server_hostname = server.address().c_str();
    return send_smtp_mail(c.ctx(), recipients, message);
  }
  ConfiguredContext c;
  ScopedValue<int> patient{smtp_read_wait_milliseconds, PATIENT_READ_WAIT_MILLISECONDS};
};

TEST(SmtpServerText, SplitsHostAndPort) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    int port;
  } cases[] = {
      {"mail.example.test", true, "mail.example.test", 25},
      {"mail.example.test:2525", true, "mail.example.test", 2525},
      {"127.0.0.1:65535", true, "127.0.0.1", 65535},
      {"[::1]:587", true, "::1", 587},
      {"[::1]", true, "::1", 25},
      {"mail:0", false, "", 0},
      {"mail:65536", false, "", 0},
      {"mail:25x", false, "", 0},
      {"mail:", false, "", 0},
      {"mail:-1", false, "", 0},
  };
  for (const Case& k : cases) {
    ConfiguredContext c;
    std::string host;
    int port = 0;
    bool ok = split_smtp_server(c.ctx(), k.text, host, port);
    EXPECT_EQ(ok, k.ok) << k.text;
    if (k.ok) {
      EXPECT_EQ(host, k.host) << k.text;
      EXPECT_EQ(port, k.port) << k.text;
    } else {
      EXPECT_NE(take_message(c.ctx()).find(k.text), std::string::npos) << k.text;
    }
  }
}

TEST(SmtpDataText, EndsLinesWithCrlfAndDoublesLeadingDots) {
  struct Case {
    const char* message;
    const char* data;
  } cases[] = {
      {"a\nb\n", "a\r\nb\r\n"},
      {"a\r\nb\r\n", "a\r\nb\r\n"},            // already CRLF: one CR kept
      {".\n", "..\r\n"},                        // a lone dot must not end the data
      {"x\n.\ny\n", "x\r\n..\r\ny\r\n"},
      {".hidden\r\n..two\n", "..hidden\r\n...two\r\n"},
      {"no end", "no end\r\n"},                 // the final dot needs a line of its own
      {"", ""},
      {"a.b\n", "a.b\r\n"},
  };
  for (const Case& k : cases) EXPECT_EQ(smtp_data_text(k.message), k.data) << k.message;
}

TEST(SmtpRecipients, SplitsAtCommasAndTrims) {
  EXPECT_EQ(split_smtp_recipients("a@x, b@y ,,c@z"),
            (std::vector<std::string>{"a@x", "b@y", "c@z"}));
  EXPECT_TRUE(split_smtp_recipients(" , ").empty());
}

TEST_F(MailFixture, DeliversToEveryRecipientInOrderAndQuits) {
  SmtpTestServer server;
  ASSERT_NE(server.port, 0);
  const char* message =
      "Subject: Test\nFrom: engine@example.test\n\nfirst line\n.\n.leading dot\nlast\r\n";
  ASSERT_TRUE(send(server, "one@example.test, two@example.test", message)) << take_message(c.ctx());
  EXPECT_EQ(server.envelope(1),
            "from engine@example.test\nto one@example.test\nto two@example.test\n");
  EXPECT_EQ(server.message(1),
            "Subject: Test\r\nFrom: engine@example.test\r\n\r\n"
            "first line\r\n.\r\n.leading dot\r\nlast\r\n");
  std::string dialogue = server.dialogue_after_quit();
  EXPECT_NE(dialogue.find("MAIL FROM:<engine@example.test>\nRCPT TO:<one@example.test>\n"
                          "RCPT TO:<two@example.test>\nDATA\nQUIT\n"),
            std::string::npos)
      << dialogue;
}

TEST_F(MailFixture, RefusedRecipientIsAnErrorNamingTheReply) {
  SmtpTestServer server({"--refuse", "nobody@example.test"});
  ASSERT_NE(server.port, 0);
  EXPECT_FALSE(send(server, "one@example.test,nobody@example.test", "Subject: x\n\nbody\n"));
  std::string trace = c.ctx()->error_trace.c_str();
  std::string error = take_message(c.ctx());
  EXPECT_NE(error.find("550 5.1.1 <nobody@example.test>: Recipient address rejected"),
            std::string::npos) << error;
  EXPECT_NE(error.find("RCPT TO:<nobody@example.test>"), std::string::npos) << error;
  EXPECT_EQ(server.message(1), "");
  std::string dialogue = server.dialogue_after_quit();
  EXPECT_EQ(dialogue.find("DATA"), std::string::npos) << dialogue;
  EXPECT_NE(dialogue.find("QUIT"), std::string::npos) << dialogue;  // left politely
  EXPECT_EQ(trace.find("pisocket"), std::string::npos) << trace;  // leaving adds no trace lines
}

TEST_F(MailFixture, DroppedConnectionIsAnError) {
  SmtpTestServer server({"--drop-at-data"});
  ASSERT_NE(server.port, 0);
  EXPECT_FALSE(send(server, "one@example.test", "Subject: x\n\nbody\n"));
  std::string error = take_message(c.ctx());
  EXPECT_NE(error.find("closed the connection"), std::string::npos) << error;
  EXPECT_NE(error.find(server.address()), std::string::npos) << error;
}

// A hostile peer's greeting of megabytes on one line is refused after the
// line limit, at once, naming the server.
TEST(SmtpHostilePeer, AHugeGreetingLineIsRefusedAtTheLineLimit) {
  ConfiguredContext c;
  c.config.return_address = "engine@example.test";
  // The line is refused for its length, never for the time it takes: a
  // peer slowed by a busy machine is waited for.
  ScopedValue<int> patient(smtp_read_wait_milliseconds, PATIENT_READ_WAIT_MILLISECONDS);
  int port = free_loopback_port();
  // The peer notes whether its greeting went out whole or was cut off by the
  // reader's close: more than the sockets' buffers hold, so only a reader of
  // every byte lets it go out whole. It makes the greeting before it listens,
  // and sends it as soon as it takes a connection.
  std::string sent = c.path("sent");
  PeerProcess peer({"/usr/bin/python3", "-c",
                    "import socket,sys\n"
                    "greeting=b'220 '+b'x'*(64<<20)+b'\\r\\n'\n"
                    "s=socket.socket()\n"
                    "s.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\n"
                    "s.bind(('127.0.0.1',int(sys.argv[1])))\n"
                    "s.listen(5)\n"
                    "while True:\n"
                    "  c,_=s.accept()\n"
                    "  try:\n"
                    "    c.sendall(greeting); note='whole'\n"
                    "  except OSError: note='cut'\n"
                    "  c.close()\n"
                    "  open(sys.argv[2],'a').write(note+'\\n')\n",
                    std::to_string(port), sent},
                   port);
  ASSERT_TRUE(peer.running);
  std::string address = "127.0.0.1:" + std::to_string(port);
  c.config.smtp_server_hostname = address.c_str();
  EXPECT_FALSE(send_smtp_mail(c.ctx(), "one@example.test", "Subject: x\n\nbody\n"));
  std::string error = take_message(c.ctx());
  EXPECT_NE(error.find("The SMTP server " + address + " sent a reply longer than 8192 bytes"),
            std::string::npos)
      << error;
  // Refused at the limit: the connection closed long before the line's end.
  // A note for each connection, the start-up probe's first and the mail's
  // last: every one cut off.
  EXPECT_TRUE(eventually([&] {
    std::string notes = read_whole_file(sent);
    return std::count(notes.begin(), notes.end(), '\n') >= 2;
  })) << "the peer never ended";
  std::string notes = read_whole_file(sent);
  EXPECT_EQ(notes.find("whole"), std::string::npos) << notes;
}

TEST_F(MailFixture, NoServerListeningIsARefusedConnectionNamingThePort) {
  // A port that was free a moment ago: bind, read it, close.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, (sockaddr*)&a, sizeof a), 0);
  socklen_t size = sizeof a;
  getsockname(fd, (sockaddr*)&a, &size);
  close(fd);
  std::string port = std::to_string(ntohs(a.sin_port));
  c.config.smtp_server_hostname = ("127.0.0.1:" + port).c_str();
  EXPECT_FALSE(send_smtp_mail(c.ctx(), "one@example.test", "Subject: x\n\nbody\n"));
  std::string error = take_message(c.ctx());
  EXPECT_NE(error.find("refused the connection (on port " + port + ")"), std::string::npos)
      << error;
}

// A server name that does not resolve is said to be one, not a refusal.
// (An empty label fails in the resolver itself: no query leaves the machine.)
TEST_F(MailFixture, AServerNameThatDoesNotResolveIsNamedAsSuch) {
  for (const char* server : {"mail..example.test", "mail..example.test:2525"}) {
    SCOPED_TRACE(server);
    c.config.smtp_server_hostname = server;
    EXPECT_FALSE(send_smtp_mail(c.ctx(), "one@example.test", "Subject: x\n\nbody\n"));
    std::string error = take_message(c.ctx());
    EXPECT_NE(error.find(std::string("(") + server + ") could not be found: its name does not "
                         "resolve"),
              std::string::npos)
        << error;
    EXPECT_EQ(error.find("refused"), std::string::npos) << error;
  }
}

TEST_F(MailFixture, AddressesWithLineBreaksAreNeverSent) {
  SmtpTestServer server;
  ASSERT_NE(server.port, 0);
  struct Case {
    const char* sender;
    const char* recipients;
  } cases[] = {
      {"engine@example.test", "one@example.test\r\nRCPT TO:<evil@example.test>"},
      {"engine@example.test", "one@example.test,two@example.test\nDATA"},
      {"engine@example.test>\r\nRCPT TO:<evil@example.test", "one@example.test"},
  };
  for (const Case& k : cases) {
    c.config.return_address = k.sender;
    EXPECT_FALSE(send(server, k.recipients, "Subject: x\n\nbody\n"));
    EXPECT_NE(take_message(c.ctx()).find("contains a line break"), std::string::npos);
  }
  EXPECT_EQ(server.dialogue(), "");  // refused before any connection
}

TEST_F(MailFixture, NoServerOrNoRecipientIsAnError) {
  c.config.smtp_server_hostname = "";
  EXPECT_FALSE(send_smtp_mail(c.ctx(), "one@example.test", "x\n"));
  EXPECT_NE(take_message(c.ctx()).find("SMTP server"), std::string::npos);
  c.config.smtp_server_hostname = "127.0.0.1:1";
  EXPECT_FALSE(send_smtp_mail(c.ctx(), " , ", "x\n"));
  EXPECT_NE(take_message(c.ctx()).find("no recipient"), std::string::npos);
}

}  // namespace
