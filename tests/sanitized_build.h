// The sanitizer builds check memory and thread use, which a small workload
// shows as well as a large one; the slowest tests (repeated kill trials, large
// feeds) run a smaller workload there so that CI stays quick. The normal build
// always runs the full workload.
#pragma once

#ifdef BRINDLE_SANITIZED_BUILD
constexpr bool kSanitizedBuild = true;
#else
constexpr bool kSanitizedBuild = false;
#endif

// normal in the normal build, sanitized in the sanitizer builds.
constexpr int workload(int normal, int sanitized) { return kSanitizedBuild ? sanitized : normal; }
