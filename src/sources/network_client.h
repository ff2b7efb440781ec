// Small helpers shared by the FTP and HTTP clients of the network log sources:
// their lines in the network debug category, the wait texts of their
// time-out messages and the progress rule of a transfer. No shared state; no
// locks.
#pragma once

#include <string>

struct thread_struct;
class PISocket;

// The progress rule of one transfer (a reply, a response head, a body): in
// every span of window_milliseconds spent waiting for the peer, at least
// TRANSFER_MINIMUM_BYTES must arrive, or the transfer must end. The socket's
// read wait stops a silent peer; this stops one that sends a byte now and then.
constexpr long long TRANSFER_MINIMUM_BYTES = 1024;
// The window is this many read waits of the socket.
constexpr int TRANSFER_WINDOW_WAITS = 3;

struct TransferPace {
  long long window_milliseconds = 0;  // 0: the rule is off
  long long waited = 0;               // milliseconds waited in this window
  long long bytes = 0;                // bytes that came in this window
  bool too_slow = false;              // the rule failed
};

// A pace whose window is TRANSFER_WINDOW_WAITS of the socket's read wait.
TransferPace transfer_pace(const PISocket* socket);
// socket->read, timed and counted; 0 with pace.too_slow set when a window
// passed with too few bytes.
int paced_read(PISocket* socket, char* buffer, int length, TransferPace& pace);
// Counts milliseconds of waiting that brought bytes; false (too_slow set) when
// a window passed with too few bytes.
bool account_transfer(TransferPace& pace, long long milliseconds, long long bytes);
// Raises {ERROR_NETWORK_TOO_SLOW} naming the service, the peer (host:port) and
// what was being read.
void raise_too_slow(thread_struct* ctx, const char* service, const char* peer,
                    const TransferPace& pace, const char* what);

// Writes text and a line end to the network debug category when it is on.
void network_debug(thread_struct* ctx, const std::string& text);
// A wait in milliseconds as seconds: "10" for whole seconds, else "0.3".
std::string seconds_text(int milliseconds);
