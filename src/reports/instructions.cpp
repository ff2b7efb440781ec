// instructions: see instructions.h.
#include "core/globals_struct.h"
#include "core/process_record.h"
#include "reports/instructions.h"

#include <gd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "config/config_struct.h"
#include "config/language_module.h"
#include "core/errors.h"
#include "core/utilities.h"
#include "core/thread_struct.h"
#include "database/page_descriptor.h"
#include "reports/builtin_pictures.h"
#include "reports/element_body.h"
#include "reports/gif_files.h"
#include "reports/mail_images.h"
#include "reports/statistics_fonts.h"
#include "reports/report_element.h"
#include "reports/report_page.h"
#include "reports/report_page_state.h"
#include "reports/view.h"
#include "web/html_page.h"
#include "web/html_writer.h"
#include "web/response_writer.h"

// Writes a view's help box into the response and builds the img tags of report pictures, making
// missing picture files on the way. The box is driven by the page state: the current view's name
// selects a language text, and a configuration switch decides between the brief and the full form.
// For pictures, write_image_tag appends what make_image_tag returns; that picks a folder, has a
// missing file made, then chooses a content id, inline data or a URL. A lightened copy is made
// from its base picture, so the base is made first. Errors stay pending in ctx and end the work
// early.
void write_instructions(thread_struct* ctx, PageDescriptor* page) {
  ReportPageState& state = report_page_state(ctx);
  const ReportElement* element = state.current_element;
  if (!element || !state.current_view || !is_element_shown(element, "Instructions")) return;
  std::string name = state.current_view->name.c_str();
  for (char& c : name)
    if (c == ' ') c = '_';
  // Only the module's own texts are looked up: a name with braces names none.
  if (name.find_first_of("{}[]%") != std::string::npos) return;
  // A view named "Top pages" gives VIEW_INSTRUCTIONS_Top_pages. The existence test comes before
  // any markup, so a view without such a text gets no empty box.
  sstring variable = sstring("VIEW_INSTRUCTIONS_") + name.c_str();
  if (!language_variable_exists(ctx, variable)) return;
  bool full = ctx->config->show_full_instructions != 0;
  write_html(ctx, html::raw("<table border=1 width=100% cellspacing=0><tr><td bgcolor=#ffffd0>\n"));
  open_font_tags(ctx, TEXT_INSTRUCTIONS);
  if (full) {
    write_expanded_between(ctx, html::raw("<b>"), "{INSTRUCTIONS_THIS_VIEW_LABEL}",
                           html::raw("</b><br>\n"));
    PROPAGATE(ctx);
  }
  write_expanded_sstring(ctx, sstring("{") + variable + "}\n");
  PROPAGATE(ctx);
  // The brief form offers the link to more text only on an online page; elsewhere the view's own
  // text stands alone.
  if (!full && page_is_online(ctx)) {
    write_html(ctx, html::raw("("));
    write_page_link(ctx, *page, state.current_view_number, "sfi+t", nullptr, LinkKind::Control,
                    "{INSTRUCTIONS_MORE_LABEL}");
    PROPAGATE(ctx);
    write_html(ctx, html::raw(")"));
  }
  if (full) {
    write_html(ctx, html::raw("<p>\n"));
    if (page_is_online(ctx)) {
      write_page_link(ctx, *page, state.current_view_number, "sfi+f", nullptr, LinkKind::Control,
                      "{INSTRUCTIONS_GENERAL_INFORMATION_LABEL}", html::raw("<b>"),
                      html::raw("</b>"));
      PROPAGATE(ctx);
      write_html(ctx, html::raw("<br>\n"));
    }
    // Only what the page carries: links to zoom with, a sidebar.
    bool without_links = mailing_view(ctx) && !has_live_links(ctx);
    write_expanded_between(
        ctx, html::raw(""),
        without_links ? "{INSTRUCTIONS_FIELD_LIMITS_WITHOUT_LINKS}" : "{INSTRUCTIONS_FIELD_LIMITS}",
        html::raw("<p>\n"));
    PROPAGATE(ctx);
    if (page_has_sidebar(ctx, element)) {
      write_expanded_text(ctx, "{INSTRUCTIONS_FINAL_NOTE}\n");
      PROPAGATE(ctx);
    }
  }
  close_font_tags(ctx, TEXT_INSTRUCTIONS);
  write_html(ctx, html::raw("</td></tr></table>\n"));
}

