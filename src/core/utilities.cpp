// File-system helpers: tests, paths, deleting, copying, whole-file and exact
// writes, listings. No shared state but the installed permission reader, set
// once at start-up before any thread runs; no lock. Files are written to a
// temporary name and renamed into place; writes are checked, so a full disk is
// an error and never a silently truncated file. Names from requests pass
// make_file_name_safe.
#include "core/utilities.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <fstream>
#include <vector>

#include "core/errors.h"
#include "core/folder_handles.h"
#include "core/kill_points.h"
#include "core/temp_string.h"

// Bytes copy_blocks moves per pass. Its buffer is a local array, so this much stack is used for as
// long as a copy runs.
constexpr int COPY_BLOCK_SIZE = 10000;

// An empty path answers false without a system call. stat follows links, so a link whose target is
// gone counts as missing.
bool file_exists(thread_struct*, const char* path) {
  struct stat info;
  return path[0] != 0 && stat(path, &info) == 0;
}

bool is_directory(thread_struct*, const char* path) {
  struct stat info;
  return path[0] != 0 && stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// Strips spaces, tabs and line ends from the end only; leading ones stay. The slash is added after
// the test on the trimmed text, so "logs " becomes "logs/" when logs is a directory and "logs"
// otherwise.
void clean_pathname(sstring& out, thread_struct* ctx, const sstring& path) {
  int length = path.size();
  while (length > 0 && strchr(" \t\r\n", path.char_at(length - 1))) length--;
  out = path.substr(0, length);
  if (!out.ends_with('/') && is_directory(ctx, out.c_str())) out += "/";
}

// Joins by text alone: no file need exist, ".." parts stay, and a relative folder gives a relative
// result. With folder "/var", "./logs" becomes "/var/logs" and "." becomes "/var/". An empty
// folder means the working directory; if that cannot be read, path comes back unchanged.
sstring absolute_path(const sstring& path, const sstring& folder) {
  if (path.starts_with('/')) return path;
  sstring base = folder;
  if (base.empty()) {
    char here[PATH_MAX];
    if (!getcwd(here, sizeof here)) return path;
    base = here;
  }
  if (!base.ends_with('/')) base += "/";
  const char* rest = path.c_str();
  while (rest[0] == '.' && rest[1] == '/') rest += 2;
  if (strcmp(rest, ".") == 0) rest = "";
  return base + rest;
}

// A path that ends in a slash gives an empty name; one without a slash is returned whole.
void path_file_name(sstring& out, thread_struct*, const sstring& path) {
  int slash = path.rfind('/');
  out = slash < 0 ? path : path.substr(slash + 1);
}

// Turns a name into a single path component, one byte for one byte, so the length is kept except
// that an empty name becomes "_". Different names can map to the same result: "a/b" and "a:b" both
// give "a_b".
sstring make_file_name_safe(const sstring& name) {
  if (name.empty()) return sstring("_");
  sstring safe(name);
  for (int i = 0; i < safe.size(); i++) {
    unsigned char c = (unsigned char)name.char_at(i);
    // Neighbours are looked up in name, not in the partly rewritten copy, so both dots of a pair
    // are replaced: "a..b" becomes "a__b". Reading the copy would miss the second dot once the
    // first had become "_".
    bool dot_pair = c == '.' && ((i + 1 < name.size() && name.char_at(i + 1) == '.') ||
                                 (i > 0 && name.char_at(i - 1) == '.'));
    if (c == '/' || c == ':' || c < 0x20 || c == 0x7f || dot_pair || (i == 0 && c == '.'))
      safe.set_char_at(i, '_');
  }
  return safe;
}

// ---- Replacement files: written under a temporary name, renamed when complete.

static std::atomic<unsigned> replacement_counter{0};

// Stays null until a reader is installed; default_file_permissions then answers 0644.
static unsigned (*file_permissions_reader)(thread_struct* ctx) = nullptr;

void install_default_file_permissions(unsigned (*reader)(thread_struct* ctx)) {
  file_permissions_reader = reader;
}

unsigned default_file_permissions(thread_struct* ctx) {
  return file_permissions_reader ? file_permissions_reader(ctx) : 0644;
}

// Creates the temporary file beside the final path, because rename cannot cross file systems. On
// success the caller owns the FILE and must end it with one of the finish, commit or abandon
// functions, passing the same temp_path; on failure null is returned.
FILE* open_replacement_file(thread_struct*, const char* path, sstring& temp_path,
                            unsigned permissions) {
  // Hidden, so that folder listings (the profile list) never take it for a file.
  sstring whole(path);
  int slash = whole.rfind('/');
  char suffix[64];
  // The process id separates processes and the atomic counter separates threads and successive
  // files within one, so writers of the same path do not share a temporary file.
  snprintf(suffix, sizeof suffix, ".tmp-%ld-%u", long(getpid()), replacement_counter++);
  // The longest final name still leaves room for the dot and the suffix.
  sstring base = whole.substr(slash + 1);
  // With NAME_MAX at 255, the suffix ".tmp-1234-7" takes 11 bytes and the dot 1, which leaves 243
  // for the base name.
  int room = NAME_MAX - 1 - int(strlen(suffix));
  if (base.size() > room) base = base.substr(0, room);
  temp_path = whole.substr(0, slash + 1) + "." + base + suffix;
  // O_EXCL|O_NOFOLLOW: never write through a link or a file someone planted.
  int fd = open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  // The file is created as 0600 and widened here, because the mode given to open is reduced by the
  // umask while fchmod sets exactly the bits asked for.
  if (fchmod(fd, mode_t(permissions & 07777)) != 0) {
    close(fd);
    unlink(temp_path.c_str());
    return nullptr;
  }
  FILE* file = fdopen(fd, "wb");
  if (!file) {
    close(fd);
    unlink(temp_path.c_str());
  }
  return file;
}

// Recognises the names open_replacement_file builds and sets pid only on a match. For
// ".a.tmp-12-3" the marker is at 2, the numbers are "12-3" and pid becomes 12. The last marker
// counts, since the base name may itself contain ".tmp-".
bool is_replacement_file_name(std::string_view name, long* pid) {
  // ".<name>.tmp-<pid>-<counter>"
  size_t tmp = name.rfind(".tmp-");
  if (name.size() < 2 || name[0] != '.' || tmp == std::string_view::npos || tmp == 0) return false;
  std::string_view numbers = name.substr(tmp + 5);
  size_t dash = numbers.find('-');
  // Both numbers must be present: a dash at the front means no process id, one at the end means no
  // counter.
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == numbers.size()) return false;
  if (numbers.find_first_not_of("0123456789-") != std::string_view::npos ||
      numbers.find('-', dash + 1) != std::string_view::npos)
    return false;
  if (pid) *pid = atol(std::string(numbers.substr(0, dash)).c_str());
  return true;
}

