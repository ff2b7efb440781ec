// Mailed report views: the Base64 encoder, the image parts, and the whole
// message of a page of our own read back by a MIME parser after a real SMTP
// server has received it.
#include "engine/view_mail.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "configured_context.h"
#include "core/md5.h"
#include "core/page_buffer.h"
#include "config/smtp_mail.h"
#include "core/thread_struct.h"
#include "engine/engine_run.h"
#include "reports/mail_images.h"
#include "smtp_test_server.h"

namespace {

// The table test below pins this helper against literal Base64; later tests then use its result as
// the expected text.
std::string encode(const std::string& bytes) {
  PageBuffer out(test_context(), 100);
  base64_encode_bytes(bytes.data(), bytes.size(), &out);
  return std::string(out.text(), out.size());
}

TEST(Base64, EncodesWithPaddingAndLinesOf72) {
  std::string full_line;  // 54 bytes make exactly one line: no empty line after it
  // Three "a" bytes encode to "YWFh", so 18 groups stand for 54 bytes and give 18 * 4 = 72
  // characters.
  for (int i = 0; i < 18; i++) full_line += "YWFh";
  // The bytes are a std::string because one row holds a NUL: with its length of 3 given, 00 FF 80
  // becomes "AP+A", while a plain literal would end at the first byte. Empty input still gives a
  // line end.
  struct Case {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"", "\r\n"},
      {"M", "TQ==\r\n"},
      {"Ma", "TWE=\r\n"},
      {"Man", "TWFu\r\n"},
      {std::string("\0\xff\x80", 3), "AP+A\r\n"},
      {std::string(54, 'a'), full_line + "\r\n"},
      {std::string(55, 'a'), full_line + "\r\nYQ==\r\n"},
  };
  for (const Case& k : cases) EXPECT_EQ(encode(k.bytes), k.text) << k.bytes.size();

  std::string many(1000, '\xe9');
  std::string text = encode(many);
  size_t start = 0, lines = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    // Must stop the test: npos + 2 wraps round to 1, and the loop would scan the same text again
    // without end.
    ASSERT_NE(end, std::string::npos);
    size_t length = end - start;
    start = end + 2;
    lines++;
    // start is already past this line's end, so start < text.size() means another line follows.
    // Lines before the last must be full; the last may be shorter, here 1336 - 18 * 72 = 40
    // characters.
    if (start < text.size()) EXPECT_EQ(length, 72u);
    else EXPECT_LE(length, 72u);
  }
  // Adding 71 rounds the division up: 1407 / 72 gives 19 lines.
  EXPECT_EQ(lines, (1336u + 71) / 72);  // 1000 bytes give 1336 characters
}

TEST(Base64, FileInBlocksMatchesTheBytesAndAReadErrorIsReported) {
  ScratchDir dir;
  std::string bytes;
  // 256 is not a multiple of 3, so a block ends inside a Base64 group. The bytes left over must
  // carry into the next block; padding at each block's end would differ from encoding the whole at
  // once.
  for (int i = 0; i < 1000; i++) bytes += char(i * 7);  // crosses several 256-byte blocks
  write_whole_file(dir.file("image.gif"), bytes);
  ConfiguredContext c;
  FILE* file = fopen(dir.file("image.gif").c_str(), "rb");
  PageBuffer out(c.ctx(), 100);
  // The caller opens and closes the stream. The name is passed along for the error text, as the
  // folder case below shows.
  EXPECT_TRUE(base64_encode_file(c.ctx(), file, "image.gif", &out));
  fclose(file);
  EXPECT_EQ(std::string(out.text()), encode(bytes));

  // A folder opens but cannot be read: an error naming it, not a crash.
  FILE* folder = fopen(dir.path().c_str(), "rb");
  ASSERT_NE(folder, nullptr);
  PageBuffer other(c.ctx(), 100);
  EXPECT_FALSE(base64_encode_file(c.ctx(), folder, dir.path().c_str(), &other));
  fclose(folder);
  EXPECT_NE(take_message(c.ctx()).find("Unable to read file " + dir.path()), std::string::npos);
}

