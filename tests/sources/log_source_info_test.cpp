// Log source descriptions: the lsu text read and written back, URLs, and the
// factory's refusals.
#include "sources/log_source_info.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "admin/tree_editor_rows.h"
#include "brindle_run.h"
#include "config/config_struct.h"
#include "config/read_config_file.h"
#include "configured_context.h"
#include "core/page_buffer.h"
#include "option_context.h"
#include "profile_context.h"
#include "sources/ftp_log_source.h"
#include "sources/grep_log_source.h"
#include "sources/http_log_source.h"
#include "sources/log_source.h"
#include "web/response_record.h"

namespace {

// The expanded text of the pending error; clears it.
std::string expanded_error(thread_struct* ctx) {
  // With no error pending the result is an empty string, so a caller comparing it with a message
  // fails instead of seeing text from an earlier error.
  if (!ctx->error_pending) return "";
  take_error_message(ctx);
  // The text is copied out before the reset, so the returned string does not depend on what the
  // reset does to the context.
  std::string text = ctx->error_message.c_str();
  reset_error_state(ctx);
  return text;
}

// One lsu text with the source types it must give, in order, and the text expected when those
// sources are printed. A null written marks input that must be refused; types then stays empty and
// is not compared.
struct TextCase {
  const char* label;
  const char* value;
  std::vector<std::string> types;
  const char* written;
};

TEST(LogSourceText, ValuesAreParsedAndPrinted) {
  const TextCase cases[] = {
      {"a local pattern", "/var/log/*.log", {"local"}, "/var/log/*.log"},
      {"flags in any order", "/logs/x,recurse,regexp", {"local"}, "/logs/x,regexp,recurse"},
      {"a command with ,expanded", "`zcat a.gz`,expanded", {"command"}, "`zcat a.gz`,expanded"},
      {"standard input survives", "stdin", {"stdin"}, "stdin"},
      {"several lines, CR and empty lines",
       "a.log\r\n\n`cmd`\nstdin\n",
       {"local", "command", "stdin"},
       "a.log\n`cmd`\nstdin"},
      {"only empty lines give one empty local source", "\n\n", {"local"}, ""},
      {"an anonymous FTP URL", "ftp://h/logs/a.log", {"ftp"}, "ftp://ftp:tarquil@@h/logs/a.log"},
      {"an FTP URL with user and password", "ftp://u:p@h/x/*.gz", {"ftp"}, "ftp://u:p@h/x/*.gz"},
      {"an HTTP URL of a host alone", "HTTP://h", {}, nullptr},
      {"an HTTP URL", "http://h:8080/logs/a.log", {"http"}, "http://h:8080/logs/a.log"},
  };
  // The context is made anew for each case, so neither sources nor a pending error carry over to
  // the next.
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.label);
    ConfiguredContext unit;
    set_log_sources_from_text(unit.ctx(), c.value);
    if (!c.written) {
      EXPECT_NE(take_raised(unit.ctx()).find("ERROR_UNKNOWN_URL_PROTOCOL"), std::string::npos);
      continue;
    }
    // The list is walked below, so an unexpected error ends the test here rather than letting it
    // go on with a half-made list.
    ASSERT_EQ(take_raised(unit.ctx()), "");
    std::vector<std::string> types;
    for (TreeObject* item : *unit.config.log_sources)
      types.push_back(static_cast<LogSourceInfo*>(item)->type.c_str());
    // The order counts as well as the kinds. In the case with several lines, the empty line
    // between a.log and the command adds no source, so the three types are local, command, stdin.
    EXPECT_EQ(types, c.types);
    EXPECT_EQ(std::string(log_sources_as_text(unit.ctx()).c_str()), c.written);
    // What is written reads back to the same text.
    sstring again = log_sources_as_text(unit.ctx());
    // The second reading must replace the list, since appended sources would double the text. The
    // result is compared with the first printed text and not with the input, because printing
    // normalizes: /logs/x,recurse,regexp comes out as /logs/x,regexp,recurse.
    set_log_sources_from_text(unit.ctx(), again);
    EXPECT_EQ(log_sources_as_text(unit.ctx()), again);
  }
}

