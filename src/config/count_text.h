// Counts and byte sizes as the reports show them: the entry noun of the
// profile (entry_name or the language's DEFAULT_ENTRY_NAME), the sampling
// factor (skip_log_entries) and the plain numbers of table exports. Reads the
// calling context's configuration record; no shared state, no lock.
#pragma once

#include <cstdint>

#include "core/sstring.h"

struct thread_struct;

// out = a count ("%ld"; with_unit_name adds the entry noun, plural unless 1) or a
// byte size with its unit: above 2^32 in Gig ("G"), above 4 MB in Meg ("M"),
// above 4096 in k, else bytes ("b"), with two decimals or none; a plain number
// while a table is exported. scaled first multiplies by skip_log_entries + 1.
// Fails only when the language module cannot give the entry noun.
void format_count_or_size(sstring& out, thread_struct* ctx, bool is_count, double value,
                          bool with_unit_name, bool scaled, bool short_units, bool two_decimals);
// out = the byte size value as format_count_or_size writes a size, from the
// exact count: an exported table gets every digit. scaled multiplies by
// skip_log_entries + 1, saturating at UINT64_MAX. Never fails.
void format_byte_size(sstring& out, thread_struct* ctx, uint64_t value, bool scaled, bool short_units,
                      bool two_decimals);
