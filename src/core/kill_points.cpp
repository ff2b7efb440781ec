// kill_points: see kill_points.h. The variable is read once, on the first
// step, unless a test armed the kill before.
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
std::atomic<long long> kill_at{-1};  // -1: the variable not read yet

}  // namespace

void kill_point() {
  long long at = kill_at.load(std::memory_order_relaxed);
  if (at < 0) {
    long long unread = -1;
    kill_at.compare_exchange_strong(unread, kill_step());
    at = kill_at.load();
  }
  if (at == 0) return;
  if (steps_passed.fetch_add(1) + 1 == at) raise(SIGKILL);
}

void arm_kill_point(long long step) {
  steps_passed = 0;
  kill_at = step > 0 ? step : 0;
}