// Collects image parts without sending a message: the run's mail_image_parts points at this
// fixture's buffer while a test runs. The destructor's body clears the pointer before the members
// are destroyed, so the run never holds the address of a dead buffer.
struct ImageParts : ::testing::Test {
  ImageParts() : parts(c.ctx(), 100) { engine_run(&c.globals).mail_image_parts = &parts; }
  ~ImageParts() override { engine_run(&c.globals).mail_image_parts = nullptr; }
  std::string text() { return parts.text(); }
  // Declared before parts, which is built from its context and must be destroyed first.
  ConfiguredContext c;
  PageBuffer parts;
  ScratchDir dir;
};

TEST_F(ImageParts, EachImageOnceWithAValidContentId) {
  write_whole_file(dir.file("a.gif"), "GIF89a-a");
  write_whole_file(dir.file("b.gif"), "GIF89a-b");
  add_mime_image_part(c.ctx(), dir.file("a.gif").c_str(), "a.gif");
  add_mime_image_part(c.ctx(), dir.file("b.gif").c_str(), "b.gif");
  // The same image again, as when a page shows it twice: it must add no second part, so two
  // boundaries are expected for three calls.
  add_mime_image_part(c.ctx(), dir.file("a.gif").c_str(), "a.gif");
  ASSERT_FALSE(c.ctx()->error_pending) << take_message(c.ctx());
  std::string all = text();
  size_t first = all.find("--==boundary-1\r\n");
  // If no boundary was found, first + 1 wraps to 0 and this search fails too, so the check on
  // second covers both.
  size_t second = all.find("--==boundary-1\r\n", first + 1);
  EXPECT_NE(second, std::string::npos) << all;
  EXPECT_EQ(all.find("--==boundary-1\r\n", second + 1), std::string::npos) << all;
  std::string id = mail_image_content_id("a.gif").c_str();
  // The id depends on the name alone, so a page can refer to an image by "cid:" before its part
  // has been added.
  EXPECT_EQ(id, std::string(md5_hex_of_string("a.gif").c_str()) + "@brindle.mail");
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}@[a-z.]+")));  // id-left "@" id-right
  // The header lines are compared as one string, so their order, the CRLF ends and the blank line
  // before the data all count. The encoded data brings its own line end, which puts the next
  // boundary at the start of a line.
  EXPECT_NE(all.find("--==boundary-1\r\nContent-Type: image/gif; name=\"a.gif\"\r\n"
                     "Content-Location: a.gif\r\nContent-Description: a.gif\r\nContent-Id: <" +
                     id + ">\r\nContent-Transfer-Encoding: base64\r\n"
                     "Content-Disposition: inline; filename=\"a.gif\"\r\n\r\n" +
                     encode("GIF89a-a")),
            std::string::npos)
      << all;
}

TEST_F(ImageParts, MissingImageIsAReadErrorAndAddsNothing) {
  add_mime_image_part(c.ctx(), dir.file("gone.gif").c_str(), "gone.gif");
  EXPECT_NE(take_message(c.ctx()).find("Unable to read file " + dir.file("gone.gif")),
            std::string::npos);
  // Not even a boundary or header may remain, or the message would carry a part without data.
  EXPECT_EQ(text(), "");
}

// CR and LF each become a space and the quote becomes an apostrophe, hence the two spaces in the
// expected name. A raw line break would start a new header, and a raw quote would end the name
// early.
TEST_F(ImageParts, NameWithLineBreakOrQuoteStaysInsideItsHeader) {
  write_whole_file(dir.file("x.gif"), "GIF89a");
  add_mime_image_part(c.ctx(), dir.file("x.gif").c_str(), "x\r\nBcc: evil@example.test\".gif");
  ASSERT_FALSE(c.ctx()->error_pending);
  std::string all = text();
  EXPECT_EQ(all.find("\nBcc:"), std::string::npos) << all;
  EXPECT_NE(all.find("name=\"x  Bcc: evil@example.test'.gif\"\r\n"), std::string::npos) << all;
}

