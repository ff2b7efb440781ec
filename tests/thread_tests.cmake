# The test files whose tests start threads: in the test itself, through the
# engine's web server (a thread per connection) or through a threaded import
# or lookup. The ThreadSanitizer build compiles and runs only these: a race
# needs two threads, and the other files' tests run on one. A new test file
# that starts threads belongs here.
set(brindle_thread_tests
  core/errors_test.cpp
  core/globals_struct_test.cpp
  core/parallel_tasks_test.cpp
  core/pithreads_test.cpp
  core/unix_socket_test.cpp
  database/database_lock_test.cpp
  database/database_rebuild_test.cpp
  database/hit_queries_test.cpp
  database/itemnums_test.cpp
  database/subitems_test.cpp
  database/superitems_test.cpp
  filters/filter_execution_test.cpp
  filters/filter_statements_test.cpp
  import/database_feed_test.cpp
  import/entry_hosts_test.cpp
  import/host_lookup_test.cpp
  import/import_pipeline_test.cpp
  import/log_entry_test.cpp
  import/log_formats_build_test.cpp
  import/nslookup_test.cpp
  import/read_log_data_test.cpp
  import/read_log_lines_test.cpp
  reports/gif_files_test.cpp
  admin/option_changes_test.cpp
  reports/report_page_server_test.cpp
  reports/report_tables_test.cpp
  reports/session_information_test.cpp
  sources/log_decoders_test.cpp
  web/web_request_test.cpp
  admin/admin_pages_test.cpp
  admin/help_pages_test.cpp
  admin/path_browser_test.cpp
  admin/server_folder_setup_test.cpp
  admin/wizard_pages_test.cpp
  admin/wizard_test.cpp
  access/authentication_test.cpp
  engine/cleanup_test.cpp
  admin/database_connection_test.cpp
  admin/profile_deletion_test.cpp
  engine/do_commands_test.cpp
  sources/log_source_test.cpp
  engine/database_kill_test.cpp
  engine/golden_pages_test.cpp
  engine/mail_binary_test.cpp
  engine/scheduler_test.cpp
  engine/server_test.cpp
  access/setup_token_test.cpp
)
list(TRANSFORM brindle_thread_tests PREPEND ${CMAKE_SOURCE_DIR}/tests/)
