// The reporting allocator: malloc/realloc whose failure becomes the pending error
// {ERROR_OUT_OF_MEMORY2} (size and purpose) instead of a crash. The first failure
// releases the main run's 50,000-byte emergency reserve so the report can be built.
#pragma once

struct thread_struct;

constexpr int MEMORY_RESERVE_SIZE = 50000;

// malloc of size bytes (0 counts as 1); null with the error pending on failure.
void* smalloc(thread_struct* ctx, int size, const char* purpose, const char* file, int line);
// realloc of ptr; null with the error pending on failure (a null answer to a
// request for 0 bytes is not a failure).
void* srealloc(thread_struct* ctx, void* ptr, int size, const char* purpose, const char* file,
               int line);
// Releases ptr when it is not null.
void sfree(void* ptr, const char* file, int line);

#define SMALLOC(ctx, size, purpose) smalloc((ctx), (size), (purpose), __FILE__, __LINE__)
#define SREALLOC(ctx, ptr, size, purpose) srealloc((ctx), (ptr), (size), (purpose), __FILE__, __LINE__)
#define SFREE(ptr) sfree((ptr), __FILE__, __LINE__)

// Allocates the emergency reserve into the process record (start-up), and
// releases it (first failure or normal exit). Exactly one caller gets it back.
void allocate_memory_reserve(thread_struct* ctx);
void release_memory_reserve(thread_struct* ctx);

// Gives the memory the C library holds free back to the system where it can
// (glibc keeps freed memory in its arenas): after a phase has freed much, the
// next one's allocations then do not come on top of it in the resident size.
void return_free_memory();
