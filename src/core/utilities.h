// File-system helpers: existence tests, path texts, deleting and copying files
// and folder trees, whole-file and exact writes, folder listings. Must not
// know the configuration: the permission bits of new files come through the
// reader installed at start-up. Holds no lock; failures follow the error
// convention with PARAM1 = the path and PARAM2 = the reason (strerror) unless a
// function says it is silent.
#pragma once

#include <dirent.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "core/folder_handles.h"
#include "core/sstring.h"

struct thread_struct;
class FolderHandle;

// The path is not empty and stat() succeeds (files and folders).
bool file_exists(thread_struct* ctx, const char* path);
// The path is not empty and names a folder.
bool is_directory(thread_struct* ctx, const char* path);
// path without trailing blanks, TABs, CRs and LFs; "/" appended when it then
// names an existing folder.
void clean_pathname(sstring& out, thread_struct* ctx, const sstring& path);
// path as an absolute path: a relative one joined to folder (the current
// working directory when folder is empty), leading "./" pieces dropped. Links
// are kept; the path need not exist.
sstring absolute_path(const sstring& path, const sstring& folder = sstring());
// The text after the last "/" (the whole path without one).
void path_file_name(sstring& out, thread_struct* ctx, const sstring& path);
// A single safe file-name component: "/", ":" and control characters become
// "_", ".." becomes "__" and a leading "." becomes "_", so the result never
// leaves the folder it is joined to.
sstring make_file_name_safe(const sstring& name);

// Removes a file, or a folder with everything in it. Symbolic links are removed
// as links, never followed. A missing path, or a part another process removed
// meanwhile, is no error. Without report_errors a part that cannot be removed
// only makes the result false; a failure to get memory is raised either way.
// Hidden entries are left, and keep their folder, unless hidden is
// HiddenEntries::Removed (a folder that is wholly the engine's own, such as
// the temporary folder of a run, whose hidden entries are its temporary
// files). Every level is reached by descriptor from the one above
// (core/folder_handles), never by path again.
enum class HiddenEntries { Kept, Removed };
bool delete_tree(thread_struct* ctx, const char* path, bool report_errors = true,
                 HiddenEntries hidden = HiddenEntries::Kept);
// The same for name inside parent; shown_path names it in errors.
bool delete_tree_at(thread_struct* ctx, const FolderHandle& parent, const char* name,
                    const std::string& shown_path, bool report_errors,
                    HiddenEntries hidden = HiddenEntries::Kept);
// remove(); failure raises {ERROR_DELETE_FILE} only with report_errors.
bool delete_file(thread_struct* ctx, const char* path, bool report_errors);
// rmdir(); silent.
void remove_directory(thread_struct* ctx, const char* path);
// rename(); 0 on success; silent.
int rename_file(thread_struct* ctx, const char* from, const char* to);

// Safe replacement of a file: open_replacement_file creates a new hidden file
// beside path (never through a link) with exactly the given permission bits and
// gives its name in temp_path, or null when it cannot; commit_replacement_file
// flushes it to disk, closes and renames it over path ({ERROR_WRITE_FILE} when
// any write, the close or the rename failed); abandon_replacement_file closes
// and removes it. The process umask is never changed for this.
FILE* open_replacement_file(thread_struct* ctx, const char* path, sstring& temp_path,
                            unsigned permissions);
// Whether name (a bare file name) is one open_replacement_file makes, and
// the process that made it (its id in the name) in pid.
bool is_replacement_file_name(std::string_view name, long* pid = nullptr);
// Permission bits of the files the engine writes by default: what the installed
// reader gives (the configuration layer's reads default_permissions), 0644
// before one is installed.
unsigned default_file_permissions(thread_struct* ctx);
void install_default_file_permissions(unsigned (*reader)(thread_struct* ctx));
// Flushes, syncs and closes file and renames it over path when written is set
// and everything so far was written; otherwise removes it. True when the new
// content is in place. Silent: no error is raised; errno tells the reason of a
// failure.
[[nodiscard]] bool finish_replacement_file(FILE* file, const sstring& temp_path, const char* path,
                                           bool written);