namespace {

// How the written file takes its final name: over any file of that name, or
// only where none is (the name stays the other writer's, errno EEXIST).
enum class Placement { Replace, NewOnly };

// Common end of every replacement file: flush, close, then rename. It consumes file whatever
// happens. If a step fails, or written comes in false, the temporary file is removed, the name at
// path is left as it was, and errno is kept for the caller's message.
bool finish_replacement(FILE* file, const sstring& temp_path, const char* path, bool written,
                        ReplacementSync sync, Placement placement = Placement::Replace) {
  // The flush and the fclose below stand left of the &&, so they run even after an earlier
  // failure; swapped, a failed write would leave the FILE open.
  written = flush_replacement(file, sync) && written;
  written = (fclose(file) == 0) && written;
  kill_point();
  bool placed = false;
  if (written && placement == Placement::NewOnly)
    placed = renameat2(AT_FDCWD, temp_path.c_str(), AT_FDCWD, path, RENAME_NOREPLACE) == 0;
  else if (written)
    placed = sync == ReplacementSync::Scratch
                 ? place_scratch_file(AT_FDCWD, temp_path.c_str(), AT_FDCWD, path)
                 : rename(temp_path.c_str(), path) == 0;
  if (placed) {
    kill_point();
    return true;
  }
  // unlink may overwrite errno, and the commit functions choose their error text and kind from it.
  int reason = errno;
  unlink(temp_path.c_str());
  errno = reason;
  return false;
}

}  // namespace

