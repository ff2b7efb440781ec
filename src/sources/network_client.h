// Small helpers shared by the FTP and HTTP clients of the network log sources:
// their lines in the network debug category and the wait texts of their
// time-out messages. No state; no locks.
#pragma once

#include <string>

struct thread_struct;

// Writes text and a line end to the network debug category when it is on.
void network_debug(thread_struct* ctx, const std::string& text);
// A wait in milliseconds as seconds: "10" for whole seconds, else "0.3".
std::string seconds_text(int milliseconds);