// synced false: the file is not synced to disk here, for a caller that syncs
// the folder holding it as a whole before the folder is trusted.
bool commit_replacement_file(thread_struct* ctx, FILE* file, const sstring& temp_path,
                             const char* path, bool synced = true);
void abandon_replacement_file(FILE* file, const sstring& temp_path);
// commit_replacement_file for a file that need not outlive a crash (a scratch
// copy rewritten often): neither synced nor sent to the disk early.
bool commit_scratch_file(thread_struct* ctx, FILE* file, const sstring& temp_path,
                         const char* path);
// commit_replacement_file for a file that must not replace one: it takes the
// name only where no file has it, in the same step (two writers that chose the
// same name at once: one gets it). False with errno EEXIST, nothing raised and
// the temporary file removed, when the name is taken; {ERROR_WRITE_FILE} for
// any other failure.
bool commit_new_file(thread_struct* ctx, FILE* file, const sstring& temp_path, const char* path);
// commit_replacement_file for a file whose failure is no error: false (and the
// temporary file removed) instead of a raise.
[[nodiscard]] bool finish_replacement_file(FILE* file, const sstring& temp_path, const char* path);
// finish_replacement_file for a file that need not outlive a crash.
[[nodiscard]] bool finish_scratch_file(FILE* file, const sstring& temp_path, const char* path);

// Copies from to to in blocks of 10,000 bytes when from exists or even_if_missing
// is set; the copy goes to a temporary name that is renamed over to when complete.
// {ERROR_READ_FILE} / {ERROR_WRITE_FILE} on failure.
bool copy_file(thread_struct* ctx, const sstring& from, const sstring& to, bool even_if_missing);
// The same copy through an input file stream, without the existence test.
bool copy_file_with_stream(thread_struct* ctx, const sstring& from, const sstring& to);
// Writes the non-null texts in order as the whole new content of path (through
// a temporary name renamed into place), with default_file_permissions.
// {ERROR_CREATE_FILE} when it cannot be created, {ERROR_WRITE_FILE} when a
// write or the close fails.
bool create_file_with_text(thread_struct* ctx, const char* path, const char* text1,
                           const char* text2 = nullptr, const char* text3 = nullptr,
                           const char* text4 = nullptr, const char* text5 = nullptr,
                           const char* text6 = nullptr, const char* text7 = nullptr,
                           const char* text8 = nullptr, const char* text9 = nullptr,
                           const char* text10 = nullptr, const char* text11 = nullptr,
                           const char* text12 = nullptr);
// The same for one text, with the given permission bits, brought to the disk
// as sync asks.
bool create_file_with_permissions(thread_struct* ctx, const char* path, const char* text,
                                  unsigned permissions,
                                  ReplacementSync sync = ReplacementSync::Synced);

// Reads the whole file at path into bytes: 0, or the errno of the failure
// (ENOENT: there is no such file).
int read_file_bytes(const char* path, std::string& bytes);

// Exactly length bytes or {ERROR_FILE_READ_SHORT} / {ERROR_FILE_WRITE_SHORT}
// (PARAM1 description, PARAM2 length, PARAM3 count done).
[[nodiscard]] bool read_exact(thread_struct* ctx, FILE* file, void* buffer, int length,
                              const char* description);
[[nodiscard]] bool write_exact(thread_struct* ctx, FILE* file, const void* buffer, int length,
                               const char* description);

// opendir(); null on failure.
DIR* open_directory(const char* path);
// The next entry whose name does not begin with "."; null at the end. Without
// with_path the bare name, valid until the next read of that folder; with it
// folder + "/" (unless folder ends in one) + name in the temporary pools.
char* next_directory_entry(thread_struct* ctx, DIR* dir, const char* folder, bool with_path);
void close_directory(DIR* dir);

// The logs (TaskLog, IPC/Errors) keep at most this many bytes of one field or
// line: text from a request that reaches an error message must not grow them by
// its whole size.
constexpr size_t MAX_LOGGED_TEXT = 1024;
// text cut to at most limit bytes, never inside a UTF-8 sequence, with "..."
// added when anything was cut.
std::string cut_for_log(std::string_view text, size_t limit = MAX_LOGGED_TEXT);

void sleep_milliseconds(int milliseconds);
