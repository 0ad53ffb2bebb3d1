/*
 * Runs the executable under test as a forked child in a given directory, its standard output and
 * error sent to files in a private TempDir and read back once it ends. run_tool builds the
 * argument list (optional launcher, wide-argument spawner, setpriv prefix), optionally forks a
 * feeder that pipes bytes into standard input, then starts the tool and waits for it. StoppedRun
 * starts the seam binary instead, polls for the marker file it creates, and later releases it by
 * writing the marker's ".go" file. environment_for copies this process's environment and, when
 * faults are asked for, preloads the fault shim.
 */
#include "tool.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "support/demo_writer.hpp"

// The process's environment block, copied entry by entry into every child's environment by
// environment_for.
extern char** environ;

namespace plova::e2e {

namespace {

// An unset variable and one set to the empty string both give the fallback.
std::string env_or(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

std::string binary() { return env_or("PLOVA_E2E_BINARY", PLOVA_BINARY); }

// The program's arguments, the launcher first when there is one.
std::vector<std::string> launched(const std::string& program) {
    std::vector<std::string> argv;
    if (const std::string launcher = env_or("PLOVA_E2E_LAUNCHER", ""); !launcher.empty()) {
        argv.push_back(launcher);
    }
    argv.push_back(program);
    return argv;
}

// This process's environment, with the fault shim preloaded when `options` asks for
// faults.
std::vector<std::string> environment_for(const RunOptions& options) {
    std::vector<std::string> env;
    // Without faults the child gets exactly this process's environment.
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    if (options.faults.empty()) return env;
    if (target_is_windows()) throw std::runtime_error("faults are for Linux targets only");
    // Matching on "NAME=" keeps LD_PRELOAD from matching a longer name such as LD_PRELOAD_X.
    const auto find = [&](const std::string& name) {
        return std::find_if(env.begin(), env.end(),
                            [&](const std::string& e) { return e.starts_with(name + "="); });
    };
    const auto get = [&](const std::string& name) {
        const auto it = find(name);
        return it == env.end() ? std::string() : it->substr(name.size() + 1);
    };
    // Replaces the first entry of that name by one appended at the end.
    const auto set = [&](const std::string& name, const std::string& value) {
        if (const auto it = find(name); it != env.end()) env.erase(it);
        env.push_back(name + "=" + value);
    };
    // The shim goes in front of any existing preload: "a.so" becomes "<shim>:a.so".
    const std::string preload = get("LD_PRELOAD");
    set("LD_PRELOAD", std::string(PLOVA_FAULTS_LIBRARY) + (preload.empty() ? "" : ":" + preload));
    set("PLOVA_FAULTS", options.faults);
    if (!options.faults_log.empty()) set("PLOVA_FAULTS_LOG", options.faults_log.string());
    // The sanitizer build's runtime insists on coming first of all libraries; the shim
    // comes before it, and passes every call it lets through on to it.
    const std::string asan = get("ASAN_OPTIONS");
    set("ASAN_OPTIONS", (asan.empty() ? "" : asan + ":") + "verify_asan_link_order=0");
    return env;
}

// Starts `argv` in `dir` with the environment `env`, its standard streams as given (-1
// for /dev/null).
pid_t start(const fs::path& dir, std::vector<std::string> argv_storage,
            std::vector<std::string> env_storage, int in, const std::string& out_path,
            const std::string& err_path, bool close_stdout, std::optional<int> mask = std::nullopt,
            std::optional<int> open_files = std::nullopt) {
    // The pointers point into the by-value parameters, which stay alive in this frame until
    // execvpe copies them in the child.
    std::vector<char*> argv;
    for (auto& a : argv_storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env_storage) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Setup failures in the child exit with 126 and a failed exec with 127, so they reach the
        // caller as the run's exit status.
        if (chdir(dir.c_str()) != 0) _exit(126);
        // A negative `in` stands for /dev/null, as the run_tool caller passes -1 when there is no
        // feeder pipe.
        if (in < 0) in = open("/dev/null", O_RDONLY);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0) _exit(126);
        // One already in its place (the pipe's end where the caller's 0 was closed)
        // stays open.
        for (const auto& [fd, target] : {std::pair{in, 0}, std::pair{out, 1}, std::pair{err, 2}}) {
            // Without this check, an fd already equal to its target would be duplicated onto
            // itself and then closed.
            if (fd != target) {
                dup2(fd, target);
                close(fd);
            }
        }
        // Closed after the redirection, so the tool starts with no descriptor 1 at all.
        if (close_stdout) close(1);
        if (mask) umask(static_cast<mode_t>(*mask));
        if (open_files) {
            // Soft and hard limit both set to the value, so the tool cannot raise it again.
            const rlimit limit{static_cast<rlim_t>(*open_files), static_cast<rlim_t>(*open_files)};
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
        }
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    return pid;
}

// The exit status that waitpid's `status` tells, or 128 + the signal that ended it.
int exit_status(int status) {
    // A run killed by SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int wait_for(pid_t pid) {
    int status = 0;
    // Retries until waitpid reports the child, for instance after an interrupted call.
    while (waitpid(pid, &status, 0) < 0) {
    }
    return exit_status(status);
}

}  // namespace

bool target_is_windows() {
    const std::string b = binary();
    // "plova.exe" gives true; a name shorter than four characters gives false.
    return b.size() >= 4 && b.compare(b.size() - 4, 4, ".exe") == 0;
}

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "plova-e2e-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so the buffer holds the created path afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Restore permissions a test may have taken away, so removal works.
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Adds owner read, write and search to every directory; errors are swallowed so the
        // destructor never throws.
        if (it->is_directory(ec)) fs::permissions(it->path(), fs::perms::owner_all,
                                                  fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
}

std::vector<std::string> TempDir::listing() const {
    std::vector<std::string> names;
    // Unlike the destructor, this iteration throws on an error.
    for (const auto& entry : fs::recursive_directory_iterator(path_)) {
        // Lexically: relative() would resolve a link to the name it leads to.
        std::string name = entry.path().lexically_relative(path_).string();
        // A symlink to a directory is listed without the trailing "/".
        if (entry.is_directory() && !entry.is_symlink()) name += "/";
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> command_line(const std::string& command, const std::string& input,
                                      const std::string& output) {
    // An empty command gives just the two paths.
    if (command.empty()) return {input, output};
    return {command, input, output};
}

std::string step_error(const std::string& message, const std::string& cause) {
    // step_error("a", "b") gives "Error: a\n\nCaused by:\n    b\n".
    return "Error: " + message + "\n\nCaused by:\n    " + cause + "\n";
}

std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

std::string demo_bytes() {
    testing::DemoWriter demo;
    // A sync at tick 0, one packet at tick 7 carrying message 47 whose field 8 holds 3, then a
    // stop at tick 7 and the file info.
    demo.sync_tick(0);
    demo.packet(7, testing::PacketBuilder()
                       .message(47, testing::ProtoWriter().int32_field(8, 3).bytes())
                       .bytes());
    const auto bytes = demo.stop(7).file_info().bytes();
    return std::string(bytes.begin(), bytes.end());
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const fs::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
    // Checked after writing, so both a failed open and a failed write throw.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

Outcome run_tool(const fs::path& dir, const std::vector<std::string>& args, RunOptions options) {
    // Removed when run_tool returns, after both files have been read.
    TempDir capture;
    const std::string out_path = (capture / "stdout").string();
    const std::string err_path = (capture / "stderr").string();

    std::vector<std::string> argv_storage = launched(binary());
    if (options.utf16_escapes) {
        const std::string spawner = env_or("PLOVA_E2E_SPAWN_WIDE", "");
        if (spawner.empty()) throw std::runtime_error("PLOVA_E2E_SPAWN_WIDE is not set");
        // Inserted before the binary, the last entry so far: [launcher, spawner, binary].
        argv_storage.insert(argv_storage.end() - 1, spawner);
    }
    argv_storage.insert(argv_storage.end(), args.begin(), args.end());
    // The setpriv prefix goes in front of everything, launcher included; 65534 is the nobody user
    // of the header's comment.
    if (options.as_another_user && geteuid() == 0 && !target_is_windows()) {
        const std::vector<std::string> as_nobody = {"setpriv", "--reuid=65534", "--regid=65534",
                                                    "--clear-groups", "--"};
        argv_storage.insert(argv_storage.begin(), as_nobody.begin(), as_nobody.end());
    }

    // Stays -1 without stdin_bytes, which start turns into /dev/null.
    int feed[2] = {-1, -1};
    pid_t feeder = -1;
    if (options.stdin_bytes) {
        if (pipe(feed) != 0) throw std::runtime_error("pipe failed");
        feeder = fork();
        if (feeder < 0) throw std::runtime_error("fork failed");
        if (feeder == 0) {
            // Ends on the first failed write: the tool may close the pipe before the end.
            close(feed[0]);
            const std::string& bytes = *options.stdin_bytes;
            std::size_t done = 0;
            while (done < bytes.size()) {
                const ssize_t n = write(feed[1], bytes.data() + done, bytes.size() - done);
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
            _exit(0);
        }
        // The parent's write end is closed so the tool sees end of input once the feeder exits.
        close(feed[1]);
    }

    pid_t pid = -1;
    try {
        pid = start(dir, std::move(argv_storage), environment_for(options), feed[0], out_path,
                    err_path, options.close_stdout, std::nullopt, options.open_files);
    } catch (...) {
        if (feed[0] >= 0) close(feed[0]);  // the feeder's next write fails and it ends
        throw;
    }
    // The tool's copy of the read end stays open; only the parent's is closed here.
    if (feed[0] >= 0) close(feed[0]);
    const int status = wait_for(pid);
    // The feeder is reaped after the tool, whether it wrote everything or stopped early.
    if (feeder > 0) (void)wait_for(feeder);
    Outcome outcome;
    outcome.status = status;
    outcome.out = read_file(out_path);
    outcome.err = read_file(err_path);
    return outcome;
}

namespace {
// Each stopped run has markers of its own, so that several can wait in one directory.
int stopped_runs = 0;
}  // namespace

// The counter is process-wide, so markers run stopped1.marker, stopped2.marker, and so on.
StoppedRun::StoppedRun(const fs::path& dir, const std::string& seam,
                       const std::vector<std::string>& args, std::optional<int> umask,
                       const RunOptions& options)
    : marker_(dir / ("stopped" + std::to_string(++stopped_runs) + ".marker")) {
    // Arguments: [launcher], seam binary, seam name, the marker's bare file name (the child runs
    // in `dir`), then `args`.
    std::vector<std::string> argv = launched(env_or("PLOVA_E2E_SEAM_BINARY", PLOVA_SEAM_BINARY));
    argv.push_back(seam);
    argv.push_back(marker_.filename().string());
    argv.insert(argv.end(), args.begin(), args.end());
    // Standard input is /dev/null and open_files is not applied; of `options`, only the
    // environment it yields is used.
    pid_ = start(dir, std::move(argv), environment_for(options), -1,
                 (capture_ / "stdout").string(), (capture_ / "stderr").string(), false, umask);
    // Wine may take its time to start a program.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < deadline) {
        // Seeing the marker means the seam is reached; removing it leaves `dir` as it was apart
        // from the waiting run.
        if (fs::exists(marker_)) {
            fs::remove(marker_);
            reached_ = true;
            return;
        }
        int status = 0;
        // WNOHANG returns the pid only once the child has ended; pid_ = -1 then makes kill and the
        // destructor do nothing.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            ended_ = exit_status(status);
            return;
        }
        // On timeout neither flag is set and pid_ stays, so the destructor kills the run.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

StoppedRun::~StoppedRun() {
    kill();
}

void StoppedRun::kill() {
    // Does nothing once the run has ended or been reaped.
    if (pid_ < 0) return;
    ::kill(pid_, SIGKILL);
    (void)wait_for(pid_);
    pid_ = -1;
}

Outcome StoppedRun::finish() {
    Outcome outcome;
    if (ended_) {
        outcome.status = *ended_;
        // The early status is handed out once; a second finish then throws, since pid_ is already
        // -1.
        ended_.reset();
    } else {
        if (pid_ < 0) throw std::runtime_error("the stopped run has ended already");
        // The run waits at the seam until "<marker>.go" appears, e.g. dir/stopped1.marker.go.
        write_file(marker_.string() + ".go", "go\n");
        outcome.status = wait_for(pid_);
        pid_ = -1;
    }
    // Read from the capture directory whichever way the run ended.
    outcome.out = read_file(capture_ / "stdout");
    outcome.err = read_file(capture_ / "stderr");
    return outcome;
}

}  // namespace plova::e2e