// A URL and the fields that splitting it must fill, including the defaults that stand in for parts
// the URL leaves out.
struct UrlCase {
  const char* url;
  const char* type;
  const char* username;
  const char* password;
  const char* hostname;
  const char* pathname;
};

TEST(LogSourceText, UrlsAreSplitIntoTheirParts) {
  const UrlCase cases[] = {
      {"ftp://h/logs/a.log", "ftp", "ftp", "tarquil@", "h", "logs/a.log"},
      {"ftp://u:p@h/x/*.gz", "ftp", "u", "p", "h", "x/*.gz"},
      {"ftp://secret@h/a", "ftp", "ftp", "secret", "h", "a"},
      {"ftp://u:pa/ss@h", "ftp", "u", "pa/ss", "h", "logs/*"},
      {"ftp://h", "ftp", "ftp", "tarquil@", "h", "logs/*"},
      {"http://h", "http", "ftp", "tarquil@", "h", "/logs/*"},
      {"http://h/a/b.log", "http", "ftp", "tarquil@", "h", "/a/b.log"},
  };
  ConfiguredContext unit;
  for (const UrlCase& c : cases) {
    SCOPED_TRACE(c.url);
    // A fresh description for each URL, so a field the parser failed to set cannot pass with the
    // value of the case before.
    LogSourceInfo info;
    ASSERT_TRUE(parse_log_source_url(&info, unit.ctx(), c.url));
    EXPECT_EQ(info.type, c.type);
    EXPECT_EQ(info.username, c.username);
    EXPECT_EQ(info.password, c.password);
    EXPECT_EQ(info.hostname, c.hostname);
    EXPECT_EQ(info.pathname, c.pathname);
  }
  LogSourceInfo info;
  // The scheme is matched in lower case. A refusal returns false and also leaves an error pending
  // that quotes the URL as it was given.
  EXPECT_FALSE(parse_log_source_url(&info, unit.ctx(), "FTP://h/a"));
  EXPECT_EQ(expanded_error(unit.ctx()), "Unknown protocol in URL: FTP://h/a");
}

TEST(LogSourceFactory, LocalPathsSplitAndRemoteUrlsMakeTheirSources) {
  ConfiguredContext unit;
  ScratchDir scratch;
  thread_struct* ctx = unit.ctx();
  LogSourceInfo folder;
  // The type is not set here, so this also checks that a default description makes a local source.
  folder.pathname = scratch.path().c_str();  // an existing folder without its "/"
  LogSource* source = folder.create_log_source(ctx, 0);
  ASSERT_TRUE(source);
  auto* grep = dynamic_cast<GrepLogSource*>(source);
  ASSERT_TRUE(grep);
  EXPECT_EQ(std::string(grep->directory.c_str()), scratch.path() + "/");
  // Making the source changes the description too: the slash added to the folder is written back
  // into pathname, so both hold the same text afterwards.
  EXPECT_EQ(folder.pathname, grep->directory);
  EXPECT_FALSE(grep->exact);
  // The caller owns the source it is given. This one is deleted by hand, the later ones are held
  // by a unique_ptr.
  delete source;

  // An ftp:// URL makes the FTP source: the folder is entered, the rest of
  // the path is one name.
  LogSourceInfo remote;
  parse_log_source_url(&remote, ctx, "ftp://u:p@h/logs/a.log");
  std::unique_ptr<LogSource> ftp_made(remote.create_log_source(ctx, 0));
  auto* ftp = dynamic_cast<FTPFileLogSource*>(ftp_made.get());
  ASSERT_TRUE(ftp);
  EXPECT_EQ(ftp->directory, "logs");
  EXPECT_EQ(ftp->current_file_name, "a.log");
  EXPECT_EQ(ftp->single_file, 1);
  EXPECT_EQ(ftp->user, "u");
  // A bad regular expression is refused when the source is made.
  remote.regexp = 1;
  // The parenthesis is never closed, so the name cannot compile as a regular expression. The other
  // fields still come from the URL that made a source above, which leaves the pattern as the
  // reason for the refusal.
  remote.pathname = "logs/a(";
  // The factory reports failure by a null result together with a pending error. Reading the
  // message clears it, so the HTTP part below starts without one.
  EXPECT_EQ(remote.create_log_source(ctx, 0), nullptr);
  EXPECT_NE(expanded_error(ctx).find("Invalid regular expression"), std::string::npos);
  // An http:// URL (and the fields the editor writes) makes the HTTP source.
  LogSourceInfo web;
  parse_log_source_url(&web, ctx, "http://h:8080/logs/a.log");
  // The second argument is the flag that ends up in the source's state.check_seen_data, so 1 is
  // passed here to tell it from the 0 used above.
  std::unique_ptr<LogSource> made(web.create_log_source(ctx, 1));
  auto* http = dynamic_cast<HTTPLogSource*>(made.get());
  ASSERT_TRUE(http);
  // The port stays part of the host name; it is not split off into a field of its own.
  EXPECT_EQ(http->hostname, "h:8080");
  EXPECT_EQ(http->pathname, "/logs/a.log");
  EXPECT_EQ(http->state.check_seen_data, 1);
}

