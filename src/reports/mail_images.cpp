// mail_images: see mail_images.h.
#include "reports/mail_images.h"

#include "config/config_struct.h"
#include "config/config_action.h"
#include "core/errors.h"
#include "core/md5.h"
#include "core/thread_struct.h"

namespace {

// Turns an image name into the source a mailed view's tag uses and passes image files to one
// process-wide callback. The id depends on the name alone, so a tag and an attachment agree only
// when both are given the same name.
MailImageAttacher attacher = nullptr;

}  // namespace

bool mailing_view(thread_struct* ctx) {
  return ctx->config->action == ConfigAction::SendViewByEmail;
}

sstring mail_image_content_id(const sstring& name) {
  // Hashing leaves only hex digits before the @, whatever characters the name holds.
  return md5_hex_of_string(name) + "@brindle.mail";
}

sstring mail_image_source(const sstring& name) {
  return sstring("cid:") + mail_image_content_id(name);
}

void attach_mail_image(thread_struct* ctx, const sstring& path, const sstring& name) {
  if (!mailing_view(ctx)) return;
  // A mailed view without its parts would arrive with broken images.
  if (!attacher) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  attacher(ctx, path, name);
}

void install_mail_image_attacher(MailImageAttacher installed) { attacher = installed; }

MailImageAttacher installed_mail_image_attacher() { return attacher; }
