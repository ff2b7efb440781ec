// local_copy: TempLogs copies of compressed remote logs and their reading.
// No shared state; each reader belongs to one source on one thread (its
// read-ahead decoder guards its own queue).
#include "sources/local_copy.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "config/config_struct.h"
#include "core/errors.h"
#include "core/make_directory.h"
#include "core/process_record.h"
#include "core/thread_struct.h"
#include "core/utilities.h"

namespace {

std::atomic<unsigned> copies_made{0};

// Bytes moved per read while a copy is downloaded.
constexpr size_t LOCAL_COPY_BUFFER = 10000;

}  // namespace

bool is_compressed_log_name(const sstring& name) {
  return log_compression_of(name) != LogCompression::none;
}

sstring new_local_copy_path(thread_struct* ctx, const sstring& remote_name) {
  sstring folder = get_log_analysis_info_dir() + "TempLogs";
  int permissions = ctx->config ? ctx->config->temporary_config_file_permissions : 0700;
  make_directory(ctx, folder.c_str(), true, permissions);
  PROPAGATE(ctx, sstring());
  // The time first: the sweep of temporary folders reads a copy's age there.
  // The process and a counter keep copies of one second apart.
  std::string name = std::to_string(long(time(nullptr))) + "-" + std::to_string(long(getpid())) +
                     "-" + std::to_string(copies_made++) + "-";
  sstring path = folder + "/" + name.c_str() + make_file_name_safe(remote_name);
  return path;
}

bool download_local_copy(thread_struct* ctx, const sstring& path,
                         const std::function<int(char*, int)>& read) {
  FILE* file = fopen(path.c_str(), "wb");
  if (!file) {
    RAISE_ERROR(ctx, "{ERROR_CREATING_TEMPORARY_LOG_FILE}", path.c_str(), strerror(errno));
    return false;
  }
  std::string buffer(LOCAL_COPY_BUFFER, '\0');
  bool ok = true;
  for (;;) {
    int n = read(buffer.data(), int(buffer.size()));
    if (ctx->error_pending) {
      ok = false;
      break;
    }
    if (n <= 0) break;
    if (fwrite(buffer.data(), 1, size_t(n), file) != size_t(n)) {
      RAISE_ERROR(ctx, "{ERROR_WRITING_GZIPPED_LOG_LOCAL}", path.c_str(), strerror(errno));
      ok = false;
      break;
    }
  }
  if (fclose(file) != 0 && ok) {
    RAISE_ERROR(ctx, "{ERROR_WRITING_GZIPPED_LOG_LOCAL}", path.c_str(), strerror(errno));
    ok = false;
  }
  if (!ok) remove(path.c_str());
  return ok;
}

bool LocalCopyReader::open(thread_struct* ctx, const sstring& path, const sstring& remote_name,
                           const char* protocol) {
  close();
  LogCompression kind = log_compression_of(remote_name);
  if (kind == LogCompression::none) kind = LogCompression::gzip;  // only compressed copies are made
  bool damaged = false;
  decoder = open_log_decoder(path.c_str(), kind, reason, damaged);
  if (!decoder) {
    const char* word = kind == LogCompression::zip     ? "zipped"
                       : kind == LogCompression::bzip2 ? "bzipped"
                                                       : "gzipped";
    error_text = std::string("Error reading local copy of ") + word + " " + protocol + " file";
    return false;
  }
  decoder = decode_ahead(ctx, std::move(decoder));
  return true;
}

int LocalCopyReader::read(char* buf, int len) {
  if (!decoder) return 0;
  int n = decoder->read(buf, len);
  if (n < 0) reason = decoder->reason;
  return n;
}

void LocalCopyReader::close() { decoder.reset(); }
