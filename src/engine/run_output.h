// The stream a run writes its messages to, and the verbose masks debug output
// reads from the configuration. No shared state of its own: the stream made is
// kept in the run's globals record, which only the run's main thread changes.
#pragma once

#include <ostream>

#include "core/debug_output.h"

struct thread_struct;

// The stream for a run's messages: standard output on the command line, else
// LogAnalysisInfo/Output/Output-<config_name>[-status] (the caller owns it); the
// current run output stream when the Output folder cannot be made; null with
// the error pending when its creation raised one. The result is also kept as
// the globals record's primary_output_stream.
std::ostream* open_run_output(thread_struct* ctx);

// The handlers engine_main installs for debug output: the verbose mask of the
// context's configuration and, when that configuration sends all output to the
// master configuration, the main context's.
extern const DebugOutputHandlers engine_debug_output_handlers;
