// address_allowance: see address_allowance.h.
#include "core/address_allowance.h"

#include <mutex>
#include <string>
#include <unordered_map>

namespace {

constexpr long long HOUR_SECONDS = 3600;
constexpr size_t PRUNE_AT_ENTRIES = 4096;

struct HourCount {
  long long hour = 0;
  int taken = 0;
};

std::mutex allowance_lock;
std::unordered_map<std::string, HourCount> counts;  // guarded by allowance_lock

}  // namespace

bool take_address_allowance(std::string_view kind, std::string_view address, int per_hour,
                            long long now_seconds) {
  long long hour = now_seconds / HOUR_SECONDS;
  std::lock_guard<std::mutex> hold(allowance_lock);
  if (counts.size() >= PRUNE_AT_ENTRIES)
    std::erase_if(counts, [hour](const auto& entry) { return entry.second.hour != hour; });
  std::string key(kind);
  key += '\n';
  key += address;
  HourCount& count = counts[key];
  if (count.hour != hour) count = HourCount{hour, 0};
  if (count.taken >= per_hour) return false;
  count.taken++;
  return true;
}
