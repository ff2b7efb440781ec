// Fuzz target of the log-line parsers: the tokenizer in every separator and
// quoting mode, a parsing expression, value normalisation and every date and
// time layout, fed bytes an attacker could put into a log. Built only with
// -DBRINDLE_FUZZ=ON: under clang as a libFuzzer target, otherwise as a driver
// that runs a fixed number of random and mutated inputs (see main below).
//
// Input layout: byte 0 chooses the mode (separator, quoting, common log
// format, expression, date offset), byte 1 the date layout, byte 2 the time
// layout; the rest is the log line.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_struct.h"
#include "config/log_field_info.h"
#include "core/debug_output.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/temp_string.h"
#include "database/field_model.h"
#include "database/field_roles.h"
#include "import/log_date_time.h"
#include "import/log_entry.h"

namespace {

const int date_codes[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                          16, 17, 18, 19, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40};
const int time_codes[] = {17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 33, 37, 38, 39, 40};
const char* const separators[] = {"", ",", "||", " ", "\t", "\"", "[", "::"};
const char* const offsets[] = {"0", "-5", "1.5", "-100000000", "1e300"};

struct FuzzProfile {
  bool field_model_installed = (install_field_model(), true);  // before the globals record
  config_struct config;
  globals_struct globals{&config};
  thread_struct context{&globals, &config};
  LogEntry entry;
  int fields = 0;

  FuzzProfile() {
    struct {
      const char* name;
      const char* type;
      int index, subindex;
    } spec[] = {
        {"host", "host", 1, 0},           {"logname", "flat", 2, 0},      {"user", "flat", 3, 0},
        {"date_time", "date/time", 4, 0}, {"method", "flat", 5, 1},       {"page", "page", 5, 2},
        {"protocol", "flat", 5, 3},       {"response", "response", 6, 0}, {"size", "size", 7, 0},
        {"referrer", "url", 8, 0},        {"agent", "agent", 9, 0},       {"far", "flat", 40, 7}};
    for (const auto& f : spec) {
      auto* field = new LogFieldInfo(&globals, &config);
      field->init(f.name, f.type, f.index, f.subindex, "/", 1, 1, 0, 0);
      add_log_field(&context, field);
    }
    fields = int(config.log_fields->size());
    globals.field_roles->derived_field_indices[date_time_log_field] = 3;
    globals.field_roles->derived_field_indices[host_log_field] = 0;
    config.default_log_date_year = "2005";
    build_log_field_index_map(&context);
  }
};

FuzzProfile& profile() {
  static FuzzProfile* p = new FuzzProfile();
  return *p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  std::string_view line(reinterpret_cast<const char*>(data) + 3, size - 3);
  int date_code = date_codes[data[1] % (sizeof date_codes / sizeof date_codes[0])];
  int time_code = time_codes[data[2] % (sizeof time_codes / sizeof time_codes[0])];

  // The converters on the raw bytes.
  char date[LOG_DATE_TEXT_SIZE];
  char time[LOG_TIME_TEXT_SIZE];
  convert_log_date(date_code, line, "2005", date);
  convert_log_time(time_code, line, time);

  FuzzProfile& p = profile();
  thread_struct* ctx = &p.context;
  uint8_t mode = data[0];
  p.config.log_field_separator = separators[mode & 7];
  p.config.treat_brackets_as_quotes = (mode >> 3) & 1;
  p.config.common_log_format = (mode >> 4) & 1;
  p.config.log_file_format_regular_expression =
      (mode >> 5) == 7 ? "^([^ ]*) ([^ ]*) (.*)\\[([^]]*)\\] ?\"?([^ ]*) ?([^ ]*)? ?(.*)$" : "";
  p.config.date_offset = offsets[(mode >> 5) % 5];
  p.config.date_offset_seconds = -1;
  p.config.log_date_format_code = date_code;
  p.config.log_time_format_code = time_code;
  if ((mode >> 5) == 6) set_global_log_date(line.substr(0, line.size() < 40 ? line.size() : 40));

  p.entry.reset(ctx, line);
  for (int slot = p.fields - 1; slot >= -1; slot--) {
    const char* value = p.entry.field_value(ctx, slot);
    if (!value) abort();
  }
  p.entry.date_time_seconds(ctx);
  if (ctx->error_pending) abort();  // no input is an engine error
  if ((mode >> 5) == 6) set_global_log_date("");
  temp_string_reset(ctx);
  return 0;
}

#ifdef BRINDLE_FUZZ_DRIVER
// Without libFuzzer: argv[1] inputs (default 1,000,000) from a fixed seed, half
// random bytes, half mutations of log-like seeds; prints the count at the end.
int main(int argc, char** argv) {
  long count = argc > 1 ? strtol(argv[1], nullptr, 10) : 1000000;
  unsigned seed = argc > 2 ? unsigned(strtoul(argv[2], nullptr, 10)) : 1;
  std::mt19937 random(seed);
  const std::string seeds[] = {
      "95.87.19.97 - - [25/Sep/2024:12:56:23 +0000] \"GET /js/app.js HTTP/1.1\" 200 134296 \"-\" "
      "\"Mozilla/5.0\"",
      "1.2.3.4 - John Smith [10/Oct/2000:13:55:36 -0700] \"GET /a%00b HTTP/1.0\" 200 5 \"\" \"A\"",
      "a,,c,\"d e\",'f',[g h],%41%zz",
      "@400000003c675d401234abcd 887395356.086578 12:34:22 PM Oct 05 13:55:36 PST 2000",
      "\"\"\"\"\"\" '''''' [[[[]]]] ,,,,,,       ||||||"};
  std::vector<uint8_t> input;
  for (long i = 0; i < count; i++) {
    input.clear();
    for (int k = 0; k < 3; k++) input.push_back(uint8_t(random()));
    if (i & 1) {
      size_t length = random() % 300;
      for (size_t k = 0; k < length; k++) input.push_back(uint8_t(random()));
    } else {
      const std::string& base = seeds[random() % 5];
      input.insert(input.end(), base.begin(), base.end());
      int edits = 1 + int(random() % 8);
      for (int e = 0; e < edits && input.size() > 3; e++) {
        size_t at = 3 + random() % (input.size() - 3);
        switch (random() % 4) {
          case 0:
            input[at] = uint8_t(random());
            break;
          case 1:
            input.erase(input.begin() + long(at));
            break;
          case 2:
            input.insert(input.begin() + long(at), uint8_t("\"'[] ,:%/\t\0"[random() % 12]));
            break;
          default:
            input.resize(at);
            break;
        }
      }
    }
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
  printf("log_entry_fuzz: %ld inputs, no crash\n", count);
  return 0;
}
#endif
