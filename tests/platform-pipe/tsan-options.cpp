/*
 * The thread sanitizer's settings for this program (only a sanitized build
 * reads them).
 *
 * The fork tests' children go on using inherited pipe handles, and a child
 * whose transfer has to wait starts the pipe layer's I/O thread, as the pipe
 * layer means it to.  When earlier tests left threads running in the parent
 * (the parent's own I/O thread), the thread sanitizer refuses any thread a
 * forked child starts and kills the child ("starting new threads after
 * multi-threaded fork is not supported"): a limit of the sanitizer, not of
 * the code, which the C library supports.  The child keeps running instead.
 */
extern "C" const char *__tsan_default_options(void);

extern "C" const char *__tsan_default_options(void)
{
    return "die_after_fork=0";
}
