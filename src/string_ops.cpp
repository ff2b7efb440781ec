// Search and replace into the calling thread's temporary pool.
#include "string_ops.h"

#include <cstring>

#include "output.h"
#include "sstring.h"
#include "temp_string.h"

char* replace_all_into_temp_string(thread_struct* ctx, const char* text, const char* from,
                                   const char* to) {
  unsigned f = unsigned(strlen(from)), t = unsigned(strlen(to)), n = unsigned(strlen(text));
  if (f == 0) {
    char* copy = temp_string_copy(ctx, text);
    PROPAGATE(ctx, const_cast<char*>(empty_text));
    return copy;
  }
  // Capacity starts at t + 2n + 2 and doubles in the pool when it runs short;
  // outgrown blocks stay in the pool until the reset.
  unsigned cap = t + 2 * n + 2;
  temp_string_reserve(ctx, cap + 8);
  PROPAGATE(ctx, const_cast<char*>(empty_text));
  char* out = temp_string_alloc(ctx, cap);
  PROPAGATE(ctx, const_cast<char*>(empty_text));
  unsigned i = 0, j = 0;
  while (j < n) {
    if (i + t + 2 > cap) {
      temp_string_reserve(ctx, 2 * cap + 8);
      PROPAGATE(ctx, const_cast<char*>(empty_text));
      char* bigger = temp_string_alloc(ctx, 2 * cap);
      PROPAGATE(ctx, const_cast<char*>(empty_text));
      memcpy(bigger, out, cap);
      out = bigger;
      cap *= 2;
    }
    if (strncmp(text + j, from, f) == 0) {
      memcpy(out + i, to, t);
      i += t;
      j += f;
    } else {
      out[i++] = text[j++];
    }
  }
  out[i] = 0;
  return out;
}
