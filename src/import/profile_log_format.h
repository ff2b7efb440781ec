// profile_log_format: what a profile takes from the log format it is given
// (by the setup wizard, or on its options page): the format's plug-in, the
// description strings, and the counts the format can feed. Works on the
// calling context's configuration record and field model; no lock.
#pragma once

struct thread_struct;

// Applies the profile's log_file_format (its log fields, log filters,
// database fields and cross-reference groups replace the profile's), then its
// description strings (apply_log_format_descriptions); a format without a
// size field turns off count_bandwidth, and a profile without a visitor-id
// database field turns off count_visitors. Errors by the error convention; a
// plug-in that fails leaves the profile as it was.
void apply_profile_log_format(thread_struct* ctx);
