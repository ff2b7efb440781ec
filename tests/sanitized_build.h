// The sanitizer builds check memory and thread use, which a small workload
// shows as well as a large one; the slowest tests (repeated kill trials, large
// feeds) run a smaller workload there so that CI stays quick, also on a busy
// or a two-core machine. ThreadSanitizer slows the engine's threads several
// times more than AddressSanitizer does, so its build may take a smaller
// workload still. The normal build always runs the full workload.
#pragma once

#ifdef BRINDLE_SANITIZED_BUILD
constexpr bool kSanitizedBuild = true;
#else
constexpr bool kSanitizedBuild = false;
#endif

#ifdef BRINDLE_TSAN_BUILD
constexpr bool kThreadSanitizerBuild = true;
#else
constexpr bool kThreadSanitizerBuild = false;
#endif

// normal in the normal build, sanitized in the sanitizer builds.
constexpr int workload(int normal, int sanitized) { return kSanitizedBuild ? sanitized : normal; }

// normal in the normal build, asan in the AddressSanitizer build, tsan in the
// ThreadSanitizer build.
constexpr int workload(int normal, int asan, int tsan) {
  return kThreadSanitizerBuild ? tsan : kSanitizedBuild ? asan : normal;
}
