#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>

#include "platform/path_separators.hpp"

namespace plova::platform {

namespace {

// Whether a look that follows links failed only because they lead nowhere: nothing is
// there (nor, perhaps, the folder), or a link loops.
bool leads_nowhere(int err) {
    return err == ENOENT || err == ENOTDIR || err == ELOOP;
}

// Takes the exclusive lock of an open file without waiting; false when another open
// file holds it. Only success holds it: a request that fails otherwise (no locks on a
// network file system whose lock manager does not answer, no memory) is the system's
// error, and tells nothing about other runs.
std::expected<bool, IoError> lock_exclusive(int fd) {
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno == EWOULDBLOCK) return false;
        if (errno != EINTR) return std::unexpected(last_os_error());
    }
}

// Whether `path` names the open file `fd`: false when nothing is there, the system's
// error when either look fails otherwise.
std::expected<bool, IoError> names_open_file(const std::string& path, int fd) {
    struct stat mine;
    if (::fstat(fd, &mine) != 0) return std::unexpected(last_os_error());
    struct stat there;
    if (::stat(path.c_str(), &there) != 0) {
        if (leads_nowhere(errno)) return false;
        return std::unexpected(last_os_error());
    }
    return there.st_dev == mine.st_dev && there.st_ino == mine.st_ino;
}

