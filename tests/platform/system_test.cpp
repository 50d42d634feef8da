/*
 * The platform layer's system calls: memory figures and their record sizes,
 * the process token and privileges, the refused shut-down, and the COM
 * stand-ins (no COM, real BSTRs).
 */
#include <windows.h>
#include <objbase.h>
#include <wbemidl.h>

#include <platform/winsecurity.h>
#include <gtest/gtest.h>

#include <cstring>

TEST(PlatformSystem, MemoryStatus)
{
    MEMORYSTATUSEX Ex;
    memset(&Ex, 0, sizeof(Ex));
    // The caller states the record size in dwLength; eight bytes less than the structure is
    // refused.
    Ex.dwLength = sizeof(Ex) - 8;
    EXPECT_FALSE(GlobalMemoryStatusEx(&Ex));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    Ex.dwLength = sizeof(Ex);
    ASSERT_TRUE(GlobalMemoryStatusEx(&Ex));
    EXPECT_GT(Ex.ullTotalPhys, 0u);
    EXPECT_LE(Ex.ullAvailPhys, Ex.ullTotalPhys);
    // The page file total includes physical memory, so it can equal it on a machine without swap
    // but not fall below it.
    EXPECT_GE(Ex.ullTotalPageFile, Ex.ullTotalPhys);
    EXPECT_LE(Ex.dwMemoryLoad, 100u);

    MEMORYSTATUS Old;
    memset(&Old, 0, sizeof(Old));
    GlobalMemoryStatus(&Old);
    // The old call fills in dwLength itself. On a 64-bit platform the record is two 4-byte fields
    // and six 8-byte ones: 8 + 48 = 56.
    EXPECT_EQ(Old.dwLength, 56u);
    EXPECT_EQ((uint64_t)Old.dwTotalPhys, Ex.ullTotalPhys);

    /* kernel32 exports the Ex form by name. */
    HMODULE hMod = GetModuleHandleA("kernel32.dll");
    ASSERT_NE(hMod, nullptr);
    EXPECT_NE((void *)GetProcAddress(hMod, "GlobalMemoryStatusEx"), nullptr);
    // A function that is not provided gives null, which is how callers learn to do without it.
    EXPECT_EQ((void *)GetProcAddress(hMod, "GetProductInfo"), nullptr);
}

TEST(PlatformSystem, TokensAndPrivileges)
{
    HANDLE hToken = (HANDLE)1;
    // The thread does not impersonate anyone and so has no token of its own; callers then turn to
    // the process token, as the next step does.
    EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_ADJUST_PRIVILEGES, TRUE, &hToken));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_TOKEN);
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &hToken));

    LUID Luid1, Luid2;
    ASSERT_TRUE(LookupPrivilegeValueA(NULL, "SeShutdownPrivilege", &Luid1));
    // The same privilege in lower case must give the same number; Luid2 is then reused for a
    // different one.
    ASSERT_TRUE(LookupPrivilegeValueA(NULL, "seshutdownprivilege", &Luid2));
    EXPECT_EQ(Luid1.LowPart, Luid2.LowPart);
    ASSERT_TRUE(LookupPrivilegeValueA(NULL, "SeTcbPrivilege", &Luid2));
    EXPECT_NE(Luid1.LowPart, Luid2.LowPart);
    EXPECT_FALSE(LookupPrivilegeValueA(NULL, "SeNoSuchPrivilege", &Luid2));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_SUCH_PRIVILEGE);

    TOKEN_PRIVILEGES Privileges;
    Privileges.PrivilegeCount = 1;
    Privileges.Privileges[0].Luid = Luid1;
    Privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    SetLastError(0);
    // The call succeeds even though the privilege was not granted. Only the last error tells,
    // which is why it is cleared just before.
    EXPECT_TRUE(AdjustTokenPrivileges(hToken, FALSE, &Privileges, 0, NULL, NULL));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_ALL_ASSIGNED);
    EXPECT_FALSE(AdjustTokenPrivileges((HANDLE)8, FALSE, &Privileges, 0, NULL, NULL));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    EXPECT_TRUE(CloseHandle(hToken));

    WCHAR wszMsg[] = { 'x', 0 };
    // The refusal does not depend on the privilege call above, which enabled nothing.
    EXPECT_FALSE(InitiateSystemShutdownW(NULL, wszMsg, 0, FALSE, TRUE));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
}

TEST(PlatformSystem, NoComButRealStrings)
{
    EXPECT_EQ(CoInitializeEx(NULL, COINIT_MULTITHREADED), E_NOTIMPL);
    // Preset to a non-null value to show that the failing call clears the pointer.
    void *pv = (void *)1;
    EXPECT_EQ(CoCreateInstance(CLSID_WbemLocator, NULL, CLSCTX_INPROC_SERVER, IID_IWbemLocator, &pv), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(pv, nullptr);

    BSTR bstr = SysAllocString((const OLECHAR *)u"ROOT\\CIMV2");
    ASSERT_NE(bstr, nullptr);
    // Ten characters of two bytes make 20; the terminator is not counted, but the comparison of 22
    // bytes shows that it is there.
    EXPECT_EQ(((const uint32_t *)bstr)[-1], 20u);   /* the byte count in front */
    EXPECT_EQ(memcmp(bstr, u"ROOT\\CIMV2", 22), 0);
    VARIANT Var;
    VariantInit(&Var);
    Var.vt = VT_BSTR;
    Var.bstrVal = bstr;
    // The variant owns the string by now, so clearing it frees bstr, and a separate
    // SysFreeString(bstr) would free it twice.
    EXPECT_EQ(VariantClear(&Var), S_OK);
    EXPECT_EQ(Var.vt, VT_EMPTY);
    // Freeing a null string is allowed and does nothing.
    SysFreeString(NULL);
}
