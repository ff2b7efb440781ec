// Drawn images replace their file by rename; stored pictures are linked into
// place from their temporary name, which fails rather than replace a file a
// concurrent writer (or the user) put there first.
#include "reports/gif_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "config/config_struct.h"
#include "config/run_folders.h"
#include "core/errors.h"
#include "core/folder_handles.h"
#include "core/globals_struct.h"
#include "core/thread_struct.h"
#include "core/utilities.h"
#include "reports/builtin_pictures.h"
#include "reports/mail_images.h"
#include "reports/report_page_state.h"
#include "web/response_record.h"

GraphicsHold::GraphicsHold(thread_struct* ctx) : ctx(ctx), taken(!ctx->globals->graphics_held) {
  if (taken) lock_graphics(ctx);
}

GraphicsHold::~GraphicsHold() {
  if (taken) unlock_graphics(ctx);
}

namespace {

// The GIF bytes of image, owned by gd until gdFree.
struct GifBytes {
  explicit GifBytes(gdImagePtr image) { data = gdImageGifPtr(image, &size); }
  ~GifBytes() { gdFree(data); }
  GifBytes(const GifBytes&) = delete;
  GifBytes& operator=(const GifBytes&) = delete;
  std::string_view view() const {
    return data ? std::string_view(static_cast<const char*>(data), size_t(size)) : "";
  }
  void* data = nullptr;
  int size = 0;
};

// A temporary file beside path holding bytes, flushed and closed; its name in
// temp_path. False with {ERROR_CREATE_FILE} or {ERROR_WRITE_FILE} pending.
bool write_temporary_beside(thread_struct* ctx, const sstring& path, std::string_view bytes,
                            sstring& temp_path) {
  FILE* file = open_replacement_file(ctx, path.c_str(), temp_path, default_file_permissions(ctx));
  if (!file) {
    RAISE_ERROR(ctx, "{ERROR_CREATE_FILE}", path, errno_text(errno));
    return false;
  }
  bool written = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  written = fflush(file) == 0 && written;
  int err = errno;
  if (fclose(file) != 0 || !written) {
    if (written) err = errno;
    unlink(temp_path.c_str());
    RAISE_ERROR(ctx, "{ERROR_WRITE_FILE}", path, errno_text(err));
    return false;
  }
  return true;
}

}  // namespace

std::string encode_gif(gdImagePtr image) { return std::string(GifBytes(image).view()); }

bool write_drawn_image(thread_struct* ctx, std::string_view gif, const sstring& path) {
  if (gif.empty()) {
    RAISE_ERROR(ctx, "{ERROR_CREATE_FILE}", path, "the image could not be encoded");
    return false;
  }
  sstring temp_path;
  if (!write_temporary_beside(ctx, path, gif, temp_path)) return false;
  if (!place_scratch_file(AT_FDCWD, temp_path.c_str(), AT_FDCWD, path.c_str())) {
    int err = errno;
    unlink(temp_path.c_str());
    RAISE_ERROR(ctx, "{ERROR_WRITE_FILE}", path, errno_text(err));
    return false;
  }
  // A mailed view carries the graph as a part known by its file name.
  const char* slash = strrchr(path.c_str(), '/');
  attach_mail_image(ctx, path, slash ? slash + 1 : path.c_str());
  return !ctx->error_pending;
}

bool write_gif_file(thread_struct* ctx, const sstring& path, std::string_view picture) {
  if (file_exists(ctx, path.c_str())) return true;
  sstring temp_path;
  if (!write_temporary_beside(ctx, path, picture, temp_path)) return false;
  // link() never replaces: a file that appeared meanwhile wins and stays.
  int linked = link(temp_path.c_str(), path.c_str());
  int err = errno;
  unlink(temp_path.c_str());
  if (linked != 0 && err != EEXIST) {
    RAISE_ERROR(ctx, "{ERROR_CREATE_FILE}", path, errno_text(err));
    return false;
  }
  return true;
}

