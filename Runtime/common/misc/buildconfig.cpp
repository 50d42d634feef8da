/*
 * Build information getters.  The revision, version numbers and edition tag
 * are settings of the build: a build may define KIVORT_BLDCFG_REVISION,
 * KIVORT_BLDCFG_VERSION_MAJOR/_MINOR/_BUILD and KIVORT_BLDCFG_EDITION; the
 * defaults below describe a plain developer build.  The target, type and
 * compiler texts are those of the Windows build the library stands for.
 */
#include <nelk/buildconfig.h>

#ifndef KIVORT_BLDCFG_REVISION
# define KIVORT_BLDCFG_REVISION         1
#endif
#ifndef KIVORT_BLDCFG_VERSION_MAJOR
# define KIVORT_BLDCFG_VERSION_MAJOR    1
#endif
#ifndef KIVORT_BLDCFG_VERSION_MINOR
# define KIVORT_BLDCFG_VERSION_MINOR    0
#endif
#ifndef KIVORT_BLDCFG_VERSION_BUILD
# define KIVORT_BLDCFG_VERSION_BUILD    0
#endif
#ifndef KIVORT_BLDCFG_EDITION
# define KIVORT_BLDCFG_EDITION          Kivo
#endif

RTDECL(uint32_t) RTBldCfgRevision(void) RT_NOEXCEPT
{
    return KIVORT_BLDCFG_REVISION;
}

RTDECL(const char *) RTBldCfgRevisionStr(void) RT_NOEXCEPT
{
    return RT_XSTR(KIVORT_BLDCFG_REVISION);
}

RTDECL(const char *) RTBldCfgVersion(void) RT_NOEXCEPT
{
    return RT_XSTR(KIVORT_BLDCFG_VERSION_MAJOR) "." RT_XSTR(KIVORT_BLDCFG_VERSION_MINOR) "."
           RT_XSTR(KIVORT_BLDCFG_VERSION_BUILD) "_" RT_XSTR(KIVORT_BLDCFG_EDITION);
}

RTDECL(uint32_t) RTBldCfgVersionMajor(void) RT_NOEXCEPT
{
    return KIVORT_BLDCFG_VERSION_MAJOR;
}

RTDECL(uint32_t) RTBldCfgVersionMinor(void) RT_NOEXCEPT
{
    return KIVORT_BLDCFG_VERSION_MINOR;
}

RTDECL(uint32_t) RTBldCfgVersionBuild(void) RT_NOEXCEPT
{
    return KIVORT_BLDCFG_VERSION_BUILD;
}

RTDECL(const char *) RTBldCfgTarget(void) RT_NOEXCEPT
{
    return "win";
}

RTDECL(const char *) RTBldCfgTargetArch(void) RT_NOEXCEPT
{
    return "amd64";
}

RTDECL(const char *) RTBldCfgTargetDotArch(void) RT_NOEXCEPT
{
    return "win.amd64";
}

RTDECL(const char *) RTBldCfgType(void) RT_NOEXCEPT
{
    return "release";
}

RTDECL(const char *) RTBldCfgCompiler(void) RT_NOEXCEPT
{
    return "vcc";
}