TEST(LogSourceFactory, OnlyProfilesWithACommandOrAnFtpLoginAreMarkedPrivate) {
  ConfiguredContext unit;
  set_log_sources_from_text(unit.ctx(), "a.log\nstdin");
  EXPECT_FALSE(log_sources_hold_command(unit.ctx()));
  set_log_sources_from_text(unit.ctx(), "a.log\n`cat a.log`");
  EXPECT_TRUE(log_sources_hold_command(unit.ctx()));
  // Setting the text replaces the earlier list, so no command is left and the true result must
  // come from the FTP login.
  set_log_sources_from_text(unit.ctx(), "ftp://u:secret@h/logs/*");
  EXPECT_TRUE(log_sources_hold_command(unit.ctx()));
}

TEST(LogSourceEditor, PropertiesAreAppliedAndTextsReplaced) {
  ConfiguredContext unit;
  LogSourceInfo info;
  info.set_property(unit.ctx(), "pathname", "/a/b");
  info.set_property(unit.ctx(), "recurse", "true");
  info.set_property(unit.ctx(), "regexp", "false");
  // A name that is no property must leave the fields checked below as they were.
  info.set_property(unit.ctx(), "unknown", "x");
  EXPECT_EQ(info.pathname, "/a/b");
  EXPECT_EQ(info.recurse, 1);
  EXPECT_EQ(info.regexp, 0);
  set_log_sources_from_text(unit.ctx(), "/logs/SITE/*.log\n`cat /x/SITE`");
  // The replacement reaches into the text of commands as well as into paths.
  replace_text_in_log_sources(unit.ctx(), "SITE", "two");
  EXPECT_EQ(log_sources_as_text(unit.ctx()), "/logs/two/*.log\n`cat /x/two`");
}

}  // namespace

