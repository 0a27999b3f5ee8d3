// Detached threads on POSIX systems, with pthreads.
#if !defined(_WIN32)

#include <pthread.h>
#include <signal.h>

#include "common/thread.h"

namespace {

struct Start {
    void (*work)(void *argument);
    void *argument;
};

void *run_start(void *start) {
    const Start s = *static_cast<Start *>(start);
    delete static_cast<Start *>(start);
    s.work(s.argument);
    return nullptr;
}

}  // namespace

Result thread_start_detached(void (*work)(void *argument), void *argument) {
    Start *start = new Start{work, argument};
    // The stop signals go to the main thread, whose calls they are meant
    // to interrupt: the new thread blocks them.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    pthread_t thread;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    const int made = pthread_create(&thread, &attributes, run_start, start);
    pthread_attr_destroy(&attributes);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (made != 0) {
        delete start;
        return Result::kFailed;
    }
    return Result::kOk;
}

#endif  // !_WIN32
