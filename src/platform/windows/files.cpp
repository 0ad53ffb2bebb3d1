#include "platform/files.hpp"

#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "platform/path_parts.hpp"
#include "platform/windows/wide.hpp"

namespace plova::platform {

namespace {

// One call reads or writes at most this much, well inside a DWORD.
constexpr std::size_t kMaxChunk = 1u << 30;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::expected<HANDLE, IoError> open_handle(const std::string& path, DWORD access,
                                           DWORD disposition) {
    HANDLE h = CreateFileW(wide(path).c_str(), access, kShareAll, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::unexpected(last_os_error());
    return h;
}

FileId id_of(const BY_HANDLE_FILE_INFORMATION& data) {
    return FileId{data.dwVolumeSerialNumber,
                  std::uint64_t{data.nFileIndexHigh} << 32 | data.nFileIndexLow};
}

// What an open handle is. Devices and pipes are no disk files and keep no file
// index: they are of the other kind, with no identity.
FileInfo info_of(HANDLE h) {
    FileInfo info;
    BY_HANDLE_FILE_INFORMATION data;
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &data)) return info;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        info.kind = FileKind::Directory;
    } else {
        info.kind = FileKind::Regular;
        info.length = std::uint64_t{data.nFileSizeHigh} << 32 | data.nFileSizeLow;
    }
    info.id = id_of(data);
    return info;
}

bool is_directory(const std::string& path) {
    const auto info = file_info(path);
    return info && info->kind == FileKind::Directory;
}

bool held_by_live_run(const std::string& path);

}  // namespace

std::expected<File, IoError> File::open_read(const std::string& path) {
    auto h = open_handle(path, GENERIC_READ, OPEN_EXISTING);
    if (!h) return std::unexpected(std::move(h.error()));
    return File(*h);
}

std::expected<File, IoError> File::create_new(const std::string& path) {
    // Held from its creation: others may read and write it, but not open it for
    // deletion, which a delete or a move by path needs. The handle itself may
    // delete and move it, and read what it is.
    HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) return File(h);
    IoError error = last_os_error();
    // Something is there. When a live run holds it, this run lost the race to create
    // the file: it is no file left behind, to be deleted by hand.
    if (error.code == ERROR_FILE_EXISTS) {
        detail::at_file_seam(detail::FileSeam::CreateTaken, path);
        if (held_by_live_run(path)) return std::unexpected(held_error());
    }
    return std::unexpected(std::move(error));
}

File::File(File&& other) noexcept : native_(other.native_) {
    other.native_ = kClosed;
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        close();
        native_ = other.native_;
        other.native_ = kClosed;
    }
    return *this;
}

File::~File() {
    close();
}

void File::close() {
    if (native_ != kClosed) {
        CloseHandle(native_);
        native_ = kClosed;
    }
}

std::expected<std::size_t, IoError> File::read_some(std::span<std::uint8_t> buffer) {
    const auto want = static_cast<DWORD>(std::min(buffer.size(), kMaxChunk));
    DWORD got = 0;
    if (!ReadFile(native_, buffer.data(), want, &got, nullptr)) {
        const DWORD err = GetLastError();
        // The end of a pipe's data reads as this error rather than as 0 bytes.
        if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) return 0;
        return std::unexpected(os_error(static_cast<int>(err)));
    }
    return got;
}

std::expected<std::size_t, std::string> File::read(std::span<std::uint8_t> buffer) {
    auto n = read_some(buffer);
    if (!n) return std::unexpected(std::move(n.error().text));
    return *n;
}

std::expected<void, std::string> File::seek(std::uint64_t offset) {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<LONGLONG>::max())) {
        return std::unexpected(os_error(ERROR_INVALID_PARAMETER).text);
    }
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(native_, to, nullptr, FILE_BEGIN)) {
        return std::unexpected(last_os_error().text);
    }
    return {};
}

std::expected<std::size_t, IoError> File::write(std::span<const std::uint8_t> bytes) {
    const auto want = static_cast<DWORD>(std::min(bytes.size(), kMaxChunk));
    DWORD written = 0;
    if (!WriteFile(native_, bytes.data(), want, &written, nullptr)) {
        return std::unexpected(last_os_error());
    }
    return written;
}

