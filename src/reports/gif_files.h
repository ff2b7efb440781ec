// gif_files: GIF files of the report pages: drawn images written into place,
// stored pictures written once, the blank spacer and the built-in pictures of
// the pages. Every file goes to a temporary name beside its final one and is
// renamed (or linked) into place, so no reader ever sees a partial picture.
// gd drawing runs under the process-wide graphics lock (GraphicsHold).
#pragma once

#include <gd.h>

#include <memory>
#include <string>
#include <string_view>

#include "core/sstring.h"

struct thread_struct;

// Holds the graphics lock for its scope unless the unit of work already held
// it, in which case the holder's own release stays the one that counts.
class GraphicsHold {
 public:
  explicit GraphicsHold(thread_struct* ctx);
  ~GraphicsHold();
  GraphicsHold(const GraphicsHold&) = delete;
  GraphicsHold& operator=(const GraphicsHold&) = delete;

 private:
  thread_struct* ctx;
  bool taken;
};

// Owns a gd image: destroys it when it goes.
struct GdImageDestroyer {
  void operator()(gdImagePtr image) const { gdImageDestroy(image); }
};
using GdImageHolder = std::unique_ptr<gdImageStruct, GdImageDestroyer>;

// The digits of a generated image's name ("hpc-3.gif", "lg3.gif"): the
// number of its element on the page, which names its image map too.
std::string element_number_of_image(const sstring& image_name);

// The bytes of image as a GIF; empty when it cannot be encoded. The caller
// holds the graphics lock.
std::string encode_gif(gdImagePtr image);
// Writes a drawn image's GIF bytes as the file at path, replacing an older file
// of that name (a page's graph is drawn anew for every page), with the
// engine's default file permissions; while a view is mailed the file is
// attached to it, known by its file name. {ERROR_CREATE_FILE} (PARAM1 path,
// PARAM2 reason) for empty bytes or a file that cannot be made,
// {ERROR_WRITE_FILE} on a failed write. Needs no graphics lock: the file work
// (which can wait for the disk) keeps no other page from drawing.
bool write_drawn_image(thread_struct* ctx, std::string_view gif, const sstring& path);

// Writes the bytes of a stored picture at path unless a file or folder of that
// name exists: a picture is never overwritten, and two threads writing it at
// once leave one whole file. {ERROR_CREATE_FILE} when it cannot be created.
bool write_gif_file(thread_struct* ctx, const sstring& path, std::string_view picture);

// Makes sure the named built-in picture is in the run's images folder; names
// that are not built in (compared exactly), and runs without an images folder,
// write nothing. Errors as write_gif_file.
bool write_builtin_images(thread_struct* ctx, const sstring& name);

// The URL of the named built-in picture in the server's own pictures folder
// ("picts/" in the statistics folder), drawn there once when it is missing:
// the icons of the administrative pages, which need no profile and no run
// folder. Empty when the statistics folder is not known yet; empty with
// {ERROR_CREATE_FILE} pending when the picture cannot be written.
sstring server_picture_url(thread_struct* ctx, const char* name);

// Under CGI the web server serves the pictures from the folder the
// administrator chooses on the first administrative form; until then the
// built-in pictures come inside their pages as data: addresses. Whether that
// is so for ctx's page, and the address of a GIF's bytes.
bool pictures_inline(thread_struct* ctx);
std::string inline_picture_address(const std::string& gif);

// The path and URL of a generated image of this page (a graph or pie) in the
// run's own image folder, which no other run writes into; in a static export,
// whose pages share one folder, the file's name begins with the page file's
// (the URL of a mailed view is the image part's "cid:" name). False, with both
// empty, when the run shows no images or the folder cannot be made (a full
// disk); for a mailed view, whose pictures are needed, false with the error
// pending when the folder cannot be made.
bool generated_image_place(thread_struct* ctx, const sstring& name, sstring& path, sstring& url);
