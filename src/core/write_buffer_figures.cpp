// write_buffer_figures: the installed reader. See write_buffer_figures.h.
#include "core/write_buffer_figures.h"

namespace {
WriteBufferFiguresReader reader = nullptr;
}

// Installing null removes the reader, so both figures read 0 again.
void install_write_buffer_figures(WriteBufferFiguresReader installed) { reader = installed; }

WriteBufferFiguresReader installed_write_buffer_figures() { return reader; }

void write_buffer_figures(globals_struct* task, double* memory, double* disk) {
  *memory = 0;
  *disk = 0;
  // A reader that leaves a figure unset leaves it at 0.
  if (reader) reader(task, memory, disk);
}
