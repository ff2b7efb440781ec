// mail_images: the images of a view being mailed. Their tags refer to them by
// content id ("cid:"), and each image file the page shows is attached to the
// message once it is on disk, through the attacher the engine installs at
// start-up (the MIME parts live with the mail code above this layer). Reads
// only the calling unit of work's records; the slot is written before threads
// start.
#pragma once

#include "core/sstring.h"

struct thread_struct;

// Whether the page being made is a mailed view.
bool mailing_view(thread_struct* ctx);

// The Content-Id of an image in the mail (without angle brackets): a valid
// msg-id made from the image name.
sstring mail_image_content_id(const sstring& name);

// The source of the named image in a mailed view's tags: "cid:" and its id.
sstring mail_image_source(const sstring& name);

// Attaches the image file at path, known by name, to the view being mailed;
// nothing when no view is mailed. Errors of the attacher stay pending.
void attach_mail_image(thread_struct* ctx, const sstring& path, const sstring& name);

using MailImageAttacher = void (*)(thread_struct* ctx, const sstring& path, const sstring& name);
void install_mail_image_attacher(MailImageAttacher attacher);
MailImageAttacher installed_mail_image_attacher();
