// folder_handles: descriptor-relative folder and file operations. See
// folder_handles.h.
#include "core/folder_handles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "core/kill_points.h"

namespace {

// With O_NOFOLLOW and O_DIRECTORY together, a link as the last name makes the open fail even when
// it points to a folder. O_CLOEXEC keeps the descriptor out of programs started by exec.
constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Tells apart the temporary names made inside one process, while the process id in the name tells
// processes apart. Atomic, so two threads never draw the same number at once.
std::atomic<unsigned> temp_counter{0};

bool is_dot_name(const char* name) {
  return strcmp(name, ".") == 0 || strcmp(name, "..") == 0;
}

}  // namespace

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
  // Without this test a handle moved onto itself would close its folder and end up invalid.
  // open_folder_below relies on the close here to let go of each level as it goes down.
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FolderHandle::~FolderHandle() {
  if (fd_ >= 0) close(fd_);
}

FolderHandle open_folder(const char* path) {
  return FolderHandle(open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

FolderHandle open_subfolder(const FolderHandle& parent, const char* name, bool create,
                            unsigned permissions) {
  // Just one plain name is accepted: O_NOFOLLOW guards only the last part of a path, so a "/"
  // would let links in the earlier parts be followed, and ".." would lead out of parent.
  if (!parent.valid() || !*name || is_dot_name(name) || strchr(name, '/')) {
    errno = EINVAL;
    return FolderHandle();
  }
  int fd = openat(parent.fd(), name, FOLDER_FLAGS);
  if (fd < 0 && errno == ENOENT && create) {
    // EEXIST is no failure, since another thread or process may have made the folder after the
    // first open; the second open decides whether it really is one. Mode 0700 keeps other users
    // out until the exact bits are set.
    if (mkdirat(parent.fd(), name, 0700) != 0 && errno != EEXIST) return FolderHandle();
    fd = openat(parent.fd(), name, FOLDER_FLAGS);
    // Exact bits, whatever the umask says.
    if (fd >= 0) fchmod(fd, mode_t(permissions & 07777));
  }
  return FolderHandle(fd);
}

FolderHandle open_folder_below(const FolderHandle& parent, std::string_view relative, bool create,
                               unsigned permissions) {
  // Works on a duplicate, because the loop closes each level it leaves and parent must stay open
  // for the caller. An empty relative returns this duplicate.
  FolderHandle current(parent.valid() ? fcntl(parent.fd(), F_DUPFD_CLOEXEC, 0) : -1);
  while (current.valid() && !relative.empty()) {
    size_t slash = relative.find('/');
    std::string name(relative.substr(0, slash));
    // Empty parts are skipped: "a//b/" gives "a", then "", then "b", and nothing is left, so two
    // folders are opened.
    relative.remove_prefix(slash == std::string_view::npos ? relative.size() : slash + 1);
    if (name.empty()) continue;
    // The next level is opened while current still holds its parent; the assignment then closes
    // the parent. A failed open leaves current invalid, which ends the loop.
    current = open_subfolder(current, name.c_str(), create, permissions);
  }
  return current;
}

bool split_last_name(const std::string& path, std::string& folder, std::string& name) {
  std::string bare = path;
  while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
  size_t slash = bare.rfind('/');
  // "/var/log" gives "/var" and "log", "/log" gives "/" and "log", "log" gives "." and "log". For
  // "/" the name comes out empty and the result is false.
  folder = slash == std::string::npos ? "." : slash == 0 ? "/" : bare.substr(0, slash);
  name = slash == std::string::npos ? bare : bare.substr(slash + 1);
  return !name.empty() && name != "/" && !is_dot_name(name.c_str());
}

EntryKind entry_kind(const FolderHandle& folder, const char* name) {
  struct stat info;
  if (fstatat(folder.fd(), name, &info, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::Missing;
  if (S_ISLNK(info.st_mode)) return EntryKind::Link;
  if (S_ISDIR(info.st_mode)) return EntryKind::Folder;
  if (S_ISREG(info.st_mode)) return EntryKind::File;
  return EntryKind::Other;
}

bool list_folder_names(const FolderHandle& folder, std::vector<std::string>& names) {
  // The listing reads through its own descriptor, so the handle stays usable.
  int fd = folder.valid() ? openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
  DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
  if (!dir) {
    // The reason is kept across close, which may change errno. The descriptor is closed by hand
    // only here; once fdopendir succeeds it belongs to dir and closedir releases it.
    int error = errno;
    if (fd >= 0) close(fd);
    errno = error;
    return false;
  }
  while (dirent* entry = readdir(dir))
    if (!is_dot_name(entry->d_name)) names.push_back(entry->d_name);
  closedir(dir);
  return true;
}

bool remove_empty_folder(const FolderHandle& folder, const char* name) {
  kill_point();
  return unlinkat(folder.fd(), name, AT_REMOVEDIR) == 0 || errno == ENOENT;
}

bool remove_entry(const FolderHandle& folder, const char* name) {
  kill_point();
  if (unlinkat(folder.fd(), name, 0) == 0 || errno == ENOENT) return true;
  // Both codes can mean that name is a folder. EPERM may also come for a file that must not be
  // deleted; opening that as a folder then fails and the result is false.
  if (errno != EISDIR && errno != EPERM) return false;
  // A folder: opened without following, so a link swapped in meanwhile fails
  // here instead of leading the removal elsewhere.
  FolderHandle inner = open_subfolder(folder, name);
  if (!inner.valid()) return errno == ENOENT;
  std::vector<std::string> names;
  // All names are collected before the first removal, so the folder does not change while it is
  // being read.
  if (!list_folder_names(inner, names)) return false;
  bool removed = true;
  // The call stands left of &&, so the remaining entries are still removed after one has failed.
  for (const std::string& entry : names) removed = remove_entry(inner, entry.c_str()) && removed;
  return removed && remove_empty_folder(folder, name);
}

FILE* open_replacement_at(const FolderHandle& folder, const char* name, std::string& temp_name,
                          unsigned permissions) {
  char suffix[64];
  // For the name "report" in process 4321 the first temporary name is ".report.tmp-4321-0".
  snprintf(suffix, sizeof suffix, ".tmp-%ld-%u", long(getpid()), temp_counter++);
  // Hidden, so that folder listings never take it for a file of their own.
  temp_name = std::string(".") + name + suffix;
  // O_EXCL refuses a name that already exists, so the content never lands in somebody else's file
  // or behind a link.
  int fd = openat(folder.fd(), temp_name.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  FILE* file = fchmod(fd, mode_t(permissions & 07777)) == 0 ? fdopen(fd, "wb") : nullptr;
  if (!file) {
    int error = errno;
    close(fd);
    unlinkat(folder.fd(), temp_name.c_str(), 0);
    errno = error;
  }
  return file;
}

bool flush_replacement(FILE* file, ReplacementSync sync) {
  // ferror also catches a write that failed earlier, which a successful last flush would not show.
  if (fflush(file) != 0 || ferror(file)) return false;
  if (sync == ReplacementSync::Synced) return fsync(fileno(file)) == 0;
  // Not synced here: the disk starts writing it now, so that the later sync
  // of its folder finds little left to wait for.
  if (sync == ReplacementSync::WriteBehind) sync_file_range(fileno(file), 0, 0, SYNC_FILE_RANGE_WRITE);
  return true;
}

bool place_scratch_file(int from_dir, const char* from, int to_dir, const char* to) {
  struct stat info;
  bool replaces_file = fstatat(to_dir, to, &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(info.st_mode);
  // The exchange needs an existing target. Where there is none, or the file system cannot
  // exchange, a plain rename does the work.
  if (!replaces_file || renameat2(from_dir, from, to_dir, to, RENAME_EXCHANGE) != 0)
    return renameat(from_dir, from, to_dir, to) == 0;
  // After the exchange the name from holds the old file, so removing it completes the replacement.
  if (unlinkat(from_dir, from, 0) == 0) return true;
  // A folder took the name meanwhile: it goes back, and the file stays out.
  int reason = errno;
  renameat2(from_dir, from, to_dir, to, RENAME_EXCHANGE);
  errno = reason;
  return false;
}

namespace {

bool finish_at(const FolderHandle& folder, FILE* file, const std::string& temp_name,
               const char* name, bool written, ReplacementSync sync) {
  // Flush and close stand left of &&, so both run even when the caller reports a failed write, and
  // file is closed on every path.
  written = flush_replacement(file, sync) && written;
  written = (fclose(file) == 0) && written;
  kill_point();
  bool placed = written && (sync == ReplacementSync::Scratch
                                ? place_scratch_file(folder.fd(), temp_name.c_str(), folder.fd(), name)
                                : renameat(folder.fd(), temp_name.c_str(), folder.fd(), name) == 0);
  if (placed) {
    kill_point();
    return true;
  }
  int reason = errno;
  unlinkat(folder.fd(), temp_name.c_str(), 0);
  errno = reason;
  return false;
}

}  // namespace

bool finish_replacement_at(const FolderHandle& folder, FILE* file, const std::string& temp_name,
                           const char* name, bool written, bool synced) {
  return finish_at(folder, file, temp_name, name, written,
                   synced ? ReplacementSync::Synced : ReplacementSync::WriteBehind);
}

bool finish_scratch_at(const FolderHandle& folder, FILE* file, const std::string& temp_name,
                       const char* name, bool written) {
  return finish_at(folder, file, temp_name, name, written, ReplacementSync::Scratch);
}

bool append_to_file_at(const FolderHandle& folder, const char* name, std::string_view bytes,
                       unsigned permissions) {
  int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC;
  // O_EXCL shows whether the file is new: only one created here gets permissions, while an
  // existing file is opened again without O_CREAT and keeps its own.
  int fd = openat(folder.fd(), name, flags | O_CREAT | O_EXCL, 0600);
  if (fd >= 0)
    fchmod(fd, mode_t(permissions & 07777));
  else if (errno == EEXIST)
    fd = openat(folder.fd(), name, flags);
  if (fd < 0) return false;
  bool written = true;
  // write may take fewer bytes than asked, so the loop goes on from done; an interrupted call is
  // simply repeated.
  for (size_t done = 0; written && done < bytes.size();) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) done += size_t(n);
  }
  int error = errno;
  bool closed = close(fd) == 0;
  if (!written) errno = error;
  return closed && written;
}

bool read_small_file_at(const FolderHandle& folder, const char* name, std::string& text,
                        size_t limit) {
  int fd = openat(folder.fd(), name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  text.clear();
  char block[4096];
  ssize_t n;
  while ((n = read(fd, block, sizeof block)) > 0 && text.size() <= limit) text.append(block, size_t(n));
  close(fd);
  // More than limit bytes is a failure, not a cut text. With limit 100 and a file of 5000 bytes,
  // the first block brings text to 4096, the loop stops and the result is false; exactly 100 bytes
  // succeed.
  return n >= 0 && text.size() <= limit;
}
