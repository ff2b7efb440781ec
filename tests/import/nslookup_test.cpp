/*
 * Checks reverse DNS lookups at three depths: messages built and parsed in memory, name servers
 * read from a resolver file, and a client talking to local servers. The message tests feed
 * hand-made bytes to the parser and name decoder, so each case pins one rule without a network.
 * The client tests start a scripted responder or dnsmasq on the loopback address and open a client
 * on its port. Most then let run_lookups submit addresses and step the client until nothing is
 * outstanding. Addresses are plain numbers with the first octet highest, so 0x0a020304 is
 * 10.2.3.4.
 */
#include "import/nslookup.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <map>
#include <string>

#include "dns_test_servers.h"
#include "import/ip_number_cache.h"
#include "test_context.h"

namespace {

using namespace dns_test;

// The result is built with an explicit length because a DNS message contains zero bytes, which
// would end a C string early. The longest reverse name, four three-digit octets before
// in-addr.arpa, takes 30 bytes on the wire, so a query needs at most 12 + 30 + 4 = 46 of the 128
// bytes.
std::string query_for(uint16_t id, uint32_t ip) {
  unsigned char buffer[128];
  int n = build_dns_query(id, ip, buffer, sizeof buffer);
  return std::string(reinterpret_cast<char*>(buffer), size_t(n));
}

TEST(DnsMessage, QueryAsksForThePointerOfTheReversedName) {
  std::string query = query_for(0xbeef, 0x0a020304);
  // The header is six 16-bit fields: the id, flags with only "recursion desired" set, one question
  // and three zero counts. The question is the name with its octets reversed, then type 12 (PTR)
  // and class 1 (IN).
  std::string expected = be16(0xbeef) + be16(0x0100) + be16(1) + be16(0) + be16(0) + be16(0) +
                         wire_name("4.3.2.10.in-addr.arpa") + be16(12) + be16(1);
  EXPECT_EQ(query, expected);
}

TEST(DnsMessage, AnswersAreMatchedAndRead) {
  const uint32_t ip = 0x0a020304;
  const uint16_t id = 0x4242;
  const std::string query = query_for(id, ip);
  // With 300 address records ahead of it, the pointer is record 301. A count kept in one byte
  // would wrap to 45 and stop before reaching it.
  std::vector<Record> many_a(300, a_record());
  many_a.push_back(ptr("after.many.example"));
  std::string loop_name = std::string("\xc0\x0c", 2);  // patched below into a self pointer
  struct Case {
    const char* label;
    std::string message;
    DnsAnswer expected;
    // Compared only when a name is expected; the other cases leave it empty.
    const char* name;
  };
  // The two failing results differ: not_ours is for a message that does not belong to this query
  // (wrong id, wrong question, no answer flag, header under 12 bytes), while no_name is for a
  // matching answer that yields no usable name. A CNAME gives no_name even when a pointer record
  // follows it. In the "count beyond the data" case the query part takes 39 bytes, so the cut at
  // 50 leaves 11 bytes of the first record.
  const Case cases[] = {
      {"plain pointer record", make_answer(query, id, {ptr("host-a.example.test")}),
       DnsAnswer::name, "host-a.example.test"},
      {"another id", make_answer(query, id ^ 1, {ptr("evil.example")}), DnsAnswer::not_ours, ""},
      {"a query, not an answer", make_answer(query, id, {ptr("evil.example")}, 0x0100),
       DnsAnswer::not_ours, ""},
      {"another question", make_answer(query_for(id, 0x0a020305), id, {ptr("evil.example")}),
       DnsAnswer::not_ours, ""},
      {"cut inside the header", make_answer(query, id, {}).substr(0, 11), DnsAnswer::not_ours, ""},
      {"a CNAME first",
       make_answer(query, id, {cname("4.0-255.3.2.10.in-addr.arpa"), ptr("x.example")}),
       DnsAnswer::no_name, ""},
      {"address records are skipped", make_answer(query, id, {a_record(), ptr("b.example")}),
       DnsAnswer::name, "b.example"},
      {"more than 255 answers", make_answer(query, id, many_a), DnsAnswer::name,
       "after.many.example"},
      {"name error", make_answer(query, id, {}, 0x8183), DnsAnswer::no_name, ""},
      {"no answers", make_answer(query, id, {}), DnsAnswer::no_name, ""},
      {"label with a blank", make_answer(query, id, {ptr("evil host.example")}), DnsAnswer::no_name,
       ""},
      {"label with markup", make_answer(query, id, {ptr("<b>.example")}), DnsAnswer::no_name, ""},
      {"label with a slash", make_answer(query, id, {ptr("a/b.example")}), DnsAnswer::no_name, ""},
      {"underscore and hyphen", make_answer(query, id, {ptr("_srv-1.example")}), DnsAnswer::name,
       "_srv-1.example"},
      {"root name", make_answer(query, id, {ptr("")}), DnsAnswer::no_name, ""},
      {"pointer to itself", make_answer(query, id, {{12, "\xc0\x00", ""}}), DnsAnswer::no_name, ""},
      {"count beyond the data", make_answer(query, id, {ptr("a.example")}, 0x8180, 2).substr(0, 50),
       DnsAnswer::no_name, ""},
      {"record for another owner",
       make_answer(query, id, {{12, wire_name("x.example"), wire_name("other.arpa")}}),
       DnsAnswer::no_name, ""},
  };
  for (const Case& c : cases) {
    std::string message = c.message;
    // The pointer has to hold its own offset, which is known only once the whole message has been
    // put together, so this case is patched here and not in the table.
    if (std::string(c.label) == "pointer to itself") {
      // The record data starts 2 bytes before the end: point there.
      size_t at = message.size() - 2;
      // A compression pointer is two bytes: the top two bits set, then a 14-bit offset from the
      // start of the message. An offset of 51, for example, is written c0 33.
      message[at] = char(0xc0 | (at >> 8));
      message[at + 1] = char(at & 255);
    }
    sstring name;
    DnsAnswer answer = parse_dns_answer(reinterpret_cast<const unsigned char*>(message.data()),
                                        int(message.size()), id, ip, name);
    // Compared as integers so that a mismatch is printed as two numbers.
    EXPECT_EQ(int(answer), int(c.expected)) << c.label;
    if (c.expected == DnsAnswer::name) {
      EXPECT_STREQ(name.c_str(), c.name) << c.label;
    }
  }
}

TEST(DnsMessage, DamagedNamesAreRejected) {
  struct Case {
    const char* label;
    std::string bytes;
    // Offset in bytes at which decoding begins; a name may start after the data its pointers lead
    // to.
    int start;
    bool ok;
    const char* name;
  };
  // The literals are split after a length byte because a hex escape takes in every hex digit that
  // follows: "\x01a" would be the single byte 0x1a. Explicit lengths keep the embedded zeros. In
  // "compressed tail", decoding from offset 3 reads the label b, then a pointer to offset 0 with
  // the label a, giving "b.a". In "pointer to itself", the pointer at offset 2 leads back to 0 and
  // so to itself again, so checking only that a pointer leads backwards from its own place would
  // not end the loop.
  const Case cases[] = {
      {"compressed tail",
       std::string("\x01"
                   "a\x00\x01"
                   "b\xc0\x00",
                   7),
       3, true, "b.a"},
      {"forward pointer",
       std::string("\xc0\x02\x01"
                   "a\x00",
                   5),
       0, false, ""},
      {"pointer to itself",
       std::string("\x01"
                   "a\xc0\x00",
                   4),
       0, false, ""},
      {"pointer loop",
       std::string("\x01"
                   "a\xc0\x04\xc0\x00",
                   6),
       4, false, ""},
      {"label past the end",
       std::string("\x05"
                   "ab",
                   3),
       0, false, ""},
      {"no end",
       std::string("\x01"
                   "a",
                   2),
       0, false, ""},
      {"extended label type",
       std::string("\x41"
                   "a\x00",
                   3),
       0, false, ""},
      {"control character", std::string("\x01\x07\x00", 3), 0, false, ""},
      {"over 255 bytes",
       [] {
         std::string s;
         // Each label has the greatest legal length, 63, so only the total is wrong: 5 * 64 + 1 =
         // 321 bytes.
         for (int i = 0; i < 5; i++) s += char(63) + std::string(63, 'a');
         return s + '\0';
       }(),
       0, false, ""},
  };
  for (const Case& c : cases) {
    int position = c.start;
    sstring name;
    bool ok = decode_dns_name(reinterpret_cast<const unsigned char*>(c.bytes.data()),
                              int(c.bytes.size()), &position, name);
    EXPECT_EQ(ok, c.ok) << c.label;
    if (c.ok) {
      EXPECT_STREQ(name.c_str(), c.name) << c.label;
    }
  }
}

TEST(DnsMessage, HostNamesAreLettersDigitsHyphensUnderscores) {
  for (const char* good : {"a", "host-1.example.test", "_dmarc.x", "A.B.C"})
    EXPECT_TRUE(is_valid_host_name(good)) << good;
  // Every entry has an empty label or a byte outside the permitted set. A trailing dot counts as
  // an empty label, so the fully qualified form "a." is refused too.
  for (const char* bad :
       {"", ".", "a..b", "a.", ".a", "a b", "a/b", "<a>", "a;b", "ä.example", "a%20b"})
    EXPECT_FALSE(is_valid_host_name(bad)) << bad;
}

TEST(DnsOptions, ResolverFileGivesPrimaryAndSecondaryServer) {
  thread_struct* ctx = test_context();
  ScratchDir dir;
  std::string path = dir.file("resolv.conf");
  // The tab and carriage return after the first address must not become part of it. The third
  // server has no place in the options and must not replace the second.
  write_whole_file(path,
                   "# comment\nsearch example\nnameserver 10.0.0.53\t\r\nnameserver 10.0.0.54\n"
                   "nameserver 10.0.0.55\n");
  DnsClientOptions options;
  ASSERT_TRUE(detect_dns_servers(ctx, &options, path.c_str()));
  EXPECT_STREQ(options.server.c_str(), "10.0.0.53");
  EXPECT_STREQ(options.secondary_server.c_str(), "10.0.0.54");

  // Without a nameserver line the call must fail and leave an error pending, not return an empty
  // server as a success.
  write_whole_file(path, "search example\n");
  DnsClientOptions none;
  EXPECT_FALSE(detect_dns_servers(ctx, &none, path.c_str()));
  ASSERT_TRUE(ctx->error_pending);
  EXPECT_EQ(ctx->error_stream->str(), "{ERROR_NO_DNS_SERVER_SPECIFIED}");
  reset_error_state(ctx);
}

// Runs the lookups of ips to their end; the results by IP number.
std::map<uint32_t, DnsLookupResult> run_lookups(DnsClient* client,
                                                const std::vector<uint32_t>& ips) {
  thread_struct* ctx = test_context();
  // All lookups are submitted before the first step, so they are outstanding together and their
  // answers may come in any order.
  for (uint32_t ip : ips) submit_dns_lookup(client, ip);
  std::map<uint32_t, DnsLookupResult> results;
  std::vector<DnsLookupResult> done;
  while (dns_lookups_outstanding(client) > 0) {
    done.clear();
    // A failed step ends the loop early, so addresses without a result are absent from the map.
    // Callers that index the map with such an address get a default entry, not an error.
    if (!dns_step(ctx, client, 1000, done)) break;
    // Keyed by address, so submitting one address twice still gives one entry.
    for (const DnsLookupResult& result : done) results[result.ip] = result;
  }
  return results;
}

// No secondary server is set; a test that needs one adds it to the returned options.
DnsClientOptions local_options(int port, bool tcp, int timeout = 5) {
  DnsClientOptions options;
  options.server = "127.0.0.1";
  options.port = port;
  options.use_tcp = tcp;
  options.timeout_seconds = timeout;
  return options;
}

// User plus system time of the whole process, so work done by other threads here is counted along
// with the client's.
double cpu_seconds() {
  rusage usage = {};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The parameter chooses the transport: true for TCP, false for UDP.
class DnsmasqLookup : public ::testing::TestWithParam<bool> {};

TEST_P(DnsmasqLookup, ResolvesPointersAndNotCnames) {
  Dnsmasq server(
      "ptr-record=4.3.2.10.in-addr.arpa,host-a.example.test\n"
      "host-record=target.example.test,10.9.9.9\n"
      "cname=5.3.2.10.in-addr.arpa,target.example.test\n");
  if (!server.available())
    GTEST_SKIP() << "dnsmasq is not installed (scripts/install-deps installs it)";
  // A dnsmasq that is installed but did not become ready fails the test; only a missing one skips
  // it.
  ASSERT_TRUE(server.ready);
  thread_struct* ctx = test_context();
  DnsClient* client = open_dns_client(ctx, local_options(server.port, GetParam()));
  auto results = run_lookups(client, {0x0a020304, 0x0a020305, 0x0a020306, 0x0a090909});
  // Closed before the first ASSERT on the results, since a failing ASSERT leaves the test at once
  // and would leave the client open.
  close_dns_client(client);
  EXPECT_FALSE(ctx->error_pending);
  // The size is checked before the map is indexed, because indexing inserts missing addresses and
  // would hide a lost result.
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(int(results[0x0a020304].outcome), int(DnsOutcome::resolved));
  EXPECT_STREQ(results[0x0a020304].name.c_str(), "host-a.example.test");
  EXPECT_EQ(int(results[0x0a020305].outcome), int(DnsOutcome::no_name));  // CNAME
  EXPECT_EQ(int(results[0x0a020306].outcome), int(DnsOutcome::no_name));  // unknown
  EXPECT_EQ(int(results[0x0a090909].outcome), int(DnsOutcome::resolved));
  EXPECT_STREQ(results[0x0a090909].name.c_str(), "target.example.test");
}

TEST_P(DnsmasqLookup, ManyLookupsShareOneConnection) {
  std::string zone;
  std::vector<uint32_t> ips;
  for (uint32_t i = 1; i <= 300; i++) {
    // The numbers run past one octet: i = 300 gives 0x0a14012c, which is 10.20.1.44.
    uint32_t ip = 0x0a140000 + i;
    ips.push_back(ip);
    zone += "ptr-record=" + reverse_zone_name(ip) + ",h" + std::to_string(i) + ".example.test\n";
  }
  Dnsmasq server(zone);
  if (!server.available())
    GTEST_SKIP() << "dnsmasq is not installed (scripts/install-deps installs it)";
  ASSERT_TRUE(server.ready);
  DnsClient* client = open_dns_client(test_context(), local_options(server.port, GetParam()));
  auto results = run_lookups(client, ips);
  close_dns_client(client);
  ASSERT_EQ(results.size(), ips.size());
  for (uint32_t i = 1; i <= 300; i++) {
    const DnsLookupResult& result = results[0x0a140000 + i];
    ASSERT_EQ(int(result.outcome), int(DnsOutcome::resolved)) << i;
    // Every address has a name with its own number, so an answer credited to the wrong lookup
    // shows up here.
    EXPECT_EQ(std::string(result.name.c_str()), "h" + std::to_string(i) + ".example.test");
  }
}

// The last argument ends the test names in Udp or Tcp instead of an index, which makes them usable
// in a filter.
INSTANTIATE_TEST_SUITE_P(UdpAndTcp, DnsmasqLookup, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tcp" : "Udp"; });

TEST(DnsClient, SpoofedAnswersAreIgnored) {
  // The server first sends an answer with another id, one for another
  // question and one without the QR bit, all naming evil hosts; then the true one.
  ScriptedResponder server(false, [](const std::string& query) {
    uint16_t id = query_id(query);
    std::string other = query_for(id, 0x0a0a0a0a);
    return std::vector<std::string>{
        make_answer(query, uint16_t(id + 1), {ptr("evil-id.example")}),
        make_answer(other, id, {ptr("evil-question.example")}),
        make_answer(query, id, {ptr("evil-flags.example")}, 0x0100),
        make_answer(query, id, {ptr("good.example")}),
    };
  });
  DnsClient* client = open_dns_client(test_context(), local_options(server.port, false));
  auto results = run_lookups(client, {0x0a020304});
  close_dns_client(client);
  EXPECT_EQ(int(results[0x0a020304].outcome), int(DnsOutcome::resolved));
  EXPECT_STREQ(results[0x0a020304].name.c_str(), "good.example");
}

TEST(DnsClient, OnlySpoofedAnswersTimeOutWithoutBusyWaiting) {
  // Flipping the top bit always gives a different id. Should it happen to equal the id of the
  // other outstanding lookup, the question still does not match.
  ScriptedResponder spoofing(false, [](const std::string& query) {
    return std::vector<std::string>{
        make_answer(query, uint16_t(query_id(query) ^ 0x8000), {ptr("evil.example")})};
  });
  ScriptedResponder silent(false, [](const std::string&) { return std::vector<std::string>{}; });
  for (int port : {spoofing.port, silent.port}) {
    DnsClient* client = open_dns_client(test_context(), local_options(port, false, 1));
    auto wall_start = std::chrono::steady_clock::now();
    double cpu_start = cpu_seconds();
    auto results = run_lookups(client, {0x0a020304, 0x0a020305});
    double cpu = cpu_seconds() - cpu_start;
    double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    close_dns_client(client);
    EXPECT_EQ(int(results[0x0a020304].outcome), int(DnsOutcome::timed_out));
    EXPECT_EQ(int(results[0x0a020305].outcome), int(DnsOutcome::timed_out));
    // If a wrong answer ended a lookup, the run would finish almost at once; the bound sits a
    // little under the 1 s time-out to allow for timer rounding.
    EXPECT_GE(wall, 0.9);
    // A client that ignored its time-out of 1 s would wait the default 10 s:
    // the bound lies between the two, with seven seconds to spare.
    EXPECT_LT(wall, 8.0);
    // A client that spins burns a core for as long as it waits, however slow
    // the machine; one that sleeps does not.
    EXPECT_LT(cpu, wall / 3) << "the client spun while waiting";
  }
}

TEST(DnsClient, TcpAnswersArriveInPieces) {
  ScriptedResponder server(true, [](const std::string& query) {
    return std::vector<std::string>{make_answer(query, query_id(query), {ptr("split.example")})};
  });
  // Set before the client is opened, so that even the first answer is sent with the delay.
  server.piece_delay_milliseconds = 30;
  DnsClient* client = open_dns_client(test_context(), local_options(server.port, true));
  auto results = run_lookups(client, {0x0a020304, 0x0a020305});
  close_dns_client(client);
  EXPECT_EQ(int(results[0x0a020304].outcome), int(DnsOutcome::resolved));
  EXPECT_STREQ(results[0x0a020305].name.c_str(), "split.example");
}

TEST(DnsClient, RefusingServerEndsTheRunUnlessTheSecondaryAnswers) {
  thread_struct* ctx = test_context();
  int closed = free_port();
  for (bool tcp : {false, true}) {
    DnsClient* client = open_dns_client(ctx, local_options(closed, tcp));
    // Stepped by hand and not through run_lookups, because the test needs the return value of the
    // failing step.
    submit_dns_lookup(client, 0x0a020304);
    std::vector<DnsLookupResult> done;
    bool ok = true;
    // The number of steps is bounded so that a client which never reports the refusal fails the
    // test instead of hanging it. More than one step may be needed: UDP has no handshake, so a
    // refusal can show only after a query has been sent.
    for (int step = 0; step < 20 && ok && dns_lookups_outstanding(client) > 0; step++)
      ok = dns_step(ctx, client, 200, done);
    close_dns_client(client);
    EXPECT_FALSE(ok) << (tcp ? "tcp" : "udp");
    ASSERT_TRUE(ctx->error_pending) << (tcp ? "tcp" : "udp");
    EXPECT_EQ(ctx->error_stream->str(), "{ERROR_DNS_SERVER_REFUSED_CONNECTION}");
    // The same context serves the next round and the checks with a secondary server below, which
    // expect no pending error.
    reset_error_state(ctx);
  }
  // With a secondary that answers, the lookups go there.
  for (bool tcp : {false, true}) {
    ScriptedResponder secondary(tcp, [](const std::string& query) {
      return std::vector<std::string>{make_answer(query, query_id(query), {ptr("second.example")})};
    });
    // Both servers on one port number: the primary is an address nothing listens on.
    DnsClientOptions options = local_options(secondary.port, tcp);
    // Another loopback address, so the primary can share the port number with the responder and
    // still refuse.
    options.server = "127.0.0.2";
    options.secondary_server = "127.0.0.1";
    DnsClient* client = open_dns_client(ctx, options);
    auto results = run_lookups(client, {0x0a020304});
    close_dns_client(client);
    // A refusal by the primary must leave no error behind once the secondary has answered.
    EXPECT_FALSE(ctx->error_pending);
    EXPECT_STREQ(results[0x0a020304].name.c_str(), "second.example") << (tcp ? "tcp" : "udp");
    reset_error_state(ctx);
  }
}

}  // namespace