bool finish_replacement_file(FILE* file, const sstring& temp_path, const char* path,
                               bool written) {
  return finish_replacement(file, temp_path, path, written, ReplacementSync::Synced);
}

namespace {

// Adds the error record to finish_replacement: false means the error is pending in ctx and the
// temporary file is gone.
bool commit_replacement(thread_struct* ctx, FILE* file, const sstring& temp_path,
                        const char* path, ReplacementSync sync) {
  if (!finish_replacement(file, temp_path, path, true, sync)) {
    RAISE_ERROR_OF(ctx, system_error_kind(errno), "{ERROR_WRITE_FILE}", path, errno_text(errno));
    return false;
  }
  return true;
}

}  // namespace

bool commit_replacement_file(thread_struct* ctx, FILE* file, const sstring& temp_path,
                             const char* path, bool synced) {
  return commit_replacement(ctx, file, temp_path, path,
                            synced ? ReplacementSync::Synced : ReplacementSync::WriteBehind);
}

bool commit_scratch_file(thread_struct* ctx, FILE* file, const sstring& temp_path,
                         const char* path) {
  return commit_replacement(ctx, file, temp_path, path, ReplacementSync::Scratch);
}

// False has two meanings here: with no error raised, a file of that name already existed; with an
// error pending, the write failed. Callers must test the pending error to tell them apart.
bool commit_new_file(thread_struct* ctx, FILE* file, const sstring& temp_path, const char* path) {
  if (finish_replacement(file, temp_path, path, true, ReplacementSync::Synced, Placement::NewOnly))
    return true;
  if (errno != EEXIST) RAISE_ERROR_OF(ctx, system_error_kind(errno), "{ERROR_WRITE_FILE}",
                                      path, errno_text(errno));
  return false;
}

bool finish_replacement_file(FILE* file, const sstring& temp_path, const char* path) {
  return finish_replacement_file(file, temp_path, path, true);
}

bool finish_scratch_file(FILE* file, const sstring& temp_path, const char* path) {
  return finish_replacement(file, temp_path, path, true, ReplacementSync::Scratch);
}

// Gives up a file from open_replacement_file before it was renamed; whatever stands under the
// final name is untouched.
void abandon_replacement_file(FILE* file, const sstring& temp_path) {
  fclose(file);
  unlink(temp_path.c_str());
}

// ---- Deleting.

bool delete_file(thread_struct* ctx, const char* path, bool report_errors) {
  if (remove(path) == 0) return true;
  if (report_errors) RAISE_ERROR(ctx, "{ERROR_DELETE_FILE}", path, errno_text(errno));
  return false;
}

void remove_directory(thread_struct*, const char* path) { rmdir(path); }

// Returns what rename returns: 0 on success, -1 with errno set. An existing file called to is
// replaced.
int rename_file(thread_struct*, const char* from, const char* to) { return rename(from, to); }

// A failed removal step of delete_tree: a part already gone is done.
static bool removal_failed(thread_struct* ctx, const char* key, const std::string& path,
                           bool report_errors, int err) {
  if (err == ENOENT) return true;
  if (report_errors) RAISE_ERROR(ctx, key, path, errno_text(err));
  return false;
}

