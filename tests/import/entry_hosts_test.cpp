// Host names during an import, through the real engine: the example combined
// profile with look_up_ip_numbers on, pointed at a DNS server on 127.0.0.1
// (dnsmasq, or a scripted responder that counts the queries).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "brindle_run.h"
#include "dns_test_servers.h"
#include "test_context.h"

namespace {

using namespace dns_test;

// 192.0.2.11 and 192.0.2.12 have names; 198.51.100.7 has none.
const char* const kNamedZone =
    "ptr-record=11.2.0.192.in-addr.arpa,alpha.example.test\n"
    "ptr-record=12.2.0.192.in-addr.arpa,beta.example.test\n";

std::string combined_line(const std::string& ip, int second) {
  char time[8];
  snprintf(time, sizeof time, "%02d", second % 60);
  return ip + " - - [10/Oct/2025:13:55:" + time +
         " +0000] \"GET /page" + std::to_string(second % 4) +
         ".html HTTP/1.1\" 200 1234 \"-\" \"Mozilla/5.0\"\n";
}

// lines lines cycling through ips.
std::string combined_log(const std::vector<std::string>& ips, int lines) {
  std::string log;
  for (int i = 0; i < lines; i++) log += combined_line(ips[size_t(i) % ips.size()], i);
  return log;
}

// The texts of an item file: runs of name characters, at least 4 long.
std::set<std::string> item_names(const std::string& file) {
  std::set<std::string> names;
  std::string run;
  for (char c : file + '\0') {
    if (isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-') {
      run += c;
      continue;
    }
    if (run.size() >= 4) names.insert(run);
    run.clear();
  }
  return names;
}

// A folder with the combined profile and a log, and the runs of it.
class HostFolder {
 public:
  explicit HostFolder(const std::string& log) {
    prepare_run_folder(dir.path(), "combined");
    write_whole_file(dir.file("access.log"), log);
  }
  BrindleRun build(const std::string& dns_server, bool threads,
                   std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"-rfcf", "combined", "-lsu", dir.file("access.log"),
                                     "-cm", "cd", "-luin", "true", "-ds", dns_server,
                                     "-dt", "2", "-incf", cache_path(),
                                     "-mlr", threads ? "true" : "false"};
    args.insert(args.end(), more.begin(), more.end());
    return run_brindle(dir.path(), args);
  }
  std::string cache_path() const { return dir.file("ipcache"); }
  // The hostname field's items.
  std::set<std::string> host_items() const {
    return item_names(
        read_whole_file(dir.file("LogAnalysisInfo/Databases/combined/items_dbfield3")));
  }
  long long hits() {
    return shown_hits(run_brindle(dir.path(), {"-rfcf", "combined", "-gh", "t"}).output);
  }

 private:
  ScratchDir dir;
};

std::string local(int port) { return "127.0.0.1:" + std::to_string(port); }

TEST(ImportHostNames, NamesComeFromDnsThenFromTheCacheFile) {
  auto server = std::make_unique<Dnsmasq>(kNamedZone);
  if (!server->available()) GTEST_SKIP() << "dnsmasq is not installed";
  ASSERT_TRUE(server->ready);
  std::string log = combined_log({"192.0.2.11", "198.51.100.7", "192.0.2.12", "192.0.2.11"}, 40);
  HostFolder single(log), threaded(log);
  for (HostFolder* folder : {&single, &threaded}) {
    BrindleRun built = folder->build(local(server->port), folder == &threaded);
    ASSERT_EQ(built.status, 0) << built.output;
    std::set<std::string> items = folder->host_items();
    EXPECT_TRUE(items.count("alpha.example.test")) << built.output;
    EXPECT_TRUE(items.count("beta.example.test"));
    // The numbers' hierarchy: only the one without a name is left.
    EXPECT_TRUE(items.count("198.51.100."));
    EXPECT_FALSE(items.count("192.0.2."));
    EXPECT_FALSE(read_whole_file(folder->cache_path()).empty());
    EXPECT_EQ(folder->hits(), 40);
  }
  EXPECT_EQ(single.host_items(), threaded.host_items());

  // The server is gone: every number is in the cache file, so nothing is asked.
  int port = server->port;
  server.reset();
  for (HostFolder* folder : {&single, &threaded}) {
    std::set<std::string> before = folder->host_items();
    BrindleRun again = folder->build(local(port), folder == &threaded);
    ASSERT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(folder->host_items(), before);
  }
}