// A page of our own through the whole road: assembled, sent to a real server,
// and read back by Python's MIME parser as a mail client would.
struct ViewMessage : ::testing::Test {
  void SetUp() override {
    SKIP_WITHOUT_SMTP_SERVER();
    c.config.view_email_subject = "Shop: Overview";
    c.config.return_address = "engine@example.test";
    // One comma-separated value for two recipients: the envelope must name each of them
    // separately, while the To header keeps the list as written.
    c.config.view_email_address = "one@example.test,two@example.test";
  }
  ConfiguredContext c;
  ScratchDir dir;
};

TEST_F(ViewMessage, PageAndImagesArriveIntactAtEveryRecipient) {
  SmtpTestServer server;
  ASSERT_NE(server.port, 0);
  c.config.smtp_server_hostname = server.address().c_str();
  // 8-bit text, a line far over SMTP's 1000 characters and a lone dot line.
  std::string html = "<html><body>Caf\xc3\xa9 \xe9t\xe9\n.\n<p>" + std::string(5000, 'x') +
                     "</p><img src=\"cid:" + mail_image_content_id("pie.gif").c_str() +
                     "\"></body></html>\n";
  // The explicit length of 10 keeps the NUL and the three bytes after it; with the 300 high bytes
  // the image has 310.
  std::string gif = std::string("GIF89a\0\x01\x02\xff", 10) + std::string(300, '\x80');
  write_whole_file(dir.file("pie.gif"), gif);
  PageBuffer parts(c.ctx(), 100);
  engine_run(&c.globals).mail_image_parts = &parts;
  add_mime_image_part(c.ctx(), dir.file("pie.gif").c_str(), "pie.gif");
  mail_view_page(c.ctx(), html.c_str());
  // Cleared before the ASSERT below, which may return and destroy parts while c, a member of the
  // fixture, lives on.
  engine_run(&c.globals).mail_image_parts = nullptr;
  ASSERT_FALSE(c.ctx()->error_pending) << take_message(c.ctx());

  // Messages are numbered from 1 in the order the server received them.
  EXPECT_EQ(server.envelope(1),
            "from engine@example.test\nto one@example.test\nto two@example.test\n");
  std::string raw = server.message(1);
  EXPECT_EQ(raw.find("Content-Type: multipart/related; boundary=\"==boundary-1\"\r\n\r\n"
                     "This is a MIME-encoded HTML message; you need a MIME-compliant mail client "
                     "to read it. (2)\r\n\r\n--==boundary-1\r\n"),
            raw.find("Content-Type: multipart/related"));
  EXPECT_TRUE(raw.ends_with("--==boundary-1--\r\n"));
  // The loop variable is unsigned on purpose: as a signed char, 0xE9 would be negative and pass
  // the comparison.
  for (unsigned char ch : raw) EXPECT_LT(ch, 128) << "8-bit byte on the wire";

  write_whole_file(dir.file("got.eml"), raw);
  std::string command = "/usr/bin/python3 " BRINDLE_SOURCE_DIR "/tests/scripts/mime_parts.py " +
                        dir.file("got.eml") + " " + dir.path();
  ASSERT_EQ(system(command.c_str()), 0);
  // The page has neither Content-Id nor file name. The image's id stands in angle brackets here,
  // but without them in the page's "cid:" link.
  EXPECT_EQ(read_whole_file(dir.file("summary.txt")),
            "Subject: Shop: Overview\n"
            "From: engine@example.test\n"
            "To: one@example.test,two@example.test\n"
            "Root: multipart/related defects=0\n"
            "text/html|None|None|0\n"
            "image/gif|<" + std::string(mail_image_content_id("pie.gif").c_str()) +
                ">|pie.gif|0\n");
  // Byte for byte: the lone dot, which ends a message in SMTP, the 5000-character line and the
  // bare LF line ends must all survive the journey.
  EXPECT_EQ(read_whole_file(dir.file("part-1")), html);
  EXPECT_EQ(read_whole_file(dir.file("part-2")), gif);
}

