// The per-address guess buckets of password_guesses.h. The table forgets
// full buckets once it holds many addresses, so a flood of addresses cannot
// grow it without end.
#include "core/password_guesses.h"

#include <time.h>

#include <mutex>
#include <string>
#include <unordered_map>

namespace {

// A bucket counts in milliseconds of refill: one guess costs REFILL_MILLISECONDS,
// and every millisecond that passes adds one, so no fraction is ever lost.
constexpr long long REFILL_MILLISECONDS = PASSWORD_GUESS_REFILL_SECONDS * 1000LL;
constexpr long long FULL_CREDIT = PASSWORD_GUESS_BURST * REFILL_MILLISECONDS;
constexpr size_t TABLE_PRUNE_SIZE = 4096;

struct GuessBucket {
  long long credit = FULL_CREDIT;
  long long updated = 0;
};

std::mutex guess_lock;
std::unordered_map<std::string, GuessBucket> buckets;  // guarded by guess_lock

// The bucket of address as it stands at now. Called with guess_lock held.
GuessBucket& current_bucket(std::string_view address, long long now) {
  if (buckets.size() >= TABLE_PRUNE_SIZE) {
    for (auto entry = buckets.begin(); entry != buckets.end();) {
      if (entry->second.credit + (now - entry->second.updated) >= FULL_CREDIT)
        entry = buckets.erase(entry);
      else
        ++entry;
    }
  }
  auto [entry, added] = buckets.try_emplace(std::string(address));
  GuessBucket& bucket = entry->second;
  if (added) bucket.updated = now;
  if (now > bucket.updated) {
    bucket.credit += now - bucket.updated;
    if (bucket.credit > FULL_CREDIT) bucket.credit = FULL_CREDIT;
    bucket.updated = now;
  }
  return bucket;
}

}  // namespace

int take_password_guess(std::string_view address, long long now_milliseconds) {
  std::lock_guard<std::mutex> hold(guess_lock);
  GuessBucket& bucket = current_bucket(address, now_milliseconds);
  if (bucket.credit >= REFILL_MILLISECONDS) {
    bucket.credit -= REFILL_MILLISECONDS;
    return 0;
  }
  long long wait = REFILL_MILLISECONDS - bucket.credit;
  return int((wait + 999) / 1000);
}

void return_password_guess(std::string_view address, long long now_milliseconds) {
  std::lock_guard<std::mutex> hold(guess_lock);
  GuessBucket& bucket = current_bucket(address, now_milliseconds);
  bucket.credit += REFILL_MILLISECONDS;
  if (bucket.credit > FULL_CREDIT) bucket.credit = FULL_CREDIT;
}

long long password_guess_clock() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}