int open_retrying(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Opens a file to lock it, without waiting on it: for reading, or, a file this user
// may only write, for writing.
int open_to_hold(const char* name) {
    constexpr int kFlags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    const int fd = open_retrying(name, O_RDONLY | kFlags);
    if (fd < 0 && errno == EACCES) return open_retrying(name, O_WRONLY | kFlags);
    return fd;
}

// The name under which the open file `fd` can be opened again, or linked, as itself.
std::string self_name(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// The directory that a path ending in a file name lies in.
std::string directory_of(const std::string& path) {
    std::size_t end = path.size();
    while (end > 0 && !is_separator(path[end - 1])) --end;
    if (end == 0) return ".";
    while (end > 1 && is_separator(path[end - 2])) --end;
    return path.substr(0, end == 1 ? 1 : end - 1);
}

// Creates the file, then takes its lock: another run may find it in between. That
// run's stale removal then takes the lock first and deletes the new file, and this
// run has lost it, and says so. A lock that cannot be had at all leaves the file
// where it is: this run does not hold it, so the path may already name another run's
// file, and deleting by path could take that. Any run can remove it as stale.
std::expected<int, IoError> create_then_lock(const std::string& path) {
    const int fd = open_retrying(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(last_os_error());
    detail::at_file_seam(detail::FileSeam::CreateNamed, path);
    const auto locked = lock_exclusive(fd);
    if (!locked) {
        ::close(fd);
        return std::unexpected(locked.error());
    }
    const auto named = names_open_file(path, fd);
    if (*locked && named && *named) return fd;
    ::close(fd);
    if (!named) return std::unexpected(named.error());
    return std::unexpected(held_error());
}

// Creates the file without a name in its directory, locks it, and only then gives it
// its name, which fails when anything is there: no other run ever finds it unlocked.
// A file whose lock cannot be had never gets a name, since every other run would take
// it for stale: it goes with its descriptor, and the create fails with the lock's
// error. Where the file system or /proc does not serve nameless files, the file is
// made as create_then_lock makes it, which also reports what is wrong with the path.
std::expected<int, IoError> create_locked(const std::string& path) {
    const int fd =
        open_retrying(directory_of(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) return create_then_lock(path);
    const auto locked = lock_exclusive(fd);
    if (!locked || !*locked) {
        ::close(fd);
        // Nobody else can have locked a file without a name; should some other program
        // have opened it through /proc and locked it, it is no file of this run's.
        return std::unexpected(locked ? os_error(EWOULDBLOCK) : locked.error());
    }
    if (::linkat(AT_FDCWD, self_name(fd).c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return fd;
    }
    const int err = errno;
    ::close(fd);
    if (err == EEXIST) return std::unexpected(os_error(err));
    return create_then_lock(path);
}

// What a look at a path found.
enum class Found {
    Nothing,  // nothing there, links followed, or only a link that loops
    Own,      // the file this run holds as its own, by a link or another name
    Held,     // a regular file, opened and locked by this run
    Taken,    // a regular file that another run holds
    Changed,  // by now the path names another file than the one looked at
};

struct Look {
    Found found = Found::Nothing;
    int fd = -1;  // the locked file, when held
};

// Looks at what `path` names and, when that is a regular file, opens it and takes its
// lock. The look opens no file (O_PATH): no device is opened, no FIFO waited on.
// Anything but a regular file fails, a directory with the system's own error, and so
// does a look that fails for any other reason than that nothing is there: with no
// descriptor left, or no search permission on the way, it saw nothing at all. `own`,
// when given, is the file this run holds, which is told apart before any lock is
// asked for. `seam`, when given, is passed once something has been looked at.
std::expected<Look, IoError> hold_regular(const std::string& path, std::optional<FileId> own,
                                          std::optional<detail::FileSeam> seam) {
    const int looked = open_retrying(path.c_str(), O_PATH | O_CLOEXEC);
    if (looked < 0) {
        // A link that loops leads nowhere, as a dangling one does.
        if (leads_nowhere(errno)) return Look{};
        return std::unexpected(last_os_error());
    }
    struct stat st;
    if (::fstat(looked, &st) != 0) {
        IoError error = last_os_error();
        ::close(looked);
        return std::unexpected(std::move(error));
    }
    if (seam) detail::at_file_seam(*seam, path);
    if (!S_ISREG(st.st_mode)) {
        ::close(looked);
        if (S_ISDIR(st.st_mode)) return std::unexpected(directory_error());
        return std::unexpected(io_error("not a regular file"));
    }
    if (own && own->volume == static_cast<std::uint64_t>(st.st_dev) &&
        own->index == static_cast<std::uint64_t>(st.st_ino)) {
        ::close(looked);
        return Look{Found::Own};
    }
    // Opened again through the look, so that it is the file looked at that is opened,
    // whatever the path names by now. One this user may not open at all stays, with
    // the system's error.
    int fd = open_to_hold(self_name(looked).c_str());
    bool changed = false;
    if (fd < 0 && errno == ENOENT) {
        // No /proc: the path is opened again and must still name the file looked at.
        fd = open_to_hold(path.c_str());
        if (fd < 0) {
            changed = errno == ENOENT;
        } else if (struct stat now; ::fstat(fd, &now) != 0) {
            IoError error = last_os_error();
            ::close(fd);
            ::close(looked);
            return std::unexpected(std::move(error));
        } else {
            changed = now.st_dev != st.st_dev || now.st_ino != st.st_ino;
        }
    }
    IoError open_error = fd < 0 ? last_os_error() : IoError{};
    ::close(looked);
    if (changed) {
        if (fd >= 0) ::close(fd);
        return Look{Found::Changed};
    }
    if (fd < 0) return std::unexpected(std::move(open_error));
    const auto locked = lock_exclusive(fd);
    if (!locked || !*locked) {
        ::close(fd);
        if (!locked) return std::unexpected(locked.error());
        return Look{Found::Taken};
    }
    return Look{Found::Held, fd};
}

// Whether the file that a create found at `path` is a live run's: held by it (its
// lock is taken for a moment to tell; a run making its file never shows it unlocked,
// see create_locked), or gone again already, moved into place or removed as stale by
// another run. A link that leads nowhere is nobody's.
bool held_by_live_run(const std::string& path) {
    auto look = hold_regular(path, std::nullopt, std::nullopt);
    if (!look) return false;
    if (look->fd >= 0) ::close(look->fd);
    struct stat st;
    if (look->found == Found::Nothing) return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
    return look->found == Found::Taken;
}

}  // namespace

std::expected<File, IoError> File::open_read(const std::string& path) {
    const int fd = open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_os_error());
    return File(fd);
}

std::expected<File, IoError> File::create_new(const std::string& path) {
    auto fd = create_locked(path);
    if (fd) return File(*fd);
    // Something is there. When a live run holds it, this run lost the race to create
    // the file: it is no file left behind, to be deleted by hand.
    if (fd.error().code == EEXIST) {
        detail::at_file_seam(detail::FileSeam::CreateTaken, path);
        if (held_by_live_run(path)) return std::unexpected(held_error());
    }
    return std::unexpected(std::move(fd.error()));
}

File::File(File&& other) noexcept : native_(other.native_) {
    other.native_ = -1;
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        close();
        native_ = other.native_;
        other.native_ = -1;
    }
    return *this;
}

File::~File() {
    close();
}

void File::close() {
    if (native_ >= 0) {
        // Retrying close after EINTR may close a descriptor reused by now; never retry.
        ::close(native_);
        native_ = -1;
    }
}

std::expected<std::size_t, IoError> File::read_some(std::span<std::uint8_t> buffer) {
    // A single read above SSIZE_MAX is not defined; the caller simply reads again.
    std::size_t want = buffer.size();
    if (want > static_cast<std::size_t>(std::numeric_limits<ssize_t>::max())) {
        want = static_cast<std::size_t>(std::numeric_limits<ssize_t>::max());
    }
    for (;;) {
        ssize_t n = ::read(native_, buffer.data(), want);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::unexpected(last_os_error());
    }
}

std::expected<std::size_t, std::string> File::read(std::span<std::uint8_t> buffer) {
    auto n = read_some(buffer);
    if (!n) return std::unexpected(std::move(n.error().text));
    return *n;
}

std::expected<void, std::string> File::seek(std::uint64_t offset) {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        return std::unexpected(os_error(EINVAL).text);
    }
    if (::lseek(native_, static_cast<off_t>(offset), SEEK_SET) < 0) {
        return std::unexpected(last_os_error().text);
    }
    return {};
}

std::expected<std::size_t, IoError> File::write(std::span<const std::uint8_t> bytes) {
    std::size_t want = bytes.size();
    if (want > static_cast<std::size_t>(std::numeric_limits<ssize_t>::max())) {
        want = static_cast<std::size_t>(std::numeric_limits<ssize_t>::max());
    }
    ssize_t n = ::write(native_, bytes.data(), want);
    if (n < 0) return std::unexpected(last_os_error());
    return static_cast<std::size_t>(n);
}

std::expected<void, IoError> File::sync() {
    if (::fsync(native_) != 0) return std::unexpected(last_os_error());
    return {};
}

namespace {

FileInfo info_of(const struct stat& st) {
    FileInfo info;
    if (S_ISREG(st.st_mode)) {
        info.kind = FileKind::Regular;
        info.length = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    } else if (S_ISDIR(st.st_mode)) {
        info.kind = FileKind::Directory;
    }
    info.id = FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return info;
}

}  // namespace

std::optional<FileInfo> File::info() const {
    struct stat st;
    if (::fstat(native_, &st) != 0) return std::nullopt;
    return info_of(st);
}

std::expected<std::optional<FileId>, IoError> File::identity() const {
    struct stat st;
    if (::fstat(native_, &st) != 0) return std::unexpected(last_os_error());
    return info_of(st).id;
}

std::expected<FileInfo, IoError> entry_info(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return std::unexpected(last_os_error());
    return info_of(st);
}

std::optional<FileInfo> file_info(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return info_of(st);
}

std::expected<std::optional<FileId>, IoError> identity_of(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return info_of(st).id;
    if (leads_nowhere(errno)) return std::nullopt;
    return std::unexpected(last_os_error());
}

bool names_nothing(const IoError& error) {
    return error.code == ENOENT || error.code == ENOTDIR;
}

namespace {

bool is_directory(const std::string& path) {
    const auto info = file_info(path);
    return info && info->kind == FileKind::Directory;
}

// The path without its last component, as far as mkdir needs it: "." and ".." are
// left for the kernel to resolve. Empty when nothing is left.
std::string parent_for_mkdir(const std::string& path) {
    std::size_t end = path.size();
    while (end > 0 && is_separator(path[end - 1])) --end;
    while (end > 0 && !is_separator(path[end - 1])) --end;
    std::size_t kept = end;
    while (kept > 0 && is_separator(path[kept - 1])) --kept;
    if (kept == 0 && end > 0) kept = 1;  // the root itself
    return path.substr(0, kept);
}

}  // namespace

std::expected<void, IoError> create_dir_all(const std::string& path) {
    if (path.empty()) return {};
    if (::mkdir(path.c_str(), 0777) == 0) return {};
    int err = errno;
    if (err != ENOENT) {
        if (is_directory(path)) return {};
        return std::unexpected(os_error(err));
    }
    std::string parent = parent_for_mkdir(path);
    if (parent.empty()) return std::unexpected(io_error("failed to create whole tree"));
    if (auto made = create_dir_all(parent); !made) return made;
    if (::mkdir(path.c_str(), 0777) == 0) return {};
    err = errno;
    if (is_directory(path)) return {};
    return std::unexpected(os_error(err));
}

std::expected<void, IoError> remove_file(const std::string& path) {
    if (::unlink(path.c_str()) != 0) return std::unexpected(last_os_error());
    return {};
}

IoError directory_error() {
    return os_error(EISDIR);
}

// POSIX takes every name as typed, so no output is refused with this.
IoError invalid_name_error() {
    return os_error(EINVAL);
}

// The entry at `path` is what gets held and unlinked, so no file of `keep` can lose
// anything but that name.
std::expected<void, IoError> remove_stale(const std::string& path, std::span<const std::string>) {
    // A few looks: each time the path turns out to name another file than the one
    // just locked, another run has removed or made one meanwhile.
    for (int look = 0; look < 4; ++look) {
        auto found = hold_regular(path, std::nullopt, detail::FileSeam::StaleFound);
        if (!found) return std::unexpected(std::move(found.error()));
        if (found->found == Found::Nothing) return {};
        if (found->found == Found::Taken) return std::unexpected(held_error());
        if (found->found == Found::Changed) continue;
        // Deleted while locked, and only while the path names the locked file, so
        // that no run can take the file in between.
        const int fd = found->fd;
        const auto still_there = names_open_file(path, fd);
        std::expected<void, IoError> removed;
        if (still_there && *still_there) {
            detail::at_file_seam(detail::FileSeam::StaleHeld, path);
            removed = remove_file(path);
        }
        ::close(fd);
        if (!still_there) return std::unexpected(still_there.error());
        if (*still_there) return removed;
    }
    return std::unexpected(held_error());
}

namespace {

enum class Entry {
    None,           // nothing at the path itself
    LinkToNothing,  // a link that leads nowhere, or loops
    Other,          // anything else, a link that leads to something too
};

// What the entry at `path` is, after a look that followed links found nothing there.
std::expected<Entry, IoError> entry_leading_nowhere(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return Entry::None;
        return std::unexpected(last_os_error());
    }
    if (!S_ISLNK(st.st_mode)) return Entry::Other;
    if (::stat(path.c_str(), &st) == 0) return Entry::Other;
    if (leads_nowhere(errno)) return Entry::LinkToNothing;
    return std::unexpected(last_os_error());
}

}  // namespace

