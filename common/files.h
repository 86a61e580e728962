// File helpers. Every file the server writes goes through write_file_atomic
// (or write_new_file for names that must be new), so a reader never sees half
// a file and a crash never leaves one.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

struct stat;

namespace kv {

namespace fs = std::filesystem;

// The whole content of a file, or nothing when it cannot be read.
std::optional<std::string> read_file(const fs::path& path);

// The whole content of a file; throws std::runtime_error when it cannot be read.
std::string read_file_or_throw(const fs::path& path);

// What identifies one write of a file, as fstat gave it for the written
// file: the same values a later stat of the published name gives (a rename
// or a link keeps the inode, its size and its modification time), so a
// writer can stamp what it wrote without reading it back.
struct FileStamp {
  unsigned long long device = 0;
  unsigned long long inode = 0;
  long long mtime_sec = 0;
  long long mtime_nsec = 0;
  long long size = 0;
};

// The stamp of an open file's current state.
FileStamp file_stamp(int fd);

// The stamp a stat of the file gave.
FileStamp file_stamp(const struct stat& info);

// Whether two stamps are of the same write.
bool same_stamp(const FileStamp& a, const FileStamp& b);

// Writes `data` to a temporary file in the folder of `path`, flushes it to
// disk and renames it over `path`. Returns the stamp of the written file.
// Throws std::filesystem::filesystem_error on failure, whose path1() is
// `path` itself (never the temporary name) and whose code() is the
// system's reason; the old content then stays whole and no temporary file
// is left.
FileStamp write_file_atomic(const fs::path& path, std::string_view data);

// write_file_atomic in two steps, for a writer that must do something else
// between having the content safe on disk and putting it in place (the
// rename takes no room on the disk, so it is the step least likely to
// fail). `temp` is beside the file, under the temporary name a start-up
// removes if the process ends before publish_staged (remove_stray_temp_files).
struct StagedFile {
  fs::path temp;
  FileStamp stamp;  // what the published file will show
};

// Writes and flushes `data` under a temporary name beside `path`. Throws
// like write_file_atomic; nothing is left then.
StagedFile stage_file(const fs::path& path, std::string_view data);

// Renames the staged file over `path`. Throws std::filesystem::filesystem_error
// naming `path`; the staged file is removed then. Call it once; a staged
// file not published is removed with std::filesystem::remove.
void publish_staged(const StagedFile& staged, const fs::path& path);

// Writes `data` as a file of a new name in `folder`: `name`, or when that is
// taken `stem-2.ext`, `stem-3.ext`, ... The content is written and flushed
// under a temporary name first and then linked to the first free name, so the
// name never shows an empty or partial file, not even after a crash, and two
// callers never take one name. Returns the path written, and its stamp in
// `stamp` when given. Throws std::filesystem::filesystem_error naming
// `folder / name` when the folder cannot be written; nothing is left.
fs::path write_new_file(const fs::path& folder, const std::string& name, std::string_view data,
                        FileStamp* stamp = nullptr);

// A document being written to the desk's own folders: while one lives, a
// stopping server waits (within a bound, wait_for_folder_writes) before it
// ends the process, so that the document's files are all published or none.
// Hold it from before the first file to after the last.
class FolderWrite {
 public:
  FolderWrite();
  ~FolderWrite();
  FolderWrite(const FolderWrite&) = delete;
  FolderWrite& operator=(const FolderWrite&) = delete;
};

// Waits until no FolderWrite lives, for at most `limit`. True when none is
// left.
bool wait_for_folder_writes(std::chrono::milliseconds limit);

// The process that wrote `name`, when `name` is exactly a temporary name of
// write_file_atomic or write_new_file ("." + the file's name + ".tmp<pid>-<n>-<n>");
// nothing for any other name.
std::optional<long> temp_file_writer(std::string_view name);

// Removes the temporary files that writes of ours left in `folder` (not
// below it) when their process ended midway (killed, or stopped before the
// write was done): regular files whose name is exactly our temporary pattern
// and whose writer is no longer running. Nothing else is touched; a missing
// or unreadable folder is skipped. Returns the paths removed.
std::vector<fs::path> remove_stray_temp_files(const fs::path& folder);

// Why a file-system call failed, as a short Spanish phrase for the operator
// ("el disco está lleno", "la carpeta no existe", ...), from its error code.
std::string disk_failure_reason(const std::error_code& code);

// "No se pudo escribir <path>: <reason>" for a failed write or folder
// creation (path1() of the error; without a path, no name).
std::string write_failure_text(const fs::filesystem_error& error);

// Regular files directly inside `folder` (no recursion); an unreadable or
// missing folder gives an empty list.
std::vector<fs::path> list_files(const fs::path& folder);

// list_files, leaving out every entry whose real path (symbolic links
// followed) is not inside the real path of `folder`: a link planted in a
// folder must not make a listing read a file from elsewhere. Links that stay
// inside the folder are kept.
std::vector<fs::path> list_files_inside(const fs::path& folder);

// `folder / name` when it is a regular file whose real path lies inside the
// real path of `folder`; nothing otherwise (missing, a folder, or a link that
// leads out). `name` is a bare file name (see base_name).
std::optional<fs::path> file_inside_folder(const fs::path& folder, const std::string& name);

// True when the real path of `folder` lies inside the real path of `root`
// (a sub-folder that is a link leading elsewhere is not inside); false too
// when either cannot be resolved.
bool folder_stays_inside(const fs::path& folder, const fs::path& root);

// Modification time as seconds since the epoch, or nothing.
std::optional<double> modification_time(const fs::path& path);

// The last component of a name given from outside, after the last slash or
// backslash. "", "." and ".." come back empty, so the result can never name a
// folder or climb out of one.
std::string base_name(std::string_view name);

// Matches `name` against a shell pattern with `*` and `?` (no brackets),
// optionally ignoring ASCII letter case.
bool glob_match(std::string_view pattern, std::string_view name, bool ignore_case);

}  // namespace kv
