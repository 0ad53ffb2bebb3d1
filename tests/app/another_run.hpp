#pragma once
// Plays another run of the tool publishing to the same output: its step runs once, the
// first time a publishing run reaches the given seam.

#include <functional>
#include <string>
#include <utility>

#include "publish.hpp"

namespace plova::testing {

class AnotherRun {
public:
    AnotherRun(detail::PublishSeam at, std::function<void(const std::string& temporary)> step)
        : step_(std::move(step)) {
        detail::publish_seam = [this, at](detail::PublishSeam seam, const std::string& temporary) {
            if (ran_ || seam != at) return;
            ran_ = true;  // first, so that a publishing inside the step runs undisturbed
            step_(temporary);
        };
    }
    ~AnotherRun() { detail::publish_seam = nullptr; }
    AnotherRun(const AnotherRun&) = delete;
    AnotherRun& operator=(const AnotherRun&) = delete;

    bool ran() const { return ran_; }

private:
    std::function<void(const std::string&)> step_;
    bool ran_ = false;
};

}  // namespace plova::testing