namespace {

// The lsu section through the real configuration reader and writer: what is
// written reads back to the same descriptions, quotes and percent signs of
// commands included. Run in a child: installing the section is process-wide.
TEST(LogSourceSection, WrittenSectionReadsBackThroughTheConfigurationReader) {
  // The child reports through its exit status where it stopped: 1 when lsu is not found, 2 when
  // reading the written text raises an error, 3 when the sources differ. It leaves by _exit, so
  // the test program's own exit handlers do not run a second time.
  int status = run_in_child([] {
    OptionContext unit;
    thread_struct* ctx = unit.ctx;
    install_log_source_handlers();
    const char* value =
        "`grep \"GET /a%41\" /logs/access.$(date +%Y%m%d) # today`\n/logs/*.gz,recurse";
    set_log_sources_from_text(ctx, value);
    ConfigCommand* lsu = find_config_command_by_short_name(ctx, "lsu");
    if (!lsu) _exit(1);
    std::string written = lsu->list_value_as_text(ctx, 1, 0);
    // Another source is put in place first, so a match at the end can come only from reading the
    // written text and not from sources left over.
    set_log_sources_from_text(ctx, "other.log");
    run_config_text(ctx, sstring(written.c_str()), "test", CONFIG_MODE_COMMAND_LINE);
    if (ctx->error_pending) _exit(2);
    if (log_sources_as_text(ctx) != value) _exit(3);
    _exit(0);
  });
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace

namespace {

// Runs the brindle program in folder, through a link there so that the run's
// files stay in that folder, with args (output discarded); its exit status.
int run_brindle(const std::string& folder, std::vector<std::string> args) {
  std::string link = folder + "/brindle";
  // A folder used for several runs keeps its first link. The result is -1 when the link cannot be
  // made.
  if (access(link.c_str(), F_OK) != 0 && symlink(BRINDLE_BINARY, link.c_str()) != 0) return -1;
  args.insert(args.begin(), link);
  std::vector<char*> argv;
  // These pointers lead into the strings of args, so they are taken after the insertion above,
  // which moves the strings. The list execve takes must end with a null pointer.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The program gets this one variable as its whole environment, so settings of the shell running
  // the tests cannot change the outcome.
  char path_variable[] = "PATH=/usr/bin:/bin";
  char* envp[] = {path_variable, nullptr};
  fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    // A pending alarm survives execve, so a run that hangs is ended by the signal and comes back
    // as -1.
    alarm(HUNG_RUN_SECONDS);
    if (chdir(folder.c_str()) == 0) execve(argv[0], argv.data(), envp);
    // Reached when the folder cannot be entered or the program cannot be started; 127 is the
    // shell's usual status for a command not found.
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Through the program: a profile names its log sources in lsu, and one whose
// log data comes from a command is written readable by its owner only, even
// where profiles are otherwise readable by all.
TEST(LogSourceProfiles, AProfileWithACommandSourceIsWrittenForItsOwnerOnly) {
  ScratchDir folder;
  struct Case {
    const char* label;
    const char* sources;
    unsigned mode;
  } cases[] = {
      {"files only", "/var/log/*.log\nstdin", 0644},
      {"a command", "/var/log/*.log\n`zcat /var/log/old.gz`", 0600},
  };
  // Both cases write prof in the same folder. The second therefore writes over a profile left with
  // mode 0644 and must still end at 0600, although -cfp asks for 644.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_EQ(run_brindle(folder.path(), {"-lsu", c.sources, "-cfp", "644", "-wtcf", "prof"}), 0);
    struct stat status;
    ASSERT_EQ(stat(folder.file("prof").c_str(), &status), 0);
    // The mask drops the file type bits: a regular file's 0100600 becomes 0600.
    EXPECT_EQ(status.st_mode & 0777, c.mode);
    // The profile reads back and is written again with the same sources.
    ASSERT_EQ(run_brindle(folder.path(), {"-rfcf", "./prof", "-wtcf", "again"}), 0);
    std::string first = read_whole_file(folder.file("prof"));
    std::string again = read_whole_file(folder.file("again"));
    // The leading line break ties the match to the start of a line, so lsu inside another line is
    // not taken for the setting.
    size_t at = first.find("\nlsu ");
    ASSERT_NE(at, std::string::npos);
    // The search for the end starts one past the line break just found, or it would find that same
    // one and give an empty line. The piece keeps its leading break, so it must also start a line
    // in the second profile.
    std::string line = first.substr(at, first.find('\n', at + 1) - at);
    EXPECT_NE(again.find(line), std::string::npos) << line;
  }
}

}  // namespace

namespace {

TEST(LogSourceEditor, RowsCarryTheValuesEscapedAndTheSummaryShowsCollapsedItems) {
  ConfiguredContext unit;
  thread_struct* ctx = unit.ctx();
  set_log_sources_from_text(ctx, "`grep \"<b>\" a.log`\n/logs/*.log,recurse");
  PageBuffer page(ctx, 100);
  // The rows go to the page through this pointer. It is set back to null below, before page goes
  // out of scope, because the record would otherwise point at a destroyed buffer.
  response_record(&unit.globals).capture_buffer = &page;
  auto* command = static_cast<LogSourceInfo*>((*unit.config.log_sources)[0]);
  auto* local = static_cast<LogSourceInfo*>((*unit.config.log_sources)[1]);
  write_log_source_editor_rows(ctx, *command, 0);  // collapsed, one of two: the summary
  std::string summary = page.text();
  local->expanded = 1;
  write_log_source_editor_rows(ctx, *local, 1);
  // The page keeps growing, so the second item's rows are what follows the length of the summary.
  std::string rows = std::string(page.text()).substr(summary.size());
  response_record(&unit.globals).capture_buffer = nullptr;
  ASSERT_EQ(take_raised(ctx), "");
  EXPECT_EQ(summary, "<b>Log data generated by command `grep \"&lt;b&gt;\" a.log`</b>\n");
  // The suffix _1 is the index passed for the row. The recurse box must be checked, while the
  // regexp text ends right after its value, which shows that box unchecked.
  for (const char* expected :
       {"name=\"treevar_logsource_type_1\"", "<option selected>Get log files from local disk",
        "name=\"treevar_logsource_pathname_1\" value=\"/logs/*.log\"", "name=\"browsefor_lsu1\"",
        "name=\"treevar_logsource_recurse_1\" value=\"true\" checked",
        "name=\"treevar_logsource_regexp_1\" value=\"true\">"})
    EXPECT_NE(rows.find(expected), std::string::npos) << expected << "\n" << rows;
  // The label the browser sends back selects the kind.
  local->set_property(ctx, "type", "Get log data from command output");
  EXPECT_EQ(local->type, "command");
}

TEST(LogSourceFactory, ACommandSourceNamesItsCommandWhenItStarts) {
  ProfileContext unit;
  unit.run("log_date_format \"mm/dd/yy\" log_time_format \"hh:mm:ss\"");
  set_log_sources_from_text(unit.ctx(), "`echo one`\n`echo two`");
  // One source is made for the whole list, so both commands are read through it one after the
  // other.
  LogSource* source = create_log_source(unit.ctx(), 0);
  ASSERT_TRUE(source) << take_raised(unit.ctx());
  source->open();
  std::string buffer(1001, '\0');
  std::string all;
  // A count of 0 ends the reading; the blocks are joined because the output may be split between
  // them in different ways.
  while (int count = source->read_block(buffer.data(), 1000))
    all.append(buffer.data(), size_t(count));
  source->close();
  delete source;
  EXPECT_EQ(take_raised(unit.ctx()), "");
  EXPECT_EQ(all, "one\ntwo\n");
  // The TaskLog's RUN_COMMAND lines: date, time, event, then the command.
  std::string started;
  std::istringstream log(read_whole_file(unit.path("TaskLog")));
  for (std::string line; std::getline(log, line);) {
    std::vector<std::string> fields;
    std::istringstream columns(line);
    for (std::string field; std::getline(columns, field, '\t');) fields.push_back(field);
    // Lines with fewer than four columns are passed over before the fourth is used.
    if (fields.size() > 3 && fields[2] == "RUN_COMMAND") started += fields[3] + "\n";
  }
  EXPECT_EQ(started, "\"echo one\"\n\"echo two\"\n");  // each started once, for reading
}

}  // namespace
