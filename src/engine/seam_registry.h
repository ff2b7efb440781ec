// seam_registry: every slot through which code of a lower layer calls up, in
// one table, and the one function that has each layer install its slots.
// engine_main calls install_seams once, on the main thread before any other
// thread starts; the table is only read. Every subsystem is built, so an
// empty slot is a broken start-up, and what needs it raises
// {ERROR_INTERNAL_MISC} naming the slot's part.
#pragma once

#include <span>
#include <string>
#include <vector>

// The records every globals record carries (install_engine_records), then the
// slots of every layer: database, sources, filters, import, web, engine.
void install_seams();

struct SeamRow {
  const char* name;  // "config_interpreter_hooks.add_search_engine" ...
  bool (*filled)();  // whether the slot holds a function now
};
std::span<const SeamRow> seam_rows();

// The names of the slots that are empty.
std::vector<std::string> empty_seams();
