// Lock annotations that clang's -Wthread-safety checks at compile time: which
// record is a lock, which functions take and give it back, and which fields
// only its holder may touch. Under another compiler they expand to nothing.
#pragma once

#if defined(__clang__)
#define THREAD_ANNOTATION(x) __attribute__((x))
#else
#define THREAD_ANNOTATION(x)
#endif

// A type whose objects are locks.
#define CAPABILITY(name) THREAD_ANNOTATION(capability(name))
// A type whose objects hold a lock from construction to destruction.
#define SCOPED_CAPABILITY THREAD_ANNOTATION(scoped_lockable)
// A field read or written only while the lock is held.
#define GUARDED_BY(lock) THREAD_ANNOTATION(guarded_by(lock))
// The function takes the lock(s) and returns holding them.
#define ACQUIRE(...) THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
// The function gives back the lock(s) its caller holds.
#define RELEASE(...) THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// The caller must hold the lock(s).
#define REQUIRES(...) THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// The caller must not hold the lock(s): the function takes them itself.
#define EXCLUDES(...) THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// The lock functions themselves, and code whose locking the analysis cannot
// follow (a lock taken on one condition and given back on the same one).
#define NO_THREAD_SAFETY_ANALYSIS THREAD_ANNOTATION(no_thread_safety_analysis)
