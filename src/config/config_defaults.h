// config_defaults: the option registry (every option of a configuration record,
// registered in order from one static table) and the built-in default
// configuration text (src/data/default_config) that gives the options their
// working values. No lock: a command list belongs to the thread that owns its
// configuration record. Registration checks nothing and sets no working value.
#pragma once

struct thread_struct;

constexpr int REGISTERED_OPTION_COUNT = 227;

// Working defaults that other modules compare against; the built-in default
// configuration sets the same texts.
constexpr const char* DEFAULT_REJECT_ENTRIES_BEFORE = "01/Jan/1970 00:00:00";
// The last date the date conversion can represent, so no entry is rejected by
// default.
constexpr const char* DEFAULT_REJECT_ENTRIES_AFTER = "31/Dec/2037 23:59:59";
// The default sender and report recipient; a mail is refused while it is set.
constexpr const char* PLACEHOLDER_EMAIL_ADDRESS = "someone@example.com";

// Gives the context's configuration record a new command list holding every
// option in table order, with its neutral initial values (empty, 0, false; nine
// booleans true). A failed allocation leaves the error pending.
void register_all_config_commands(thread_struct* ctx);

// Runs the built-in default configuration text ("(default config)", mode 6).
void load_default_config(thread_struct* ctx);
