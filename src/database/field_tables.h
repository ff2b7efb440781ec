// field_tables: when a field's item table and sub-item lists are read. A run
// that changes the database reads them all as it loads; a run that only reads
// it (a report page, an export) reads each field's on its first use, so a
// page that never names a host does not pay for the host table. The first
// user of a deferred field reads it under the field's own mutex while other
// threads wanting it wait; the tables are complete before any thread sees them.
#pragma once

struct thread_struct;

// Whether the run only reads the database (views, exports, mailed views):
// its field tables may wait for their first use.
bool reads_field_tables_on_demand(thread_struct* ctx);
// Marks every database field of ctx's field model as read on first use (the
// item tables and lists must exist, empty, already: init_profile_database).
void defer_field_tables(thread_struct* ctx);
// Forgets every deferral (the tables are made afresh or freed).
void clear_deferred_field_tables(thread_struct* ctx);
// Reads the field's table and lists now when they were deferred and not yet
// read; nothing otherwise, nor while this thread is reading them. A read
// error stays pending (the field stays deferred, so the next user retries).
void load_deferred_field_tables(thread_struct* ctx, int field);
