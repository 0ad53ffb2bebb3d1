#pragma once
// The string tables of a run, in creation order, with an index by name.

namespace trevane {

class StringTable {};

struct StringTableContainer {};

}  // namespace trevane
