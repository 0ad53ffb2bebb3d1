// demo-floor: the yardstick of the whole-run benchmark (bench/run): the least work any
// reader of the demo format must do (floor_walk.hpp), on a file.
//
//   demo-floor DEMO.dem   prints the commands, stored and restored bytes

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "floor_walk.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: demo-floor DEMO.dem\n");
        return 2;
    }
    const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::perror(argv[1]);
        return 1;
    }
    const auto read_some = [fd](char* to, std::size_t n) {
        constexpr std::size_t kBlock = plova::bench::FloorWalk<int>::kBlock;
        ssize_t got;
        do {
            got = ::read(fd, to, n < kBlock ? n : kBlock);
        } while (got < 0 && errno == EINTR);
        return got;
    };
    plova::bench::FloorWalk walk(read_some);
    const plova::bench::FloorTotals t = walk.run();
    ::close(fd);
    if (t.corrupt) {
        std::fprintf(stderr, "%s: a compressed command does not restore\n", argv[1]);
        return 3;
    }
    std::printf("commands: %llu, stored bytes: %llu, restored bytes: %llu\n",
                static_cast<unsigned long long>(t.commands),
                static_cast<unsigned long long>(t.stored),
                static_cast<unsigned long long>(t.restored));
    return 0;
}