// Removes one entry of parent, depth first, through folder handles rather than full paths;
// shown_path serves only the error texts. An entry that is already missing counts as removed. Each
// level keeps its folder open during the recursion, so a deep tree needs one descriptor per level.
bool delete_tree_at(thread_struct* ctx, const FolderHandle& parent, const char* name,
                    const std::string& shown_path, bool report_errors, HiddenEntries hidden) {
  EntryKind kind = entry_kind(parent, name);
  if (kind == EntryKind::Missing) return true;
  // A link is removed as a link, its target is never touched.
  if (kind != EntryKind::Folder) {
    kill_point();
    if (unlinkat(parent.fd(), name, 0) == 0) return true;
    return removal_failed(ctx, "{ERROR_DELETE_FILE}", shown_path, report_errors, errno);
  }
  // Opened without following: a link swapped in since the test fails here.
  FolderHandle folder = open_subfolder(parent, name);
  // The names are gathered before the first removal, so deleting entries does not disturb a
  // listing in progress.
  std::vector<std::string> names;
  if (!folder.valid() || !list_folder_names(folder, names))
    return removal_failed(ctx, "{ERROR_READ_DIR_CONTENTS}", shown_path, report_errors, errno);
  bool removed = true;
  // A kept hidden entry leaves the folder non-empty, so the final unlinkat fails and the result is
  // false, with an error raised under report_errors.
  for (const std::string& entry : names) {
    // Hidden entries are not the tree's to remove: they keep the folder.
    if (entry[0] == '.' && hidden == HiddenEntries::Kept) continue;
    // The recursive call stands before "&& removed" so that it runs for the remaining entries even
    // after one has failed.
    removed = delete_tree_at(ctx, folder, entry.c_str(), shown_path + "/" + entry, report_errors,
                             hidden) &&
              removed;
    // With report_errors the first failure is pending and ends the walk here; without it the loop
    // goes on and removes what it can.
    PROPAGATE(ctx, false);
  }
  if (!removed) return false;
  kill_point();
  if (unlinkat(parent.fd(), name, AT_REMOVEDIR) == 0) return true;
  return removal_failed(ctx, "{ERROR_DELETE_DIRECTORY}", shown_path, report_errors, errno);
}

// Opens the folder that holds the last name and leaves the rest to delete_tree_at. A path with no
// last name to split off, or whose parent folder does not exist, counts as done.
bool delete_tree(thread_struct* ctx, const char* path, bool report_errors, HiddenEntries hidden) {
  std::string folder, name;
  if (!split_last_name(path, folder, name)) return true;
  FolderHandle parent = open_folder(folder.c_str());
  if (!parent.valid()) return removal_failed(ctx, "{ERROR_DELETE_FILE}", path, report_errors, errno);
  // Trailing slashes are dropped so that error texts read "a/b/c" and not "a/b//c"; a lone "/"
  // stays.
  std::string shown(path);
  while (shown.size() > 1 && shown.back() == '/') shown.pop_back();
  return delete_tree_at(ctx, parent, name.c_str(), shown, report_errors, hidden);
}

// ---- Copying and whole-file writes.

static bool write_block(FILE* file, const void* data, size_t length) {
  return fwrite(data, 1, length, file) == length;
}

// Copies through read_block(buffer, size) -> bytes read, -1 on a read error.
template <typename ReadBlock>
static bool copy_blocks(thread_struct* ctx, const sstring& from, const sstring& to,
                        ReadBlock read_block) {
  // The copy goes to a replacement file, so until the commit at the end readers of the target see
  // its old content, and a failed copy leaves that in place.
  sstring temp_path;
  FILE* out = open_replacement_file(ctx, to.c_str(), temp_path, default_file_permissions(ctx));
  if (!out) {
    RAISE_ERROR_OF(ctx, system_error_kind(errno), "{ERROR_WRITE_FILE}", to, errno_text(errno));
    return false;
  }
  char buffer[COPY_BLOCK_SIZE];
  for (;;) {
    long n = read_block(buffer, COPY_BLOCK_SIZE);
    if (n < 0) {
      // The reason is taken before the abandon call, whose fclose and unlink may change errno.
      sstring reason = errno_text(errno);
      abandon_replacement_file(out, temp_path);
      RAISE_ERROR(ctx, "{ERROR_READ_FILE}", from, reason);
      return false;
    }
    // Zero bytes means the end of the source; an empty source therefore yields an empty target.
    if (n == 0) break;
    if (!write_block(out, buffer, size_t(n))) {
      int err = errno;
      sstring reason = errno_text(err);
      abandon_replacement_file(out, temp_path);
      RAISE_ERROR_OF(ctx, system_error_kind(err), "{ERROR_WRITE_FILE}", to, reason);
      return false;
    }
  }
  return commit_replacement_file(ctx, out, temp_path, to.c_str());
}

