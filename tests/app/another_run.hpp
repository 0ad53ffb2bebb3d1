#pragma once
// Plays another run of the tool publishing to the same output: its step runs once, at
// the first moment a publishing run's temporary file is complete and about to be
// checked and moved into place.

#include <functional>
#include <string>
#include <utility>

#include "publish.hpp"

namespace plova::testing {

class AnotherRun {
public:
    explicit AnotherRun(std::function<void(const std::string& temporary)> step)
        : step_(std::move(step)) {
        detail::before_move_into_place = [this](const std::string& temporary) {
            if (ran_) return;
            ran_ = true;  // first, so that a publishing inside the step runs undisturbed
            step_(temporary);
        };
    }
    ~AnotherRun() { detail::before_move_into_place = nullptr; }
    AnotherRun(const AnotherRun&) = delete;
    AnotherRun& operator=(const AnotherRun&) = delete;

    bool ran() const { return ran_; }

private:
    std::function<void(const std::string&)> step_;
    bool ran_ = false;
};

}  // namespace plova::testing
