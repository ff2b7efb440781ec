// Debug lines and wait texts of the network log-source clients.
#include "sources/network_client.h"

#include <chrono>
#include <cstdio>

#include "core/debug_output.h"
#include "core/errors.h"
#include "core/pisocket.h"

void network_debug(thread_struct* ctx, const std::string& text) {
  if (!debug_stream(ctx, DEBUG_NETWORK)) return;
  write_debug_line(ctx, DEBUG_NETWORK, (text + "\n").c_str());
}

// One decimal is kept for a broken second, so 1500 gives "1.5" and 20 gives "0.0".
std::string seconds_text(int milliseconds) {
  char text[32];
  if (milliseconds % 1000 == 0)
    snprintf(text, sizeof text, "%d", milliseconds / 1000);
  else
    snprintf(text, sizeof text, "%.1f", milliseconds / 1000.0);
  return text;
}

TransferPace transfer_pace(const PISocket* socket) {
  TransferPace pace;
  // The cast makes the product a long long; a read wait of 10000 gives a window of 30000, and a
  // wait of 0 turns the rule off.
  pace.window_milliseconds = (long long)socket->read_wait_milliseconds * TRANSFER_WINDOW_WAITS;
  return pace;
}

bool account_transfer(TransferPace& pace, long long milliseconds, long long bytes) {
  if (pace.window_milliseconds <= 0) return true;
  pace.waited += milliseconds;
  pace.bytes += bytes;
  // The window is judged only once its waiting time is used up, so a fast transfer may take many
  // calls to fill one.
  if (pace.waited < pace.window_milliseconds) return true;
  if (pace.bytes < TRANSFER_MINIMUM_BYTES) {
    pace.too_slow = true;
    return false;
  }
  // Both counts restart from zero, so surplus bytes cannot make up for a slow window later.
  pace.waited = 0;
  pace.bytes = 0;
  return true;
}

int paced_read(PISocket* socket, char* buffer, int length, TransferPace& pace) {
  auto start = std::chrono::steady_clock::now();
  int n = socket->read(buffer, length);
  auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  // A failed window hides the result of this read, even when bytes came; callers tell this 0 from
  // the read's own by pace.too_slow.
  if (!account_transfer(pace, waited.count(), n > 0 ? n : 0)) return 0;
  return n;
}

void raise_too_slow(thread_struct* ctx, const char* service, const char* peer,
                    const TransferPace& pace, const char* what) {
  RAISE_ERROR(ctx, "{ERROR_NETWORK_TOO_SLOW}", service, peer,
              std::to_string(TRANSFER_MINIMUM_BYTES).c_str(),
              seconds_text(int(pace.window_milliseconds)).c_str(), what);
}