std::expected<OldOutput, IoError> OldOutput::hold(const std::string& path, const File& own) {
    const auto mine = own.identity();
    if (!mine) return std::unexpected(mine.error());
    // A few looks, as in remove_stale: each time the path turns out to name another
    // file than the one just locked, it changed meanwhile.
    for (int look = 0; look < 4; ++look) {
        auto found = hold_regular(path, *mine, std::nullopt);
        if (!found) return std::unexpected(std::move(found.error()));
        switch (found->found) {
            case Found::Nothing: {
                detail::at_file_seam(detail::FileSeam::OutputLooked, path);
                // Only a link that still leads nowhere is replaced as it is; nobody
                // holds a link. Anything else there now appeared since the look, and
                // may be a live run's file: looked at again from the start.
                auto entry = entry_leading_nowhere(path);
                if (!entry) return std::unexpected(std::move(entry.error()));
                if (*entry == Entry::None) return OldOutput(Kind::Nothing);
                if (*entry == Entry::LinkToNothing) return OldOutput(Kind::Entry);
                continue;
            }
            case Found::Own:
                // A link at the output that leads to this run's file, or a hard link of
                // it: the rename replaces the link, and leaves another name of the same
                // file as it is.
                return OldOutput(Kind::Entry);
            case Found::Taken:
                return std::unexpected(held_error());
            case Found::Changed:
                continue;
            case Found::Held: {
                const auto named = names_open_file(path, found->fd);
                if (named && *named) return OldOutput(Kind::Held, found->fd);
                ::close(found->fd);
                if (!named) return std::unexpected(named.error());
                continue;
            }
        }
    }
    return std::unexpected(held_error());
}

