// write_buffer_figures: what a task's database writer holds, for the task's
// progress displays: the bytes its feeding threads' buffer tables hold in
// memory and the bytes of buffer files not yet consolidated. The database
// layer, which has them, installs the one reader at start-up
// (install_database_seams); the displays ask it through write_buffer_figures.
// The reader is written once before any thread runs and only read after.
#pragma once

struct globals_struct;

using WriteBufferFiguresReader = void (*)(globals_struct* task, double* memory, double* disk);
void install_write_buffer_figures(WriteBufferFiguresReader reader);
WriteBufferFiguresReader installed_write_buffer_figures();

// The figures of task; both 0 before a reader is installed. Any thread.
void write_buffer_figures(globals_struct* task, double* memory, double* disk);
