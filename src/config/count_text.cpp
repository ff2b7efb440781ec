// Count and size texts from the options of the calling unit of work.
#include "config/count_text.h"

#include <cstdio>

#include "config/config_struct.h"
#include "config/language_module.h"
#include "core/errors.h"
#include "core/thread_struct.h"

namespace {

// The whole part of a value, held within the range of long.
long truncate_to_long(double value) {
  if (value >= 9.2e18) return 9200000000000000000L;
  if (value <= -9.2e18) return -9200000000000000000L;
  return long(value);
}

}  // namespace

void format_count_or_size(sstring& out, thread_struct* ctx, bool is_count, double value,
                          bool with_unit_name, bool scaled, bool short_units, bool two_decimals) {
  const config_struct* config = ctx->config;
  if (scaled) value *= config->skip_log_entries + 1;
  char text[400];
  if (is_count) {
    long count = truncate_to_long(value);
    if (!with_unit_name) {
      snprintf(text, sizeof text, "%ld", count);
    } else {
      sstring noun = config->entry_name;
      if (noun == "default" || noun == "hit") {
        noun = get_language_text(ctx, "DEFAULT_ENTRY_NAME");
        PROPAGATE(ctx);
      }
      snprintf(text, sizeof text, count == 1 ? "%ld %s" : "%ld %ss", count, noun.c_str());
    }
  } else if (config->internal_scratch_option.starts_with("export")) {
    snprintf(text, sizeof text, "%.0f", value);
  } else if (value > 4194304) {
    bool gig = value > 4294967296.0;
    const char* unit = gig ? (short_units ? "G" : " Gig") : (short_units ? "M" : " Meg");
    snprintf(text, sizeof text, two_decimals ? "%.2f%s" : "%.0f%s",
             value / (gig ? 1073741824.0 : 1048576.0), unit);
  } else if (value > 4096) {
    snprintf(text, sizeof text, two_decimals ? "%.2f%s" : "%.0f%s", value / 1024, "k");
  } else {
    long bytes = truncate_to_long(value);
    snprintf(text, sizeof text, "%ld%s", bytes, short_units ? "b" : bytes == 1 ? " byte" : " bytes");
  }
  out = text;
}
