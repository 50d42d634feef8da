/*
 * Time: the monotonic clocks behind every timeout and time stamp.
 *
 * RTTimeNanoTS is the runtime's nanosecond clock and RTTimeMilliTS the same
 * reading in milliseconds; RTTimeSystemNanoTS and RTTimeSystemMilliTS read the
 * system's interrupt time, a monotonic clock that also counts while the
 * machine is suspended.  Without the support driver's information page the
 * nanosecond clock is the interrupt time.
 */
#ifndef NELK_TIME_H
#define NELK_TIME_H

#include <nelk/types.h>

RT_C_DECLS_BEGIN

RTDECL(uint64_t) RTTimeNanoTS(void) RT_NOEXCEPT;
RTDECL(uint64_t) RTTimeMilliTS(void) RT_NOEXCEPT;
RTDECL(uint64_t) RTTimeSystemNanoTS(void) RT_NOEXCEPT;
RTDECL(uint64_t) RTTimeSystemMilliTS(void) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* NELK_TIME_H */
