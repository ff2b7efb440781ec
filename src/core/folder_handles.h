// folder_handles: folders held open by descriptor and the file operations that
// work relative to one (openat, unlinkat, renameat, mkdirat with O_NOFOLLOW),
// so that a symbolic link planted in a folder the engine cleans or writes is
// never followed: a link is refused, or removed as the link it is, and no
// operation leaves the folder it was given. No shared state, no lock. Every
// function is silent: failures return false (or an invalid handle) with errno
// set, and the caller raises its own error.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

// An open folder; closed when the handle goes. Moves, never copies.
class FolderHandle {
 public:
  FolderHandle() = default;
  explicit FolderHandle(int fd) : fd_(fd) {}
  FolderHandle(FolderHandle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FolderHandle& operator=(FolderHandle&& other) noexcept;
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;
  ~FolderHandle();

  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// path (a folder the user or the configuration named; links in it are
// followed) opened as a folder.
FolderHandle open_folder(const char* path);
// The folder name inside parent, never through a link: a link gives ELOOP or
// ENOTDIR. With create a missing folder is made first with exactly permissions.
FolderHandle open_subfolder(const FolderHandle& parent, const char* name, bool create = false,
                            unsigned permissions = 0755);
// The folder relative ("a/b/c", empty = parent itself) below parent, opened one
// level at a time with open_subfolder.
FolderHandle open_folder_below(const FolderHandle& parent, std::string_view relative,
                               bool create = false, unsigned permissions = 0755);

// path split into its folder (everything up to the last "/", "." when there is
// none) and its last name; trailing "/" ignored. False when no name is left.
[[nodiscard]] bool split_last_name(const std::string& path, std::string& folder, std::string& name);

// What name in folder is, without following a link.
enum class EntryKind { Missing, File, Folder, Link, Other };
EntryKind entry_kind(const FolderHandle& folder, const char* name);

// Every name in folder but "." and "..", hidden names included.
[[nodiscard]] bool list_folder_names(const FolderHandle& folder, std::vector<std::string>& names);

// Removes name from folder: a file or a link is unlinked as itself; a folder
// is emptied level by level through descriptors and removed. A missing name
// is done. False when something stays.
[[nodiscard]] bool remove_entry(const FolderHandle& folder, const char* name);
// rmdir of name in folder (only when empty); a missing name is done.
[[nodiscard]] bool remove_empty_folder(const FolderHandle& folder, const char* name);

// A file written under a hidden temporary name in folder and renamed over
// name when complete (the replacement-file rule of utilities.h, by
// descriptor): never through a link, exactly permissions.
FILE* open_replacement_at(const FolderHandle& folder, const char* name, std::string& temp_name,
                          unsigned permissions);
// Flushes (and with synced, syncs) and closes file; renames it over name when
// written is set and every write succeeded, else removes it. True when the new
// content is in place; errno tells the reason of a failure.
[[nodiscard]] bool finish_replacement_at(const FolderHandle& folder, FILE* file,
                                         const std::string& temp_name, const char* name,
                                         bool written, bool synced = true);
// finish_replacement_at for a file that need not outlive a crash: neither
// synced nor sent to the disk early, so replacing it soon again costs no disk
// work.
[[nodiscard]] bool finish_scratch_at(const FolderHandle& folder, FILE* file,
                                     const std::string& temp_name, const char* name, bool written);

// How a replacement file is brought to the disk before it is renamed in.
enum class ReplacementSync {
  Synced,       // on the disk before the rename
  WriteBehind,  // its writing started; the caller syncs its folder later
  Scratch,      // left to the system; a crash may lose it
};
// Flushes file and treats it as sync asks (the file stays open). False when a
// write, the flush or the sync failed.
[[nodiscard]] bool flush_replacement(FILE* file, ReplacementSync sync);
// Puts the scratch file from (relative to from_dir) in place of to (relative to
// to_dir) as a rename would. A file it replaces trades places with it and is
// removed after: renaming over a file makes ext4 give the new one its disk
// blocks at once and free the old one's (a discard, on some disks) while both
// folders stay locked against every other file made in them. A folder at to is
// never replaced. False with errno set when nothing moved.
[[nodiscard]] bool place_scratch_file(int from_dir, const char* from, int to_dir, const char* to);
// Appends bytes to name in folder with one append-mode write; a link is
// refused and a new file gets exactly permissions.
[[nodiscard]] bool append_to_file_at(const FolderHandle& folder, const char* name,
                                     std::string_view bytes, unsigned permissions);
// The whole of name in folder (at most limit bytes) into text; a link is refused.
[[nodiscard]] bool read_small_file_at(const FolderHandle& folder, const char* name,
                                      std::string& text, size_t limit);
