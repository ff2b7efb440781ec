// builtin_pictures: the small pictures the pages refer to by name (item icons,
// arrows, check boxes, help icons, administrative menu icons, title and
// documentation pictures), each drawn with gd at the size the pages' tags give
// it. A constant table; drawing needs the graphics lock (gif_files takes it).
#pragma once

#include <gd.h>

#include "core/sstring.h"

struct BuiltinPicture {
  const char* name;
  int width, height;
  void (*draw)(gdImagePtr image, int width, int height);
};

// The picture of that exact file name (the build's branded variant for
// "title.gif" and "docslogo.gif"); null for any other name.
const BuiltinPicture* find_builtin_picture(const sstring& name);
// A new palette image of the picture (white transparent background); null when
// gd has no memory. The caller destroys it.
gdImagePtr draw_builtin_picture(const BuiltinPicture& picture);
