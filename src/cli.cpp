#include "cli.hpp"

namespace plova {

int process_main(int, char**) { return 0; }

}  // namespace plova
