// The copy of the options into the flat runtime options: values and their
// destinations, the log block size floor and the verbose mask.
#include "config/post_config_copy.h"

#include <gtest/gtest.h>

#include <cstring>

#include "option_context.h"
#include "core/output.h"

namespace {

// Loads the default configuration into a context, copies it into the flat fields of the
// configuration record and of the field model, and checks what arrives there. SetUp has loaded the
// defaults before each test body, so a test changes only the option it is about and copies again.
// The change is made in the option object, since the copy reads that and overwrites the flat
// field. A refused value leaves an error pending in the context, which must be reset before the
// next copy.
class CopyTest : public testing::Test {
 protected:
  void SetUp() override {
    load_default_config(options.ctx);
    ASSERT_FALSE(options.ctx->error_pending) << options.ctx->error_stream->str();
  }

  OptionContext options;
  SectionStandIns sections;
  // Declared after options because its initializer reads options.config, and members are
  // initialized in declaration order.
  config_struct* config = options.config;
};

TEST_F(CopyTest, FillsTheRuntimeOptionsFromTheDefaults) {
  copy_configuration_to_options(options.ctx);
  ASSERT_FALSE(options.ctx->error_pending) << options.ctx->error_stream->str();
  EXPECT_EQ(config->options_current, 1);
  EXPECT_EQ(config->web_server_port, 8987);
  EXPECT_EQ(config->maximum_number_of_threads, 4);
  EXPECT_EQ(config->use_multithreading, 1);
  EXPECT_EQ(config->security_mode, sstring("browse_and_modify"));
  EXPECT_EQ(config->print_subitems, 0);
  EXPECT_EQ(config->print_subitems_field, sstring("path"));
  EXPECT_EQ(config->cgi_directory, sstring("/cgi-bin/"));
  EXPECT_EQ(config->default_permissions, 0644);
  EXPECT_EQ(config->image_file_permissions, 0644);
  // Octal 01755 has the sticky bit above 0755, so the copy has to keep more than the nine
  // permission bits.
  EXPECT_EQ(config->log_analysis_info_directory_permissions, 01755);
  EXPECT_EQ(config->temporary_config_file_permissions, 0700);
  const unsigned char bar[3] = {247, 201, 131}, equation[3] = {204, 0, 0};
  EXPECT_EQ(0, memcmp(config->administrative_bar_color, bar, 3));
  EXPECT_EQ(0, memcmp(config->date_line_graph_equation_line_color, equation, 3));
  EXPECT_EQ(config->light_direction_vector[0], -2.0);
  EXPECT_EQ(config->light_direction_vector[2], 4.0);
  // Checks a relation instead of a number: the visitor limit must be half of the database write
  // buffer size.
  EXPECT_EQ(config->maximum_visitor_memory_usage * 2,
            options.globals->field_model->database_write_buffer_size);
  EXPECT_EQ(options.globals->field_model->num_database_segments, 10);
  EXPECT_EQ(options.globals->field_model->database_read_cache_size, 5000);
  EXPECT_EQ(options.globals->field_model->database_access_chunk_size, 1024);
  EXPECT_EQ(config->reject_entries_after, sstring(DEFAULT_REJECT_ENTRIES_AFTER));
  EXPECT_EQ(config->date_offset, sstring("0"));
  EXPECT_EQ(config->log_data_type, sstring("http_access"));
  EXPECT_EQ(config->verbose, DEBUG_ERRORS | DEBUG_BANNER | DEBUG_WEB_SERVER_BASIC);
}

TEST_F(CopyTest, KeepsLogBlocksAtLeast65536Bytes) {
  const int cases[][2] = {
      {1, 65536}, {1000, 65536}, {65535, 65536}, {65536, 65536}, {100000, 100000}};
  // Smaller sizes are raised to the floor and others pass unchanged: 65535 becomes 65536, 100000
  // stays.
  for (const auto& c : cases) {
    options.value<ConfigLong>("log_block_size")->content = c[0];
    copy_configuration_to_options(options.ctx);
    ASSERT_FALSE(options.ctx->error_pending);
    EXPECT_EQ(config->log_block_size, c[1]) << c[0];
  }
}

TEST_F(CopyTest, ParsesVerboseIntoTheDebugMask) {
  const int egbpd =
      DEBUG_ERRORS | DEBUG_BANNER | DEBUG_WEB_SERVER_BASIC | DEBUG_LOG_PARSING | DEBUG_DATABASE;
  struct Case {
    const char* text;
    int mask;  // -1: refused, the mask and options_current unchanged
  };
  // One bad letter refuses the whole text: e is accepted in eo, yet eq sets nothing at all.
  const Case cases[] = {{"3", egbpd}, {"3x", egbpd},
                        {"", 0},      {"eo", DEBUG_ERRORS | DEBUG_TIMESTAMPS},
                        {"eq", -1},   {"8", -1}};
  for (const Case& c : cases) {
    // Marker values that a successful copy replaces; finding 12345 and 0 afterwards shows that a
    // refused text changed neither field.
    config->verbose = 12345;
    config->options_current = 0;
    options.value<ConfigString>("verbose")->assign(options.ctx, c.text);
    copy_configuration_to_options(options.ctx);
    if (c.mask >= 0) {
      EXPECT_FALSE(options.ctx->error_pending) << c.text;
      EXPECT_EQ(config->verbose, c.mask) << c.text;
      EXPECT_EQ(config->options_current, 1) << c.text;
    } else {
      EXPECT_TRUE(options.ctx->error_pending) << c.text;
      EXPECT_EQ(config->verbose, 12345) << c.text;
      EXPECT_EQ(config->options_current, 0) << c.text;
    }
    reset_error_state(options.ctx);
  }
}

}  // namespace
