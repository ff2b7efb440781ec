// filter_statements: rewrite rules, collected entries, the command and the
// field server as filter statements. Per-filter state is made and filled under
// the filter's state_lock (ready flags are atomics, so runs after the first
// take no lock); a field-server connection holds its own mutex for the whole
// of one exchange. Must never pass log data through shell text: commands get
// every value as an argument of their own.
#include "filters/filter_statements.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "config/config_struct.h"
#include "config/log_field_info.h"
#include "config/text_expander.h"
#include "core/debug_output.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/pisocket.h"
#include "core/pithreads.h"
#include "core/temp_string.h"
#include "core/thread_struct.h"
#include "core/unix_socket.h"
#include "filters/rewrite_rules.h"

// Handed to posix_spawn, so that a command runs with this program's environment.
extern char** environ;

// Copied into a socket when it is opened, so a new value counts for connections opened afterwards.
int field_server_read_wait_milliseconds = 30000;
// Used twice for one command: for the wait for its first line, and again for the wait until it
// ends. With 60000 a command that gives its line after 50 seconds may run for another 60 before it
// is stopped.
int command_wait_milliseconds = 60000;
// When set, it gets the warnings in place of the standard error stream.
void (*filter_warning_handler)(thread_struct* ctx, const std::string& text) = nullptr;

namespace {

// One field-server connection of a statement.
struct FieldServerConnection {
  // Taken after the filter's state_lock has been let go, so a slow server does not hold up threads
  // that need the filter's other state.
  std::mutex lock;
  PISocket* socket = nullptr;  // null until opened (and after a failed exchange)
  std::string rest;            // what a read brought beyond the last answer line
  // Belongs to the connection object, not to the socket, so the count goes on when a new socket
  // replaces a failed one.
  long values_with_delimiter = 0;
  ~FieldServerConnection() {
    if (!socket) return;
    socket->close();
    delete socket;
  }
};

}  // namespace

// Each ready flag is set after the data it stands for. A thread that sees the flag may read the
// data without the lock, so the data must not change while the flag is set.
struct FilterStatementState {
  // Derived from the texts; forgotten with the compiled state.
  std::atomic<RewriteRuleList*> rewrite_rules{nullptr};
  std::atomic<bool> field_list_ready{false};
  // Entry i belongs to group i + 1 of the match. Entries of -1 have to stay in the list, or the
  // names after them would move to the wrong groups.
  std::vector<int> field_list;  // -1 for *KEY* and names that are no field
  // Index of the first *KEY* in field_list; -1 when the list has none, and then group 1 is the
  // key.
  int key_place = -1;
  std::atomic<bool> listed_ready{false};
  std::string pair_separator, name_separator;
  std::map<std::string, std::string> name_map;
  // Live as long as the filter.
  std::atomic<bool> names_ready{false};
  std::string joined_names;
  // Place 0 serves the then statement and place 1 the else statement, so each has its own server
  // and connection.
  std::unique_ptr<FieldServerConnection> servers[2];
};

// With destroying set, the whole state goes, open connections included, and no lock is taken: no
// other thread may use the filter by then. Otherwise just what was derived from the texts is
// dropped; joined names and connections stay. In both cases no statement of this filter may be
// running, since the statements use rules and lists after letting go of the lock.
void forget_statement_state(LogFilter* filter, bool destroying) {
  FilterStatementState* state = filter->statement_state.load();
  if (!state) return;
  if (destroying) {
    delete state->rewrite_rules.load();
    delete state;
    filter->statement_state.store(nullptr);
    return;
  }
  std::lock_guard<std::mutex> hold(filter->state_lock);
  delete state->rewrite_rules.exchange(nullptr);
  // The flags go down together with the data, so the next run that needs them builds them anew
  // from the new texts.
  state->field_list_ready = false;
  state->field_list.clear();
  state->key_place = -1;
  state->listed_ready = false;
  state->name_map.clear();
}

