// What ubusd takes from the C++ runtime, without loading the runtime library: memory comes from
// malloc, and the few failure paths of the standard containers end the process. ubusd is
// built without exceptions, so these paths could only end in std::terminate anyway; the
// library would add its exception machinery and a megabyte of resident pages for them. The
// containers' node balancing and hash table sizing come from the static runtime archive.
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

[[noreturn]] void fail(const char *what)
{
    fprintf(stderr, "ubusd: %s\n", what);
    abort();
}

} // namespace

void *operator new(std::size_t n)
{
    if (void *p = malloc(n ? n : 1))
        return p;
    fail("out of memory");
}

void *operator new[](std::size_t n) { return operator new(n); }
void operator delete(void *p) noexcept { free(p); }
void operator delete[](void *p) noexcept { free(p); }
void operator delete(void *p, std::size_t) noexcept { free(p); }
void operator delete[](void *p, std::size_t) noexcept { free(p); }

namespace std {
void __throw_bad_alloc() { fail("out of memory"); }
void __throw_bad_array_new_length() { fail("out of memory"); }
void __throw_length_error(const char *what) { fail(what); }
void __throw_logic_error(const char *what) { fail(what); }
void __throw_out_of_range(const char *what) { fail(what); }
void __throw_out_of_range_fmt(const char *what, ...) { fail(what); }
void __throw_invalid_argument(const char *what) { fail(what); }
} // namespace std