namespace {

// Draws "blank.gif" into folder unless it is there. The caller holds the
// graphics lock.
bool write_blank_image_into(thread_struct* ctx, const sstring& folder) {
  sstring path = folder + "blank.gif";
  if (file_exists(ctx, path.c_str())) return true;
  gdImagePtr image = gdImageCreate(14, 12);
  if (!image) {
    RAISE_ERROR(ctx, "{ERROR_CREATE_FILE}", path, "no memory for the image");
    return false;
  }
  int white = gdImageColorAllocate(image, 255, 255, 255);
  gdImageColorTransparent(image, white);
  gdImageFilledRectangle(image, 0, 0, 13, 11, white);
  GifBytes gif(image);
  gdImageDestroy(image);
  return write_gif_file(ctx, path, gif.view());
}

// Draws the named built-in picture into folder unless it is there; other
// names write nothing.
bool write_builtin_image_into(thread_struct* ctx, const sstring& folder, const sstring& name) {
  GraphicsHold hold(ctx);
  if (name == "blank.gif") return write_blank_image_into(ctx, folder);
  const BuiltinPicture* picture = find_builtin_picture(name);
  if (!picture) return true;
  sstring path = folder + name;
  if (file_exists(ctx, path.c_str())) return true;
  gdImagePtr image = draw_builtin_picture(*picture);
  if (!image) {
    RAISE_ERROR(ctx, "{ERROR_CREATE_FILE}", path, "no memory for the image");
    return false;
  }
  GifBytes gif(image);
  gdImageDestroy(image);
  return write_gif_file(ctx, path, gif.view());
}

}  // namespace

bool write_builtin_images(thread_struct* ctx, const sstring& name) {
  prepare_image_directories(ctx);
  PROPAGATE(ctx, false);
  if (ctx->globals->image_directory.empty()) return true;
  return write_builtin_image_into(ctx, ctx->globals->image_directory, name);
}

bool pictures_inline(thread_struct* ctx) {
  if (!ctx->config || !ctx->config->statistics_server_directory.empty()) return false;
  const ResponseRecord& response = response_record(ctx);
  return response.browser_mode && !response.web_server_mode && response.live_output;
}

std::string inline_picture_address(const std::string& gif) {
  static const char DIGITS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out = "data:image/gif;base64,";
  for (size_t at = 0; at < gif.size(); at += 3) {
    size_t left = gif.size() - at;
    unsigned long bits = (unsigned long)(unsigned char)gif[at] << 16;
    if (left > 1) bits |= (unsigned long)(unsigned char)gif[at + 1] << 8;
    if (left > 2) bits |= (unsigned long)(unsigned char)gif[at + 2];
    for (size_t k = 0; k < 4; k++) out += k <= left ? DIGITS[(bits >> (18 - 6 * k)) & 63] : '=';
  }
  return out;
}

sstring server_picture_url(thread_struct* ctx, const char* name) {
  const config_struct* config = ctx->config;
  if (config->statistics_directory_path.empty()) return sstring();
  sstring folder = config->statistics_directory_path + "picts/";
  // A page whose picture cannot be written (a full disk, a folder the web
  // server may no longer write) is shown without it.
  write_builtin_image_into(ctx, folder, name);
  drop_write_failure(ctx);
  PROPAGATE(ctx, sstring());
  std::string gif;
  if (pictures_inline(ctx) && read_file_bytes((folder + name).c_str(), gif) == 0)
    return sstring(inline_picture_address(gif).c_str());
  return config->statistics_url_base + "picts/" + name;
}

std::string element_number_of_image(const sstring& image_name) {
  std::string digits;
  for (const char* c = image_name.c_str(); *c; c++)
    if (*c >= '0' && *c <= '9') digits += *c;
  return digits;
}

bool generated_image_place(thread_struct* ctx, const sstring& name, sstring& path, sstring& url) {
  path = url = sstring();
  prepare_image_directories(ctx);
  // A page whose picture folder cannot be made (a full disk) is shown
  // without its pictures; a mailed view needs them.
  if (!mailing_view(ctx)) drop_write_failure(ctx);
  PROPAGATE(ctx, false);
  const globals_struct* globals = ctx->globals;
  if (globals->temp_image_directory.empty()) return false;
  // The pages of a static export share one picture folder: each page's
  // pictures begin with its file's name.
  const sstring& page_file = report_page_state(ctx).static_page_file;
  sstring file = page_file.empty() ? name : page_file + "-" + name;
  path = globals->temp_image_directory + file;
  // A mailed view carries its images as parts of the message.
  url = mailing_view(ctx) ? mail_image_source(name) : globals->temp_image_url + file;
  return true;
}
