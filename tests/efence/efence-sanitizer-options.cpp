/*
 * The electric-fence allocator puts its inaccessible fence pages inside the C
 * heap; the address sanitizer's leak checker scans the heap at exit and dies
 * on them.  This program therefore runs without leak checking (the rest of
 * the address sanitizer stays on).  Only a sanitized build reads this.
 *
 * The default options give way to ASAN_OPTIONS from the environment (a run
 * with detect_leaks=1 there would bring the exit scan back), so the leak
 * checker's own switch is answered too: it asks it before the scan at exit.
 */
extern "C" const char *__asan_default_options(void);
extern "C" int __lsan_is_turned_off(void);

extern "C" const char *__asan_default_options(void)
{
    return "detect_leaks=0";
}

extern "C" int __lsan_is_turned_off(void)
{
    return 1;
}
