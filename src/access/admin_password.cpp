// admin_password: see admin_password.h.
#include "access/admin_password.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "access/authentication_command.h"
#include "config/config_struct.h"
#include "core/errors.h"
#include "core/md5.h"
#include "core/process_record.h"
#include "core/requester_record.h"
#include "core/string_ops.h"
#include "core/thread_struct.h"
#include "core/utilities.h"

namespace {

// Older password files hold the password itself, each byte stored through
// this substitution; it is the identity.
unsigned char old_password_byte(unsigned char stored) { return stored; }

sstring admin_password_path() { return get_log_analysis_info_dir() + "AdminPassword"; }

// Writes admin_password_digest to AdminPassword, owner read/write at most.
// Nothing with an empty digest or an external command. False with the error
// pending when it cannot be written.
[[nodiscard]] bool write_admin_password(thread_struct* ctx) {
  if (requester_record(ctx).admin_password_digest.empty() || authentication_command_configured(ctx))
    return true;
  unsigned permissions = unsigned(ctx->config->password_file_permissions) & 0600u;
  create_file_with_permissions(ctx, admin_password_path().c_str(),
                               requester_record(ctx).admin_password_digest.c_str(), permissions);
  PROPAGATE(ctx, false);
  return true;
}

}  // namespace

bool load_admin_password(thread_struct* ctx, bool& found) {
  found = false;
  sstring path = admin_password_path();
  sstring older = get_log_analysis_info_dir() + "BrindlePassword";
  if (!file_exists(ctx, path.c_str()) && file_exists(ctx, older.c_str()))
    rename_file(ctx, older.c_str(), path.c_str());
  if (!file_exists(ctx, path.c_str())) return true;

  found = true;
  FILE* file = fopen(path.c_str(), "r");
  if (!file) {
    RAISE_ERROR(ctx, "{ERROR_READ_FILE}", path.c_str(), strerror(errno));
    return false;
  }
  char content[1000];
  size_t n = fread(content, 1, sizeof content, file);
  fclose(file);
  if (n == 32) {
    requester_record(ctx).admin_password_digest = sstring(content, 32);
    return true;
  }
  // An older file: the password itself, stored through the substitution.
  std::string password(content, n);
  for (char& c : password) c = char(old_password_byte(static_cast<unsigned char>(c)));
  requester_record(ctx).admin_password_digest = md5_hex_of_buffer(password.data(), password.size());
  if (!write_admin_password(ctx)) PROPAGATE(ctx, false);
  return true;
}

bool store_admin_password(thread_struct* ctx, const sstring& password) {
  requester_record(ctx).admin_password_digest = md5_hex_of_string(password);
  if (!write_admin_password(ctx)) PROPAGATE(ctx, false);
  return true;
}

bool administrator_password_matches(thread_struct* ctx, const sstring& password) {
  const sstring& digest = requester_record(ctx).admin_password_digest;
  if (digest.empty() || password.empty()) return false;
  sstring candidate = md5_hex_of_string(password);
  return constant_time_equal(candidate.c_str(), digest.c_str());
}
