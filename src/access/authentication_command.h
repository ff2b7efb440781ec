// authentication_command: the external authentication command
// (option authentication_command_line), which knows the users of an
// installation that does not keep its own: it gets the user name as its one
// argument and the password on its standard input, and answers on the first
// line of its output. At most AUTHENTICATION_COMMANDS_AT_ONCE run at a time
// (a count shared by the process's threads), so slow ones never hold every
// worker of the built-in server.
#pragma once

#include "core/sstring.h"

struct thread_struct;

constexpr int AUTHENTICATION_COMMANDS_AT_ONCE = 2;
// How long a login refused because every slot is taken is told to wait.
constexpr int AUTHENTICATION_COMMAND_BUSY_RETRY_SECONDS = 2;

// Whether the installation authenticates through the external command.
bool authentication_command_configured(thread_struct* ctx);

// Takes one of the AUTHENTICATION_COMMANDS_AT_ONCE slots; false (none taken)
// when every one is in use. A slot taken is given back with
// give_back_authentication_command_slot.
[[nodiscard]] bool take_authentication_command_slot();
void give_back_authentication_command_slot();

// Runs the external authentication command (program, looked up on PATH, no
// shell) with the user name as its one argument and the password on its
// standard input; first_line gets the first line of its output (at most 9,999
// bytes, without the line end), "" when it gives none within 10 seconds (it
// is then killed). A user name starting with "-" never reaches the command (it
// would be read as an option): "" at once. False with the error pending when
// it cannot be started.
[[nodiscard]] bool run_authentication_command(thread_struct* ctx, const sstring& program,
                                              const sstring& user, const sstring& password,
                                              sstring& first_line);
