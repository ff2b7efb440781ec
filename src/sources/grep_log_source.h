// grep_log_source: GrepLogSource, the log data of a set of local files named by
// a folder and a wildcard pattern, a regular expression or one exact name,
// optionally with subfolders; files are decompressed by their extension (gzip,
// bzip2, zip members), one decoder per file (log_decoders), which for
// compressed files runs on a thread of its own a few blocks ahead; the next
// compressed file's decoder starts while the current file is read. Otherwise
// used by the reading thread only; the compiled pattern is made, matched and
// freed under regex_lock. Never follows a folder twice.
#pragma once

#include <regex.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "sources/log_decoders.h"
#include "sources/log_source.h"

class GrepLogSource : public LogSource {
 public:
  // directory ends in "/" or is "."; pattern is a regular expression with
  // regexp set, else a wildcard pattern or (without '*' and '?') one exact
  // name. {ERROR_COMPILING_REGEXP_LOGSOURCE} leaves the error pending; the
  // caller must then delete the object unused.
  GrepLogSource(thread_struct* ctx, const sstring& directory, const sstring& pattern, int regexp,
                int recurse, int check_seen_data);
  ~GrepLogSource() override;

  void open() override;
  int read_raw(LogReadState& state, char* buf, int len) override;
  char* raw_place(int before, int len) override;
  void close() override;
  void list_files() override;
  sstring reading_message() override;
  long last_modified() override;
  sstring progress_bar_label() override;
  const char* current_name() override { return current_pathname.c_str(); }
  double total_size() override;

  // Appends the matching files below folder to file_names, with their sizes
  // and modification times.
  void scan_directory(const sstring& folder);

  sstring directory;
  sstring pattern_regexp;
  int recurse = 0;
  int exact = 0;
  sstring exact_name;
  double total_bytes = 0;  // 0 until a scan ran; -1 when unknown
  int size_unknown = 0;    // a gzip or bzip2 file was met
  long newest_mtime = 0;
  int file_index = -1;
  sstring current_pathname;

 private:
  bool open_next_file(LogReadState& state);
  // Starts decoding the file after the one just opened when it is compressed
  // and will be read; it is used when its turn comes.
  void start_next_decoder(const LogReadState& state);
  void close_stream();
  // Closes the file and forgets the tail of its data held back.
  void drop_file();
  // At the end of the open file, whose data ends with line (length bytes
  // without a line end; 0 when its last line is ended): whether that line is
  // held back. A plain file may still be written: its unfinished last line
  // waits until an update finds the file still ending there
  // (held_last_line). A compressed file is complete.
  bool holds_back_last_line(LogReadState& state, const char* line, int length);
  // Ends the current file after damaged data or a read error.
  void end_damaged_file(const char* reason);
  // Adds the archive's uncompressed sizes to total_bytes (size unknown when
  // it cannot be listed).
  void scan_zip_sizes(const sstring& path);

  regex_t compiled_pattern;
  int pattern_compiled = 0;
  std::unique_ptr<LogDecoder> decoder;  // the open file's reader; null between files
  // A closed file's reader that still holds the last place given: its memory
  // lives until the next raw_place.
  std::unique_ptr<LogDecoder> retired;
  std::unique_ptr<LogDecoder> next_decoder;  // decoding next_decoder_path ahead
  sstring next_decoder_path;
  uint64_t file_offset = 0;    // bytes of the open file's data delivered
  std::string line_tail;       // data after the last line end read, not yet delivered
  bool line_open = false;      // the data delivered of the open file ends inside a line
  std::set<std::pair<uint64_t, uint64_t>> scanned_folders;  // device, inode
};
