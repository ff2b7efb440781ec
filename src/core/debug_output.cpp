// Debug output by category, the debug file, and the version and platform
// texts. The handler table is written once at start-up, then only read; the
// streams written are the calling context's own. Must not include the
// configuration layer: the verbose masks come through the handler table.
#include "core/debug_output.h"

#include "core/process_record.h"
#include "core/visible_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ext/stdio_filebuf.h>

#include "core/errors.h"
#include "core/string_ops.h"
#include "core/thread_struct.h"

namespace {

DebugOutputHandlers handlers;  // written once at start-up, then only read

struct VerboseLetter {
  char letter;
  int bit;
};

const VerboseLetter verbose_letters[] = {
    {'w', DEBUG_WEB_SERVER},   {'b', DEBUG_WEB_SERVER_BASIC}, {'e', DEBUG_ERRORS},
    {'f', DEBUG_FILTERS},      {'p', DEBUG_LOG_PARSING},      {'i', DEBUG_DATABASE_IO},
    {'d', DEBUG_DATABASE},     {'D', DEBUG_DATABASE_DETAIL},  {'s', DEBUG_STATISTICS},
    {'l', DEBUG_LOG_READING},  {'a', DEBUG_ADMINISTRATIVE},   {'g', DEBUG_BANNER},
    {'m', DEBUG_LANGUAGE},     {'n', DEBUG_DNS},              {'N', DEBUG_DNS_DETAIL},
    {'t', DEBUG_NETWORK},      {'o', DEBUG_TIMESTAMPS},
};

const char* const verbose_presets[] = {
    "e", "egb", "egbp", "egbpd", "egbfpdst", "egbwpidslnt", "egbwfpidslamnt", "egbwfpidDslamnNt",
};

// An output stream that owns the descriptor it writes to.
class DescriptorStream : public std::ostream {
 public:
  explicit DescriptorStream(int fd) : std::ostream(nullptr), buffer(fd, std::ios::out) {
    rdbuf(&buffer);
  }

 private:
  __gnu_cxx::stdio_filebuf<char> buffer;
};

}  // namespace

std::atomic<int> debug_categories_ever_on{DEBUG_ALWAYS};

void install_debug_output_handlers(const DebugOutputHandlers& installed) { handlers = installed; }

const DebugOutputHandlers& installed_debug_output_handlers() { return handlers; }

std::ostream* debug_stream_of_masks(thread_struct* ctx, DebugCategory category) {
  if (category == DEBUG_ALWAYS) return ctx->out;
  if (!handlers.verbose_masks) return nullptr;
  int own = 0, master = 0;
  handlers.verbose_masks(ctx, &own, &master);
  return ((own | master) & category) ? ctx->out : nullptr;
}

void write_debug_line(thread_struct* ctx, DebugCategory category, const char* text) {
  std::ostream* stream = debug_stream(ctx, category);
  if (!stream) return;
  int own = 0, master = 0;
  if (handlers.verbose_masks) handlers.verbose_masks(ctx, &own, &master);
  if (own & DEBUG_TIMESTAMPS) {
    sstring now;
    current_time_text(now);
    *stream << "[" << now << "]: ";
  }
  // A log's escape sequences never act on the terminal.
  std::string shown;
  append_visible_text(shown, text, true);
  *stream << shown << std::ends;
  stream->flush();
}

bool parse_verbose_option(thread_struct* ctx, const char* value, int* mask) {
  if (value[0] >= '0' && value[0] <= '7') value = verbose_presets[value[0] - '0'];
  int parsed = 0;
  for (const char* c = value; *c; c++) {
    int bit = 0;
    for (const VerboseLetter& entry : verbose_letters)
      if (entry.letter == *c) bit = entry.bit;
    if (!bit) {
      RAISE_ERROR(ctx, "Unknown verbose option: {PARAM1} valid options are egbwfpidDslamnNto",
                  std::string_view(c, 1));
      return false;
    }
    parsed |= bit;
  }
  *mask = parsed;
  return true;
}

std::ostream* open_new_file_stream(const char* path, int extra_open_flags, unsigned mode) {
  int fd = open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | extra_open_flags, mode_t(mode));
  if (fd < 0) return nullptr;
  return new DescriptorStream(fd);
}

std::ostream* open_debug_file(thread_struct*) {
  static const char heading[] = "Log Analysis debugging output:\n";
  const char* shared_path = "/tmp/LogAnalysisDebug.txt";
  // Only a file this process creates anew is used in the shared folder; one
  // left by another user, or a link, sends the output to LogAnalysisInfo.
  unlink(shared_path);
  std::ostream* stream = open_new_file_stream(shared_path, O_EXCL, 0600);
  if (!stream) {
    sstring own_path = get_log_analysis_info_dir() + "LogAnalysisDebug.txt";
    stream = open_new_file_stream(own_path.c_str(), O_TRUNC, 0600);
  }
  if (stream) *stream << heading << std::flush;
  return stream;
}

void version_text(sstring& out) { out = "6.3.11"; }

void platform_description(sstring& out, bool full_details) {
  out = "UNIX/Other";
  if (!full_details) return;
  char line[999] = "";
  if (FILE* command = popen("uname -a", "r")) {
    if (!fgets(line, sizeof line, command)) line[0] = 0;
    pclose(command);
  }
  line[strcspn(line, "\r\n")] = 0;
  out += sstring(" (") + line + ")";
}