// A subject outside ASCII travels as encoded words (only ASCII on the wire,
// no header line over 76 characters, no character cut in two) and reaches
// the reader as it was written.
TEST_F(ViewMessage, ASubjectOutsideAsciiArrivesAsWritten) {
  SmtpTestServer server;
  ASSERT_NE(server.port, 0);
  c.config.smtp_server_hostname = server.address().c_str();
  // The first subject is 19 bytes, or 28 Base64 characters, and fits one encoded word. The second
  // is 80 bytes, or 108 characters, and has to be split and folded over several lines.
  const std::string subjects[] = {
      "Zugriffe f\xc3\xbcr M\xc3\xa4rz",
      // Long enough for several words, with characters of two, three and four bytes.
      "Caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e \xf0\x9f\x93\x88 " +
          std::string(40, 'x') + " \xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9 end",
  };
  int n = 0;
  for (const std::string& subject : subjects) {
    SCOPED_TRACE(subject);
    c.config.view_email_subject = subject.c_str();
    mail_view_page(c.ctx(), "<html><body>x</body></html>\n");
    ASSERT_FALSE(c.ctx()->error_pending) << take_message(c.ctx());
    std::string raw = server.message(++n);
    for (unsigned char ch : raw) EXPECT_LT(ch, 128) << "8-bit byte on the wire";
    std::string head = raw.substr(0, raw.find("\r\n\r\n"));
    for (size_t at = 0; at < head.size();) {
      size_t end = head.find("\r\n", at);
      // head was cut before the blank line, so its last header has no CRLF. Taking head.size() as
      // the end still measures that line, and at then passes the size and ends the loop.
      if (end == std::string::npos) end = head.size();
      EXPECT_LE(end - at, 76u) << head.substr(at, end - at);
      at = end + 2;
    }
    EXPECT_NE(head.find("Subject: =?UTF-8?B?"), std::string::npos) << head;
    write_whole_file(dir.file("got.eml"), raw);
    std::string command = "/usr/bin/python3 " BRINDLE_SOURCE_DIR "/tests/scripts/mime_parts.py " +
                          dir.file("got.eml") + " " + dir.path();
    ASSERT_EQ(system(command.c_str()), 0);
    std::string summary = read_whole_file(dir.file("summary.txt"));
    // The parser has joined and decoded the words, so a space left between two of them or a
    // character cut in two would show here.
    EXPECT_TRUE(summary.starts_with("Subject: " + subject + "\n")) << summary;
  }
}

TEST_F(ViewMessage, SubjectFromTheProfileCannotAddHeaders) {
  c.config.view_email_subject = "Weekly\r\nBcc: evil@example.test";
  // Only builds the message, without sending it, so the raw header text can be checked directly.
  sstring message = view_mail_message(c.ctx(), "<p>x</p>", "");
  ASSERT_FALSE(c.ctx()->error_pending) << take_message(c.ctx());
  std::string text = message.c_str();
  EXPECT_EQ(text.find("\nBcc:"), std::string::npos);
  // From has to follow the subject line at once, which shows that the text after the line break
  // stayed in the subject's value.
  EXPECT_TRUE(text.starts_with("Subject: Weekly  Bcc: evil@example.test\r\nFrom: "));
}

TEST(ViewMailOptions, AreCheckedInOrder) {
  struct Case {
    const char* server;
    const char* recipients;
    const char* sender;
    const char* error;  // "" when the options are complete
  } cases[] = {
      {"", "me@example.test", "engine@example.test", "You need to specify an SMTP server"},
      {"mail", "", "engine@example.test", "address to send the view to"},
      {"mail", "someone@example.com", "engine@example.test", "address to send the view to"},
      {"mail", "me@example.test", "", "return address"},
      {"mail", "me@example.test", "someone@example.com", "return address"},
      {"mail:2525", "me@example.test", "engine@example.test", ""},
  };
  for (const Case& k : cases) {
    // A fresh context for each row keeps one row's error from reaching the next.
    ConfiguredContext c;
    c.config.smtp_server_hostname = k.server;
    c.config.view_email_address = k.recipients;
    c.config.return_address = k.sender;
    check_view_mail_options(c.ctx());
    std::string error = take_message(c.ctx());
    // The complete case needs its own comparison: find("") matches in any string and would accept
    // any error.
    if (*k.error) EXPECT_NE(error.find(k.error), std::string::npos) << error;
    else EXPECT_EQ(error, "");
  }
}

}  // namespace
