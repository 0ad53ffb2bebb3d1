#include <cerrno>
#include <cstring>
#include <string>

#include "platform/io_error.hpp"

namespace plova::platform {

bool IoError::interrupted() const { return code == EINTR; }

IoError os_error(int code) {
    char buf[256] = {};
    // The GNU strerror_r may return a static string instead of filling buf.
    const char* msg = strerror_r(code, buf, sizeof buf);
    return IoError{code, std::string(msg) + " (os error " + std::to_string(code) + ")"};
}

IoError last_os_error() { return os_error(errno); }

IoError io_error(std::string text) { return IoError{0, std::move(text)}; }

}  // namespace plova::platform
