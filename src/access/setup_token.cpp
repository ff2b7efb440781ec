// setup_token: see setup_token.h. The token file is replaced through a
// temporary name, so a reader sees a whole token or none; no lock.
#include "access/setup_token.h"

#include <unistd.h>

#include <cstdio>

#include "config/config_struct.h"
#include "config/language_module.h"
#include "config/text_expander.h"
#include "core/debug_output.h"
#include "core/errors.h"
#include "core/make_directory.h"
#include "core/process_record.h"
#include "core/thread_struct.h"
#include "core/utilities.h"
#include "core/string_ops.h"
#include "core/login_sessions.h"

namespace {

// The stored token, or "" when there is none of the right form.
sstring stored_token() {
  FILE* file = fopen(setup_token_path().c_str(), "r");
  if (!file) return sstring();
  char text[64] = {0};
  // One byte of the buffer is held back, so text stays zero-terminated even when the file fills
  // it.
  size_t n = fread(text, 1, sizeof text - 1, file);
  fclose(file);
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) n--;
  // n no longer counts trailing line ends: a file holding "abc" and a newline reads as n = 4 and
  // yields a 3-character candidate.
  sstring token(text, int(n));
  // Malformed content counts as no token, so ensure_setup_token replaces it and
  // setup_token_accepted refuses.
  return is_session_token(token.c_str()) ? token : sstring();
}

}  // namespace

sstring setup_token_path() { return get_log_analysis_info_dir() + "IPC/SetupToken"; }

sstring ensure_setup_token(thread_struct* ctx) {
  sstring token = stored_token();
  if (!token.empty()) return token;
  token = new_random_token(ctx);
  // Leaves before the file is touched, so a failed draw never stores an empty token.
  PROPAGATE(ctx, sstring());
  sstring folder = get_log_analysis_info_dir() + "IPC";
  make_directory(ctx, folder.c_str(), false, 0700);
  create_file_with_permissions(ctx, setup_token_path().c_str(), (token + "\n").c_str(), 0600);
  PROPAGATE(ctx, sstring());
  return token;
}

bool setup_token_accepted(thread_struct*, const sstring& posted) {
  sstring token = stored_token();
  // Without this test, an empty post would equal the empty result of a missing file.
  if (token.empty() || posted.empty()) return false;
  return constant_time_equal(token.c_str(), posted.c_str());
}

void discard_setup_token(thread_struct*) { unlink(setup_token_path().c_str()); }

void announce_setup_token(thread_struct* ctx) {
  sstring token = ensure_setup_token(ctx);
  // The error is reported and cleared here, so the caller continues with none pending.
  if (ctx->error_pending) {
    take_error_message(ctx);
    write_debug_line(ctx, DEBUG_ALWAYS, (ctx->error_message + "\n").c_str());
    reset_error_state(ctx);
    return;
  }
  set_language_variable(ctx, "SETUP_TOKEN", token);
  set_language_variable(ctx, "SETUP_TOKEN_FILE", setup_token_path());
  // Expansion needs both variables set. If setting them failed, message stays null, and the next
  // check returns before it is printed.
  const char* message = ctx->error_pending ? nullptr : expand_text(ctx, "{SETUP_TOKEN_MESSAGE}\n");
  if (ctx->error_pending) {
    reset_error_state(ctx);
    return;
  }
  write_debug_line(ctx, DEBUG_ALWAYS, message);
}
