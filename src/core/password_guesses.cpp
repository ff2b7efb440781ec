// The per-address guess buckets of password_guesses.h. A bucket is one line of
// the address allowances file: the moment it is full again (until). A guess
// takes a refill's time (moves until on by it), a right password gives it
// back; a full bucket's line has passed and is dropped, so the file holds only
// the addresses that guessed wrong lately.
#include "core/password_guesses.h"

#include <time.h>

#include <algorithm>

#include "core/address_allowance.h"
#include "core/errors.h"
#include "core/thread_struct.h"

namespace {

constexpr const char* KIND = "password";
constexpr long long REFILL_MILLISECONDS = PASSWORD_GUESS_REFILL_SECONDS * 1000LL;
constexpr long long FULL_CREDIT = PASSWORD_GUESS_BURST * REFILL_MILLISECONDS;

// The refill time the bucket still owes at now; never more than an empty
// bucket owes, so a clock stepped back cannot lock an address out for long.
long long owed(const AllowanceLine& line, long long now) {
  return std::clamp(line.until - now, 0LL, FULL_CREDIT);
}

}  // namespace

int take_password_guess(thread_struct* ctx, const char* path, std::string_view address,
                        long long now_milliseconds) {
  const long long now = now_milliseconds;
  int wait = 0;
  change_address_allowance(ctx, path, KIND, address, now, [&](AllowanceLine& line) {
    long long due = owed(line, now);
    bool stepped_back = line.until > now + due;
    line.until = now + due;
    if (due > FULL_CREDIT - REFILL_MILLISECONDS) {
      wait = int((due - (FULL_CREDIT - REFILL_MILLISECONDS) + 999) / 1000);
      return stepped_back;
    }
    line.until += REFILL_MILLISECONDS;
    return true;
  });
  PROPAGATE(ctx, -1);
  return wait;
}

bool return_password_guess(thread_struct* ctx, const char* path, std::string_view address,
                           long long now_milliseconds) {
  const long long now = now_milliseconds;
  change_address_allowance(ctx, path, KIND, address, now, [&](AllowanceLine& line) {
    long long due = owed(line, now);
    if (due == 0) return false;
    line.until = now + std::max(due - REFILL_MILLISECONDS, 0LL);
    return true;
  });
  PROPAGATE(ctx, false);
  return true;
}

long long password_guess_clock() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}
