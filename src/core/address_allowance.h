// address_allowance: how many files of one kind a client address may have the
// engine write per hour (bookmarks of report pages), so that one reader
// cannot fill the disk. Counted in fixed hours of the process clock per kind
// and address. Process-wide (the built-in server's workers share it; a CGI
// process has its own); guarded by allowance_lock, a leaf lock. The table
// drops the counts of past hours once it holds many addresses.
#pragma once

#include <string_view>

// Takes one of per_hour allowances of kind for address in the hour that
// holds now_seconds: true when one was left.
bool take_address_allowance(std::string_view kind, std::string_view address, int per_hour,
                            long long now_seconds);
