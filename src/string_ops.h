// Text functions whose results live in the calling thread's temporary pools.
#pragma once

struct thread_struct;

// A pooled copy of text with every occurrence of from replaced by to, left to
// right, never overlapping and never rescanning inserted text. An empty from
// gives an unchanged copy. empty_text with the error pending on failure.
char* replace_all_into_temp_string(thread_struct* ctx, const char* text, const char* from,
                                   const char* to);
