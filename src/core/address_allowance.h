// address_allowance: how many files of one kind a client address may have the
// engine write per hour (bookmarks of report pages), so that one reader
// cannot fill the disk. Counted in fixed hours of the process clock per kind
// and address, in one small file that every process of the installation
// shares (the built-in server's workers and each CGI run alike): it is read
// and replaced (temporary name, then rename) while its lock file beside it
// (path + ".lock", an OFD record lock per call) is held, which excludes other
// processes and other threads. The file holds the current hour's counts only;
// the layout is in docs/run_files.md.
#pragma once

#include <string_view>

struct thread_struct;

// Takes one of per_hour allowances of kind for address in the hour that
// holds now_seconds, counted in the file path: true when one was left.
// False and {ERROR_READ_FILE} or {ERROR_WRITE_FILE} (path and reason) when
// the count cannot be read, locked or written.
bool take_address_allowance(thread_struct* ctx, const char* path, std::string_view kind,
                            std::string_view address, int per_hour, long long now_seconds);
