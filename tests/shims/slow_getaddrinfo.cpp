// A resolver that never answers in time, for the tests that no name lookup
// blocks a wait: loaded with LD_PRELOAD, getaddrinfo of "never.invalid"
// sleeps a minute, as a lookup whose name server stays silent does, and
// then finds nothing; "later.invalid" is not there yet (EAI_AGAIN, as when
// the network is not up) for the first two lookups, and is 127.0.0.1 from
// the third on; every other name goes to the C library's own.
#include <dlfcn.h>
#include <netdb.h>
#include <string.h>
#include <time.h>

#include <atomic>

namespace {

std::atomic<int> later_lookups{0};

}  // namespace

extern "C" int getaddrinfo(const char *node, const char *service, const struct addrinfo *hints,
                           struct addrinfo **found) {
    if (node != nullptr && strcmp(node, "never.invalid") == 0) {
        struct timespec left = {60, 0};
        while (nanosleep(&left, &left) != 0) {
        }
        return EAI_AGAIN;
    }
    using Real = int (*)(const char *, const char *, const struct addrinfo *, struct addrinfo **);
    const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
    if (node != nullptr && strcmp(node, "later.invalid") == 0) {
        if (++later_lookups <= 2) {
            return EAI_AGAIN;
        }
        return real("127.0.0.1", service, hints, found);
    }
    return real(node, service, hints, found);
}
