// Installs, for the life of the object, the interpreter entries of the
// search-engine, spider and worm lists as the engine's start-up does.
#pragma once

#include "config/read_config_file.h"
#include "import/search_engine_lists.h"

class ListFileHooks {
 public:
  ListFileHooks() : saved(config_interpreter_hooks) {
    config_interpreter_hooks.add_search_engine = add_search_engine_entry;
    config_interpreter_hooks.add_agent_substring = add_agent_substring_entry;
  }
  ~ListFileHooks() { config_interpreter_hooks = saved; }
  ListFileHooks(const ListFileHooks&) = delete;
  ListFileHooks& operator=(const ListFileHooks&) = delete;

 private:
  ConfigInterpreterHooks saved;
};