namespace {

// Returns true on success, unlike the read_file_bytes that gif_files.cpp compares with 0. After a
// read error, bytes may hold part of the file, so use it only when the result is true.
bool read_file_bytes(const sstring& path, std::string& bytes) {
  FILE* file = fopen(path.c_str(), "rb");
  if (!file) return false;
  char block[8192];
  size_t n;
  while ((n = fread(block, 1, sizeof block, file)) > 0) bytes.append(block, n);
  bool read = !ferror(file);
  fclose(file);
  return read;
}

// Writes the lightened copy of the picture base as name, in folder.
void make_dim_image(thread_struct* ctx, const sstring& folder, const char* base, const char* name) {
  sstring source = folder + base, target = folder + name;
  std::string gif, dim;
  if (read_file_bytes(source, gif)) {
    // The lock covers only the gd work; reading the source and writing the target happen outside
    // it, so waiting for the disk does not hold up other drawing.
    lock_graphics(ctx);
    dim = lightened_gif(gif);
    unlock_graphics(ctx);
  }
  // Empty means either that the source could not be read or that gd could not convert it; both are
  // reported with the source's path.
  if (dim.empty()) {
    RAISE_ERROR(ctx, "{ERROR_READ_FILE}", source);
    return;
  }
  sstring temp;
  FILE* file = open_replacement_file(ctx, target.c_str(), temp, default_file_permissions(ctx));
  // A short write is passed on as written = false, so finish_replacement_file learns of it before
  // the target is replaced.
  bool written = file && fwrite(dim.data(), 1, dim.size(), file) == dim.size();
  if (!file || !finish_replacement_file(file, temp, target.c_str(), written))
    RAISE_ERROR(ctx, "{ERROR_CREATE_FILE}", target);
}

}  // namespace

std::string lightened_gif(const std::string& gif) {
  gdImagePtr image = gdImageCreateFromGifPtr(int(gif.size()), const_cast<char*>(gif.data()));
  if (!image) return std::string();
  if (!gdImageTrueColor(image)) {
    int transparent = gdImageGetTransparent(image);
    for (int i = 0; i < gdImageColorsTotal(image); i++) {
      // gd gives -1 when there is no transparent colour, and then no entry is skipped.
      if (i == transparent) continue;
      // Keeps a quarter of the distance from white in integer arithmetic: 55 is 200 away, 200 / 4
      // = 50, so it becomes 205; 255 stays 255.
      image->red[i] = 255 - (255 - image->red[i]) / 4;
      image->green[i] = 255 - (255 - image->green[i]) / 4;
      image->blue[i] = 255 - (255 - image->blue[i]) / 4;
    }
  }
  int size = 0;
  void* bytes = gdImageGifPtr(image, &size);
  std::string out = bytes ? std::string(static_cast<const char*>(bytes), size_t(size)) : std::string();
  gdFree(bytes);
  gdImageDestroy(image);
  return out;
}

sstring make_image_tag(thread_struct* ctx, const char* name, int width, int height, bool shared) {
  globals_struct* g = ctx->globals;
  // Pictures of this run's own go to its folder, when it has one; the
  // built-in pictures (and their dim variants) live in the shared images folder.
  const char* base = strncmp(name, "dim_", 4) == 0 ? name + 4 : name;
  // Tested on the base name, so "dim_dir.gif" is classed like "dir.gif" and both get the same
  // folder. make_dim_image relies on that, as it reads and writes in one folder.
  bool built_in = find_builtin_picture(base) || strcmp(base, "blank.gif") == 0;
  bool own_folder = !shared && !built_in && !g->temp_image_directory.empty();
  const sstring& folder = own_folder ? g->temp_image_directory : g->image_directory;
  const sstring& url = own_folder ? g->temp_image_url : g->image_url;
  // Only the images folder counts (a file of that name elsewhere is not the
  // picture), and a picture there is complete: it is made once.
  if (!file_exists(ctx, (folder + name).c_str())) {
    if (strncmp(name, "dim_", 4) == 0) {
      // Called for its side effect of making the base picture; the returned tag is dropped. The
      // same shared flag keeps the folder choice the same.
      make_image_tag(ctx, name + 4, width, height, shared);
      PROPAGATE(ctx, sstring());
      make_dim_image(ctx, folder, name + 4, name);
    } else {
      // Draws built-in names only; for other names it writes nothing and the tag is still built.
      write_builtin_images(ctx, name);
    }
    // A page whose picture cannot be written (a full disk, a folder the web
    // server may no longer write) is shown without it; a mailed view needs it.
    if (!mailing_view(ctx)) drop_write_failure(ctx);
    PROPAGATE(ctx, sstring());
  }
  std::string tag;
  append_html(tag, html::raw("<img border=\"0\" width=\""), html::number(width),
              html::raw("\" height=\""), html::number(height), html::raw("\" src=\""));
  std::string gif;
  if (mailing_view(ctx)) {
    // The attachment and the src below must be given the same name, since the content id is
    // derived from it.
    attach_mail_image(ctx, folder + name, name);
    PROPAGATE(ctx, sstring());
    append_html(tag, html::attribute_value(mail_image_source(name)));
  } else if (built_in && pictures_inline(ctx) && read_file_bytes(folder + name, gif)) {
    append_html(tag, html::attribute_value(inline_picture_address(gif)));
  } else {
    // Also the fallback when an inline picture's file cannot be read.
    append_html(tag, html::attribute_value(url + name));
  }
  append_html(tag, html::raw("\">"));
  return sstring(tag.c_str());
}

void write_image_tag(thread_struct* ctx, const char* name, int width, int height, bool shared) {
  sstring tag = make_image_tag(ctx, name, width, height, shared);
  // Checked before appending, so a failed picture adds nothing to the response.
  PROPAGATE(ctx);
  append_to_response(ctx, tag);
}
