#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <limits>

#include "platform/path_separators.hpp"

namespace plova::platform {

std::expected<File, IoError> File::open_read(const std::string& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(last_os_error());
    return File(fd);
}

namespace {

// Takes the exclusive lock of an open file without waiting; false when another open
// file holds it. A file system that keeps no locks cannot tell runs apart, and the
// file counts as taken, as it did before there were locks.
bool lock_exclusive(int fd) {
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno == EWOULDBLOCK) return false;
        if (errno != EINTR) return true;
    }
}

// Whether `path` names the open file `fd`.
bool names_open_file(const std::string& path, int fd) {
    struct stat there;
    struct stat mine;
    return ::stat(path.c_str(), &there) == 0 && ::fstat(fd, &mine) == 0 &&
           there.st_dev == mine.st_dev && there.st_ino == mine.st_ino;
}

}  // namespace

std::expected<File, IoError> File::create_new(const std::string& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(last_os_error());
    File file(fd);
    // Between the creation and the lock, another run that found the new file empty
    // and unheld may have taken it for a stale one; then it is gone, or going.
    if (!lock_exclusive(fd) || !names_open_file(path, fd)) {
        return std::unexpected(held_error());
    }
    return file;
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

std::optional<FileInfo> file_info(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return info_of(st);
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

std::expected<void, IoError> remove_stale(const std::string& path) {
    // A few looks: each time the path turns out to name another file than the one
    // just locked, another run has removed or made one meanwhile.
    for (int look = 0; look < 4; ++look) {
        const auto info = file_info(path);
        if (!info) return {};
        if (info->kind != FileKind::Regular) return remove_file(path);
        int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 && errno == EACCES) {
            fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        }
        if (fd < 0) {
            if (errno == ENOENT || errno == EINTR) continue;
            // A file this user may neither read nor write was not made by a run of
            // this user's; it is removed as before there were locks.
            if (errno == EACCES) return remove_file(path);
            return std::unexpected(last_os_error());
        }
        if (!lock_exclusive(fd)) {
            ::close(fd);
            return std::unexpected(held_error());
        }
        // Deleted while locked, so that no run can take the file in between.
        const bool still_there = names_open_file(path, fd);
        std::expected<void, IoError> removed;
        if (still_there) removed = remove_file(path);
        ::close(fd);
        if (still_there) return removed;
    }
    return std::unexpected(held_error());
}

std::expected<void, IoError> File::move_to(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(last_os_error());
    return {};
}

std::expected<void, IoError> File::remove(const std::string& path) {
    std::expected<void, IoError> removed;
    if (names_open_file(path, native_)) removed = remove_file(path);
    close();
    return removed;
}

}  // namespace plova::platform
