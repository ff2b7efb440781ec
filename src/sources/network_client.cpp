// Debug lines and wait texts of the network log-source clients.
#include "sources/network_client.h"

#include <cstdio>

#include "core/debug_output.h"

void network_debug(thread_struct* ctx, const std::string& text) {
  if (!debug_stream(ctx, DEBUG_NETWORK)) return;
  write_debug_line(ctx, DEBUG_NETWORK, (text + "\n").c_str());
}

std::string seconds_text(int milliseconds) {
  char text[32];
  if (milliseconds % 1000 == 0)
    snprintf(text, sizeof text, "%d", milliseconds / 1000);
  else
    snprintf(text, sizeof text, "%.1f", milliseconds / 1000.0);
  return text;
}
