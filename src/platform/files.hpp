#pragma once
// Files by path: the one place the application asks the operating system for them.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/io_error.hpp"
#include "stream/reader/input.hpp"

namespace plova::platform {

enum class FileKind { Regular, Directory, Other };

// Which file a path names, whatever the path's spelling: device and inode on POSIX,
// volume serial number and file index on Windows.
struct FileId {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    bool operator==(const FileId&) const = default;
};

struct FileInfo {
    FileKind kind = FileKind::Other;
    // The length the system states for a regular file (0 otherwise). Only a hint of
    // how much a read will deliver: files under /proc state 0.
    std::uint64_t length = 0;
    // Absent where the system keeps none (devices and pipes on Windows).
    std::optional<FileId> id;
};

class File;

// What is at an output path that a file is about to be moved over (File::move_to),
// held until it is dropped, which is after the move. Move-only.
class OldOutput {
public:
    // Looks at `path`. A regular file there, links followed, is held as remove_stale
    // holds a stale file (POSIX: locked, and the path seen to name it; Windows: opened
    // for deletion for a moment, which tells whether a live run holds it, since only
    // the move itself may hold it there). `own`, the file to be moved there, found at
    // the path (a link to it, or a hard link of it) is an entry to replace. Each
    // answer rests on one look: what appears at the path after a look that found
    // nothing is looked at again from the start, and only a link that still leads
    // nowhere is replaced as it is. Fails, holding nothing, when a live run holds the
    // file: `held_error()`; when this run cannot open it: the system's error; when it
    // is no regular file: `directory_error()` or "not a regular file"; and when a look,
    // a lock request or the reading of `own`'s identity fails otherwise than by
    // finding nothing there (no descriptor left, no search permission, no locks): the
    // system's error.
    static std::expected<OldOutput, IoError> hold(const std::string& path, const File& own);

    OldOutput(OldOutput&& other) noexcept;
    OldOutput& operator=(OldOutput&& other) noexcept;
    OldOutput(const OldOutput&) = delete;
    OldOutput& operator=(const OldOutput&) = delete;
    ~OldOutput();

    // Nothing was there: the move must replace nothing that appears meanwhile.
    bool nothing_there() const { return kind_ == Kind::Nothing; }

private:
    enum class Kind {
        Nothing,  // no entry at the path
        Entry,    // an entry to replace that leads to no file (a dangling link) or to
                  // the file moved there, or, on Windows, a file that no run held a
                  // moment ago
        Held,     // a regular file, held (POSIX) until this is dropped
    };
    explicit OldOutput(Kind kind, int held = -1) : kind_(kind), held_(held) {}
    void release();
    Kind kind_ = Kind::Nothing;
    int held_ = -1;  // the locked file's descriptor, on POSIX
};

// Why a move over the output failed.
struct MoveFailure {
    enum class Kind {
        Appeared,  // nothing was there when looked at, and something is now: look again
        Held,      // a live run holds the file there (Windows tells only at the move)
        Failed,    // the system's error
    };
    Kind kind = Kind::Failed;
    IoError error;
};

// An open file; closed when dropped. Move-only.
class File : public trevane::InputFile {
public:
    static std::expected<File, IoError> open_read(const std::string& path);
    // Creates a file that must not exist yet, for writing (on POSIX mode 0666 less the
    // umask), and holds it until it is closed: meanwhile `remove_stale` refuses it
    // with `held_error()` (POSIX: an exclusive flock, taken before the file gets its
    // name where the system allows; Windows: others may read and write it but not
    // delete or move it). A file at the path that a live run holds, or that is gone
    // again by the time this is asked, is `held_error()` too: this run lost the race to
    // create it. So is losing the file to another run's `remove_stale` between its
    // creation and its lock, where the lock is taken after the name. A lock request
    // that fails otherwise gives its error: a file still without a name never gets one,
    // and one made by name is left where it is, unheld, for any run to remove as stale
    // (deleting it by path could take a file that another run made there meanwhile).
    static std::expected<File, IoError> create_new(const std::string& path);

    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File() override;

    // Reads up to buffer.size() bytes; 0 at the end. An interrupted read is retried.
    std::expected<std::size_t, IoError> read_some(std::span<std::uint8_t> buffer);
    // One write call: the number of bytes taken. An interruption is reported as an
    // error whose interrupted() is true, so the caller decides to repeat.
    std::expected<std::size_t, IoError> write(std::span<const std::uint8_t> bytes);
    // Waits until the file's data and metadata are on the storage device.
    std::expected<void, IoError> sync();
    // Closing errors are not reported: the data was already flushed where it mattered.
    void close();
    bool is_open() const { return native_ != kClosed; }
    // What the open file is; absent when the system cannot tell.
    std::optional<FileInfo> info() const;
    // Which file this is: none where the system keeps no identity for such a file at
    // all (a device or a pipe on Windows); the system's error when the look fails.
    std::expected<std::optional<FileId>, IoError> identity() const;
    // Moves this file, created at `from`, to `to`, which `old` holds: replacing the
    // file that is there in one step, or, when nothing was, only while nothing is
    // (POSIX: RENAME_NOREPLACE; where the file system does not serve the flag, a hard
    // link at `to`, which fails as well when anything is there, then `from` removed;
    // never a plain rename). The file stays open
    // and held. On Windows the move goes through the open file itself, so it is this
    // file that arrives, whatever `from` names now; an output that is a link to `from`,
    // which Wine cannot replace, fails the move, and this file goes when it is closed.
    std::expected<void, MoveFailure> move_to(const std::string& from, const std::string& to,
                                             const OldOutput& old);
    // Deletes this file, created at `path`, then closes it. Nothing is deleted when
    // `path` no longer names this file.
    std::expected<void, IoError> remove(const std::string& path);