// Lines repeating a few numbers ask the server once per number, with and
// without threads, with the lookup before or after the log filters; every
// line is counted once.
TEST(ImportHostNames, EachNumberIsAskedOnce) {
  struct Case {
    bool threads;
    bool before_filtering;
    const char* pool;  // log_entry_pool_size: a small pool runs dry while entries wait
  } cases[] = {{false, false, "1000"}, {true, false, "1000"}, {false, true, "1000"},
               {true, true, "1000"},   {false, false, "16"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("threads ") + (c.threads ? "on" : "off") + ", before filtering " +
                 (c.before_filtering ? "on" : "off") + ", pool " + c.pool);
    ScriptedResponder server(false, [](const std::string& query) {
      bool known = query.find(wire_name("5.0.0.10.in-addr.arpa")) != std::string::npos;
      return std::vector<std::string>{
          known ? make_answer(query, query_id(query), {ptr("five.example.test")})
                : make_answer(query, query_id(query), {}, 0x8183)};
    });
    // 600 lines: more than one batch of waiting entries.
    HostFolder folder(combined_log({"10.0.0.5", "10.0.0.6", "10.0.0.7", "10.0.0.5"}, 600));
    BrindleRun built =
        folder.build(local(server.port), c.threads,
                     {"-luinbf", c.before_filtering ? "true" : "false", "-leps", c.pool});
    ASSERT_EQ(built.status, 0) << built.output;
    EXPECT_EQ(server.queries.load(), 3);
    std::set<std::string> items = folder.host_items();
    EXPECT_TRUE(items.count("five.example.test"));
    EXPECT_TRUE(items.count("10.0.0."));
    EXPECT_EQ(folder.hits(), 600);
  }
}

// With threads, an accepted-entries file makes the filter stage keep the log's
// order: the entries that wait for a name must not fall behind the others.
TEST(ImportHostNames, TheAcceptedEntriesFileKeepsTheLogOrder) {
  ScriptedResponder server(false, [](const std::string& query) {
    return std::vector<std::string>{make_answer(query, query_id(query), {ptr("n.example.test")})};
  });
  std::string log;
  for (int i = 0; i < 300; i++)
    log += combined_line(i % 3 ? "10.0.1." + std::to_string(i % 50 + 1) : "www.example.org", i);
  HostFolder folder(log);
  ScratchDir out;
  std::string accepted = out.file("accepted.log");
  BrindleRun built = folder.build(local(server.port), true, {"-waetl", accepted});
  ASSERT_EQ(built.status, 0) << built.output;
  EXPECT_EQ(read_whole_file(accepted), log);
}

// A server that cannot be reached, or a bad port, fails the run with a clear
// message (and without hanging: the run helper's alarm would end it).
TEST(ImportHostNames, AnUnusableServerFailsTheRun) {
  int closed = free_port();
  struct Case {
    std::string server;
    bool threads;
    const char* message;
  } cases[] = {{local(closed), false, "Unable to reach the DNS server"},
               {local(closed), true, "Unable to reach the DNS server"},
               {"127.0.0.1:99999", false, "no valid port"},
               {"127.0.0.1:", true, "no valid port"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server + (c.threads ? " threads" : ""));
    HostFolder folder(combined_log({"10.0.0.5", "10.0.0.6"}, 10));
    BrindleRun built = folder.build(c.server, c.threads);
    EXPECT_NE(built.status, 0) << built.output;
    EXPECT_NE(built.output.find(c.message), std::string::npos) << built.output;
    EXPECT_FALSE(std::filesystem::exists(folder.cache_path()));
  }
}

}  // namespace