std::expected<void, IoError> File::sync() {
    if (!FlushFileBuffers(native_)) return std::unexpected(last_os_error());
    return {};
}

std::optional<FileInfo> File::info() const {
    return info_of(native_);
}

// Devices and pipes keep no identity at all; a disk file whose identity cannot be read
// is the system's error.
std::expected<std::optional<FileId>, IoError> File::identity() const {
    if (GetFileType(native_) != FILE_TYPE_DISK) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION data;
    if (!GetFileInformationByHandle(native_, &data)) return std::unexpected(last_os_error());
    return id_of(data);
}

namespace {

// What the path names: opening follows links, where the attributes of the path alone
// would describe the link; with FILE_FLAG_OPEN_REPARSE_POINT in `flags`, what the
// entry itself is.
std::expected<FileInfo, IoError> info_at(const std::string& path, DWORD flags) {
    // Access 0 reads metadata only; backup semantics lets a directory be opened.
    HANDLE h = CreateFileW(wide(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::unexpected(last_os_error());
    const FileInfo info = info_of(h);
    CloseHandle(h);
    return info;
}

}  // namespace

std::expected<FileInfo, IoError> entry_info(const std::string& path) {
    return info_at(path, FILE_FLAG_OPEN_REPARSE_POINT);
}

std::optional<FileInfo> file_info(const std::string& path) {
    auto info = info_at(path, 0);
    if (!info) return std::nullopt;
    return *info;
}

// A link that loops is nothing there, as on POSIX: the system cannot resolve its name.
std::expected<std::optional<FileId>, IoError> identity_of(const std::string& path) {
    auto info = info_at(path, 0);
    if (info) return info->id;
    if (names_nothing(info.error()) || info.error().code == ERROR_CANT_RESOLVE_FILENAME) {
        return std::nullopt;
    }
    return std::unexpected(std::move(info.error()));
}

// A name that the system refuses (a "/" inside a verbatim path) names nothing either;
// the create then fails with that error under its own text.
bool names_nothing(const IoError& error) {
    return error.code == ERROR_FILE_NOT_FOUND || error.code == ERROR_PATH_NOT_FOUND ||
           error.code == ERROR_INVALID_NAME;
}

std::expected<void, IoError> create_dir_all(const std::string& path) {
    if (path.empty()) return {};
    if (CreateDirectoryW(wide(path).c_str(), nullptr)) return {};
    DWORD err = GetLastError();
    if (err != ERROR_PATH_NOT_FOUND) {
        // An existing directory, a drive or a share root: success.
        if (is_directory(path)) return {};
        return std::unexpected(os_error(static_cast<int>(err)));
    }
    // The parent by the path rule's components, so that a drive, a share or a
    // verbatim prefix ends the walk instead of being cut apart.
    const auto up = parent(path);
    if (!up || up->empty() || *up == path) {
        return std::unexpected(io_error("failed to create whole tree"));
    }
    if (auto made = create_dir_all(*up); !made) return made;
    if (CreateDirectoryW(wide(path).c_str(), nullptr)) return {};
    err = GetLastError();
    if (is_directory(path)) return {};
    return std::unexpected(os_error(static_cast<int>(err)));
}

std::expected<void, IoError> remove_file(const std::string& path) {
    if (!DeleteFileW(wide(path).c_str())) return std::unexpected(last_os_error());
    return {};
}

IoError directory_error() {
    return os_error(ERROR_ACCESS_DENIED);
}

IoError invalid_name_error() {
    return os_error(ERROR_INVALID_NAME);
}

namespace {

// Marks the file open as `h` for deletion when its last handle closes.
std::expected<void, IoError> delete_on_close(HANDLE h) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    if (!SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition)) {
        return std::unexpected(last_os_error());
    }
    return {};
}

// Opens what `path` names for deletion: a link itself, not the file it leads to, and
// a directory too, so that it can be told apart. A live run's handle refuses this
// with a sharing violation; while this handle is open, it holds the file as a live
// run's does.
HANDLE open_for_deletion(const std::string& path) {
    return CreateFileW(wide(path).c_str(), DELETE | FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool is_link(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION data;
    return GetFileInformationByHandle(h, &data) &&
           (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Why a file of this kind is no stale temporary file; none for a regular one.
std::optional<IoError> not_regular(const std::optional<FileInfo>& info) {
    if (info && info->kind == FileKind::Regular) return std::nullopt;
    if (info && info->kind == FileKind::Directory) return directory_error();
    return io_error("not a regular file");
}

// Whether a directory entry is at `path`, whether or not it can be opened: Wine shows
// a dangling Unix link as nothing to every open and lists it nowhere, but a search for
// its very name fails with ERROR_NO_MORE_FILES, where a name that is not there fails
// with ERROR_FILE_NOT_FOUND. A search names the entry, never what it leads to.
bool entry_remains(const std::string& path) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(wide(path).c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        FindClose(search);
        return true;
    }
    return GetLastError() != ERROR_FILE_NOT_FOUND;
}

// Whether the file that a create found at `path` is a live run's: held by it
// (File::create_new's handle), or gone again already, moved into place or removed as
// stale by another run. An entry that only cannot be opened (a dangling link) is
// not gone.
bool held_by_live_run(const std::string& path) {
    HANDLE h = open_for_deletion(path);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return false;
    }
    const DWORD err = GetLastError();
    return err == ERROR_SHARING_VIOLATION || (err == ERROR_FILE_NOT_FOUND && !entry_remains(path));
}

// The longest path the system can give, in characters, with its terminating null.
constexpr DWORD kLongestPath = 32768;

// The path the system gives for what `h` is, in the form `volume` asks for
// (VOLUME_NAME_NT: its volume by device name; VOLUME_NAME_DOS: by drive letter), one
// spelling for one file whatever short name, letter case or link led to it. The
// buffer fits the longest path at once: Wine, asked with a smaller one for a longer
// path, fails with ERROR_MORE_DATA rather than say the length it needs.
std::expected<std::wstring, IoError> final_path(HANDLE h, DWORD volume) {
    std::wstring buffer(kLongestPath, L'\0');
    const DWORD got =
        GetFinalPathNameByHandleW(h, buffer.data(), kLongestPath, FILE_NAME_NORMALIZED | volume);
    if (got == 0) return std::unexpected(last_os_error());
    if (got >= kLongestPath) return std::unexpected(os_error(ERROR_FILENAME_EXCED_RANGE));
    buffer.resize(got);
    return buffer;
}

// The system's name for what `h` is, the one its final paths are made from: under Wine
// the path by drive letter (\??\D:\...), which it gives at any length, where its final
// paths fail beyond MAX_PATH whatever the buffer. Nothing else there tells two drives
// apart: the path on the volume leaves the drive out, and Wine gives the serial number 0
// where its mount manager knows no volume (a file on another Unix file system than its
// drive's root, any file on a drive mapped after Wine started), and one serial to two
// drives that have one .windows-serial. NtQueryObject is looked up at run time, so that
// only kernel32 is linked.
std::expected<std::wstring, IoError> object_name(HANDLE h) {
    using QueryObject = decltype(&NtQueryObject);
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    FARPROC proc = ntdll == nullptr ? nullptr : GetProcAddress(ntdll, "NtQueryObject");
    if (proc == nullptr || GetFileType(h) != FILE_TYPE_DISK) {
        return std::unexpected(os_error(ERROR_INVALID_FUNCTION));
    }
    // Through void(*)(), the generic function pointer type, which casts to any other.
    const auto query = reinterpret_cast<QueryObject>(reinterpret_cast<void (*)()>(proc));
    // Room for the longest name a UNICODE_STRING can hold.
    constexpr ULONG kSize = sizeof(OBJECT_NAME_INFORMATION) + 65536;
    std::vector<std::uint64_t> storage((kSize + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
    auto* info = reinterpret_cast<OBJECT_NAME_INFORMATION*>(storage.data());
    ULONG got = 0;
    // A failed status has no Win32 code without another lookup; it is never shown, as
    // the NT form's error is when no form serves.
    if (query(h, ObjectNameInformation, info, kSize, &got) < 0 || info->Name.Buffer == nullptr ||
        info->Name.Length == 0 || info->Name.Length > kSize - sizeof(OBJECT_NAME_INFORMATION)) {
        return std::unexpected(os_error(ERROR_INVALID_FUNCTION));
    }
    return std::wstring(info->Name.Buffer, info->Name.Length / sizeof(WCHAR));
}

// The paths of the folder `dir` and of the file `h`, both in one form: the NT form;
// where the system cannot give that for either (Wine, on a Unix file system other than
// the one its drive maps to), the DOS form; and where it cannot give that either (Wine,
// beyond MAX_PATH), the object's name. The NT form's error when no form can be read for
// both.
std::expected<std::pair<std::wstring, std::wstring>, IoError> final_paths(HANDLE dir, HANDLE h) {
    std::optional<IoError> first;
    for (int form = 0; form < 3; ++form) {
        const auto path = [form](HANDLE of) {
            if (form == 2) return object_name(of);
            return final_path(of, form == 0 ? VOLUME_NAME_NT : VOLUME_NAME_DOS);
        };
        auto folder = path(dir);
        auto file = folder ? path(h) : folder;
        if (folder && file) return std::pair(std::move(*folder), std::move(*file));
        if (!first) first = folder ? file.error() : folder.error();
    }
    return std::unexpected(std::move(*first));
}

// The names that a search for `pattern` lists (only the first, unless `all`), none when
// it finds nothing; Wine's search for a dangling link finds no more files. A search that
// fails otherwise says nothing of what is there, and gives its error.
std::expected<std::vector<std::wstring>, IoError> listed(const std::wstring& pattern, bool all) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ||
            err == ERROR_NO_MORE_FILES) {
            return names;
        }
        return std::unexpected(os_error(static_cast<int>(err)));
    }
    DWORD err = ERROR_NO_MORE_FILES;
    names.emplace_back(found.cFileName);
    while (all) {
        if (!FindNextFileW(search, &found)) {
            err = GetLastError();
            break;
        }
        names.emplace_back(found.cFileName);
    }
    FindClose(search);
    if (err != ERROR_NO_MORE_FILES) return std::unexpected(os_error(static_cast<int>(err)));
    return names;
}

bool same_without_case(const std::wstring& a, const std::wstring& b) {
    constexpr std::size_t kLongest = std::numeric_limits<int>::max();
    return a.size() == b.size() && a.size() <= kLongest &&
           CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The name of the entry that `path`, ending in `name`, names, as its folder lists it: a
// search names the entry itself, never what it leads to, in the letter case that the
// file system keeps, as the final paths give it. An entry of that very name is the one
// an open takes. Where none is, the system finds one whose name differs in letter case
// only; Wine, on a Unix file system that keeps several such, may open one and list
// another, so then no entry is told apart, and the refusal says why (runs that spell
// the output in other letter case each make a `.part` of their own in such a folder).
// None when nothing is there.
std::expected<std::optional<std::wstring>, IoError> entry_name(const std::string& path,
                                                               const std::wstring& name) {
    const std::wstring pattern = wide(path);
    auto first = listed(pattern, false);
    if (!first) return std::unexpected(std::move(first.error()));
    if (first->empty()) return std::nullopt;
    if (first->front() == name) return name;
    auto all = listed(pattern + L"*", true);
    if (!all) return std::unexpected(std::move(all.error()));
    std::optional<std::wstring> only;
    for (auto& listed_name : *all) {
        if (!same_without_case(listed_name, name)) continue;
        if (only) {
            return std::unexpected(
                io_error("several files differ from " + path + " only in letter case"));
        }
        only = std::move(listed_name);
    }
    return only;
}

// Whether `h` is the entry at `path` itself. Wine opens a Unix link as the file it
// leads to, even for FILE_FLAG_OPEN_REPARSE_POINT, and then gives that file's path. The
// folder's path comes from the system as well, so that the ways to it compare alike,
// and the name is the one the folder lists. The whole path compares exactly: where the
// file system folds letter case, the system gives the case it keeps; where it does not
// (Wine, on a Unix file system), `out.part` and `OUT.PART`, or folders `m` and `M`, are
// two entries, and a link from one to the other is no entry of its target.
std::expected<bool, IoError> is_entry_at(HANDLE h, const std::string& path) {
    const auto typed = file_name(path);
    const auto folder = parent(path);
    if (!typed || !folder) return false;
    auto name = entry_name(path, wide(*typed));
    if (!name) return std::unexpected(std::move(name.error()));
    if (!*name) return false;
    HANDLE dir = CreateFileW(wide(folder->empty() ? "." : *folder).c_str(), 0, kShareAll, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (dir == INVALID_HANDLE_VALUE) return std::unexpected(last_os_error());
    auto paths = final_paths(dir, h);
    CloseHandle(dir);
    if (!paths) return std::unexpected(std::move(paths.error()));
    auto& [expected, held] = *paths;
    if (expected.empty() || expected.back() != L'\\') expected += L'\\';
    expected += **name;
    return held == expected;
}

// Why the file held as `h`, found at `path`, is not to be deleted as stale; none when
// it is. It must be the entry at the path itself and none of the files to keep, and a
// regular file, or a link that leads to one.
std::optional<IoError> not_stale(HANDLE h, const std::string& path,
                                 std::span<const std::string> keep) {
    const auto entry = is_entry_at(h, path);
    if (!entry) return entry.error();
    if (!*entry) return io_error("not a regular file");
    // Only a file to keep that is proved another may go.
    const FileInfo held = info_of(h);
    for (const std::string& other : keep) {
        if (!held.id) break;
        const auto id = identity_of(other);
        if (!id) return id.error();
        if (*id == held.id) return io_error("not a regular file");
    }
    return not_regular(is_link(h) ? file_info(path) : std::optional(held));
}

}  // namespace

std::expected<void, IoError> remove_stale(const std::string& path,
                                          std::span<const std::string> keep) {
    // The look opens nothing but the metadata of what is there. Only a look that finds
    // nothing there is nothing; any other failure saw nothing at all.
    const auto looked = info_at(path, 0);
    if (!looked) {
        if (names_nothing(looked.error())) return {};
        return std::unexpected(looked.error());
    }
    detail::at_file_seam(detail::FileSeam::StaleFound, path);
    if (auto refused = not_regular(*looked)) return std::unexpected(std::move(*refused));
    HANDLE h = open_for_deletion(path);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        if (err == ERROR_SHARING_VIOLATION) return std::unexpected(held_error());
        if (err == ERROR_FILE_NOT_FOUND) return {};
        return std::unexpected(os_error(static_cast<int>(err)));
    }
    // What is held now is what gets deleted, whatever the path names by then.
    auto refused = not_stale(h, path, keep);
    std::expected<void, IoError> removed;
    if (refused) {
        removed = std::unexpected(std::move(*refused));
    } else {
        detail::at_file_seam(detail::FileSeam::StaleHeld, path);
        removed = delete_on_close(h);
    }
    CloseHandle(h);
    return removed;
}

namespace {

// Whether a live run holds the file at `path` now: its handle refuses an opening for
// deletion with a sharing violation.
bool held_now(const std::string& path) {
    HANDLE h = open_for_deletion(path);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return false;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION;
}

}  // namespace

std::expected<OldOutput, IoError> OldOutput::hold(const std::string& path, const File& own) {
    // The move cannot replace a file that any handle, this run's too, holds open for
    // deletion; so the old output is only asked about here, and the move itself is
    // refused by the system when a live run takes the file meanwhile.
    HANDLE h = open_for_deletion(path);
    if (h != INVALID_HANDLE_VALUE) {
        // A link itself is replaced; one that leads nowhere is nobody's.
        const auto info = is_link(h) ? file_info(path) : std::optional(info_of(h));
        CloseHandle(h);
        if (auto refused = info ? not_regular(info) : std::nullopt) {
            return std::unexpected(std::move(*refused));
        }
        return OldOutput(Kind::Entry);
    }
    const DWORD err = GetLastError();
    if (err == ERROR_SHARING_VIOLATION) {
        // This run's own handle refuses it too: the path is a link to the file to be
        // moved there, or a hard link of it, and is replaced as an entry.
        const auto mine = own.identity();
        if (!mine) return std::unexpected(mine.error());
        const auto there = file_info(path);
        if (*mine && there && there->id == *mine) return OldOutput(Kind::Entry);
        return std::unexpected(held_error());
    }
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return OldOutput(Kind::Nothing);
    // A link that loops (Wine cannot resolve the name of a Unix one) leads to no file,
    // so nobody holds it: it is replaced as it is, as a link that leads nowhere on POSIX.
    if (err == ERROR_CANT_RESOLVE_FILENAME) return OldOutput(Kind::Entry);
    return std::unexpected(os_error(static_cast<int>(err)));
}

void OldOutput::release() {
    held_ = -1;
}

std::expected<void, MoveFailure> File::move_to(const std::string& from, const std::string& to,
                                               const OldOutput& old) {
    // The target as a full path: a bare name would name a file beside this one.
    const std::wstring target = wide(to);
    const DWORD needed = GetFullPathNameW(target.c_str(), 0, nullptr, nullptr);
    const auto failed = [](IoError error) {
        return std::unexpected(MoveFailure{MoveFailure::Kind::Failed, std::move(error)});
    };
    if (needed == 0) return failed(last_os_error());
    std::wstring full(needed, L'\0');
    const DWORD got = GetFullPathNameW(target.c_str(), needed, full.data(), nullptr);
    if (got == 0 || got >= needed) return failed(last_os_error());
    full.resize(got);

    const std::size_t name_bytes = full.size() * sizeof(wchar_t);
    const std::size_t size = offsetof(FILE_RENAME_INFO, FileName) + name_bytes + sizeof(wchar_t);
    if (name_bytes > std::numeric_limits<DWORD>::max() - sizeof(FILE_RENAME_INFO)) {
        return failed(os_error(ERROR_FILENAME_EXCED_RANGE));
    }
    std::vector<std::uint64_t> storage((size + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(storage.data());
    rename->ReplaceIfExists = old.nothing_there() ? FALSE : TRUE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(name_bytes);
    std::copy(full.begin(), full.end(), rename->FileName);
    rename->FileName[full.size()] = L'\0';
    if (!SetFileInformationByHandle(native_, FileRenameInfo, rename, static_cast<DWORD>(size))) {
        const DWORD err = GetLastError();
        using Kind = MoveFailure::Kind;
        if (old.nothing_there() && (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS)) {
            return std::unexpected(MoveFailure{Kind::Appeared, os_error(static_cast<int>(err))});
        }
        // The system refuses to replace a file that another handle holds; a live run's
        // refuses it to everyone.
        if ((err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION) && held_now(to)) {
            return std::unexpected(MoveFailure{Kind::Held, held_error()});
        }
        return failed(os_error(static_cast<int>(err)));
    }
    // The temporary name still names this file: the system moved nothing, the output
    // being another name of it already (Wine does so). This handle still stands for the
    // temporary name, which goes when it closes: a hard link at the output keeps the
    // file, and a next run would refuse a temporary file that is the output's. With no
    // other name the output is a link that leads to the temporary name, which Wine
    // neither replaces nor deletes nor moves, only the file it leads to: the run has
    // not published, and leaves the output as it found it.
    if (!old.nothing_there()) {
        const auto left = entry_info(from);
        // A look that fails cannot tell whether the system moved the file.
        if (!left && !names_nothing(left.error())) return failed(left.error());
        const FileInfo mine = info_of(native_);
        if (left && mine.id && left->id == mine.id) {
            BY_HANDLE_FILE_INFORMATION data;
            const bool linked =
                GetFileInformationByHandle(native_, &data) && data.nNumberOfLinks >= 2;
            const auto marked = delete_on_close(native_);
            // Where the output is only a link, the run fails all the same, for that
            // reason. Where it is another name of this file, the run would succeed and
            // leave a second name that every next run refuses as the output's: a mark
            // that fails is the run's error.
            if (!linked) return failed(io_error("the output is a link to the temporary file"));
            if (!marked) return failed(marked.error());
        }
    }
    return {};
}

std::expected<void, IoError> File::remove(const std::string&) {
    auto marked = delete_on_close(native_);
    close();
    return marked;
}

}  // namespace plova::platform
