// The permission bits of the files the engine writes, from the options of the
// calling unit of work. engine_main installs configured_file_permissions as
// core's reader (install_default_file_permissions); no state, no lock.
#pragma once

struct thread_struct;

// default_permissions of ctx's configuration record; 0644 without one.
unsigned configured_file_permissions(thread_struct* ctx);
