// database_seams: the slots of the configuration layer that the database
// layer fills: the list sections of the field model (lfi, dfi, crg), the
// database fields the option values name, the derived log fields and the
// standard database fields of a profile. Start-up only, before any thread runs.
#pragma once

void install_database_seams();
