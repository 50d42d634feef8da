/*
 * What a few tests need to know of the compiler they were built with.
 *
 * Which sanitizer a test program runs under, for the few tests whose subject
 * a sanitizer's own machinery stands in the way of: KIVORT_TEST_ASAN under
 * the address sanitizer, KIVORT_TEST_TSAN under the thread sanitizer (with
 * gcc's and clang's ways of telling), and KIVORT_TEST_SANITIZER_ALLOCATOR
 * under either, whose allocators stop the process on impossible sizes
 * instead of failing the allocation.
 */
#ifndef KIVORT_TEST_TOOLCHAIN_H
#define KIVORT_TEST_TOOLCHAIN_H

#if defined(__SANITIZE_ADDRESS__)
# define KIVORT_TEST_ASAN 1
#elif defined(__has_feature)
# if __has_feature(address_sanitizer)
#  define KIVORT_TEST_ASAN 1
# endif
#endif

#if defined(__SANITIZE_THREAD__)
# define KIVORT_TEST_TSAN 1
#elif defined(__has_feature)
# if __has_feature(thread_sanitizer)
#  define KIVORT_TEST_TSAN 1
# endif
#endif

#if defined(KIVORT_TEST_ASAN) || defined(KIVORT_TEST_TSAN)
# define KIVORT_TEST_SANITIZER_ALLOCATOR 1
#endif

/** The milliseconds a check of a reader's cost allows: one second, ten under a sanitizer, whose
 *  instrumentation makes the work several times slower (the costs such checks catch take seconds). */
#ifdef KIVORT_TEST_SANITIZER_ALLOCATOR
# define KIVORT_TEST_COST_MS_ALLOWED 10000
#else
# define KIVORT_TEST_COST_MS_ALLOWED 1000
#endif

#ifdef __cplusplus
# include <chrono>
# include <cstdint>
# include <time.h>

/** The processor time the calling thread has used so far, in milliseconds.
 *  A check of a reader's cost compares this rather than the wall clock when
 *  the work runs on the calling thread: on a machine busy with other work
 *  (tests run in parallel) the wall clock also counts the time the thread
 *  waited for a processor. */
static inline double threadCpuMs()
{
    struct timespec Ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &Ts);
    return (double)Ts.tv_sec * 1000.0 + (double)Ts.tv_nsec / 1000000.0;
}

/** The calling thread's processor time as a std::chrono clock, for cost checks
 *  written with time points and durations (see threadCpuMs). */
struct ThreadCpuClock
{
    typedef std::chrono::nanoseconds            duration;
    typedef duration::rep                       rep;
    typedef duration::period                    period;
    typedef std::chrono::time_point<ThreadCpuClock> time_point;
    static constexpr bool is_steady = true;

    static time_point now() noexcept
    {
        struct timespec Ts;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &Ts);
        return time_point(duration((rep)Ts.tv_sec * 1000000000 + (rep)Ts.tv_nsec));
    }
};

/** A function's address as the program sees it at run time: read through a
 *  volatile, since a compiler may take two differently named functions to
 *  have different addresses and fold their comparison even when one name is
 *  an alias of the other. */
template<typename T>
static inline uintptr_t runtimeAddress(T *pfn)
{
    T *volatile pfnRead = pfn;
    return reinterpret_cast<uintptr_t>(pfnRead);
}
#endif

#endif /* KIVORT_TEST_TOOLCHAIN_H */
