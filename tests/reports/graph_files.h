// Helpers of the graph tests: a page captured while it is written, a GIF read
// back with gd, and a profile whose date/time field holds chosen day items.
#pragma once

#include <gd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "config/config_defaults.h"
#include "config/init.h"
#include "config/language_module.h"
#include "core/globals_struct.h"
#include "core/page_buffer.h"
#include "database/post_config.h"
#include "database/field_roles.h"
#include "database/page_descriptor.h"
#include "database/subitems.h"
#include "profile_context.h"
#include "reports/gif_files.h"
#include "web/response_record.h"

// Collects the response of ctx while it lives.
class PageCapture {
 public:
  explicit PageCapture(thread_struct* ctx) : ctx(ctx), page(ctx, 100) {
    response_record(ctx).capture_buffer = &page;
  }
  ~PageCapture() { response_record(ctx).capture_buffer = nullptr; }
  std::string text() { return page.text(); }

 private:
  thread_struct* ctx;
  PageBuffer page;
};

using GifHolder = GdImageHolder;

// The GIF at path decoded by gd; null when it is no GIF.
inline GifHolder read_gif(const std::string& path) {
  FILE* file = fopen(path.c_str(), "rb");
  if (!file) return nullptr;
  gdImagePtr image = gdImageCreateFromGif(file);
  fclose(file);
  return GifHolder(image);
}

// The RGB of a pixel as one number 0xRRGGBB.
inline int pixel_rgb(gdImagePtr image, int x, int y) {
  int index = gdImageGetPixel(image, x, y);
  return (gdImageRed(image, index) << 16) | (gdImageGreen(image, index) << 8) |
         gdImageBlue(image, index);
}

// A profile with every option at its built-in default (the light, the slice
// colours, the graph sizes), a date/time field (field 0) and a page field
// (field 1), an in-memory database, and an image folder of its own.
class GraphProfile : public ProfileContext {
 public:
  GraphProfile() {
    install_absent_section_readers();
    load_default_config(ctx());
    setup_pie_chart_colors(ctx());
    log_fields({{"date/time", "date/time"}, {"page", "page"}});
    database_fields({"date/time", "page"});
    globals.field_roles->entry_field_indices[date_time_database_field] = 0;
    globals.field_roles->entry_field_indices[page_database_field] = 1;
    init_database();
    std::string images = path("images/");
    std::filesystem::create_directories(images);
    globals.image_directory = globals.temp_image_directory = images.c_str();
    globals.image_url = globals.temp_image_url = "/picts/";
    globals.images_prepared = 1;
    config.config_name = "site";
    config.count_hits = config.count_page_views = config.count_bandwidth = 1;
    config.count_visitors = 1;
    set_entry_name_variable(ctx());
  }
  // The day item of that day, added with its month and year below the root.
  int day(const char* day_text) {
    std::string text = std::string(day_text) + " __:__:__";
    std::string month = "__" + text.substr(2);
    std::string year = "__/___" + text.substr(6);
    int year_item = item(0, year.c_str()), month_item = item(0, month.c_str());
    int day_item = item(0, text.c_str());
    add_subitem(ctx(), 0, 1, year_item);
    add_subitem(ctx(), 0, year_item, month_item);
    add_subitem(ctx(), 0, month_item, day_item);
    add_kept_subitems(ctx());
    return day_item;
  }
  std::string image(const std::string& name) { return path("images/" + name); }
};
