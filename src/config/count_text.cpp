// Count and size texts from the options of the calling unit of work.
#include "config/count_text.h"

#include <cstdio>

#include "config/config_struct.h"
#include "config/language_module.h"
#include "core/byte_counts.h"
#include "core/errors.h"
#include "core/thread_struct.h"

namespace {

// The whole part of a value, held within the range of long.
long truncate_to_long(double value) {
  // Converting a double outside the range of long is undefined behaviour, so the limits are tested
  // first. 9.2e18 lies a little below the largest 64-bit long; 1e19 therefore becomes
  // 9200000000000000000.
  if (value >= 9.2e18) return 9200000000000000000L;
  if (value <= -9.2e18) return -9200000000000000000L;
  return long(value);
}

}  // namespace

void format_byte_size(sstring& out, thread_struct* ctx, uint64_t value, bool scaled, bool short_units,
                      bool two_decimals) {
  const config_struct* config = ctx->config;
  // With skip_log_entries at 9 the size is multiplied by 10; at 0 the factor would be 1, so the
  // step is left out.
  if (scaled && config->skip_log_entries > 0)
    value = multiply_bytes(value, uint64_t(config->skip_log_entries) + 1);
  char text[400];
  // An export gets bare digits: this branch comes first, so neither the unit nor the decimals
  // flags apply.
  if (config->internal_scratch_option.starts_with("export")) {
    snprintf(text, sizeof text, "%llu", (unsigned long long)value);
  } else if (value > 4194304) {
    // The limits are strict, so exactly 4194304 still prints as "4096k" and exactly 4294967296 as
    // "4096 Meg". 5000 gives "5k", or "4.88k" with two decimals.
    bool gig = value > 4294967296ull;
    const char* unit = gig ? (short_units ? "G" : " Gig") : (short_units ? "M" : " Meg");
    snprintf(text, sizeof text, two_decimals ? "%.2f%s" : "%.0f%s",
             double(value) / (gig ? 1073741824.0 : 1048576.0), unit);
  } else if (value > 4096) {
    snprintf(text, sizeof text, two_decimals ? "%.2f%s" : "%.0f%s", double(value) / 1024, "k");
  } else {
    snprintf(text, sizeof text, "%llu%s", (unsigned long long)value,
             short_units ? "b" : value == 1 ? " byte" : " bytes");
  }
  out = text;
}

void format_count_or_size(sstring& out, thread_struct* ctx, bool is_count, double value,
                          bool with_unit_name, bool scaled, bool short_units, bool two_decimals) {
  if (!is_count) {
    format_byte_size(out, ctx, bytes_from_double(value), scaled, short_units, two_decimals);
    return;
  }
  const config_struct* config = ctx->config;
  // The factor is applied before the fraction is dropped: 2.5 with skip_log_entries at 1 counts as
  // 5, not 4.
  if (scaled) value *= config->skip_log_entries + 1;
  char text[400];
  long count = truncate_to_long(value);
  if (!with_unit_name) {
    snprintf(text, sizeof text, "%ld", count);
  } else {
    sstring noun = config->entry_name;
    // Both words select the language's own noun. If its lookup fails, the return comes before out
    // is assigned.
    if (noun == "default" || noun == "hit") {
      noun = get_language_text(ctx, "DEFAULT_ENTRY_NAME");
      PROPAGATE(ctx);
    }
    // The truncated count decides the plural: with the noun "visit", 1.9 gives "1 visit" and 0
    // gives "0 visits".
    snprintf(text, sizeof text, count == 1 ? "%ld %s" : "%ld %ss", count, noun.c_str());
  }
  out = text;
}
