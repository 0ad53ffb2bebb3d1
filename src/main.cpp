#include "cli.hpp"

int main(int argc, char** argv) { return plova::process_main(argc, argv); }
