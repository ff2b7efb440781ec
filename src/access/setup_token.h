// setup_token: the one-time token that the first visitor must give to choose
// the administrator password. Until a password exists, the engine keeps a
// random token in LogAnalysisInfo/IPC/SetupToken (owner read/write only) and
// prints it where it was started; whoever can read either is trusted to set
// the installation up. The file is the only state: CGI runs and server
// workers read the same token, and choosing the password removes it.
#pragma once

#include "core/sstring.h"

struct thread_struct;

// The current token, made and stored when there is none. Empty with the error
// pending when no random bytes or no file could be had.
sstring ensure_setup_token(thread_struct* ctx);

// Whether posted is the stored token (compared in constant time). False when
// there is no token or posted is empty. Never raises.
bool setup_token_accepted(thread_struct* ctx, const sstring& posted);

// Removes the token once the password is chosen.
void discard_setup_token(thread_struct* ctx);

// The path of the token's file, for the texts that tell where to find it.
sstring setup_token_path();

// Writes the token and where it is kept to the console of a server that
// starts without an administrator password. Never raises: a token that
// cannot be made is reported on the console instead.
void announce_setup_token(thread_struct* ctx);
