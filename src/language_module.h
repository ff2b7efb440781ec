// Language variables: the module's texts (shared, read-only after loading) and the
// local variables of each globals record (message parameters, page values).
// Names ignore case: they are stored upper-cased.
#pragma once

#include <map>

#include "sstring.h"

struct thread_struct;

using LanguageVariableMap = std::map<sstring, sstring>;

// Stores a local variable of the context's globals record.
void set_language_variable(thread_struct* ctx, const char* name, const char* value);
// The local variable's text, else the module's, else the name as written.
sstring get_language_text(thread_struct* ctx, const char* name);