    std::expected<std::size_t, std::string> read(std::span<std::uint8_t> buffer) override;
    std::expected<void, std::string> seek(std::uint64_t offset) override;

private:
#ifdef _WIN32
    using Native = void*;  // a HANDLE
    static constexpr Native kClosed = nullptr;
#else
    using Native = int;  // a file descriptor
    static constexpr Native kClosed = -1;
#endif
    explicit File(Native native) : native_(native) {}
    Native native_ = kClosed;
};

// Writes every byte: interrupted writes are repeated, a write that takes nothing fails
// with "failed to write whole buffer".
std::expected<void, IoError> write_all(File& file, std::span<const std::uint8_t> bytes);
// Reads from the current position to the end of the file.
std::expected<std::vector<std::uint8_t>, IoError> read_whole(File& file);

// What the path names, links followed; absent when its metadata cannot be read.
std::optional<FileInfo> file_info(const std::string& path);
// What the entry at the path is itself, a link as the link (of kind Other), with the
// system's error when its metadata cannot be read. Windows opens the entry with
// FILE_FLAG_OPEN_REPARSE_POINT, which Wine does not honour for a Unix link.
std::expected<FileInfo, IoError> entry_info(const std::string& path);
// Whether an error of entry_info says that nothing is at the path (nor, perhaps, the
// folder it lies in), rather than that the look itself failed.
bool names_nothing(const IoError& error);
// Which file the path names, links followed: none when nothing is there (a link that
// leads nowhere, or loops, too) or when the system keeps no identity for it (devices
// and pipes on Windows); the system's error when the look fails otherwise.
std::expected<std::optional<FileId>, IoError> identity_of(const std::string& path);
// The path's metadata can be read, links followed; any failure counts as absence.
bool exists(const std::string& path);
// The path names something that is not a directory, links followed.
bool is_file_not_directory(const std::string& path);
// Removes a file (not a directory).
std::expected<void, IoError> remove_file(const std::string& path);
// Removes a regular file that an earlier run left at `path` (a link that leads to one
// is removed itself), and only while this run holds it and the path names it. Nothing
// at the path, links followed, is success. Fails, removing nothing, when a live run
// holds the file (File::create_new): `held_error()`; when it is not a regular file:
// `directory_error()` for a directory, "not a regular file" for the rest, which are
// never opened; and when this run cannot open it, or a lock request or a look fails
// otherwise than by finding nothing there: the system's error.
// On Windows the file held must also be the entry at `path` itself and none of the
// files that the paths in `keep` name (the output and the input), else it is "not a
// regular file": Wine shows a Unix link as the file it leads to, and deleting that
// handle would delete that file. POSIX holds the entry itself, a link as the link, so
// `keep` asks nothing more there: unlinking an entry takes no file from another name.
std::expected<void, IoError> remove_stale(const std::string& path,
                                          std::span<const std::string> keep = {});
// The error of a file that another run holds.
IoError held_error();
// The error the system gives when a directory is deleted as a file (for a link that
// leads to one, which the system itself would simply unlink).
IoError directory_error();
// The error the system gives for a name it cannot take (Windows: ERROR_INVALID_NAME).
IoError invalid_name_error();

namespace detail {
// The moments of create_new and remove_stale at which another run can step in.
enum class FileSeam {
    StaleFound,    // remove_stale has looked at what is at the path; nothing is held yet
    StaleHeld,     // it holds that regular file, which the path names, and deletes it next
    CreateNamed,   // create_new made the file by name (no nameless file served), and
                   // asks for its lock next
    CreateTaken,   // create_new found the path taken, and asks next whether a run holds it
    OutputLooked,  // OldOutput::hold found nothing at the path, links followed, and
                   // looks at the entry itself next
};
// Tests set this to play the other run, or to stop a run there; empty otherwise.
extern std::function<void(FileSeam seam, const std::string& path)> file_seam;
void at_file_seam(FileSeam seam, const std::string& path);
}  // namespace detail

// Creates the directory and its missing ancestors; an existing directory and the
// empty path are success.
std::expected<void, IoError> create_dir_all(const std::string& path);

}  // namespace plova::platform
