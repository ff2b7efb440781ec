// Starting other programs from the launcher: always fork and exec with an
// argument array, never a shell. Standard input is /dev/null and no open file
// of the launcher (its display connection included) reaches the program.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Starts argv[0] with the arguments argv (searched on PATH when it holds no
// "/"). The child's pid, or -1 with *failure set ("<program>: <reason>") when
// the program could not be started at all.
pid_t spawn_program(const std::vector<std::string>& argv, std::string* failure);

// Runs "xdg-open url" in a grandchild that nobody waits for; the child between
// is collected at once, so no zombie remains. False when fork fails.
bool open_url_detached(const std::string& url);

// A wait status in words: "exited with status N", "was killed by signal N".
std::string wait_status_text(int status);
