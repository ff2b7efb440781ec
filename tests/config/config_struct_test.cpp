// The configuration record: log-field and database-field lookups with their two
// older names, and the release of the run buffers.
#include "config/config_struct.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/config_types.h"
#include "config/log_field_info.h"
#include "configured_context.h"
#include "core/thread_struct.h"
#include "test_context.h"
#include "database/field_model.h"

namespace {

// A unit of work of its own whose record has the named log fields.
class FieldLookupTest : public testing::Test {
 protected:
  // The table test also calls this between its cases, so it has to be repeatable. Handlers are
  // installed without a context argument, so an empty set is put back here to keep one test's
  // handlers from reaching the next.
  void TearDown() override {
    install_database_item_handlers(DatabaseItemHandlers());
    reset_error_state(ctx);
  }

  // Appends in the given order, so a name's position in the argument is the index the lookups
  // should return. The type gets a suffix, "date" becoming "date_type", so that a lookup by type
  // can't pass by matching the name.
  void fields(std::vector<const char*> names) {
    for (const char* name : names) {
      auto* field = new LogFieldInfo(ctx->globals, config);
      field->name = name;
      field->type = sstring(name) + "_type";
      add_log_field(ctx, field);
    }
  }

  std::vector<std::string> names() {
    std::vector<std::string> result;
    for (LogFieldInfo* field : *config->log_fields) result.push_back(field->name.c_str());
    return result;
  }

  ConfiguredContext unit;
  // Initialised from unit, so it must stay declared after it.
  thread_struct* ctx = unit.ctx();
  // The helpers above go through this pointer while the lookups go through ctx->config, so a test
  // that swaps the record must change both together.
  config_struct* config = &unit.config;
};

struct LookupCase {
  std::vector<const char*> fields;
  const char* name;
  // Expected position, or -1 when the name is neither found nor created.
  int index;
  std::vector<std::string> fields_after;
};

// An exact match wins over the fallback: with page and path both present, "path" gives 1, not 0.
// With date and host only, "page" is appended and its index 2 returned.
TEST_F(FieldLookupTest, PathAndAgentEndAtPageAndBrowserCreatedWhenMissing) {
  const LookupCase cases[] = {
      {{"date", "host"}, "host", 1, {"date", "host"}},
      {{"date", "host"}, "path", 2, {"date", "host", "page"}},
      {{"page", "path"}, "path", 1, {"page", "path"}},
      {{"date", "page"}, "path", 1, {"date", "page"}},
      {{"date"}, "agent", 1, {"date", "browser"}},
      {{"browser", "date"}, "agent", 0, {"browser", "date"}},
      {{"date"}, "referrer", -1, {"date"}},
      {{"Page"}, "page", -1, {"Page"}},
  };
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    // A record for each case, so a field created by one lookup can't satisfy the next case.
    config_struct* fresh = create_config_struct();
    ctx->config = config = fresh;
    fields(c.fields);
    EXPECT_EQ(find_log_field_index(ctx, sstring(c.name)), c.index);
    EXPECT_EQ(find_log_field_index(ctx, sstring(c.name)), c.index);  // no second field
    EXPECT_EQ(names(), c.fields_after);
    // Both pointers go back to the unit's own record before the fresh one is destroyed, so neither
    // is left dangling.
    ctx->config = config = &unit.config;
    destroy_config_struct(fresh);
  }
}

TEST_F(FieldLookupTest, CreatesOtherNamesOnlyWhenAsked) {
  fields({"date"});
  EXPECT_EQ(find_or_create_log_field_index(ctx, sstring("hits")), 1);
  // The second call must find the field appended by the first, still at index 1.
  EXPECT_EQ(find_or_create_log_field(ctx, sstring("hits")), config->log_fields->at(1));
  EXPECT_EQ(std::string(config->log_fields->at(1)->type.c_str()), "flat");
  EXPECT_EQ(find_log_field_index_by_type(ctx, sstring("date_type")), 0);
  EXPECT_EQ(find_log_field_index_by_type(ctx, sstring("date")), -1);
  EXPECT_EQ(std::string(log_field_name(ctx, 1).c_str()), "hits");
}

const char* const test_database_fields[] = {"date", "page", "host"};

TEST_F(FieldLookupTest, DatabaseFieldsFallBackFromPathToPageOnly) {
  DatabaseItemHandlers handlers;
  handlers.field_count = database_field_count;
  handlers.field_name = [](thread_struct*, int i) { return sstring(test_database_fields[i]); };
  // Reverses the numbering, 0 to 2 and 2 to 0, so that returning the database index unmapped would
  // show.
  handlers.log_field_index = [](thread_struct*, int i) { return 2 - i; };
  install_database_item_handlers(handlers);
  FieldModel* model = field_model_of(ctx);
  std::vector<DatabaseFieldInfo*>* saved_fields = model->database_fields;
  fields({"l0", "l1", "l2"});
  for (int count : {3, 1}) {
    // The entries are null because names come from the handler. With a count of 1 only "date" is
    // in range, so "host" and "path" both give -1.
    model->database_fields = new std::vector<DatabaseFieldInfo*>(count);
    EXPECT_EQ(find_database_field_index(ctx, sstring("host")), count == 3 ? 2 : -1);
    EXPECT_EQ(find_database_field_index(ctx, sstring("path")), count == 3 ? 1 : -1);
    EXPECT_EQ(find_database_field_index(ctx, sstring("Page")), -1);
    EXPECT_EQ(find_database_field_index(ctx, sstring("agent")), -1);
    delete model->database_fields;
  }
  model->database_fields = saved_fields;
  EXPECT_EQ(config->log_fields->size(), 3u);  // nothing created
  EXPECT_EQ(log_field_index_of_database_field(ctx, 0), 2);
  EXPECT_EQ(log_field_of_database_field(ctx, 2), config->log_fields->at(0));
}

TEST(ConfigRecord, DestroysWhatItOwns) {
  ConfiguredContext unit;
  thread_struct* ctx = unit.ctx();
  ctx->config = create_config_struct();
  EXPECT_EQ(ctx->config->date_offset_seconds, -1);
  EXPECT_EQ(ctx->config->database_directory_permissions, 01755);
  // The record takes over this list and the command registered in it; the test frees neither
  // itself.
  ctx->config->config_commands = new std::vector<ConfigCommand*>;
  register_config_command(ctx, new ConfigCommand(1, 0, 0, 24, nullptr, "config_name", "cn",
                                                 new ConfigString(ctx, "x")));
  find_or_create_log_field_index(ctx, sstring("path"));
  ctx->config->seen_data = new std::vector<SeenDataRecord>(2);
  destroy_config_struct(ctx->config);  // the sanitizer builds check for leaks
  ctx->config = create_config_struct();  // never given a command list
  destroy_config_struct(ctx->config);
  // The unit's own record goes back before the unit is destroyed, since ctx still points at a
  // freed one.
  ctx->config = &unit.config;
}

}  // namespace
