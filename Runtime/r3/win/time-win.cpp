/*
 * The system's interrupt-time clock (RTTimeSystemNanoTS, RTTimeSystemMilliTS):
 * the monotonic 100-ns count that Windows keeps in the interrupt time of its
 * shared user data page, read here through QueryInterruptTime.
 */
#include <nelk/time.h>

#include <windows.h>

/** The interrupt time in 100-ns units. */
static uint64_t rtTimeInterruptTime(void)
{
    ULONGLONG uInterruptTime = 0;
    QueryInterruptTime(&uInterruptTime);
    return uInterruptTime;
}

RTDECL(uint64_t) RTTimeSystemNanoTS(void) RT_NOEXCEPT
{
    return rtTimeInterruptTime() * 100;
}

RTDECL(uint64_t) RTTimeSystemMilliTS(void) RT_NOEXCEPT
{
    return rtTimeInterruptTime() * 100 / UINT64_C(1000000);
}
