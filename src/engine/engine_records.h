// engine_records: what every process of the engine installs before its first
// globals record: the error and debug-output handlers, the records each
// globals record carries (language, database settings, field model, search
// engine lists, log format state, derived log fields, the browser request)
// and the reader of the configured file permissions. Called once, before any
// thread starts.
#pragma once

void install_engine_records();
