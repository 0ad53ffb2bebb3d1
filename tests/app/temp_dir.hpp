#pragma once
// A fresh directory under the system's temporary directory, made the current
// directory while it lives so that tests can use relative paths as a user would.

#ifndef _WIN32
#include <unistd.h>
#endif

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace plova::testing {

class TempDir {
public:
    TempDir() {
        // A random name; create_directory reports whether it made the directory, so
        // a name that someone else holds is simply passed over.
        std::random_device random;
        const auto base = std::filesystem::temp_directory_path();
        do {
            path_ = base / ("plova_test_" + std::to_string(random()) + std::to_string(random()));
        } while (!std::filesystem::create_directory(path_));
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::current_path(previous_, ec);
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Every entry below the directory, relative, directories with a trailing "/".
    std::set<std::string> entries() const {
        std::set<std::string> out;
        for (const auto& e : std::filesystem::recursive_directory_iterator(path_)) {
            std::string rel = std::filesystem::relative(e.path(), path_).generic_string();
            if (e.is_directory() && !e.is_symlink()) rel += "/";
            out.insert(rel);
        }
        return out;
    }

private:
    std::filesystem::path path_;
    std::filesystem::path previous_;
};

inline void write_file(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

inline std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<std::uint8_t> bytes_of(const std::string& s) {
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

// Whether a program is on PATH, for tests that use it as an oracle.
inline bool have_program(const std::string& name) {
#ifdef _WIN32
    // cmd.exe has no `command -v`; every oracle program answers --version.
    return std::system((name + " --version >nul 2>&1").c_str()) == 0;
#else
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
#endif
}

// Whether POSIX permission bits keep this process out: not for root, and not on
// Windows, where std::filesystem::permissions sets the read-only attribute only.
inline bool permission_bits_bind() {
#ifdef _WIN32
    return false;
#else
    return ::geteuid() != 0;
#endif
}

}  // namespace plova::testing
