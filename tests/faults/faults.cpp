// Fault injection for the end-to-end tests and bench/publish-stress: preloaded into a
// run of the tool (LD_PRELOAD), it makes chosen calls fail with a chosen errno, as a
// file system, a lock manager or an old kernel may make them fail, and lets every
// other call through. Linux only; test code, never linked into the tool.
//
//   PLOVA_FAULTS="call:pattern:errno:skip:count;..."
//
// call     stat (stat and stat64), lstat (lstat, lstat64), fstat (fstat, fstat64), flock,
//          renameat2, linkat, or tmpfile (open and open64 with O_TMPFILE)
// pattern  what the call names: the path of stat and lstat, the old path of renameat2
//          and linkat, the directory of tmpfile, and for fstat and flock the path that
//          /proc/self/fd gives for the descriptor (absolute, " (deleted)" appended for
//          a file without a name). "*" matches anything, "*suffix" what ends in suffix,
//          anything else must match exactly.
// errno    a number, or EIO, ENOLCK, ENOMEM, EINVAL, ENOSYS, EPERM, EACCES, ESTALE,
//          EOPNOTSUPP
// skip     how many matching calls go through first
// count    how many matching calls fail then; 0: every one after those skipped
//
// Each rule counts the calls it matches on its own; a call fails when any rule says
// so, with the errno of the first that does. With PLOVA_FAULTS_LOG=<file>, every match
// appends a line "call pattern path n failed|passed" (n counts from 0), so a test can
// see how many looks a run takes at a path. A rule that does not parse ends the
// process at its first interposed call with status 125: a typo must not pass for a run
// without faults.

