// kill_points: see kill_points.h. The variable is read once, on the first
// step, before which no thread depends on it.
#include "core/kill_points.h"

#include <signal.h>

#include <atomic>
#include <cstdlib>

namespace {

long long kill_step() {
  const char* text = getenv("BRINDLE_TEST_KILL_AT_STEP");
  long long step = text ? atoll(text) : 0;
  return step > 0 ? step : 0;
}

std::atomic<long long> steps_passed{0};

}  // namespace

void kill_point() {
  static const long long kill_at = kill_step();
  if (kill_at == 0) return;
  if (steps_passed.fetch_add(1) + 1 == kill_at) raise(SIGKILL);
}
