// local_copy: compressed log files fetched from a server (FTP, HTTP) are
// copied into the TempLogs folder of LogAnalysisInfo and read back through
// their decoder. Each copy's name begins with the time of the download,
// so the temporary-folder sweep can remove copies a crashed run left. A copy
// belongs to the one source that made it; no shared state, no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/sstring.h"
#include "sources/log_decoders.h"

struct thread_struct;

// True when name ends (ignoring case) in .gz, .bz, .bz2 or .zip.
bool is_compressed_log_name(const sstring& name);

// A new local-copy path in TempLogs (the folder is created when missing) for
// the remote file name; "" with {ERROR_CREATE_DIRECTORY} pending on failure.
sstring new_local_copy_path(thread_struct* ctx, const sstring& remote_name);

// Writes what read gives (> 0 bytes each call, 0 at the end, an error
// pending on failure) to path. On any failure the partial copy is removed and
// the error is pending ({ERROR_CREATING_TEMPORARY_LOG_FILE},
// {ERROR_WRITING_GZIPPED_LOG_LOCAL} or the reader's own).
bool download_local_copy(thread_struct* ctx, const sstring& path,
                         const std::function<int(char*, int)>& read);

// Reads a local copy through the decompressor its remote name calls for, on a
// thread of its own a few blocks ahead (log_decoders).
class LocalCopyReader {
 public:
  // Opens path; false with error_text set (the copy cannot be read as that kind).
  bool open(thread_struct* ctx, const sstring& path, const sstring& remote_name,
            const char* protocol);
  // > 0 bytes, 0 at the end, -1 when the data is damaged (reason set).
  int read(char* buf, int len);
  // Stops the decoding without reading the rest.
  void close();

  std::string error_text;
  std::string reason;

 private:
  std::unique_ptr<LogDecoder> decoder;
};
