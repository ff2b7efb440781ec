// log_format_state: the log-format record of a globals record and the
// autodetect expressions of its format entries. Every regcomp, regexec and
// regfree here takes regex_lock; the record itself has no lock (one thread).
#include "import/log_format_state.h"

#include <boost/cregex.hpp>

#include "core/globals_struct.h"
#include "core/pithreads.h"

struct AutodetectExpression {
  boost::regex_tA regex;
};

// Deleting a globals record's LogFormatState ends here for each listed format, so process_record()
// and its regex_lock must still exist then.
LogFormatEntry::~LogFormatEntry() {
  if (!autodetect) return;
  {
    MutexLockHolder hold(main_context, &process_record().regex_lock);
    boost::regfreeA(&autodetect->regex);
  }
  // regfreeA released only what regcompA allocated inside the struct; the struct itself came from
  // new.
  delete autodetect;
}

bool compile_autodetect_expression(thread_struct* ctx, LogFormatEntry* entry,
                                   const char* pattern) {
  auto* compiled = new AutodetectExpression;
  int failed;
  {
    MutexLockHolder hold(ctx, &process_record().regex_lock);
    // REG_NOSUB drops match positions, which is why the match call can pass 0 and nullptr.
    failed = boost::regcompA(&compiled->regex, pattern, boost::REG_EXTENDED | boost::REG_NOSUB);
  }
  if (failed) {
    delete compiled;
    return false;
  }
  // Set only after a successful compile, so the destructor never frees a half-built expression.
  // The old pointer is overwritten, so entry must not have one yet.
  entry->autodetect = compiled;
  return true;
}

bool autodetect_expression_matches(thread_struct* ctx, const LogFormatEntry* entry,
                                   const char* line) {
  if (!entry->autodetect) return false;
  MutexLockHolder hold(ctx, &process_record().regex_lock);
  // Zero means a match; any other result, an error included, counts as no match.
  return boost::regexecA(&entry->autodetect->regex, line, 0, nullptr, 0) == 0;
}

LogFormatState* log_format_state(globals_struct* globals) { return globals->log_format_state; }

namespace {

void make_log_format_state(globals_struct* globals) {
  globals->log_format_state = new LogFormatState;
}

void release_log_format_state(globals_struct* globals) {
  delete globals->log_format_state;
  globals->log_format_state = nullptr;
}

}  // namespace

void install_log_format_state() {
  install_globals_record_handlers({make_log_format_state, release_log_format_state});
}
