#include "fault.hpp"

namespace trevane {

// Throws an InternalFault carrying the text; it never returns.
void internal_fault(const std::string& what) { throw InternalFault(what); }

}  // namespace trevane