void OldOutput::release() {
    if (held_ >= 0) ::close(held_);
    held_ = -1;
}

std::expected<void, MoveFailure> File::move_to(const std::string& from, const std::string& to,
                                               const OldOutput& old) {
    if (old.nothing_there()) {
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
            return {};
        }
        const int err = errno;
        if (err == EEXIST) {
            return std::unexpected(MoveFailure{MoveFailure::Kind::Appeared, os_error(err)});
        }
        if (err != EINVAL && err != ENOSYS) {
            return std::unexpected(MoveFailure{MoveFailure::Kind::Failed, os_error(err)});
        }
        // A file system without the flag says so. A second name made with link, which
        // fails when anything is there, then the temporary name removed: never a plain
        // rename over a path that held nothing a moment ago. One that keeps no hard
        // links refuses the move with its error.
        if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) != 0) {
            const int link_err = errno;
            const auto kind =
                link_err == EEXIST ? MoveFailure::Kind::Appeared : MoveFailure::Kind::Failed;
            return std::unexpected(MoveFailure{kind, os_error(link_err)});
        }
        if (::unlink(from.c_str()) != 0) {
            return std::unexpected(MoveFailure{MoveFailure::Kind::Failed, last_os_error()});
        }
        return {};
    }
    if (::rename(from.c_str(), to.c_str()) != 0) {
        return std::unexpected(MoveFailure{MoveFailure::Kind::Failed, last_os_error()});
    }
    return {};
}

// Every file create_new gives is locked, and stays so until it is closed here: no run
// of the tool removes it meanwhile, so what the path names after the look is still it.
std::expected<void, IoError> File::remove(const std::string& path) {
    std::expected<void, IoError> removed;
    const auto named = names_open_file(path, native_);
    if (!named) {
        removed = std::unexpected(named.error());
    } else if (*named) {
        removed = remove_file(path);
    }
    close();
    return removed;
}

}  // namespace plova::platform
