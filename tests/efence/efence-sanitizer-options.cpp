/*
 * The electric-fence allocator puts its inaccessible fence pages inside the C
 * heap; the address sanitizer's leak checker scans the heap at exit and dies
 * on them.  This program therefore runs without leak checking (the rest of
 * the address sanitizer stays on).  Only a sanitized build reads this.
 */
extern "C" const char *__asan_default_options(void);

extern "C" const char *__asan_default_options(void)
{
    return "detect_leaks=0";
}
