#pragma once
// The operating system's error codes for the failures the tests provoke, by what
// happened, on each platform. Windows reports Win32 codes (winerror.h), which map
// to the POSIX ones not one to one: a directory in a file's place is "access
// denied" there, and a file on the way to a directory stops the walk up at it.

#include <cerrno>

namespace plova::testing::os {

#ifdef _WIN32
// ERROR_FILE_NOT_FOUND, and ERROR_PATH_NOT_FOUND for a missing directory on the way.
inline constexpr int kNoSuchFile = 2;
inline constexpr int kNoSuchPath = 3;
// ERROR_ACCESS_DENIED: a directory opened or deleted as a file.
inline constexpr int kIsDirectory = 5;
// ERROR_FILE_EXISTS: a new file where something is.
inline constexpr int kFileExists = 80;
// ERROR_ALREADY_EXISTS: a file where a directory should be, also when the file is on
// the way to it (the walk up stops there).
inline constexpr int kDirectoryTaken = 183;
inline constexpr int kNotDirectory = 183;
// ERROR_DIRECTORY: a file renamed to a name with a trailing separator.
inline constexpr int kNotDirectoryName = 267;
// ERROR_INVALID_NAME: a name the file system cannot take.
inline constexpr int kInvalidName = 123;
// mingw's std::filesystem cannot make symbolic links (nor can Wine); the cases that
// need one run on POSIX only.
inline constexpr bool kCanLink = false;
// A file a run of the tool holds cannot be deleted by other programs.
inline constexpr bool kHeldFilesRefuseDeletion = true;
#else
inline constexpr int kNoSuchFile = ENOENT;
inline constexpr int kNoSuchPath = ENOENT;
inline constexpr int kIsDirectory = EISDIR;
inline constexpr int kFileExists = EEXIST;
inline constexpr int kDirectoryTaken = EEXIST;
inline constexpr int kNotDirectory = ENOTDIR;
inline constexpr int kNotDirectoryName = ENOTDIR;
inline constexpr int kInvalidName = EINVAL;
inline constexpr bool kCanLink = true;
inline constexpr bool kHeldFilesRefuseDeletion = false;
#endif

}  // namespace plova::testing::os
