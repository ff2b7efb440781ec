// Resident configurations: adoption of a loaded field model by an overlapping
// request of the same profile, and its lifetime when the owner ends first.
#include "core/globals_struct.h"
#include "engine/resident_configs.h"

#include <gtest/gtest.h>

#include "config/config_struct.h"
#include "core/thread_struct.h"
#include "database/field_model.h"
#include "test_context.h"

namespace {

// One request's unit of work for profile.
thread_struct* request_for(const char* profile, const char* mode = "view_statistics") {
  config_struct* config = create_config_struct();
  globals_struct* globals = new globals_struct(config);
  thread_struct* ctx = new thread_struct(globals, config);
  config->config_name = profile;
  config->configuration_mode = mode;
  config->database_directory = "/nonexistent/db";
  return ctx;
}

}  // namespace

TEST(ResidentConfigs, OverlappingRequestsShareTheFieldModelUntilTheLastEnds) {
  int status = run_in_child([] {
    thread_struct* main_ctx = test_context();
    config_struct* main_config = create_config_struct();
    main_ctx->config = main_config;
    main_config->max_resident_configurations = 2;

    thread_struct* owner = request_for("site");
    open_resident_configuration(owner);
    if (owner->error_pending) _exit(1);
    FieldModel* shared = field_model_of(owner);
    if (find_resident_configuration(main_ctx, "site") != owner->globals) _exit(2);

    thread_struct* reader = request_for("site");
    open_resident_configuration(reader);
    if (field_model_of(reader) != shared) _exit(3);
    if (resident_configuration_users("site") != 1) _exit(4);

    // An action that changes the database never adopts; the entry goes stale.
    thread_struct* writer = request_for("site", "update_database");
    open_resident_configuration(writer);
    if (field_model_of(writer) == shared) _exit(5);

    // The owner ends first: its field model stays alive for the reader.
    release_resident_configuration(owner);
    delete owner;
    if (field_model_of(reader)->owner == nullptr) _exit(6);
    globals_struct* reader_globals = reader->globals;
    release_resident_configuration(reader);
    if (reader->globals != nullptr) _exit(7);
    (void)reader_globals;
    delete reader;
    release_resident_configuration(writer);
    delete writer;
    if (find_resident_configuration(main_ctx, "site") != nullptr) _exit(8);
    _exit(0);
  });
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ResidentConfigs, WithoutALimitRequestsArePinnedOnly) {
  int status = run_in_child([] {
    thread_struct* main_ctx = test_context();
    main_ctx->config = create_config_struct();
    main_ctx->config->max_resident_configurations = 0;
    thread_struct* a = request_for("site");
    a->globals->set_pinned(0);
    open_resident_configuration(a);
    if (!a->globals->is_pinned()) _exit(1);
    if (find_resident_configuration(main_ctx, "site")) _exit(2);
    release_resident_configuration(a);
    delete a;
    _exit(0);
  });
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
