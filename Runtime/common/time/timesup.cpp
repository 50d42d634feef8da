/*
 * The runtime's nanosecond clock (RTTimeNanoTS) and its millisecond form.
 *
 * Without the support driver's global information page the clock is the
 * system's interrupt time; the readers that scale the processor's time-stamp
 * counter with the page's calibration join here with the driver client.
 */
#include <nelk/time.h>

RTDECL(uint64_t) RTTimeNanoTS(void) RT_NOEXCEPT
{
    return RTTimeSystemNanoTS();
}

RTDECL(uint64_t) RTTimeMilliTS(void) RT_NOEXCEPT
{
    return RTTimeNanoTS() / UINT64_C(1000000);
}
