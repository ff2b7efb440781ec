// The statements that reach beyond one entry: rewrite rules (files read
// through the configuration reader), collecting fields of several lines and
// handing the collected entry on, a real command given hostile values, and a
// real TCP field server checked byte for byte.
#include "filters/filter_statements.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "filter_fixture.h"
#include "filters/rewrite_rules.h"
#include "core/temp_string.h"
#include "core/thread_struct.h"
#include "lock_probe.h"
#include "net_peer.h"
#include "test_context.h"

namespace {

// A FakeEntry whose owner collects: a table of key -> field values, and the
// entries handed on, in order.
struct CollectingEntry : FakeEntry {
  // The two callbacks below get no pointer to the entry, only the thread and the key, so what they
  // store has to be static. It outlives each test; the StatementRun constructor empties it.
  static std::map<std::string, std::map<int, std::string>> table;
  static std::vector<std::pair<std::string, std::map<int, std::string>>> handed_on;

  // Creates the key's entry on first use and overwrites a slot that already holds a value; slots
  // not named keep what earlier lines gave them.
  static void collect(thread_struct*, std::string_view key, int slot, std::string_view value) {
    table[std::string(key)][slot] = std::string(value);
  }
  // Copies the entry before erasing it, so a key can be handed on once: a second accept finds
  // nothing and returns false, as does a key that was never collected.
  static bool accept(thread_struct*, std::string_view key) {
    auto found = table.find(std::string(key));
    if (found == table.end()) return false;
    handed_on.emplace_back(found->first, found->second);
    table.erase(found);
    return true;
  }
  // The view points at this entry and at a static table, so the entry must outlive the view while
  // the table needs no care. Only this table names collect and accept; a plain FakeEntry's view
  // makes the collecting statements raise an error.
  FilterEntry view() {
    static const FilterEntryOps ops = {value, set, whole_line, reset, nullptr, collect, accept};
    return FilterEntry{this, &ops};
  }
};
std::map<std::string, std::map<int, std::string>> CollectingEntry::table;
std::vector<std::pair<std::string, std::map<int, std::string>>> CollectingEntry::handed_on;

class StatementRun : public ::testing::Test {
 protected:
  StatementRun() {
    // This order fixes the numbers used in every test below: page is 0, bytes is 1 and user is 2,
    // both in entry.values and as slots in the collected table.
    profile.log_fields({{"page", "flat"}, {"bytes", "flat"}, {"user", "flat"}});
    CollectingEntry::table.clear();
    CollectingEntry::handed_on.clear();
  }
  // A do_b filter with this statement (texts from the then statement on).
  LogFilter* filter(std::initializer_list<const char*> statement) {
    LogFilter* f = profile.add_filter({"do_b", "", "", "", "", ""});
    // The first text is the statement's name and the rest are its parameters in order; texts not
    // given here stay as add_filter left them.
    int i = TEXT_THEN_STATEMENT;
    for (const char* text : statement) f->texts[i++] = text;
    return f;
  }
  // Runs f on a line; the result, or the raised error text.
  std::string run(LogFilter* f, const std::string& line, std::vector<std::string> values = {}) {
    // Line and values are both replaced on each call, so nothing carries over from an earlier run.
    // Afterwards entry.values shows what the filter changed.
    entry.line = line;
    entry.values = values;
    FilterResult result = run_log_filter(f, profile.ctx(), entry.view(), 0);
    std::string error = profile.raised();
    // An error wins over the number, so expecting "-96" (the line goes on) or "-97" (the line is
    // rejected) also checks that nothing was raised.
    return error.empty() ? std::to_string(result) : error;
  }
  FilterProfile profile;
  CollectingEntry entry;
  ScratchDir scratch;
};

// ---------------------------------------------------------------------------
// Rewrite rules.

struct RewriteCase {
  // The whole text of a rules file. A rule is read as four words wherever the lines end: in
  // "RewriteRule a b\nRewriteRule c d []" the second RewriteRule is taken as the first rule's
  // options, and the error names it.
  const char* rules;
  const char* value;
  const char* expected;  // "(null)" when no rule matched; else the error
};

// A matching rule replaces the whole value, so b to X turns abc into X, and later rules see the
// new value: /a/x becomes /b/x, then all. [L] stops there, but only if its own rule matched. In
// the replacement one digit follows the dollar sign: for ab with (a)(b), $9 has no group and gives
// nothing, $x stays as it is, $$1 gives $a, and $12 is group 1 followed by a 2. Text put in from a
// group is not expanded again, so p$1q stays whole.
const RewriteCase rewrite_cases[] = {
    {"RewriteRule ^/a/(.*)$ /b/$1 []\nRewriteRule .* all [L]\n", "/a/x", "all"},
    {"RewriteRule ^/a/(.*)$ /b/$1 []\n", "/c/x", "(null)"},
    {"RewriteRule ^/a/(.*)$ /b/$1 []\n", "/a/x", "/b/x"},
    {"RewriteRule a first [L]\nRewriteRule .* second []\n", "a", "first"},
    {"RewriteRule z first [L]\nRewriteRule .* second []\n", "a", "second"},
    {"RewriteRule (a)(b) <$9|$x|$$1|$12> ''\n", "ab", "<|$x|$a|a2>"},
    {"RewriteRule b X []\n", "abc", "X"},
    {"RewriteRule '(.*)' '[$1]' []\n", "p$1q", "[p$1q]"},
    {"# a comment\nRewriteRule ^x$ \"y z\" \"\"\n", "x", "y z"},
    {"RewriteRule a b []\nRewriteRule c d\n", "a",
     "{ERROR_UNEXPECTED_EOF_IN_REWRITE_FILE}"},
    {"RewriteRule a b\nRewriteRule c d []\n", "a",
     "{ERROR_UNKNOWN_OPTIONS_IN_REWRITE_FILE}|RewriteRule"},
    {"Redirect a b []\n", "a", "{ERROR_UNKNOWN_REWRITE_RULE_TYPE}|Redirect"},
    {"RewriteRule a b [NC]\n", "a", "{ERROR_UNKNOWN_OPTIONS_IN_REWRITE_FILE}|[NC]"},
    {"RewriteRule\n", "a", "{ERROR_UNEXPECTED_EOF_IN_REWRITE_FILE}"},
    {"RewriteRule a( b []\n", "a", "{ERROR_COMPILING_REGEXP}|a("},
};

TEST_F(StatementRun, RewriteRuleFiles) {
  int n = 0;
  for (const RewriteCase& c : rewrite_cases) {
    std::string path = scratch.file("rules" + std::to_string(n++));
    write_whole_file(path, c.rules);
    RewriteRuleList* list = read_rewrite_rules(profile.ctx(), sstring(path.c_str()));
    std::string result = profile.raised();
    // The list is applied only when reading raised nothing; for a faulty file the error text
    // itself is the result.
    if (result.empty()) {
      const char* rewritten = apply_rewrite_rules(list, profile.ctx(), c.value);
      // A null pointer means that no rule matched, which differs from a rule that rewrites to an
      // empty text, so it gets a visible mark of its own.
      result = rewritten ? rewritten : "(null)";
    }
    EXPECT_EQ(result, c.expected) << c.rules;
    // The caller owns the list. It goes only now, after the rewritten text has been copied into
    // result.
    delete list;
  }
}

TEST_F(StatementRun, RewriteStatementChangesTheTargetOnlyWhenARuleMatched) {
  std::string path = scratch.file("labels");
  write_whole_file(path, "RewriteRule ^/u/([a-z]+)$ 'user $1' [L]\n");
  // The fourth text is the field to set and the fifth the field to read: page is matched against
  // the rules and user receives the outcome.
  LogFilter* f = filter({"rewrite_field_using_rules", path.c_str(), "", "user", "page"});
  EXPECT_EQ(run(f, "", {"/u/ann", "", "old"}), "-96");
  EXPECT_EQ(entry.values[2], "user ann");
  EXPECT_EQ(run(f, "", {"/other", "", "old"}), "-96");
  // No rule matches /other, so user keeps its old text instead of being emptied or given the page.
  EXPECT_EQ(entry.values[2], "old");
  // The file is read once per filter: a change shows only after a reset.
  write_whole_file(path, "RewriteRule .* changed []\n");
  EXPECT_EQ(run(f, "", {"/u/bob", "", ""}), "-96");
  EXPECT_EQ(entry.values[2], "user bob");
  reset_compiled_filter(f);
  EXPECT_EQ(run(f, "", {"/u/bob", "", ""}), "-96");
  EXPECT_EQ(entry.values[2], "changed");
  std::string absent = scratch.file("absent");
  LogFilter* missing = filter({"rewrite_field_using_rules", absent.c_str(), "", "user", "page"});
  EXPECT_NE(run(missing, "", {"x"}), "-96");
  EXPECT_NE(run(missing, "", {"x"}), "-96");  // still failing, not an empty list
}

TEST_F(StatementRun, RewriteRulesAreReadOnceWhenThreadsRaceForThem) {
  std::string path = scratch.file("race");
  write_whole_file(path, "RewriteRule ^(.*)$ <$1> []\n");
  LogFilter* f = filter({"rewrite_field_using_rules", path.c_str(), "", "user", "page"});
  // Compiled before any thread starts, so the threads meet over the rules file and not over the
  // compiling of the filter.
  compile_log_filter(f, profile.ctx());
  std::vector<std::thread> threads;
  // Sized in advance: each thread writes only its own element, so no lock is needed and the vector
  // never grows under them.
  std::vector<std::string> results(8);
  for (int t = 0; t < 8; t++)
    threads.emplace_back([&, t] {
      // The threads share the filter, the globals and the configuration, but each has its own
      // context and its own entry; the fixture's entry would be written by all of them at once.
      thread_struct context(&profile.globals, &profile.config);
      FakeEntry own;
      own.values = {"p" + std::to_string(t), "", ""};
      run_log_filter(f, &context, own.view(), 0);
      results[size_t(t)] = own.values[2];
    });
  for (auto& t : threads) t.join();
  for (int t = 0; t < 8; t++) EXPECT_EQ(results[size_t(t)], "<p" + std::to_string(t) + ">");
}

// ---------------------------------------------------------------------------
// Collected entries.

TEST_F(StatementRun, CollectFieldRegexpKeysByEitherGroup) {
  LogFilter* first = filter({"collect_field_regexp", "^id=([0-9]+) page=([^ ]+)", "", "page"});
  // The second form swaps the groups: here group 2 is the key and group 1 the value, so "bytes=120
  // id=7" stores 120 under the same key 7 that the first filter used.
  LogFilter* second = filter({"collect_field_regexp2", "^bytes=([0-9]+) id=([0-9]+)", "", "bytes"});
  EXPECT_EQ(run(first, "id=7 page=/a"), "-96");
  EXPECT_EQ(run(second, "bytes=120 id=7"), "-96");
  EXPECT_EQ(run(first, "nothing here"), "-96");
  std::map<int, std::string> expected = {{0, "/a"}, {1, "120"}};
  EXPECT_EQ(CollectingEntry::table["7"], expected);
  // The line that did not match left no empty entry behind.
  EXPECT_EQ(CollectingEntry::table.size(), 1u);
  EXPECT_TRUE(entry.values.empty());  // the line being filtered is not changed
  LogFilter* no_field = filter({"collect_field_regexp", "(a)(b)"});
  EXPECT_EQ(run(no_field, "ab"), "{ERROR_UNKNOWN_FILTER_FIELD_TYPE}|");
}

TEST_F(StatementRun, MultipleFieldsCollectAndAccept) {
  // The names in the list pair off with the groups in order, and *KEY* marks the group that is the
  // key: "s1 /index.html 512" puts /index.html in page and 512 in bytes under s1.
  LogFilter* collect =
      filter({"collect_multiple_fields_regexp", "([^ ]+) ([^ ]+) ([^ ]+)", "*KEY*,page,bytes"});
  // nofield is not a log field, so the third group is dropped without an error.
  LogFilter* accept =
      filter({"accept_multiple_fields_regexp", "([^ ]+) ([^ ]+) ([^ ]+) end", "*KEY*,page,nofield"});
  EXPECT_EQ(run(collect, "s1 /index.html 512"), "-96");
  EXPECT_EQ(run(collect, "s2 /other 9"), "-96");
  std::map<int, std::string> s1 = {{0, "/index.html"}, {1, "512"}};
  EXPECT_EQ(CollectingEntry::table["s1"], s1);
  // Accepting: collects as well, hands that key's entry on and rejects the line.
  EXPECT_EQ(run(accept, "s1 /last x end"), "-97");
  ASSERT_EQ(CollectingEntry::handed_on.size(), 1u);
  EXPECT_EQ(CollectingEntry::handed_on[0].first, "s1");
  // The closing line replaced page, while bytes still has the 512 of the earlier line, because the
  // x matched for nofield went nowhere.
  std::map<int, std::string> last = {{0, "/last"}, {1, "512"}};
  EXPECT_EQ(CollectingEntry::handed_on[0].second, last);
  // Nothing collected under the key: still rejected; no match: goes on.
  EXPECT_EQ(run(accept, "zz - - end"), "-97");
  EXPECT_EQ(run(accept, "no"), "-96");
  // Without *KEY* group 1 is the key and also the first field's value.
  LogFilter* keyless = filter({"collect_multiple_fields_regexp", "^k([0-9]) (.*)$", "user,page"});
  EXPECT_EQ(run(keyless, "k5 /p"), "-96");
  std::map<int, std::string> k5 = {{0, "/p"}, {2, "5"}};
  EXPECT_EQ(CollectingEntry::table["5"], k5);
  // A list longer than the groups a match can hold: the extra entries are ignored.
  std::string many = "*KEY*";
  for (int i = 0; i < 40; i++) many += ",page";
  LogFilter* long_list = filter({"collect_multiple_fields_regexp", "^(L) (.*)$", many.c_str()});
  EXPECT_EQ(run(long_list, "L v"), "-96");
}

TEST_F(StatementRun, ListedPairsWithQuotesAndANameMap) {
  // Before the first four slashes stands the separator between pairs, after them the one between
  // name and value, then an optional map from names in the line to fields. So a goes to page and b
  // to user; bytes is not in the map but is itself a field name, and c is neither and is dropped.
  // Quotes keep the & of "1&2" from splitting the pair and are removed.
  LogFilter* listed = filter({"collect_multiple_fields_regexp_listed", "^([^ ]+) (.*)$",
                              "&////=////a=page|b=user"});
  EXPECT_EQ(run(listed, "k a=/x&b=\"1&2\"&c=3&bytes=44"), "-96");
  std::map<int, std::string> k = {{0, "/x"}, {1, "44"}, {2, "1&2"}};
  EXPECT_EQ(CollectingEntry::table["k"], k);
  LogFilter* plain = filter({"collect_multiple_fields_regexp_listed", "^([^ ]+) (.*)$", "&////="});
  EXPECT_EQ(run(plain, "q page=\"open&ended"), "-96");
  // A quote that is never closed runs to the end of the text, so the & after open does not split
  // either.
  EXPECT_EQ(CollectingEntry::table["q"][0], "open&ended");
  EXPECT_EQ(run(plain, "r user=a&bytes=b&page"), "-96");
  // The last pair, page, has no = and is passed over: no slot is made for it, not even an empty
  // one.
  std::map<int, std::string> r = {{1, "b"}, {2, "a"}};
  EXPECT_EQ(CollectingEntry::table["r"], r);
  LogFilter* no_quad = filter({"collect_multiple_fields_regexp_listed", "^(k) (.*)$", "&="});
  EXPECT_EQ(run(no_quad, "k a=1"), "{ERROR_MISSING_QUAD_SLASH}|&=");
  LogFilter* empty_pair = filter({"collect_multiple_fields_regexp_listed", "^(k) (.*)$", "////="});
  EXPECT_EQ(run(empty_pair, "k a=1"), "{ERROR_EMPTY_PAIR_SEPARATOR}|////=");
}

TEST_F(StatementRun, AcceptCollectedEntryLetsTheLineGoOn) {
  CollectingEntry::table["u1"][0] = "/collected";
  LogFilter* by_field = filter({"accept_collected_entry", "", "", "user"});
  // Unlike accept_multiple_fields_regexp, this statement lets the line go on whether or not the
  // key was found; only handed_on tells the two cases apart.
  EXPECT_EQ(run(by_field, "", {"", "", "nobody"}), "-96");
  EXPECT_TRUE(CollectingEntry::handed_on.empty());
  EXPECT_EQ(run(by_field, "", {"", "", "u1"}), "-96");
  ASSERT_EQ(CollectingEntry::handed_on.size(), 1u);
  EXPECT_EQ(run(by_field, "", {"", "", ""}), "-96");  // an empty key found nothing
  CollectingEntry::table["u2"][1] = "7";
  LogFilter* by_regexp = filter({"accept_collected_entry_regexp", "^done ([a-z0-9]+)"});
  EXPECT_EQ(run(by_regexp, "done u2"), "-96");
  EXPECT_EQ(run(by_regexp, "other"), "-96");
  ASSERT_EQ(CollectingEntry::handed_on.size(), 2u);
  EXPECT_EQ(CollectingEntry::handed_on[1].first, "u2");
  // An owner that collects nothing refuses the statements plainly.
  FakeEntry plain;
  plain.values = {"", "", "u1"};
  // Called directly because run() would use the fixture's entry, which does collect.
  run_log_filter(by_field, profile.ctx(), plain.view(), 0);
  EXPECT_EQ(profile.raised(),
            "{ERROR_INTERNAL_MISC}|the filter statement accept_collected_entry: it collects "
            "entries, which only an import does");
}

// An entry handed on from inside a statement goes through the same filters
// again: that is a walk of its own, not a recursion, and it leaves the outer
// entry's temporary texts alone.
TEST_F(StatementRun, AHandedOnEntryWalksTheSameFiltersAgain) {
  // accept is a static function of a local class and can't reach the test's local variables, so it
  // works through these statics.
  static FilterProfile* outer;
  static std::vector<FilterResult> inner_results;
  static std::string inner_error;
  outer = &profile;
  inner_results.clear();
  struct Nested : CollectingEntry {
    static bool accept(thread_struct* ctx, std::string_view key) {
      // The base erases the key before the inner walk starts, and the inner entry asks for nobody,
      // which is not in the table. The inner walk therefore hands nothing on and the nesting ends
      // at one level.
      if (!CollectingEntry::accept(ctx, key)) return false;
      CollectingEntry inner;
      inner.values = {"/inner", "", "nobody"};
      // Fill the temporary pools so that a release past the outer mark would show.
      for (int i = 0; i < 50; i++) temp_string_alloc(ctx, 10000);
      inner_results.push_back(walk_filter_list(ctx, inner.view(), false));
      inner_error = outer->raised();
      return true;
    }
    // Needed although it reads like the base's: the base's table holds the base's accept, so
    // without this one the override would never be called.
    FilterEntry view() {
      static const FilterEntryOps ops = {value, set, whole_line, reset, nullptr, collect, accept};
      return FilterEntry{this, &ops};
    }
  };
  // The returned filter isn't needed; walk_filter_list goes through the list of the profile, to
  // which the helper has added it.
  filter({"accept_collected_entry", "", "", "user"});
  CollectingEntry::table["k"][0] = "/collected";
  // Taken before the outer walk and compared at the end, so neither walk may release or overwrite
  // it.
  const char* before = temp_string_copy(profile.ctx(), "outer text");
  Nested entry;
  entry.values = {"/outer", "", "k"};
  EXPECT_EQ(walk_filter_list(profile.ctx(), entry.view(), false), FILTER_NEXT);
  EXPECT_EQ(profile.raised(), "");
  EXPECT_EQ(inner_results, std::vector<FilterResult>{FILTER_NEXT});
  EXPECT_EQ(inner_error, "");
  EXPECT_STREQ(before, "outer text");
}

// ---------------------------------------------------------------------------
// The command.

std::string hex(const std::string& text) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // Unsigned, because a negative char would give a negative index into digits. In hex, blanks and
  // line ends inside an argument can't be confused with those between arguments.
  for (unsigned char c : text) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

TEST_F(StatementRun, CommandGetsEveryValueAsOneArgument) {
  std::string command = "/usr/bin/python3 " BRINDLE_SOURCE_DIR "/tests/scripts/args_hex.py";
  LogFilter* f = filter({"set_field_from_command", command.c_str(), "", "user"});
  // Each value would be split, expanded, dropped or taken for an option if it were pasted into a
  // command line as it is. All must reach the script unchanged, after a first argument that lists
  // the field names.
  const char* hostile[] = {"it's \"quoted\"", "$(touch " "/tmp/brindle-pwned) `id` $HOME", "a;b|c&&d\nnext line\\",
                           "", "*", "-n"};
  for (const char* value : hostile) {
    std::string output = run(f, "", {value, "x y", ""});
    ASSERT_EQ(output, "-96") << value;
    EXPECT_EQ(entry.values[2], hex("page,bytes,user") + " " + hex(value) + " " + hex("x y") + " ")
        << value;
  }
  // The first line only, its line end removed.
  LogFilter* lines = filter({"set_field_from_command", "printf 'one\\r\\ntwo\\n' #", "", "user"});
  EXPECT_EQ(run(lines, "", {"a", "b", "c"}), "-96");
  EXPECT_EQ(entry.values[2], "one");
}

TEST_F(StatementRun, ACommandWithoutOutputRejectsOnlyThatEntry) {
  std::vector<std::string> warnings;
  // The handler is a plain function pointer, so the lambda can capture nothing and finds the local
  // vector through this static.
  static std::vector<std::string>* seen;
  seen = &warnings;
  ScopedValue<void (*)(thread_struct*, const std::string&)> quiet(
      filter_warning_handler, [](thread_struct*, const std::string& text) { seen->push_back(text); });
  LogFilter* f = filter({"set_field_from_command", "true", "", "user"});
  // A rejection and not an error: run() would have returned the error text in place of the number,
  // and the warning is what tells the user.
  EXPECT_EQ(run(f, "", {"a", "b", "c"}), "-97");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("Unable to read data from output of script true"), std::string::npos);
  EXPECT_EQ(entry.values[2], "c");
}