// A missing source is normally a success that copies nothing and leaves the target alone. With
// even_if_missing the open is tried anyway, so a missing source raises the read error.
bool copy_file(thread_struct* ctx, const sstring& from, const sstring& to, bool even_if_missing) {
  if (!file_exists(ctx, from.c_str()) && !even_if_missing) return true;
  FILE* in = fopen(from.c_str(), "rb");
  if (!in) {
    RAISE_ERROR(ctx, "{ERROR_READ_FILE}", from, errno_text(errno));
    return false;
  }
  bool copied = copy_blocks(ctx, from, to, [in](char* buffer, int size) -> long {
    size_t n = fread(buffer, 1, size_t(size), in);
    // Bytes read ahead of an error are still handed on; the stream's error flag stays set and is
    // reported once a call brings nothing.
    return (n == 0 && ferror(in)) ? -1 : long(n);
  });
  fclose(in);
  return copied;
}

// Unlike copy_file, a missing source is an error here.
bool copy_file_with_stream(thread_struct* ctx, const sstring& from, const sstring& to) {
  std::ifstream in(from.c_str(), std::ios::binary);
  if (!in) {
    RAISE_ERROR(ctx, "{ERROR_READ_FILE}", from, errno_text(errno));
    return false;
  }
  return copy_blocks(ctx, from, to, [&in](char* buffer, int size) -> long {
    in.read(buffer, size);
    // A short last block sets the stream's fail and end bits, so only bad() marks a real read
    // error. A 25,000-byte file gives 10,000, 10,000, 5,000 and then 0, which ends the copy.
    if (in.bad()) return -1;
    return long(in.gcount());
  });
}

// Writes the texts one after another with nothing between them. Null entries are skipped, which
// lets create_file_with_text pass all twelve; with only null texts the file is created empty.
static bool create_file_from_texts(thread_struct* ctx, const char* path,
                                   std::initializer_list<const char*> texts,
                                   unsigned permissions, ReplacementSync sync) {
  sstring temp_path;
  FILE* file = open_replacement_file(ctx, path, temp_path, permissions);
  if (!file) {
    RAISE_ERROR_OF(ctx, system_error_kind(errno), "{ERROR_CREATE_FILE}", path, errno_text(errno));
    return false;
  }
  for (const char* text : texts) {
    if (text && !write_block(file, text, strlen(text))) {
      int err = errno;
      sstring reason = errno_text(err);
      abandon_replacement_file(file, temp_path);
      RAISE_ERROR_OF(ctx, system_error_kind(err), "{ERROR_WRITE_FILE}", path, reason);
      return false;
    }
  }
  return commit_replacement(ctx, file, temp_path, path, sync);
}

bool create_file_with_text(thread_struct* ctx, const char* path, const char* text1,
                           const char* text2, const char* text3, const char* text4,
                           const char* text5, const char* text6, const char* text7,
                           const char* text8, const char* text9, const char* text10,
                           const char* text11, const char* text12) {
  return create_file_from_texts(ctx, path,
                                {text1, text2, text3, text4, text5, text6, text7, text8, text9,
                                 text10, text11, text12},
                                default_file_permissions(ctx), ReplacementSync::Synced);
}

bool create_file_with_permissions(thread_struct* ctx, const char* path, const char* text,
                                  unsigned permissions, ReplacementSync sync) {
  return create_file_from_texts(ctx, path, {text}, permissions, sync);
}

// ---- Exact reads and writes.

static bool short_transfer(thread_struct* ctx, const char* key, const char* description,
                           int length, size_t done) {
  // The message parameters are the description, the bytes wanted and the bytes transferred. The
  // result is false in every case, so callers can return it directly.
  char wanted[32], got[32];
  snprintf(wanted, sizeof wanted, "%ld", long(length));
  snprintf(got, sizeof got, "%ld", long(done));
  RAISE_ERROR(ctx, key, description, wanted, got);
  return false;
}

