// Random record identities from the kernel's random source; no lock needed.
#include "core/record_ids.h"

#include <sys/random.h>

unsigned long random_record_id() {
  unsigned long id = 0;
  // getrandom only comes back short when a signal interrupts it; ask again.
  while (id == 0) {
    if (getrandom(&id, sizeof id, 0) == ssize_t(sizeof id)) id &= 0x7fffffffffffffffUL;
    else id = 0;
  }
  return id;
}
