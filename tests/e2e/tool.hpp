#pragma once
// Runs the built executable in a directory of its own and collects what it left:
// exit status, standard output, standard error, and the files in the directory.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace plova::e2e {

namespace fs = std::filesystem;

struct Outcome {
    int status = -1;  // the exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
};

struct RunOptions {
    bool close_stdout = false;
    // Standard input is /dev/null, unless this is set: then it is a pipe that a child
    // process fills with these bytes and closes (a tool that stops reading early does
    // not block it).
    std::optional<std::string> stdin_bytes = std::nullopt;
    // Windows only: "\uXXXX" in an argument stands for the UTF-16 code unit XXXX, so
    // that an argument can hold what no UTF-8 text can (an unpaired surrogate).
    bool utf16_escapes = false;
    // Run as another user than the tests' (nobody, through setpriv) when they run as
    // root, for whom no permission bits bind; else as the tests' own user. Never for
    // the Windows target: Wine runs only as the owner of its prefix.
    bool as_another_user = false;
    // The limit on open descriptors the run starts with (its RLIMIT_NOFILE), when set.
    std::optional<int> open_files = std::nullopt;
    // Calls of the run made to fail (tests/faults/faults.cpp, preloaded): PLOVA_FAULTS
    // rules, "call:pattern:errno:skip:count;...". Empty: none. Linux targets only.
    std::string faults = {};
    // Where the shim appends a line for every call that a rule of `faults` matches,
    // when set (PLOVA_FAULTS_LOG).
    fs::path faults_log = {};
};

// The executable under test is this build's, unless PLOVA_E2E_BINARY names another:
// the Windows build's, run through PLOVA_E2E_LAUNCHER (wine), with the helper
// PLOVA_E2E_SPAWN_WIDE for utf16_escapes. Whether that target is a Windows one.
bool target_is_windows();

// A fresh, empty directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }
    // Names of everything inside, recursively, sorted, relative to the directory
    // ("sub/" for a directory).
    std::vector<std::string> listing() const;

private:
    fs::path path_;
};

// Runs the tool with `args` (after the program's name) in `dir`.
Outcome run_tool(const fs::path& dir, const std::vector<std::string>& args,
                 RunOptions options = {});

// A run of the tool stopped at a moment of its publishing (the helper plova-seam-run,
// or PLOVA_E2E_SEAM_BINARY's for the Windows target): started in `dir` with `args`
// (and the file-creation mask `umask`, when given; of `options`, only the faults
// apply), it has reached `seam`
// ("after-create", ...) when reached() is true, and waits there until it is killed or
// let go on. Its marker files ("stopped<N>.marker", and ".go" after it) come and go
// in `dir`.
class StoppedRun {
public:
    StoppedRun(const fs::path& dir, const std::string& seam, const std::vector<std::string>& args,
               std::optional<int> umask = std::nullopt, const RunOptions& options = {});
    ~StoppedRun();
    StoppedRun(const StoppedRun&) = delete;
    StoppedRun& operator=(const StoppedRun&) = delete;
    // False when it ended, or took minutes, without reaching the seam.
    bool reached() const { return reached_; }
    // Kills it (SIGKILL) and waits until it has ended.
    void kill();
    // Lets it go on from the seam and waits until it has ended; for a run that ended
    // without reaching the seam, what it gave then.
    Outcome finish();

private:
    fs::path marker_;
    TempDir capture_;
    int pid_ = -1;
    bool reached_ = false;
    std::optional<int> ended_;  // the status of a run that ended before the seam
};

// The tool's arguments for `command`, empty for the default command.
std::vector<std::string> command_line(const std::string& command, const std::string& input,
                                      const std::string& output);
// The report of a failed step on standard error: its message, then its cause.
std::string step_error(const std::string& message, const std::string& cause);
std::vector<std::string> sorted(std::vector<std::string> names);
// A demo with one voice packet: valid input for the indexing commands, and bytes like
// any others for compile-vjs and pack-vpk.
std::string demo_bytes();

std::string read_file(const fs::path& path);
void write_file(const fs::path& path, const std::string& content);

}  // namespace plova::e2e
