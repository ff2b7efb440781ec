// instructions: the instructions box of a view (its own help text from the
// language module, and the general instructions on request) and the image
// tags of the report pages: make_image_tag makes sure the picture exists in
// the run's images folder (a lightened "dim_" copy drawn with gd), refers to
// it by URL, or by content id while a view is mailed. Picture files are
// written under a temporary name and renamed, so a reader never sees half a
// picture. Writes for the calling unit of work; gd runs under graphics_lock.
#pragma once

#include <string>

#include "core/sstring.h"

struct thread_struct;
class PageDescriptor;

// The instructions box, when the current element shows Instructions and the
// language module has VIEW_INSTRUCTIONS_<view name, blanks as "_">. Errors
// stay pending.
void write_instructions(thread_struct* ctx, PageDescriptor* page);

// The <img> tag of picture name (a file name such as "dir.gif"; "dim_" before
// it names a lightened copy) of width x height pixels, the picture made first
// when its images folder lacks it: the run's own folder, or for shared
// pictures the folder every profile shares. While a view
// is mailed the tag refers to a content id (the MD5 of the name) and the
// picture is attached. A picture that cannot be written (a full disk) is
// left out of a page, which is still read: the tag is given, no error stays
// pending. Empty with {ERROR_READ_FILE} or {ERROR_CREATE_FILE} (PARAM1 the
// path) pending when a mailed view's picture cannot be made.
sstring make_image_tag(thread_struct* ctx, const char* name, int width, int height, bool shared);
// Appends make_image_tag's tag to the response.
void write_image_tag(thread_struct* ctx, const char* name, int width, int height, bool shared);
// A copy of a GIF with every palette colour but the transparent one a
// quarter of its distance from white; empty when gif is no GIF gd can read.
std::string lightened_gif(const std::string& gif);