// Returns 0 or an errno value and raises nothing. After a failed read, bytes may hold a partly
// filled buffer, so use it only when the result is 0.
int read_file_bytes(const char* path, std::string& bytes) {
  bytes.clear();
  FILE* file = fopen(path, "rb");
  if (!file) return errno;
  struct stat info {};
  int failure = 0;
  if (fstat(fileno(file), &info) != 0) {
    failure = errno;
  } else {
    // The size is taken once: bytes appended later are not read, and a file that shrank meanwhile
    // comes up short. End of file sets no errno, hence EIO for that case.
    bytes.resize(size_t(info.st_size));
    if (fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) failure = ferror(file) ? errno : EIO;
  }
  fclose(file);
  return failure;
}

// Reaching the end of the file early is an error here, and the bytes that did arrive stay in
// buffer. length must not be negative, as it is converted to size_t.
bool read_exact(thread_struct* ctx, FILE* file, void* buffer, int length,
                const char* description) {
  size_t done = fread(buffer, 1, size_t(length), file);
  if (done != size_t(length))
    return short_transfer(ctx, "{ERROR_FILE_READ_SHORT}", description, length, done);
  return true;
}

// Success means the stream accepted the bytes; they may still sit in its buffer, so a full disk
// can show only at the flush or close.
bool write_exact(thread_struct* ctx, FILE* file, const void* buffer, int length,
                 const char* description) {
  size_t done = fwrite(buffer, 1, size_t(length), file);
  if (done != size_t(length))
    return short_transfer(ctx, "{ERROR_FILE_WRITE_SHORT}", description, length, done);
  return true;
}

// ---- Listings.

DIR* open_directory(const char* path) { return opendir(path); }

// Without with_path the result points into the directory stream and lasts only until the next read
// or close of dir. With it, the result is a temporary text of the thread. Null means the end of
// the listing, a failed read, or an allocation error pending in ctx.
char* next_directory_entry(thread_struct* ctx, DIR* dir, const char* folder, bool with_path) {
  dirent* entry;
  do {
    entry = readdir(dir);
    if (!entry) return nullptr;
  } while (entry->d_name[0] == '.');
  if (!with_path) return entry->d_name;
  size_t folder_length = strlen(folder);
  bool needs_slash = folder_length == 0 || folder[folder_length - 1] != '/';
  size_t name_length = strlen(entry->d_name);
  // temp_string_alloc adds the byte for the ending NUL: "logs" and "a.txt" ask for 4 + 1 + 5 = 10
  // and get 11.
  char* joined = temp_string_alloc(ctx, unsigned(folder_length + needs_slash + name_length));
  PROPAGATE(ctx, nullptr);
  memcpy(joined, folder, folder_length);
  if (needs_slash) joined[folder_length] = '/';
  // The extra byte copies the name's own NUL, which ends the joined text.
  memcpy(joined + folder_length + needs_slash, entry->d_name, name_length + 1);
  return joined;
}

void close_directory(DIR* dir) { closedir(dir); }

// ---- Texts for logs.

std::string cut_for_log(std::string_view text, size_t limit) {
  // The limit counts bytes of the text kept, so a cut result can be three bytes longer than it.
  // For "aé" (three bytes) and limit 2, the byte at 2 continues a sequence, length drops to 1 and
  // the result is "a...".
  if (text.size() <= limit) return std::string(text);
  size_t length = limit;
  // Back to the first byte of a UTF-8 sequence, so that the cut one goes whole.
  while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) length--;
  return std::string(text.substr(0, length)) + "...";
}

void sleep_milliseconds(int milliseconds) {
  // 1500 milliseconds become 1 second and 500,000,000 nanoseconds. A signal only interrupts the
  // wait, which resumes with the time left; a negative value makes nanosleep fail with EINVAL, so
  // the function returns at once.
  timespec wanted{milliseconds / 1000, long(milliseconds % 1000) * 1000000L};
  timespec left;
  while (nanosleep(&wanted, &left) != 0 && errno == EINTR) wanted = left;
}
