/*
 * Appends each record made by the base class to `operations` through a recorder bound to this
 * object, which therefore must stay in place.
 */
#include "launcher/recording_window_system.h"

RecordingWindowSystem::RecordingWindowSystem() {
  set_recorder([this](const std::string& line) { operations.push_back(line); });
}

std::vector<std::string> RecordingWindowSystem::operations_starting(std::string_view prefix) const {
  std::vector<std::string> found;
  for (const std::string& line : operations)
    if (std::string_view(line).starts_with(prefix)) found.push_back(line);
  return found;
}