TEST_F(StatementRun, CommandOutputIsCutAndSlowCommandsAreStopped) {
  std::string line;
  // 5000 bytes without a line end: the call still succeeds, with the line cut at the limit.
  ASSERT_TRUE(run_field_command(profile.ctx(), "head -c 5000 /dev/zero | tr '\\0' x", {}, line));
  EXPECT_EQ(line, std::string(COMMAND_OUTPUT_LINE_MAX, 'x'));
  // A command that would run for ten minutes: stopped, with what it started.
  ScopedValue<int> short_wait(command_wait_milliseconds, 300);
  std::string group_file = scratch.file("group");
  // The shell writes its own process number, and exec turns that same process into sleep, so the
  // number in the file stays right for the command that has to be stopped.
  EXPECT_FALSE(run_field_command(profile.ctx(), "echo $$ > '" + group_file + "'; exec sleep 600", {}, line));
  pid_t group = pid_t(atol(read_whole_file(group_file).c_str()));
  // An empty file would give 0, and kill(0, 0) asks about the test's own group, which always
  // exists; the check below would then wait in vain.
  ASSERT_GT(group, 0);
  // Signal 0 sends nothing and only asks whether the process group still has members, so this also
  // covers children of the command.
  EXPECT_TRUE(eventually([&] { return kill(-group, 0) != 0; })) << "the slow command still runs";
  // The length is given because the constructor would otherwise stop at the zero byte. A program
  // argument ends at such a byte, so the value is refused instead of being passed on shortened.
  EXPECT_FALSE(run_field_command(profile.ctx(), "echo", {std::string("a\0b", 3)}, line));
  EXPECT_EQ(profile.raised(), "{ERROR_COMMAND_NUL_BYTE}|echo");
}

