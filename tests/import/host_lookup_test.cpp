/*
 * Checks that looking up a list of hosts replaces IP numbers with their names in place, and which
 * outcomes are remembered. The scripted cases start a local DNS responder, open a client on its
 * port, pass hosts and cache to the lookup, then compare the hosts, the cache and the number of
 * queries. A name error or a timeout is cached as the number itself, but a lookup that had no
 * descriptor for its socket is not cached. Cases that use up or limit descriptors run in a child
 * process and report through its exit code, so the test process keeps its own.
 */
#include "core/globals_struct.h"
#include "import/host_lookup.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <string>
#include <vector>

#include "configured_context.h"
#include "core/thread_struct.h"
#include "dns_test_servers.h"
#include "import/ip_number_cache.h"
#include "import/nslookup.h"
#include "test_context.h"

namespace {

using namespace dns_test;

// The timeout is what a silent server costs, so the test of a silent server passes 1 second and
// the large run passes 30.
DnsClientOptions local_options(int port, int timeout = 5) {
  DnsClientOptions options;
  options.server = "127.0.0.1";
  options.port = port;
  options.timeout_seconds = timeout;
  return options;
}

std::vector<std::string> texts(const std::vector<sstring>& hosts) {
  std::vector<std::string> out;
  for (const sstring& host : hosts) out.push_back(host.c_str());
  return out;
}

TEST(HostLookup, EachNumberIsAskedOnceAndCached) {
  ScriptedResponder server(false, [](const std::string& query) {
    // 10.2.3.4 has a name; every other number gets a name error.
    bool known = query.find(wire_name("4.3.2.10.in-addr.arpa")) != std::string::npos;
    return std::vector<std::string>{
        known ? make_answer(query, query_id(query), {ptr("host-a.example.test")})
              : make_answer(query, query_id(query), {}, 0x8183)};
  });
  thread_struct* ctx = test_context();
  IpNumberCache cache;
  DnsClient* client = open_dns_client(ctx, local_options(server.port));
  std::vector<sstring> hosts = {"10.2.3.4", "www.example.org", "10.2.3.6", "10.2.3.4",
                                "1.2.3",    "300.1.1.1",       "0.0.0.0",  ""};
  ASSERT_TRUE(look_up_host_names(ctx, &cache, client, hosts));
  EXPECT_EQ(texts(hosts),
            (std::vector<std::string>{"host-a.example.test", "www.example.org", "10.2.3.6",
                                      "host-a.example.test", "1.2.3", "300.1.1.1", "0.0.0.0", ""}));
  EXPECT_EQ(server.queries.load(), 2);
  sstring name;
  ASSERT_TRUE(cached_host_name(ctx, &cache, "10.2.3.6", name));
  EXPECT_STREQ(name.c_str(), "10.2.3.6");  // a failed lookup is not repeated
  EXPECT_FALSE(cached_host_name(ctx, &cache, "0.0.0.0", name));

  // A second list in another order is answered from the cache, the failed number included, so the
  // query count stays at 2.
  std::vector<sstring> again = {"10.2.3.6", "10.2.3.4"};
  ASSERT_TRUE(look_up_host_names(ctx, &cache, client, again));
  EXPECT_EQ(texts(again), (std::vector<std::string>{"10.2.3.6", "host-a.example.test"}));
  EXPECT_EQ(server.queries.load(), 2);
  close_dns_client(client);
}

TEST(HostLookup, TimedOutLookupKeepsTheNumberAndCachesIt) {
  // An empty list of replies means the responder sends nothing, so the client has to run into its
  // timeout.
  ScriptedResponder silent(false, [](const std::string&) { return std::vector<std::string>{}; });
  thread_struct* ctx = test_context();
  IpNumberCache cache;
  DnsClient* client = open_dns_client(ctx, local_options(silent.port, 1));
  // The counter lives in the shared globals and may already hold timeouts, so the test compares
  // the difference.
  int timed_out_before = ctx->globals->dns_lookups_timed_out;
  std::vector<sstring> hosts = {"10.7.7.7", "10.7.7.7"};
  ASSERT_TRUE(look_up_host_names(ctx, &cache, client, hosts));
  close_dns_client(client);
  EXPECT_EQ(texts(hosts), (std::vector<std::string>{"10.7.7.7", "10.7.7.7"}));
  // The number is listed twice but waited for once, so the counter goes up by one and not two.
  EXPECT_EQ(ctx->globals->dns_lookups_timed_out, timed_out_before + 1);
  sstring name;
  EXPECT_TRUE(cached_host_name(ctx, &cache, "10.7.7.7", name));
}

TEST(HostLookup, DescriptorExhaustionIsNeverCached) {
  // The responder starts in the child: forking while one of its threads holds
  // an allocator lock would leave the child waiting on it for ever.
  int status = run_in_child([] {
    ScriptedResponder server(false, [](const std::string& query) {
      return std::vector<std::string>{make_answer(query, query_id(query), {ptr("never.example")})};
    });
    int port = server.port;
    thread_struct* ctx = test_context();
    IpNumberCache cache;
    init_ip_cache(ctx, &cache);
    DnsClient* client = open_dns_client(ctx, local_options(port));
    // No descriptor is left for the client's socket.
    std::vector<int> held;
    // Duplicates standard input until the system refuses, which uses up every descriptor the
    // process may have.
    for (int fd; (fd = dup(0)) >= 0;) held.push_back(fd);
    std::vector<sstring> hosts = {"10.2.3.4"};
    bool ok = look_up_host_names(ctx, &cache, client, hosts);
    // Descriptors are given back before any check, since the second lookup needs one for its
    // socket.
    for (int fd : held) close(fd);
    sstring name;
    // A failed gtest check in the child would not reach the parent, so each step has its own exit
    // code. Leaving with _exit also skips the exit handlers inherited from the test process.
    if (!ok) _exit(1);
    if (std::string(hosts[0].c_str()) != "10.2.3.4") _exit(2);
    if (cached_host_name(ctx, &cache, "10.2.3.4", name)) _exit(3);
    // With descriptors back, the number is asked again and named.
    hosts = {"10.2.3.4"};
    if (!look_up_host_names(ctx, &cache, client, hosts)) _exit(4);
    if (std::string(hosts[0].c_str()) != "never.example") _exit(5);
    _exit(0);
  });
  // Tells a child killed by a signal apart from one that ended with a step's code.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(HostLookup, ReverseLookupHonoursNeverLookUp) {
  ConfiguredContext unit;
  unit.config.never_look_up_ip_numbers = 1;
  EXPECT_STREQ(reverse_lookup_host(unit.ctx(), "127.0.0.1"), "127.0.0.1");
  unit.config.never_look_up_ip_numbers = 0;
  // The name of the loopback address depends on the machine, so the test asks only that it is not
  // the number. It needs a resolver that knows 127.0.0.1.
  EXPECT_STRNE(reverse_lookup_host(unit.ctx(), "127.0.0.1"), "127.0.0.1");
}

// 20,000 distinct numbers through dnsmasq with only a few descriptors to
// spare: one socket serves every lookup, and the step waits in poll.
TEST(HostLookup, TwentyThousandNumbersThroughOneSocket) {
  const uint32_t count = 20000;
  std::string zone;
  zone.reserve(count * 60);
  std::vector<sstring> hosts;
  for (uint32_t i = 0; i < count; i++) {
    uint32_t ip = 0x0a400000 + i + 1;
    zone +=
        "ptr-record=" + reverse_zone_name(ip) + ",n" + std::to_string(i + 1) + ".example.test\n";
    hosts.push_back(dotted(ip).c_str());
  }
  Dnsmasq server(zone);
  if (!server.available())
    GTEST_SKIP() << "dnsmasq is not installed (scripts/install-deps installs it)";
  // A dnsmasq that is installed but did not start is a failure, not a reason to skip.
  ASSERT_TRUE(server.ready);
  int port = server.port;
  int status = run_in_child([&hosts, port, count] {
    // The count includes the two dot entries and the descriptor of the directory stream itself, so
    // slightly more than 8 remain to spare.
    int open_now = 0;
    if (DIR* fds = opendir("/proc/self/fd")) {
      while (readdir(fds)) open_now++;
      closedir(fds);
    }
    // Lowering the hard limit as well cannot be undone by an ordinary process, which is one more
    // reason to do it in the child.
    rlimit limit = {rlim_t(open_now + 8), rlim_t(open_now + 8)};
    setrlimit(RLIMIT_NOFILE, &limit);
    thread_struct* ctx = test_context();
    IpNumberCache cache;
    // A long timeout: on a busy machine a lookup may need several resends.
    DnsClient* client = open_dns_client(ctx, local_options(port, 30));
    rusage before = {}, after = {};
    getrusage(RUSAGE_SELF, &before);
    auto start = std::chrono::steady_clock::now();
    bool ok = look_up_host_names(ctx, &cache, client, hosts);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    getrusage(RUSAGE_SELF, &after);
    close_dns_client(client);
    if (!ok) _exit(1);
    // Compares every position with its own name, so an answer given to the wrong number among the
    // many in flight is noticed.
    for (uint32_t i = 0; i < count; i++)
      if (std::string(hosts[i].c_str()) != "n" + std::to_string(i + 1) + ".example.test") _exit(2);
    // User and system time together: the difference in whole seconds plus the difference in
    // microseconds, which may be negative, divided by a million.
    double cpu = double(after.ru_utime.tv_sec - before.ru_utime.tv_sec + after.ru_stime.tv_sec -
                        before.ru_stime.tv_sec) +
                 double(after.ru_utime.tv_usec - before.ru_utime.tv_usec + after.ru_stime.tv_usec -
                        before.ru_stime.tv_usec) /
                     1e6;
    fprintf(stderr, "20000 lookups: %.2f s wall, %.2f s CPU\n", wall, cpu);
    if (wall > 60) _exit(3);
    // The limit is relative to the elapsed time: a run of 10 seconds may use up to 6 seconds of
    // CPU.
    if (cpu > 0.6 * wall) _exit(4);  // a busy core, not waits in poll
    _exit(0);
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
