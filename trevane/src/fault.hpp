#pragma once
// Internal faults: a recording that breaks the format's invariants beyond what the
// error cases describe. They are not values: the check calls internal_fault, which
// throws, and only the application's worker frame catches it.

#include <stdexcept>
#include <string>

namespace trevane {

class InternalFault : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] void internal_fault(const std::string& what);

}  // namespace trevane
