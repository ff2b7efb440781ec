// local_copy: TempLogs copies of compressed remote logs and their decoding.
// No shared state; each reader belongs to one source on one thread.
#include "sources/local_copy.h"

#include <bzlib.h>
#include <strings.h>
#include <unistd.h>
#include <unzip.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "config/config_struct.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/make_directory.h"
#include "core/thread_struct.h"
#include "core/utilities.h"

namespace {

bool ends_with_ignoring_case(const sstring& name, const char* extension) {
  size_t length = strlen(extension);
  if (size_t(name.size()) < length) return false;
  return strcasecmp(name.c_str() + name.size() - length, extension) == 0;
}

bool is_zip(const sstring& name) { return ends_with_ignoring_case(name, ".zip"); }
bool is_bzip2(const sstring& name) {
  return ends_with_ignoring_case(name, ".bz2") || ends_with_ignoring_case(name, ".bz");
}

std::atomic<unsigned> copies_made{0};

// Bytes moved per read while a copy is downloaded.
constexpr size_t LOCAL_COPY_BUFFER = 10000;

}  // namespace

bool is_compressed_log_name(const sstring& name) {
  return is_zip(name) || is_bzip2(name) || ends_with_ignoring_case(name, ".gz");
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

LocalCopyReader::~LocalCopyReader() { close(); }

bool LocalCopyReader::open(const sstring& path, const sstring& remote_name, const char* protocol) {
  close();
  ended = false;
  if (is_zip(remote_name)) {
    zip = unzOpen64(path.c_str());
    if (!zip) {
      error_text = std::string("Error reading local copy of zipped ") + protocol + " file";
      return false;
    }
    int result = unzGoToFirstFile(zip);
    if (result == UNZ_END_OF_LIST_OF_FILE) {
      ended = true;
      return true;
    }
    if (result != UNZ_OK || unzOpenCurrentFile(zip) != UNZ_OK) {
      error_text = std::string("Error reading local copy of zipped ") + protocol + " file";
      close();
      return false;
    }
    zip_member_open = true;
  } else if (is_bzip2(remote_name)) {
    FILE* file = fopen(path.c_str(), "rb");
    int error = BZ_OK;
    BZFILE* stream = file ? BZ2_bzReadOpen(&error, file, 0, 0, nullptr, 0) : nullptr;
    if (!stream || error != BZ_OK) {
      if (stream) BZ2_bzReadClose(&error, stream);
      if (file) fclose(file);
      error_text = std::string("Error reading local copy of bzipped ") + protocol + " file";
      return false;
    }
    bzip2_file = file;
    bzip2 = stream;
  } else {
    gzip = gzopen(path.c_str(), "rb");
    if (!gzip) {
      error_text = std::string("Error reading local copy of gzipped ") + protocol + " file";
      return false;
    }
  }
  return true;
}

int LocalCopyReader::read(char* buf, int len) {
  if (ended) return 0;
  if (gzip) {
    gzFile file = static_cast<gzFile>(gzip);
    int n = gzread(file, buf, unsigned(len));
    if (n > 0) return n;
    int error = Z_OK;
    const char* message = gzerror(file, &error);
    ended = true;
    if (n < 0 || error != Z_OK) {
      reason = message && *message ? message : "damaged gzip data";
      return -1;
    }
    return 0;
  }
  if (bzip2) {
    // Several bzip2 streams may follow each other in one file.
    for (;;) {
      int error = BZ_OK;
      int n = BZ2_bzRead(&error, static_cast<BZFILE*>(bzip2), buf, len);
      if (error == BZ_OK) {
        if (n > 0) return n;
        continue;
      }
      if (error != BZ_STREAM_END) {
        reason = error == BZ_UNEXPECTED_EOF ? "unexpected end of bzip2 data" : "damaged bzip2 data";
        ended = true;
        return -1;
      }
      void* unused = nullptr;
      int unused_count = 0;
      BZ2_bzReadGetUnused(&error, static_cast<BZFILE*>(bzip2), &unused, &unused_count);
      std::string rest(static_cast<char*>(unused), size_t(unused_count));
      BZ2_bzReadClose(&error, static_cast<BZFILE*>(bzip2));
      bzip2 = nullptr;
      FILE* file = static_cast<FILE*>(bzip2_file);
      if (rest.empty()) {
        int c = fgetc(file);
        if (c == EOF) {
          ended = true;
          return n;
        }
        rest.assign(1, char(c));
      }
      bzip2 = BZ2_bzReadOpen(&error, file, 0, 0, rest.data(), int(rest.size()));
      if (error != BZ_OK) {
        if (bzip2) BZ2_bzReadClose(&error, static_cast<BZFILE*>(bzip2));
        bzip2 = nullptr;
        reason = "damaged bzip2 data";
        ended = true;
        return -1;
      }
      if (n > 0) return n;
    }
  }
  if (zip) {
    // The members of one archive form one stream.
    for (;;) {
      int n = unzReadCurrentFile(zip, buf, unsigned(len));
      if (n > 0) return n;
      if (n < 0) {
        reason = "damaged zip member data";
        ended = true;
        return -1;
      }
      zip_member_open = false;
      if (unzCloseCurrentFile(zip) == UNZ_CRCERROR) {
        reason = "checksum error in zip member";
        ended = true;
        return -1;
      }
      int next = unzGoToNextFile(zip);
      if (next == UNZ_END_OF_LIST_OF_FILE) {
        ended = true;
        return 0;
      }
      if (next != UNZ_OK || unzOpenCurrentFile(zip) != UNZ_OK) {
        reason = "damaged zip directory";
        ended = true;
        return -1;
      }
      zip_member_open = true;
    }
  }
  return 0;
}

void LocalCopyReader::close() {
  if (gzip) gzclose(static_cast<gzFile>(gzip));
  gzip = nullptr;
  int error;
  if (bzip2) BZ2_bzReadClose(&error, static_cast<BZFILE*>(bzip2));
  bzip2 = nullptr;
  if (bzip2_file) fclose(static_cast<FILE*>(bzip2_file));
  bzip2_file = nullptr;
  if (zip) {
    if (zip_member_open) unzCloseCurrentFile(zip);
    unzClose(zip);
  }
  zip = nullptr;
  zip_member_open = false;
}
