#include <pthread.h>

#include <memory>
#include <string>

#include "platform/thread.hpp"

namespace plova::platform {

namespace {

struct Start {
    std::string name;
    std::function<void()> body;
};

void* thread_main(void* arg) {
    std::unique_ptr<Start> start(static_cast<Start*>(arg));
    // Named by the thread itself before its body runs: named from outside after
    // pthread_create, the body could start (and look) first.
    pthread_setname_np(pthread_self(), start->name.c_str());
    start->body();
    return nullptr;
}

}  // namespace

std::expected<void, IoError> run_on_thread(const std::string& name, std::size_t stack_size,
                                           std::function<void()> body) {
    pthread_attr_t attr;
    if (int e = pthread_attr_init(&attr); e != 0) return std::unexpected(os_error(e));
    if (int e = pthread_attr_setstacksize(&attr, stack_size); e != 0) {
        pthread_attr_destroy(&attr);
        return std::unexpected(os_error(e));
    }
    // Linux keeps at most 15 bytes of a thread's name; the rest is cut off there.
    auto start = std::make_unique<Start>(Start{name.substr(0, 15), std::move(body)});
    pthread_t thread;
    int e = pthread_create(&thread, &attr, thread_main, start.get());
    pthread_attr_destroy(&attr);
    if (e != 0) return std::unexpected(os_error(e));
    start.release();  // the thread owns it now
    pthread_join(thread, nullptr);
    return {};
}

}  // namespace plova::platform