// ---------------------------------------------------------------------------
// The field server.

class FieldServer : public StatementRun {
 protected:
  // Starts the server in mode and a filter that asks it.
  LogFilter* start(const char* mode, const char* delimiter = "|") {
    transcript = scratch.file("transcript");
    port = free_loopback_port();
    // Each call starts a new peer on a new port and replaces the one held before; within one test
    // they all get the same transcript path.
    server = std::make_unique<PeerProcess>(
        std::vector<std::string>{"/usr/bin/python3",
                                 BRINDLE_SOURCE_DIR "/tests/scripts/field_server.py",
                                 std::to_string(port), transcript, mode, delimiter},
        port);
    EXPECT_TRUE(server->running);
    address = "127.0.0.1:" + std::to_string(port);
    return filter({"set_fields_from_tcpip_server", address.c_str(), delimiter});
  }
  // The transcript once it ends with tail (or after a minute: a hung peer).
  std::string received(const std::string& tail) {
    for (int i = 0; i < 6000; i++) {
      std::string text = read_whole_file(transcript);
      // The size is compared first, because the subtraction would wrap around while the transcript
      // is still shorter than tail.
      if (text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0)
        return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return read_whole_file(transcript);
  }
  std::string transcript, address;
  int port = 0;
  std::unique_ptr<PeerProcess> server;
};

TEST_F(FieldServer, ExchangeIsByteExact) {
  LogFilter* f = start("upper");
  EXPECT_EQ(run(f, "", {"/a", "12", "ann"}), "-96");
  EXPECT_EQ(entry.values, (std::vector<std::string>{"/A", "12", "ANN"}));
  // A request text of 127 bytes goes out with one blank added: 129 bytes.
  std::string page(120, 'p');
  // 120 + 1 + 2 + 1 + 3 makes the 127 bytes; with the blank and the line end that is 129. The
  // blank lands in the last field, so the server's answer brings it back in user.
  EXPECT_EQ(run(f, "", {page, "12", "ann"}), "-96");
  EXPECT_EQ(entry.values[2], "ANN ");
  // The end mark is sent only by this call, so it has to come before received() waits for it.
  ASSERT_TRUE(end_field_server_sessions(profile.ctx()));
  EXPECT_EQ(received("***END***\n"),
            "page|bytes|user\n/a|12|ann\n" + page + "|12|ann \n***END***\n");
}

TEST_F(FieldServer, TheRestOfAReadAnswersTheNextRequest) {
  LogFilter* f = start("ahead", "::");
  EXPECT_EQ(run(f, "", {"a", "b", "c"}), "-96");
  EXPECT_EQ(entry.values, (std::vector<std::string>{"first", "1", "a"}));
  // The same request gets a different answer, because the first read already held this line too;
  // what was left after the first line must be kept for the next request.
  EXPECT_EQ(run(f, "", {"a", "b", "c"}), "-96");
  EXPECT_EQ(entry.values, (std::vector<std::string>{"second", "2", "b"}));
}

TEST_F(FieldServer, ValuesHoldingTheDelimiterAreCountedAndWarnedAbout) {
  std::vector<std::string> warnings;
  static std::vector<std::string>* seen;
  seen = &warnings;
  ScopedValue<void (*)(thread_struct*, const std::string&)> quiet(
      filter_warning_handler, [](thread_struct*, const std::string& text) { seen->push_back(text); });
  LogFilter* f = start("upper");
  // The bar inside a|b makes four pieces of three fields. The answer is refused as a whole, and
  // the error gives the address, the number of pieces received and the number expected.
  EXPECT_EQ(run(f, "", {"a|b", "c", "d"}), "{ERROR_FIELD_SERVER_ANSWER}|" + address + "|4|3");
  EXPECT_EQ(run(f, "", {"x|y", "line\nend", "z"}), "{ERROR_FIELD_SERVER_ANSWER}|" + address + "|4|3");
  // Only the first such value warns at once; the others are just counted until the sessions end.
  ASSERT_EQ(warnings.size(), 1u);
  ASSERT_TRUE(end_field_server_sessions(profile.ctx()));
  ASSERT_EQ(warnings.size(), 2u);
  // Values are counted, not requests: a|b, x|y and the one with the line end, which goes out as a
  // blank since a request is a single line.
  EXPECT_EQ(warnings[1].substr(0, 2), "3 ");
  EXPECT_EQ(received("***END***\n"),
            "page|bytes|user\na|b|c|d\nx|y|line end|z\n***END***\n");
}

struct ServerFault {
  const char* mode;
  const char* error;
};

TEST_F(FieldServer, FaultsEndWithAnErrorInsteadOfWaiting) {
  ScopedValue<int> short_wait(field_server_read_wait_milliseconds, 300);
  const ServerFault faults[] = {
      {"silent", "{ERROR_FIELD_SERVER_TIMEOUT}"},
      {"close", "{ERROR_FIELD_SERVER_CLOSED}"},
      {"long", "{ERROR_FIELD_SERVER_LINE_TOO_LONG}"},
      {"short", "{ERROR_FIELD_SERVER_ANSWER}"},
  };
  for (const ServerFault& fault : faults) {
    LogFilter* f = start(fault.mode);
    std::string result = run(f, "", {"a", "b", "c"});
    // Only the name before the first bar is compared, since the address that may follow it changes
    // with the port.
    EXPECT_EQ(result.substr(0, result.find('|')), fault.error) << fault.mode;
    server.reset();
  }
  LogFilter* no_colon = filter({"set_fields_from_tcpip_server", "localhost", "|"});
  EXPECT_EQ(run(no_colon, "", {"a"}), "{ERROR_FIELD_SERVER_NO_COLON}");
  LogFilter* no_delimiter = filter({"set_fields_from_tcpip_server", "127.0.0.1:1", ""});
  EXPECT_EQ(run(no_delimiter, "", {"a"}), "{ERROR_FIELD_SERVER_NO_DELIMITER}");
}

TEST_F(StatementRun, EndingSessionsWithoutConnectionsSendsNothing) {
  // The filter is added but never run, so no connection exists, and ending the sessions must not
  // open one just to send the end mark.
  filter({"set_fields_from_tcpip_server", "127.0.0.1:1", "|"});
  EXPECT_TRUE(end_field_server_sessions(profile.ctx()));
  EXPECT_EQ(profile.raised(), "");
}

}  // namespace
