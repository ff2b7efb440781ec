// The request reader of the built-in web server: which byte sequences make a
// complete request, which must wait, and which are refused.
#include "web/http_request.h"

#include <gtest/gtest.h>

#include <string>

// Hands byte sequences to receive_http_message as a connection might have delivered them so far,
// and checks the state it answers with and the parts it fills into an HttpRequest. Incomplete
// stands for input that more bytes could still complete; what can no longer become valid is
// refused at once, even before the header ends. A length that is no plain number is a bad request,
// while a well-formed one beyond the limit is too large, decided from the header before the body
// arrives. The later tests cover the parsed fields, whether the connection is kept, and the date
// format.
TEST(HttpRequest, ReceiveStates) {
  struct Case {
    const char* label;
    std::string bytes;
    HttpReceive state;
  } cases[] = {
      {"request line only", "GET / HTTP/1.1\r\n", HttpReceive::Incomplete},
      {"header not ended", "GET / HTTP/1.1\r\nHost: x\r\n", HttpReceive::Incomplete},
      // Refused at once, never left waiting for a CR LF until the time-out.
      {"LF-only line ends", "GET / HTTP/1.1\nHost: x\n\n", HttpReceive::BadRequest},
      {"LF-only request line still coming", "GET / HTTP/1.1\n", HttpReceive::BadRequest},
      {"one LF-only header line", "GET / HTTP/1.1\r\nHost: x\nAccept: y\r\n",
       HttpReceive::BadRequest},
      {"LF-only end of a CR LF header", "GET / HTTP/1.1\r\nHost: x\r\n\n",
       HttpReceive::BadRequest},
      {"a bare LF in the body is the body's", "POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\n\n\n",
       HttpReceive::Complete},
      {"complete", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", HttpReceive::Complete},
      {"leading blank lines", "\r\n\r\nGET / HTTP/1.0\r\n\r\n", HttpReceive::Complete},
      {"body still coming", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nab",
       HttpReceive::Incomplete},
      {"body complete", "POST / HTTP/1.1\r\nHost: x\r\ncontent-length: 2\r\n\r\nab",
       HttpReceive::Complete},
      {"negative length", "POST / HTTP/1.1\r\nContent-Length: -2\r\n\r\n",
       HttpReceive::BadRequest},
      {"empty length", "POST / HTTP/1.1\r\nContent-Length:\r\n\r\n", HttpReceive::BadRequest},
      {"length with letters", "POST / HTTP/1.1\r\nContent-Length: 0x10\r\n\r\n",
       HttpReceive::BadRequest},
      {"huge length", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n",
       HttpReceive::TooLarge},
      {"length over the buffer", "POST / HTTP/1.1\r\nContent-Length: 50000\r\n\r\n",
       HttpReceive::TooLarge},
      {"chunked request body", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
       HttpReceive::BadRequest},
      {"header line without colon", "GET / HTTP/1.1\r\nHost x\r\n\r\n", HttpReceive::BadRequest},
      // RFC 9112 5.1: no whitespace between a field name and its colon.
      {"blank before the colon", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length : 3\r\n\r\nabc",
       HttpReceive::BadRequest},
      {"tab before the colon", "GET / HTTP/1.1\r\nHost\t: x\r\n\r\n", HttpReceive::BadRequest},
      {"folded header line", "GET / HTTP/1.1\r\nHost: x\r\nX-A: 1\r\n 2\r\n\r\n",
       HttpReceive::BadRequest},
      {"empty field name", "GET / HTTP/1.1\r\nHost: x\r\n: y\r\n\r\n", HttpReceive::BadRequest},
      // RFC 9112 3.2: more than one Host line.
      {"two Host lines", "GET / HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n", HttpReceive::BadRequest},
      {"two Host lines, same value", "GET / HTTP/1.1\r\nHost: x\r\nhost: x\r\n\r\n",
       HttpReceive::BadRequest},
      {"names of every token character", "GET / HTTP/1.1\r\nHost: x\r\nX-!#$%&'*+.^_`|~9: v\r\n\r\n",
       HttpReceive::Complete},
      {"request line with one word", "GET\r\n\r\n", HttpReceive::BadRequest},
      {"bad request line refused before the header ends", "\x16\x03\x01 hello there\r\n",
       HttpReceive::BadRequest},
      {"lower-case method", "get / HTTP/1.1\r\n\r\n", HttpReceive::BadRequest},
      {"header at the limit without its end", "GET / HTTP/1.1\r\nX: " + std::string(50000, 'a'),
       HttpReceive::TooLarge},
  };
  for (const Case& c : cases) {
    HttpRequest request;
    EXPECT_EQ(int(receive_http_message(c.bytes, request)), int(c.state)) << c.label;
  }
}

TEST(HttpRequest, PartsAndConnectionRules) {
  // The blank line in front is skipped but counts as consumed, and "GET" at the end already
  // belongs to the next request. The header names and "100-Continue" are in unusual case because
  // they must match in any case.
  std::string bytes =
      "\r\nPOST /x?a=1 HTTP/1.1\r\nhost: h\r\nExpect: 100-Continue\r\nContent-Length: 3\r\n"
      "\r\nabcGET";
  HttpRequest request;
  ASSERT_EQ(int(receive_http_message(bytes, request)), int(HttpReceive::Complete));
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/x?a=1");
  EXPECT_EQ(request.version, "HTTP/1.1");
  EXPECT_EQ(request.body, "abc");
  EXPECT_EQ(request.consumed, bytes.size() - 3);  // the next request stays
  EXPECT_TRUE(request.has_host && request.expect_continue && request.http11 &&
              request.keep_alive);

  struct Case {
    const char* label;
    const char* bytes;
    // Version 1.1 keeps the connection unless "close" appears in the Connection list, in any case
    // and beside other words. Version 1.0 does not keep it even when asked to. The last body is
    // exactly the 19 bytes of "Connection: close" and its CR LF, which must not be taken for a
    // header.
    bool keep_alive;
  } cases[] = {
      {"1.1 default", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", true},
      {"1.1 close", "GET / HTTP/1.1\r\nHost: x\r\nConnection: keep-alive, Close\r\n\r\n", false},
      {"1.0 never", "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", false},
      {"Opera agent", "GET / HTTP/1.1\r\nUser-Agent: Opera 9\r\nHost: x\r\n\r\n", false},
      {"close only in the body",
       "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 19\r\n\r\nConnection: close\r\n", true},
  };
  for (const Case& c : cases) {
    // The same request object is filled again for each case, so a value left from the one before
    // would show: the last case expects true straight after three that gave false.
    ASSERT_EQ(int(receive_http_message(c.bytes, request)), int(HttpReceive::Complete)) << c.label;
    EXPECT_EQ(request.keep_alive, c.keep_alive) << c.label;
  }
}

TEST(HttpRequest, DatesAreImfFixdateInGmt) {
  char date[40];
  // 784111777 seconds are 9075 whole days and 31777 seconds, which is 08:49:37. The text has 29
  // characters and its closing NUL, so 40 bytes hold it, and the result must not depend on the
  // local time zone.
  http_date(date, sizeof date, 784111777);
  EXPECT_STREQ(date, "Sun, 06 Nov 1994 08:49:37 GMT");
}
