// Identities of tasks and thread contexts as seen from outside: the keys of
// status-page and Cancel requests. They are random so that a request cannot guess
// another task's id or learn a memory address. No shared state but the kernel's
// random source.
#pragma once

// A random non-zero 63-bit number (printed with "%ld"). Thread-safe.
unsigned long random_record_id();
