// admin_password: the administrator password, kept as its MD5 digest in
// LogAnalysisInfo/AdminPassword (owner read/write at most), replaced through
// a temporary name. The digest of the request lives in its requester record;
// the password itself is kept nowhere. Nothing is stored when the external
// authentication command knows the users instead.
#pragma once

#include "core/sstring.h"

struct thread_struct;

// Loads the administrator password digest into the requester record,
// converting an older AdminPassword or BrindlePassword file (which held the
// password itself). found is false when there is no file yet (the first
// run). False with {ERROR_READ_FILE} pending when the file cannot be read.
[[nodiscard]] bool load_admin_password(thread_struct* ctx, bool& found);

// Makes password the administrator's: its digest in the requester record and
// in AdminPassword. False with the error pending when it cannot be written.
[[nodiscard]] bool store_admin_password(thread_struct* ctx, const sstring& password);

// Whether password is the administrator's (never for an empty one or before
// there is a password); compared in constant time.
bool administrator_password_matches(thread_struct* ctx, const sstring& password);
