/*
 * Build information: the source revision, the product version and the
 * target, build type and compiler the library was built for.  Each getter
 * returns a constant of the build.
 */
#ifndef NELK_BUILDCONFIG_H
#define NELK_BUILDCONFIG_H

#include <nelk/types.h>

RT_C_DECLS_BEGIN

/** The source revision. */
RTDECL(uint32_t)     RTBldCfgRevision(void) RT_NOEXCEPT;
/** The source revision in decimal digits. */
RTDECL(const char *) RTBldCfgRevisionStr(void) RT_NOEXCEPT;
/** The product version: "MAJOR.MINOR.BUILD_EDITION". */
RTDECL(const char *) RTBldCfgVersion(void) RT_NOEXCEPT;
/** The three numbers of the product version. */
RTDECL(uint32_t)     RTBldCfgVersionMajor(void) RT_NOEXCEPT;
RTDECL(uint32_t)     RTBldCfgVersionMinor(void) RT_NOEXCEPT;
RTDECL(uint32_t)     RTBldCfgVersionBuild(void) RT_NOEXCEPT;
/** The target system ("win"), architecture ("amd64") and both ("win.amd64"). */
RTDECL(const char *) RTBldCfgTarget(void) RT_NOEXCEPT;
RTDECL(const char *) RTBldCfgTargetArch(void) RT_NOEXCEPT;
RTDECL(const char *) RTBldCfgTargetDotArch(void) RT_NOEXCEPT;
/** The build type ("release"). */
RTDECL(const char *) RTBldCfgType(void) RT_NOEXCEPT;
/** The compiler ("vcc"). */
RTDECL(const char *) RTBldCfgCompiler(void) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* NELK_BUILDCONFIG_H */
