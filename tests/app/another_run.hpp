#pragma once
// Plays another run of the tool publishing to the same output: its step runs once, the
// first time a publishing run reaches the given seam (of publishing, or of the file
// operations beneath it).

#include <functional>
#include <string>
#include <utility>

#include "platform/files.hpp"
#include "publish.hpp"

namespace plova::testing {

class AnotherRun {
public:
    AnotherRun(detail::PublishSeam at, std::function<void(const std::string& path)> step)
        : step_(std::move(step)) {
        detail::publish_seam = [this, at](detail::PublishSeam seam, const std::string& path) {
            if (seam == at) once(path);
        };
    }
    AnotherRun(platform::detail::FileSeam at, std::function<void(const std::string& path)> step)
        : step_(std::move(step)) {
        platform::detail::file_seam = [this, at](platform::detail::FileSeam seam,
                                                 const std::string& path) {
            if (seam == at) once(path);
        };
    }
    ~AnotherRun() {
        detail::publish_seam = nullptr;
        platform::detail::file_seam = nullptr;
    }
    AnotherRun(const AnotherRun&) = delete;
    AnotherRun& operator=(const AnotherRun&) = delete;

    bool ran() const { return ran_; }

private:
    void once(const std::string& path) {
        if (ran_) return;
        ran_ = true;  // first, so that a publishing inside the step runs undisturbed
        step_(path);
    }

    std::function<void(const std::string&)> step_;
    bool ran_ = false;
};

}  // namespace plova::testing