#undef _FORTIFY_SOURCE  // its inline open would clash with the one defined here
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace {

enum class Call { Stat, Lstat, Fstat, Flock, Renameat2, Linkat, Tmpfile };

struct CallName {
    std::string_view name;
    Call call;
};
constexpr CallName kCalls[] = {
    {"stat", Call::Stat},       {"lstat", Call::Lstat},         {"fstat", Call::Fstat},
    {"flock", Call::Flock},     {"renameat2", Call::Renameat2}, {"linkat", Call::Linkat},
    {"tmpfile", Call::Tmpfile},
};

struct ErrnoName {
    std::string_view name;
    int code;
};
constexpr ErrnoName kErrnos[] = {
    {"EIO", EIO},       {"ENOLCK", ENOLCK}, {"ENOMEM", ENOMEM},
    {"EINVAL", EINVAL}, {"ENOSYS", ENOSYS}, {"EPERM", EPERM},
    {"EACCES", EACCES}, {"ESTALE", ESTALE}, {"EOPNOTSUPP", EOPNOTSUPP},
};

struct Rule {
    Call call;
    std::string_view call_name;
    std::string pattern;
    int error;
    unsigned long skip;
    unsigned long count;
    unsigned long seen = 0;
};

// Writes straight to the descriptor: stdio may not be set up yet, nor safe here.
void say(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(2, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

[[noreturn]] void refuse(const std::string& why) {
    say("plova-faults: " + why + "\n");
    ::_exit(125);
}

template <typename F>
F next_of(const char* name) {
    void* f = ::dlsym(RTLD_NEXT, name);
    if (f == nullptr) refuse(std::string("no ") + name + " to pass calls on to");
    return reinterpret_cast<F>(f);
}

using OpenFn = int (*)(const char*, int, ...);

bool parse_number(std::string_view text, unsigned long& value) {
    if (text.empty() || text.size() > 9) return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    return true;
}

// "call:pattern:errno:skip:count", the pattern being all between the first colon and
// the last three, so that it may hold colons of its own.
Rule parse_rule(std::string_view text) {
    const auto bad = [&](const char* why) {
        refuse("bad rule \"" + std::string(text) + "\" in PLOVA_FAULTS: " + why);
    };
    const std::size_t first = text.find(':');
    std::size_t cut[3];
    std::size_t end = text.size();
    for (int i = 2; i >= 0; --i) {
        const std::size_t at = end == 0 ? std::string_view::npos : text.rfind(':', end - 1);
        if (at == std::string_view::npos || first == std::string_view::npos || at <= first) {
            bad("it needs five fields, call:pattern:errno:skip:count");
        }
        cut[i] = at;
        end = at;
    }
    const std::string_view call = text.substr(0, first);
    const std::string_view pattern = text.substr(first + 1, cut[0] - first - 1);
    const std::string_view error = text.substr(cut[0] + 1, cut[1] - cut[0] - 1);
    const std::string_view skip = text.substr(cut[1] + 1, cut[2] - cut[1] - 1);
    const std::string_view count = text.substr(cut[2] + 1);

    Rule rule{};
    bool known = false;
    for (const auto& c : kCalls) {
        if (c.name == call) {
            rule.call = c.call;
            rule.call_name = c.name;
            known = true;
        }
    }
    if (!known) bad("unknown call");
    if (pattern.empty()) bad("empty pattern");
    rule.pattern = std::string(pattern);
    unsigned long code = 0;
    if (parse_number(error, code)) {
        rule.error = static_cast<int>(code);
    } else {
        for (const auto& e : kErrnos) {
            if (e.name == error) rule.error = e.code;
        }
    }
    if (rule.error <= 0) bad("unknown errno");
    if (!parse_number(skip, rule.skip)) bad("skip is no number");
    if (!parse_number(count, rule.count)) bad("count is no number");
    return rule;
}

struct State {
    std::mutex mutex;
    std::vector<Rule> rules;
    std::string log;
    bool any[7] = {};
};

// Read once, at the first interposed call, and never freed: calls may still come
// from the worker thread while the process runs its exit handlers.
State& state() {
    static State* const s = [] {
        auto* made = new State;
        if (const char* faults = std::getenv("PLOVA_FAULTS")) {
            std::string_view rest = faults;
            while (!rest.empty()) {
                const std::size_t end = rest.find(';');
                const std::string_view one = rest.substr(0, end);
                if (!one.empty()) {
                    made->rules.push_back(parse_rule(one));
                    made->any[static_cast<int>(made->rules.back().call)] = true;
                }
                if (end == std::string_view::npos) break;
                rest.remove_prefix(end + 1);
            }
        }
        if (const char* log = std::getenv("PLOVA_FAULTS_LOG")) made->log = log;
        return made;
    }();
    return *s;
}

bool matches(std::string_view pattern, std::string_view path) {
    if (pattern == "*") return true;
    if (pattern.front() == '*') return path.ends_with(pattern.substr(1));
    return path == pattern;
}

// What the descriptor names, as /proc gives it.
std::string path_of(int fd) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    char buffer[4096];
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
    return n < 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(n));
}

void log_match(const State& s, const Rule& rule, std::string_view path, unsigned long n,
               bool failed) {
    static const auto open_next = next_of<OpenFn>("open");
    const int fd = open_next(s.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::string line = std::string(rule.call_name) + " " + rule.pattern + " " + std::string(path) +
                       " " + std::to_string(n) + (failed ? " failed\n" : " passed\n");
    (void)::write(fd, line.data(), line.size());
    ::close(fd);
}

// The errno that this call is to fail with, or 0 to let it through. `path` is null for
// a call on a descriptor, which is then named by what it is open on.
int fault_for(Call call, const char* path, int fd = -1) {
    State& s = state();
    if (!s.any[static_cast<int>(call)]) return 0;
    std::string named;
    if (path == nullptr) {
        named = path_of(fd);
    } else {
        named = path;
    }
    const std::lock_guard lock(s.mutex);
    int error = 0;
    for (Rule& rule : s.rules) {
        if (rule.call != call || !matches(rule.pattern, named)) continue;
        const unsigned long n = rule.seen++;
        const bool fails = n >= rule.skip && (rule.count == 0 || n - rule.skip < rule.count);
        if (fails && error == 0) error = rule.error;
        if (!s.log.empty()) log_match(s, rule, named, n, fails);
    }
    return error;
}

int fail(int error) {
    errno = error;
    return -1;
}

bool makes_tmpfile(int flags) {
    return (flags & O_TMPFILE) == O_TMPFILE;
}

}  // namespace

extern "C" {

int stat(const char* path, struct stat* buf) noexcept {
    static const auto next = next_of<decltype(&::stat)>("stat");
    if (const int e = fault_for(Call::Stat, path)) return fail(e);
    return next(path, buf);
}

int stat64(const char* path, struct stat64* buf) noexcept {
    static const auto next = next_of<decltype(&::stat64)>("stat64");
    if (const int e = fault_for(Call::Stat, path)) return fail(e);
    return next(path, buf);
}

int lstat(const char* path, struct stat* buf) noexcept {
    static const auto next = next_of<decltype(&::lstat)>("lstat");
    if (const int e = fault_for(Call::Lstat, path)) return fail(e);
    return next(path, buf);
}

int lstat64(const char* path, struct stat64* buf) noexcept {
    static const auto next = next_of<decltype(&::lstat64)>("lstat64");
    if (const int e = fault_for(Call::Lstat, path)) return fail(e);
    return next(path, buf);
}

int fstat(int fd, struct stat* buf) noexcept {
    static const auto next = next_of<decltype(&::fstat)>("fstat");
    if (const int e = fault_for(Call::Fstat, nullptr, fd)) return fail(e);
    return next(fd, buf);
}

int fstat64(int fd, struct stat64* buf) noexcept {
    static const auto next = next_of<decltype(&::fstat64)>("fstat64");
    if (const int e = fault_for(Call::Fstat, nullptr, fd)) return fail(e);
    return next(fd, buf);
}

int flock(int fd, int operation) noexcept {
    static const auto next = next_of<decltype(&::flock)>("flock");
    if (const int e = fault_for(Call::Flock, nullptr, fd)) return fail(e);
    return next(fd, operation);
}

int renameat2(int old_dir, const char* old_path, int new_dir, const char* new_path,
              unsigned int flags) noexcept {
    static const auto next = next_of<decltype(&::renameat2)>("renameat2");
    if (const int e = fault_for(Call::Renameat2, old_path)) return fail(e);
    return next(old_dir, old_path, new_dir, new_path, flags);
}

int linkat(int old_dir, const char* old_path, int new_dir, const char* new_path,
           int flags) noexcept {
    static const auto next = next_of<decltype(&::linkat)>("linkat");
    if (const int e = fault_for(Call::Linkat, old_path)) return fail(e);
    return next(old_dir, old_path, new_dir, new_path, flags);
}

// The mode is there only when the flags ask for one; reading it otherwise reads
// whatever the caller left in that register.
#define PLOVA_READ_MODE(flags, mode)       \
    if (__OPEN_NEEDS_MODE(flags)) {        \
        va_list args;                      \
        va_start(args, flags);             \
        mode = va_arg(args, int);          \
        va_end(args);                      \
    }

static int open_through(OpenFn next, const char* path, int flags, int mode) {
    if (makes_tmpfile(flags)) {
        if (const int e = fault_for(Call::Tmpfile, path)) return fail(e);
    }
    return next(path, flags, mode);
}

int open(const char* path, int flags, ...) {
    static const auto next = next_of<OpenFn>("open");
    int mode = 0;
    PLOVA_READ_MODE(flags, mode)
    return open_through(next, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    static const auto next = next_of<OpenFn>("open64");
    int mode = 0;
    PLOVA_READ_MODE(flags, mode)
    return open_through(next, path, flags, mode);
}

}  // extern "C"
