// address_allowance: what one client address may ask of the engine, per kind:
// files written per hour (bookmarks of report pages), so that one reader
// cannot fill the disk, and password guesses (password_guesses.h). Kept in
// one small file that every process of the installation shares (the built-in
// server's workers and each CGI run alike): it is read and replaced
// (temporary name, then rename) while its lock file beside it (path +
// ".lock", an OFD record lock per call) is held, which excludes other
// processes and other threads. A line counts until a moment of the wall
// clock, after which it is dropped; the layout is in docs/run_files.md.
#pragma once

#include <functional>
#include <string_view>

#include "core/sstring.h"

struct thread_struct;

// The line of one kind and address: the wall-clock milliseconds until which
// it counts, and its count. Both 0 when the file holds none that still counts.
struct AllowanceLine {
  long long until = 0;
  long long count = 0;
};

// LogAnalysisInfo/AddressAllowances, the file of the installation.
sstring address_allowances_path();

// Under the file's lock: hands the line of kind and address at now_ms to
// change, and when change returns true writes the file back with the changed
// line (dropped when its time has passed at now_ms) and without the other
// lines whose time has passed. False with {ERROR_READ_FILE} or
// {ERROR_WRITE_FILE} (path and reason) when the file cannot be read, locked
// or written; true otherwise, whatever change returned.
bool change_address_allowance(thread_struct* ctx, const char* path, std::string_view kind,
                              std::string_view address, long long now_ms,
                              const std::function<bool(AllowanceLine&)>& change);

// Takes one of per_hour allowances of kind for address in the fixed hour that
// holds now_seconds, counted in the file path: true when one was left. False
// with the errors of change_address_allowance pending when the count cannot
// be read, locked or written.
[[nodiscard]] bool take_address_allowance(thread_struct* ctx, const char* path,
                                          std::string_view kind, std::string_view address,
                                          int per_hour, long long now_seconds);