namespace {

bool debugging(thread_struct* ctx) { return debug_stream(ctx, DEBUG_FILTERS) != nullptr; }

// The message is expanded just when filter debugging is on. Expanding can fail and leave the error
// pending, so callers check for an error afterwards.
void debug_message(thread_struct* ctx, const char* key) {
  if (!debugging(ctx)) return;
  char* expanded = expand_text(ctx, key);
  PROPAGATE(ctx);
  write_debug_line(ctx, DEBUG_FILTERS, expanded);
}

// A literal line (log data never expands).
void debug_literal(thread_struct* ctx, const std::string& text) {
  if (debugging(ctx)) write_debug_line(ctx, DEBUG_FILTERS, (text + "\n").c_str());
}

void warn(thread_struct* ctx, const std::string& text) {
  if (filter_warning_handler) {
    filter_warning_handler(ctx, text);
    return;
  }
  // Held for the whole line, so that output of other threads that take this lock does not mix with
  // it.
  MutexLockHolder hold(ctx, &output_lock);
  std::cerr << "Warning: " << text << "\n" << std::flush;
}

// The state is made on first need. The look without the lock serves later runs; the second look,
// under the lock, keeps two threads from each making one. The pointer then stays the same until
// the filter is destroyed, so it can be used without the lock.
FilterStatementState* state_of(LogFilter* filter) {
  FilterStatementState* state = filter->statement_state.load();
  if (state) return state;
  std::lock_guard<std::mutex> hold(filter->state_lock);
  state = filter->statement_state.load();
  if (!state) {
    state = new FilterStatementState;
    filter->statement_state.store(state);
  }
  return state;
}

const CompiledStatement& statement_of(LogFilter* filter, bool then) {
  return then ? filter->then_statement : filter->else_statement;
}

// The profile must have its field list here; a null list is not tested for.
int log_field_count(thread_struct* ctx) { return int(ctx->config->log_fields->size()); }

std::string field_name_text(thread_struct* ctx, int slot) {
  // A slot outside the field list shows as its number, so a debug line can still name it.
  if (slot < 0 || slot >= log_field_count(ctx)) return std::to_string(slot);
  return (*ctx->config->log_fields)[size_t(slot)]->name.c_str();
}

std::string group_text(const char* text, const FilterMatch& group) {
  // A negative start marks a group that took no part in the match; it gives an empty text, the
  // same as a group that matched nothing.
  if (group.start < 0) return std::string();
  return std::string(text + group.start, size_t(group.end - group.start));
}

// Matches parameter 1 against the whole line; groups get count entries.
bool match_line(thread_struct* ctx, const FilterEntry& entry, const CompiledStatement& s,
                std::vector<FilterMatch>& groups, std::string& line) {
  // The groups are offsets into this text, so a caller has to keep line and groups together and
  // unchanged while it cuts values out.
  line = entry.ops->line(entry.entry);
  return filter_regexp_match_groups(ctx, s.regexp, line.c_str(), groups.data(), int(groups.size()));
}

// Groups enough for every log field, and some to spare.
std::vector<FilterMatch> line_groups(thread_struct* ctx) {
  // With 20 log fields this makes 31 entries, indexes 0 to 30. Even a profile without fields has
  // indexes 1 and 2, which the statements read without a check.
  return std::vector<FilterMatch>(size_t(log_field_count(ctx) + 11));
}

// Collecting needs both operations, the one that stores a value and the one that hands the entry
// on. If either is missing, the statement stops with an error instead of losing values.
bool collects(thread_struct* ctx, const FilterEntry& entry, LogFilter* filter, bool then) {
  if (entry.ops->collect_field && entry.ops->accept_collected_entry) return true;
  RAISE_ERROR(ctx, "{ERROR_INTERNAL_MISC}",
              std::string("the filter statement ") +
                  filter->texts[then ? TEXT_THEN_STATEMENT : TEXT_ELSE_STATEMENT].c_str() +
                  ": it collects entries, which only an import does");
  return false;
}

// Hands on the entry collected under key; the walk it starts is a walk of its
// own, and what it allocates in the temporary pools is given back after it.
void accept_collected(thread_struct* ctx, const FilterEntry& entry, const std::string& key) {
  TempStringMark mark = temp_string_mark(ctx);
  bool found;
  {
    // The inner block ends the nested walk before the temporary pools go back to the mark.
    NestedFilterWalk nested;
    found = entry.ops->accept_collected_entry(ctx, key);
  }
  // Comes before the error check, so the pools are given back after a failed walk as well.
  temp_string_release_to_mark(ctx, mark);
  PROPAGATE(ctx);
  // A key under which nothing was collected is no error: it gives a debug line and the filter goes
  // on.
  if (!found) debug_message(ctx, "{MSG_NO_COLLECTED_ENTRY}\n");
}

// ---------------------------------------------------------------------------

FilterResult rewrite_field(LogFilter* filter, thread_struct* ctx, const FilterEntry& entry,
                           bool then) {
  const CompiledStatement& s = statement_of(filter, then);
  // Both field indexes are found before the rules are read, so a wrong field name is reported
  // first.
  int target = statement_field_index(filter, ctx, then, false);
  PROPAGATE(ctx, FILTER_REJECT);
  int source = statement_field_index(filter, ctx, then, true);
  PROPAGATE(ctx, FILTER_REJECT);
  FilterStatementState* state = state_of(filter);
  RewriteRuleList* rules = state->rewrite_rules.load();
  // The rules are read once for the filter, under its lock: threads arriving meanwhile wait and
  // then find them stored. They are stored after they were read without error.
  if (!rules) {
    std::lock_guard<std::mutex> hold(filter->state_lock);
    rules = state->rewrite_rules.load();
    if (!rules) {
      rules = read_rewrite_rules(ctx, s.params[0]);
      if (ctx->error_pending) {
        delete rules;  // read again by the next run, which reports the error again
        PROPAGATE(ctx, FILTER_REJECT);
      }
      state->rewrite_rules.store(rules);
    }
  }
  std::string value = entry.ops->field_value(ctx, entry.entry, source);
  PROPAGATE(ctx, FILTER_REJECT);
  const char* rewritten = apply_rewrite_rules(rules, ctx, value);
  PROPAGATE(ctx, FILTER_REJECT);
  // A null result means that there is nothing to write, and the target field keeps its value. The
  // source field changes just when it is also the target.
  if (rewritten) entry.ops->set_field_value(ctx, entry.entry, target, rewritten);
  PROPAGATE(ctx, FILTER_REJECT);
  return FILTER_NEXT;
}

// Matches the collecting statement's expression against the entry's line,
// with a debug line for the match or the miss. True on a match (groups and
// line filled); otherwise *otherwise is what the statement gives: FILTER_NEXT
// on a miss, FILTER_REJECT outside an import or after an error.
bool match_collected_line(thread_struct* ctx, LogFilter* filter, const FilterEntry& entry, bool then,
                          const char* matched_message, const char* missed_message,
                          std::vector<FilterMatch>& groups, std::string& line, FilterResult* otherwise) {
  *otherwise = FILTER_REJECT;
  if (!collects(ctx, entry, filter, then)) return false;
  const CompiledStatement& s = statement_of(filter, then);
  groups = line_groups(ctx);
  bool matched = match_line(ctx, entry, s, groups, line);
  PROPAGATE(ctx, false);
  debug_message(ctx, matched ? matched_message : missed_message);
  PROPAGATE(ctx, false);
  if (!matched) *otherwise = FILTER_NEXT;
  return matched;
}

// Stores one value under a key and lets the entry go on to the next filter. Nothing is accepted
// here; that takes one of the accepting statements with the same key.
FilterResult collect_field_regexp(LogFilter* filter, thread_struct* ctx, const FilterEntry& entry,
                                  bool then, bool key_second) {
  // Found before the line is matched, so a wrong field name is reported even for a line that would
  // not match.
  int field = statement_field_index(filter, ctx, then, false);
  PROPAGATE(ctx, FILTER_REJECT);
  std::vector<FilterMatch> groups;
  std::string line;
  FilterResult otherwise = FILTER_NEXT;
  if (!match_collected_line(ctx, filter, entry, then, "{MSG_FILTER_REGEXP_MATCHED}\n",
                            "{MSG_FILTER_REGEXP_DID_NOT_MATCH}\n", groups, line, &otherwise))
    return otherwise;
  // For groups "7" and "ann", key_second false collects "ann" under key "7", and key_second true
  // collects "7" under key "ann".
  std::string key = group_text(line.c_str(), groups[key_second ? 2 : 1]);
  std::string value = group_text(line.c_str(), groups[key_second ? 1 : 2]);
  debug_literal(ctx, "Setting collected log field " + std::to_string(field) + " to " + value);
  entry.ops->collect_field(ctx, key, field, value);
  PROPAGATE(ctx, FILTER_REJECT);
  return FILTER_NEXT;
}

// The field list of the multiple-field statements, read on the first match.
void make_field_list(thread_struct* ctx, LogFilter* filter, FilterStatementState* state,
                     const CompiledStatement& s) {
  // Splits parameter 2 at its commas. "page,*KEY*,size" gives the index of page, -1 and the index
  // of size, with key_place 1. The list is made once and kept until the filter's texts change.
  if (state->field_list_ready.load()) return;
  std::lock_guard<std::mutex> hold(filter->state_lock);
  if (state->field_list_ready.load()) return;
  std::string list = s.params[1].c_str();
  state->field_list.clear();
  state->key_place = -1;
  size_t start = 0;
  while (true) {
    size_t comma = list.find(',', start);
    std::string name = list.substr(start, comma == std::string::npos ? std::string::npos
                                                                      : comma - start);
    if (name == "*KEY*") {
      // The first *KEY* gives the key. Further ones just hold their place, so the group that
      // belongs to them is skipped.
      if (state->key_place < 0) state->key_place = int(state->field_list.size());
      state->field_list.push_back(-1);
    } else {
      // A name that is no log field keeps its place with a negative index. The group is then
      // ignored, and the names after it still meet their own groups.
      state->field_list.push_back(find_log_field_index(ctx, sstring(name.c_str())));
    }
    // The text behind the last comma is an entry too, so a list without commas gives one entry.
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // Set last, because other threads read the list without the lock as soon as they see it.
  state->field_list_ready.store(true);
}

FilterResult collect_multiple_fields(LogFilter* filter, thread_struct* ctx,
                                     const FilterEntry& entry, bool then, bool accept) {
  const CompiledStatement& s = statement_of(filter, then);
  std::vector<FilterMatch> groups;
  std::string line;
  FilterResult otherwise = FILTER_NEXT;
  if (!match_collected_line(ctx, filter, entry, then, "{MSG_LOG_REGEXP_MATCHED}\n",
                            "{MSG_LOG_REGEXP_DID_NOT_MATCH}\n", groups, line, &otherwise))
    return otherwise;
  FilterStatementState* state = state_of(filter);
  make_field_list(ctx, filter, state, s);
  // For "page,*KEY*,size" key_place is 1, so group 2 is the key. Without *KEY* the key is group 1,
  // which is also collected as the value of the first field in the list.
  int key_group = state->key_place < 0 ? 1 : state->key_place + 1;
  std::string key = size_t(key_group) < groups.size() ? group_text(line.c_str(), groups[size_t(key_group)])
                                                      : std::string();
  // Entries beyond the groups a match can hold are ignored.
  for (size_t i = 0; i < state->field_list.size() && i + 1 < groups.size(); i++) {
    int field = state->field_list[i];
    // Passes over the key and the names that are no field.
    if (field < 0) continue;
    std::string value = group_text(line.c_str(), groups[i + 1]);
    debug_literal(ctx, "Setting collected log field: " + field_name_text(ctx, field) + "=" + value);
    entry.ops->collect_field(ctx, key, field, value);
    PROPAGATE(ctx, FILTER_REJECT);
  }
  if (!accept) return FILTER_NEXT;
  accept_collected(ctx, entry, key);
  PROPAGATE(ctx, FILTER_REJECT);
  // No failure in this case: the collected entry has been handed on, and the line that completed
  // it gives no entry of its own.
  return FILTER_REJECT;
}

// Separators and name map of the listed statement, read on the first match.
bool make_listed_separators(thread_struct* ctx, LogFilter* filter, FilterStatementState* state,
                            const CompiledStatement& s) {
  // Parameter 2 is the pair separator, "////", the name separator and, if wanted, another "////"
  // with a map of names. "&////=////u=user|s=size" gives "&", "=" and the map u to user, s to
  // size. An error leaves the flag unset, so the next match reads the text and reports the error
  // again.
  if (state->listed_ready.load()) return true;
  std::lock_guard<std::mutex> hold(filter->state_lock);
  if (state->listed_ready.load()) return true;
  std::string text = s.params[1].c_str();
  size_t quad = text.find("////");
  if (quad == std::string::npos) {
    RAISE_ERROR(ctx, "{ERROR_MISSING_QUAD_SLASH}", s.params[1]);
    return false;
  }
  // An empty pair separator would be found right where a value starts, and an unquoted value would
  // come out empty.
  if (quad == 0) {
    RAISE_ERROR(ctx, "{ERROR_EMPTY_PAIR_SEPARATOR}", s.params[1]);
    return false;
  }
  state->pair_separator = text.substr(0, quad);
  // The 4 here and below is the length of "////".
  std::string rest = text.substr(quad + 4);
  size_t second = rest.find("////");
  state->name_map.clear();
  if (second == std::string::npos) {
    state->name_separator = rest;
  } else {
    state->name_separator = rest.substr(0, second);
    std::string map = rest.substr(second + 4);
    size_t start = 0;
    while (start <= map.size()) {
      size_t bar = map.find('|', start);
      std::string item = map.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
      // Split at the first "=", so the new name may hold one itself. An item without "=" is
      // ignored, and for a name given twice the later item wins.
      size_t equals = item.find('=');
      if (equals != std::string::npos) state->name_map[item.substr(0, equals)] = item.substr(equals + 1);
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
  }
  state->listed_ready.store(true);
  return true;
}

FilterResult collect_listed_fields(LogFilter* filter, thread_struct* ctx, const FilterEntry& entry,
                                   bool then) {
  const CompiledStatement& s = statement_of(filter, then);
  std::vector<FilterMatch> groups;
  std::string line;
  FilterResult otherwise = FILTER_NEXT;
  if (!match_collected_line(ctx, filter, entry, then, "{MSG_FILTER_REGEXP_MATCHED}\n",
                            "{MSG_FILTER_REGEXP_DID_NOT_MATCH}\n", groups, line, &otherwise))
    return otherwise;
  // The separators are read after a match, so a wrong parameter 2 is not reported while no line
  // matches.
  FilterStatementState* state = state_of(filter);
  if (!make_listed_separators(ctx, filter, state, s)) return FILTER_REJECT;
  // Group 1 is the key and group 2 the text with the pairs.
  std::string key = group_text(line.c_str(), groups[1]);
  std::string pairs = group_text(line.c_str(), groups[2]);
  const std::string& pair_sep = state->pair_separator;
  const std::string& name_sep = state->name_separator;
  size_t at = 0;
  // With the separators "&" and "=", the text u=ann&p="/a&b"&s=7 gives u as ann, p as /a&b and s
  // as 7: the "&" between the quotes does not end the value.
  while (at <= pairs.size()) {
    size_t separator = pairs.find(name_sep, at);
    // What is left without a name separator is no pair and ends the walk; the pairs before it stay
    // collected.
    if (separator == std::string::npos) break;
    std::string name = pairs.substr(at, separator - at);
    size_t start = separator + name_sep.size();
    std::string value;
    size_t next;  // where the next pair begins, npos at the end
    if (start < pairs.size() && pairs[start] == '"') {
      size_t close = pairs.find('"', start + 1);
      if (close == std::string::npos) {
        // Without a closing quote the value is the whole rest of the text, and no pair follows it.
        value = pairs.substr(start + 1);
        next = std::string::npos;
      } else {
        value = pairs.substr(start + 1, close - start - 1);
        // The search starts behind the closing quote. Text between that quote and the next pair
        // separator is dropped.
        next = pairs.find(pair_sep, close + 1);
      }
    } else {
      next = pairs.find(pair_sep, start);
      value = pairs.substr(start, next == std::string::npos ? std::string::npos : next - start);
    }
    auto mapped = state->name_map.find(name);
    // A name mapped to nothing, as by the item "u=", keeps its own name.
    if (mapped != state->name_map.end() && !mapped->second.empty()) name = mapped->second;
    debug_literal(ctx, "Setting collected log field " + name + " to " + value);
    int field = find_log_field_index(ctx, sstring(name.c_str()));
    // A name that is no log field is passed over without an error, so lines may carry pairs the
    // profile does not know.
    if (field >= 0) {
      entry.ops->collect_field(ctx, key, field, value);
      PROPAGATE(ctx, FILTER_REJECT);
    }
    if (next == std::string::npos) break;
    at = next + pair_sep.size();
  }
  return FILTER_NEXT;
}

// The key is the value of a field of this entry or, by_regexp, group 1 of the match on its line.
// After the collected entry was handed on, this one goes on to the next filter;
// collect_multiple_fields with accept rejects it instead.
FilterResult accept_collected_statement(LogFilter* filter, thread_struct* ctx,
                                        const FilterEntry& entry, bool then, bool by_regexp) {
  std::string key;
  if (!by_regexp) {
    int field = statement_field_index(filter, ctx, then, false);
    PROPAGATE(ctx, FILTER_REJECT);
    // The other branch makes this check inside match_collected_line; the field branch does not go
    // through that function.
    if (!collects(ctx, entry, filter, then)) return FILTER_REJECT;
    key = entry.ops->field_value(ctx, entry.entry, field);
    PROPAGATE(ctx, FILTER_REJECT);
  } else {
    std::vector<FilterMatch> groups;
    std::string line;
    FilterResult otherwise = FILTER_NEXT;
    if (!match_collected_line(ctx, filter, entry, then, "{MSG_FILTER_REGEXP_MATCHED_COLLECTING}\n",
                              "{MSG_FILTER_REGEXP_DID_NOT_MATCH}\n", groups, line, &otherwise))
      return otherwise;
    key = group_text(line.c_str(), groups[1]);
  }
  accept_collected(ctx, entry, key);
  PROPAGATE(ctx, FILTER_REJECT);
  return FILTER_NEXT;
}

// ---------------------------------------------------------------------------
// The command.

// text in single quotes for a shell (for the debug line only).
std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    // A single quote cannot stand inside single quotes, so the text is closed, the quote added
    // with a backslash, and the text opened again: it's becomes 'it'\''s'.
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// Waits for the child to end, looking every 2 milliseconds, and kills it when the time is over.
// With a wait of 0, a child that still runs is killed at the first look. In either case the child
// has been waited for, so it leaves no zombie.
void stop_child(pid_t pid, int wait_milliseconds) {
  auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_milliseconds);
  int status;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= limit) {
      // A negative number addresses a process group. This works because run_field_command starts
      // the child as the leader of a group whose number is its own pid.
      kill(-pid, SIGKILL);  // the command's whole process group
      // The kill alone does not remove the child from the process table; this wait does.
      waitpid(pid, &status, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

FilterResult set_field_from_command(LogFilter* filter, thread_struct* ctx,
                                    const FilterEntry& entry, bool then) {
  const CompiledStatement& s = statement_of(filter, then);
  int target = statement_field_index(filter, ctx, then, false);
  PROPAGATE(ctx, FILTER_REJECT);
  FilterStatementState* state = state_of(filter);
  int count = log_field_count(ctx);
  // The joined names are made once and stay for the life of the filter: forget_statement_state
  // does not drop them.
  if (!state->names_ready.load()) {
    std::lock_guard<std::mutex> hold(filter->state_lock);
    if (!state->names_ready.load()) {
      std::string names;
      // Piece by piece: on "text" + std::string GCC 12 at -O3 falsely warns
      // of a huge copy (-Wstringop-overflow).
      for (int i = 0; i < count; i++) {
        if (i) names += ',';
        names += field_name_text(ctx, i);
      }
      state->joined_names = names;
      state->names_ready.store(true);
    }
  }
  // The field names come first as one argument, then each field's value in the order of those
  // names. With the fields date and page the command gets "date,page", the date and the page. The
  // value of the target field is handed over too, as it was before this statement.
  std::vector<std::string> arguments;
  arguments.push_back(state->joined_names);
  for (int i = 0; i < count; i++) {
    arguments.push_back(entry.ops->field_value(ctx, entry.entry, i));
    PROPAGATE(ctx, FILTER_REJECT);
  }
  // The plain command text is what runs. The quoted form in shown goes into debug lines and the
  // warning.
  std::string command = s.params[0].c_str();
  std::string shown = command;
  // Piece by piece: on " " + std::string GCC 12 at -O3 falsely warns of a
  // huge copy (-Wstringop-overflow).
  for (const std::string& argument : arguments) {
    shown += ' ';
    shown += shell_quoted(argument);
  }
  debug_literal(ctx, "Running command: " + shown);
  std::string line;
  bool produced = run_field_command(ctx, command, arguments, line);
  // run_field_command returns false both after an error and when there was no output. Looking for
  // the error first keeps the two apart: an error is passed on, while missing output costs this
  // one entry.
  PROPAGATE(ctx, FILTER_REJECT);
  if (!produced) {
    // One entry without a value: that entry goes, the import goes on.
    warn(ctx, "Unable to read data from output of script " + shown + "; the log entry is rejected");
    return FILTER_REJECT;
  }
  debug_literal(ctx, "Output of command: " + line);
  entry.ops->set_field_value(ctx, entry.entry, target, line);
  PROPAGATE(ctx, FILTER_REJECT);
  debug_literal(ctx, "Set \"" + field_name_text(ctx, target) + "\" field to " + line);
  return FILTER_NEXT;
}

// ---------------------------------------------------------------------------
// The field server.

bool open_field_server(thread_struct* ctx, FieldServerConnection* connection,
                       const CompiledStatement& s, const std::string& delimiter) {
  // The address is cut at its first colon: "localhost:9000" gives the host "localhost" and port
  // 9000.
  std::string address = s.params[0].c_str();
  size_t colon = address.find(':');
  if (colon == std::string::npos) {
    RAISE_ERROR(ctx, "{ERROR_FIELD_SERVER_NO_COLON}");
    return false;
  }
  std::string host = address.substr(0, colon);
  int port = int(filter_text_number(address.c_str() + colon + 1));
  PISocket* socket = open_client_socket(ctx, host.c_str(), port, 0, 1);
  // Opening can fail with or without an error of its own. A pending error is kept, since it tells
  // more; otherwise the general one with the address is raised.
  if (ctx->error_pending || !socket || socket->failed) {
    delete socket;
    if (!ctx->error_pending) RAISE_ERROR(ctx, "{ERROR_FIELD_SERVER_CONNECT}", address);
    PROPAGATE(ctx, false);
  }
  socket->read_wait_milliseconds = field_server_read_wait_milliseconds;
  std::string header;
  // Sent once for each connection, before the first request. It tells the server the order of the
  // fields, which is also the order of the values in requests and answers.
  for (int i = 0; i < log_field_count(ctx); i++) header += (i ? delimiter : "") + field_name_text(ctx, i);
  header += "\n";
  debug_literal(ctx, "Writing field names to TCP/IP server: " + header);
  if (!socket->write_all(header.data(), int(header.size()))) {
    socket->close();
    delete socket;
    RAISE_ERROR(ctx, "{ERROR_FIELD_SERVER_WRITE}", address);
    return false;
  }
  // Stored after the names have been sent, so a non-null socket is one on which requests can
  // start.
  connection->socket = socket;
  // Bytes left from an earlier connection would otherwise be taken for the first answer on this
  // one.
  connection->rest.clear();
  return true;
}

// One request and its answer line (line end removed).
bool field_server_exchange(thread_struct* ctx, FieldServerConnection* connection,
                           const std::string& address, const std::string& request,
                           std::string& answer) {
  PISocket* socket = connection->socket;
  if (!socket->write_all(request.data(), int(request.size()))) {
    RAISE_ERROR(ctx, "{ERROR_FIELD_SERVER_WRITE}", address);
    return false;
  }
  std::string& buffer = connection->rest;
  // Each search for the line end begins where the last one stopped, so a long line coming in many
  // pieces is not searched from its start again and again.
  size_t searched = 0;
  size_t end;
  while ((end = buffer.find('\n', searched)) == std::string::npos) {
    // Without this a server that sends no line end would make the buffer grow without bound. As it
    // is, the buffer passes the limit by at most one chunk of 4096 bytes.
    if (buffer.size() > FIELD_SERVER_MAX_LINE) {
      RAISE_ERROR(ctx, "{ERROR_FIELD_SERVER_LINE_TOO_LONG}", address,
                  std::to_string(FIELD_SERVER_MAX_LINE));
      return false;
    }
    searched = buffer.size();
    char chunk[4096];
    // Cleared before each read, so that a read without data can be told apart as a timeout or a
    // closed connection.
    socket->timed_out = 0;
    int n = socket->read(chunk, sizeof chunk);
    if (n <= 0) {
      if (socket->timed_out)
        RAISE_ERROR(ctx, "{ERROR_FIELD_SERVER_TIMEOUT}", address,
                    std::to_string(socket->read_wait_milliseconds));
      else RAISE_ERROR(ctx, "{ERROR_FIELD_SERVER_CLOSED}", address);
      return false;
    }
    buffer.append(chunk, size_t(n));
  }
  // The test in the loop covers lines whose end has not come yet. The chunk that brings the end
  // may also carry the line past the limit, so the length is tested again.
  if (end > FIELD_SERVER_MAX_LINE) {
    RAISE_ERROR(ctx, "{ERROR_FIELD_SERVER_LINE_TOO_LONG}", address,
                std::to_string(FIELD_SERVER_MAX_LINE));
    return false;
  }
  answer = buffer.substr(0, end);
  if (!answer.empty() && answer.back() == '\r') answer.pop_back();
  // Bytes after the line end stay in the buffer and are looked at first by the next exchange.
  buffer.erase(0, end + 1);
  return true;
}

FilterResult set_fields_from_server(LogFilter* filter, thread_struct* ctx,
                                    const FilterEntry& entry, bool then) {
  const CompiledStatement& s = statement_of(filter, then);
  std::string delimiter = s.params[1].c_str();
  FilterStatementState* state = state_of(filter);
  FieldServerConnection* connection;
  {
    // Held just while the connection object is found or made. The object stays at its address as
    // long as the filter lives, so the pointer can be used afterwards.
    std::lock_guard<std::mutex> hold(filter->state_lock);
    std::unique_ptr<FieldServerConnection>& place = state->servers[then ? 0 : 1];
    if (!place) place = std::make_unique<FieldServerConnection>();
    connection = place.get();
  }
  // Held from the request to the end of the answer. Threads that run the same statement take
  // turns, so each reads the answer to its own request.
  std::lock_guard<std::mutex> exchange(connection->lock);
  if (!connection->socket) {
    // An empty delimiter is found at every place, so the loop that splits the answer would not
    // move on. An address without a colon is left to open_field_server, which reports that
    // instead.
    if (std::string(s.params[0].c_str()).find(':') != std::string::npos && delimiter.empty()) {
      RAISE_ERROR(ctx, "{ERROR_FIELD_SERVER_NO_DELIMITER}");
      return FILTER_REJECT;
    }
    if (!open_field_server(ctx, connection, s, delimiter)) return FILTER_REJECT;
  }
  int count = log_field_count(ctx);
  std::string request;
  int awkward = 0;  // values the protocol cannot carry as they are
  for (int i = 0; i < count; i++) {
    std::string value = entry.ops->field_value(ctx, entry.entry, i);
    PROPAGATE(ctx, FILTER_REJECT);
    // Counted before line ends are replaced: once for a value that holds the delimiter, and once
    // more for each line end in it. With the delimiter "," the value "a,b" followed by a line feed
    // counts as 2. The delimiter itself is sent as it is.
    if (value.find(delimiter) != std::string::npos) awkward++;
    for (char& c : value)
      if (c == '\n' || c == '\r') {
        c = ' ';  // a line end would end the request early
        awkward++;
      }
    if (i) request += delimiter;
    request += value;
  }
  if (awkward) {
    // The text is written for the first such value of the connection; later ones are added to the
    // count, which end_field_server_sessions reports.
    if (connection->values_with_delimiter == 0)
      warn(ctx, "A log field value holds the delimiter or a line end of the field server at " +
                    std::string(s.params[0].c_str()) +
                    "; the server cannot tell such values apart (counted until the end)");
    connection->values_with_delimiter += awkward;
  }
  // Keeps the length of the line, with its line end, from being a multiple of 128. A request of
  // 127 bytes would make 128 and gets a space, so 129 are sent. The space stands behind the last
  // value.
  if ((request.size() + 1) % 128 == 0) request += ' ';
  request += '\n';
  debug_literal(ctx, "Writing fields values to TCP/IP server: " + request);
  std::string answer;
  std::string address = s.params[0].c_str();
  if (!field_server_exchange(ctx, connection, address, request, answer)) {
    // The exchange is out of step: the next entry starts a new connection.
    connection->socket->close();
    delete connection->socket;
    connection->socket = nullptr;
    // Each failure of the exchange has raised an error, so the function is left here and the
    // answer below is complete.
    PROPAGATE(ctx, FILTER_REJECT);
  }
  debug_literal(ctx, "Read field values line from TCP/IP server: " + answer);
  std::vector<std::string> pieces;
  size_t start = 0;
  // Empty values count: with the delimiter "," the answer "a,,b" gives three pieces and "a," gives
  // two, the second one empty.
  while (true) {
    size_t at = answer.find(delimiter, start);
    pieces.push_back(answer.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + delimiter.size();
  }
  // Tested before the first field is set, so an answer with the wrong number of values leaves the
  // entry as it was. Its line has been read whole, so the connection stays in step and open.
  if (int(pieces.size()) != count) {
    RAISE_ERROR(ctx, "{ERROR_FIELD_SERVER_ANSWER}", address, std::to_string(pieces.size()),
                std::to_string(count));
    return FILTER_REJECT;
  }
  // The answer replaces all fields, so the server has to send back the ones it does not want to
  // change.
  for (int i = 0; i < count; i++) {
    entry.ops->set_field_value(ctx, entry.entry, i, pieces[size_t(i)]);
    PROPAGATE(ctx, FILTER_REJECT);
    debug_literal(ctx, "Set \"" + field_name_text(ctx, i) + "\" field to " + pieces[size_t(i)]);
  }
  return FILTER_NEXT;
}

}  // namespace

// Runs the command through the shell and gives the first line of its output, without the line end.
// False with no error pending means that there was no output at all. The exit status is not looked
// at: a command that fails after writing a line still counts.
bool run_field_command(thread_struct* ctx, const std::string& command,
                       const std::vector<std::string>& arguments, std::string& line) {
  line.clear();
  bool has_nul = command.find('\0') != std::string::npos;
  for (const std::string& argument : arguments) has_nul |= argument.find('\0') != std::string::npos;
  // Arguments of a process end at a NUL byte, so a value that holds one would reach the command
  // cut short.
  if (has_nul) {
    RAISE_ERROR(ctx, "{ERROR_COMMAND_NUL_BYTE}", command.c_str());
    return false;
  }
  // The command text is the script; the values follow as its positional
  // parameters, never as shell text.
  std::string script = command + " \"$@\"";
  // Holds pointers into script and arguments, so both must stay unchanged until the command has
  // been started.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>("sh"));
  argv.push_back(const_cast<char*>("-c"));
  argv.push_back(script.data());
  // This second "sh" becomes $0 of the script. Without it the first value would take that place
  // and be missing from "$@".
  argv.push_back(const_cast<char*>("sh"));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  int pipe_ends[2];
  // Close-on-exec keeps both ends out of commands that other threads start at the same time. A
  // copy of the writing end in such a process would hold back the end of the output here. The copy
  // made as the child's standard output stays open in it.
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) {
    RAISE_ERROR(ctx, "{ERROR_EXECUTE_COMMAND}", command.c_str());
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A command that reads its standard input gets the end of file at once, instead of waiting or
  // taking this program's input.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
  // A group of its own, so that a command stopped for taking too long takes
  // every process it started with it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // 0 makes the child's own pid the number of its group, which stop_child relies on.
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid;
  int status = posix_spawn(&pid, "/bin/sh", &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // This program's writing end must be closed, or the read below would not see the end of the
  // output when the command closes its own.
  close(pipe_ends[1]);
  // This is a failure to start the shell, and no child exists to wait for. A command that the
  // shell cannot find gives an empty output instead.
  if (status != 0) {
    close(pipe_ends[0]);
    RAISE_ERROR(ctx, "{ERROR_EXECUTE_COMMAND}", command.c_str());
    return false;
  }
  // The first line, up to COMMAND_OUTPUT_LINE_MAX bytes, within the wait.
  std::string output;
  bool ended = false, line_complete = false;
  auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(command_wait_milliseconds);
  while (!line_complete && !ended && output.size() < COMMAND_OUTPUT_LINE_MAX) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    limit - std::chrono::steady_clock::now())
                    .count();
    // The time left is worked out anew in each round, so a command that sends a few bytes now and
    // then cannot stretch the wait.
    if (left <= 0) break;
    pollfd wait = {pipe_ends[0], POLLIN, 0};
    int ready = poll(&wait, 1, int(left));
    if (ready < 0 && errno == EINTR) continue;
    // Time over or poll failed: both flags stay false, so stop_child below gets a wait of 0.
    if (ready <= 0) break;
    char chunk[COMMAND_OUTPUT_LINE_MAX];
    // Asks for no more than what is missing up to the limit, so output cannot grow past
    // COMMAND_OUTPUT_LINE_MAX.
    ssize_t n = read(pipe_ends[0], chunk, COMMAND_OUTPUT_LINE_MAX - output.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ended = true;
      break;
    }
    output.append(chunk, size_t(n));
    line_complete = output.find('\n') != std::string::npos;
  }
  // Closed before the wait for the child. A command that still writes then gets a broken pipe,
  // instead of blocking on a full one until it is killed.
  close(pipe_ends[0]);
  // A command that gave its line, closed its output or filled the limit may take the full time to
  // finish its work. One that ran out of time is killed at once.
  stop_child(pid, line_complete || ended || output.size() >= COMMAND_OUTPUT_LINE_MAX
                      ? command_wait_milliseconds
                      : 0);
  // Bytes that came before the time was over still count as the line, even without a line end.
  if (output.empty()) return false;
  size_t end = output.find('\n');
  // Cuts after the first line end, and the loop below takes the line ends off: "42", carriage
  // return, line feed and "more" give "42". A lone line end gives an empty line and true, so the
  // field is then set to an empty text.
  if (end != std::string::npos) output.resize(end + 1);
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
  line = output;
  return true;
}

FilterResult run_extended_statement(LogFilter* filter, thread_struct* ctx,
                                    const FilterEntry& entry, bool then) {
  // The code comes from the compiled statement, so the filter must have been compiled before. The
  // last argument in several cases picks between two statements that share one function.
  switch (statement_of(filter, then).code) {
    case STATEMENT_REWRITE_FIELD_USING_RULES:
      return rewrite_field(filter, ctx, entry, then);
    case STATEMENT_COLLECT_FIELD_REGEXP:
      return collect_field_regexp(filter, ctx, entry, then, false);
    case STATEMENT_COLLECT_FIELD_REGEXP2:
      return collect_field_regexp(filter, ctx, entry, then, true);
    case STATEMENT_COLLECT_MULTIPLE_FIELDS_REGEXP:
      return collect_multiple_fields(filter, ctx, entry, then, false);
    case STATEMENT_ACCEPT_MULTIPLE_FIELDS_REGEXP:
      return collect_multiple_fields(filter, ctx, entry, then, true);
    case STATEMENT_COLLECT_MULTIPLE_FIELDS_REGEXP_LISTED:
      return collect_listed_fields(filter, ctx, entry, then);
    case STATEMENT_ACCEPT_COLLECTED_ENTRY:
      return accept_collected_statement(filter, ctx, entry, then, false);
    case STATEMENT_ACCEPT_COLLECTED_ENTRY_REGEXP:
      return accept_collected_statement(filter, ctx, entry, then, true);
    case STATEMENT_SET_FIELD_FROM_COMMAND:
      return set_field_from_command(filter, ctx, entry, then);
    case STATEMENT_SET_FIELDS_FROM_TCPIP_SERVER:
      return set_fields_from_server(filter, ctx, entry, then);
    default:
      // The other statement codes do not belong here; getting one means that the caller chose
      // wrongly.
      RAISE_INTERNAL_ERROR(ctx);
      return FILTER_REJECT;
  }
}

// Sends the end line to the field servers the log filters have talked to. It looks at the log
// filter list, not at the parsing filters, and stops at the first server that cannot be written
// to.
bool end_field_server_sessions(thread_struct* ctx) {
  for (TreeObject* object : profile_filter_list(ctx, false)) {
    auto* filter = static_cast<LogFilter*>(object);
    if (!filter) continue;
    FilterStatementState* state = filter->statement_state.load();
    // A filter that ran none of these statements has no state, and none is made for it here.
    if (!state) continue;
    FieldServerConnection* connection = nullptr;
    {
      std::lock_guard<std::mutex> hold(filter->state_lock);
      for (auto& place : state->servers)
        if (!connection && place && place->socket) connection = place.get();
    }
    if (!connection) continue;
    std::lock_guard<std::mutex> exchange(connection->lock);
    // Looked at again under the connection's lock, because a failed exchange may have dropped the
    // socket before this lock was taken.
    if (!connection->socket) continue;
    if (connection->values_with_delimiter)
      warn(ctx, std::to_string(connection->values_with_delimiter) +
                    " log field values held the delimiter or a line end of the field server at " +
                    connection->socket->host.c_str() + ":" +
                    std::to_string(connection->socket->port));
    static const char end_line[] = "***END***\n";
    // sizeof counts the closing NUL of the text, so 1 is taken off and 10 bytes are sent. The
    // socket stays open here; the connection's destructor closes it.
    if (!connection->socket->write_all(end_line, int(sizeof end_line - 1))) {
      RAISE_ERROR(ctx, "{ERROR_FIELD_SERVER_WRITE}",
                  std::string(connection->socket->host.c_str()) + ":" +
                      std::to_string(connection->socket->port));
      return false;
    }
  }
  return true;
}
