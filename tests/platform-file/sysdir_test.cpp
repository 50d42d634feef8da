/*
 * Tests of the platform layer's system directory and module rules: the
 * system directory's name, the read-only placeholder files of the system
 * modules there (attributes, find, read-open, no writing), the directory
 * itself listing them (find with wildcards, a listing-only open, the NT
 * open's kind checks and action), LoadLibraryExW
 * loading a path whatever search flags come with it, and shell32's
 * SHGetFolderPathW over HOME.
 */
#include <gtest/gtest.h>

#include "test-scopedenv.h"

#include <windows.h>
#include <shlobj.h>
#include <ntstatus.h>
#include <nelk/nt/ntfile.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <algorithm>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Widens each char to one UTF-16 unit through the iterator-range constructor; nothing is decoded,
// so a multi-byte UTF-8 sequence would become several unrelated units.
std::u16string toUtf16(const std::string &str)
{
    return std::u16string(str.begin(), str.end());     /* ASCII paths only */
}

// Cuts each unit down to a char until the terminating zero, which keeps ASCII unchanged and
// nothing else. The pointer must not be null. The result can be compared with plain literals and
// printed by SCOPED_TRACE.
std::string toUtf8(const char16_t *pwsz)
{
    std::string str;
    for (; *pwsz; pwsz++)
        str += (char)*pwsz;
    return str;
}


} /* anonymous namespace */


TEST(PlatformSysDir, SystemDirectory)
{
    WCHAR wsz[64];
    // On success the count leaves out the terminator: "C:" 2, "\Windows" 8 and "\System32" 9 make
    // 19.
    EXPECT_EQ(GetSystemDirectoryW(wsz, 64), 19u);
    EXPECT_EQ(toUtf8(wsz), "C:\\Windows\\System32");
    // Room for 19 units holds the text but not its zero, so the call fails and returns 20, which
    // counts the terminator. A null buffer of size 0 gets the same answer, the usual way to ask
    // for the size first.
    EXPECT_EQ(GetSystemDirectoryW(wsz, 19), 20u);     /* too small: the size needed */
    EXPECT_EQ(GetSystemDirectoryW(NULL, 0), 20u);
}

TEST(PlatformSysDir, PlaceholderFiles)
{
    // The spellings differ in case and in the separator, so the lookup has to fold case and take
    // '/' as well as '\'.
    const char16_t *const apwszPresent[] =
    {
        u"C:\\Windows\\System32\\kernel32.dll", u"c:/windows/system32/KERNEL32.DLL", u"C:\\Windows\\System32\\Shell32.dll",
        u"C:\\Windows\\System32\\ntdll.dll", u"C:\\WINDOWS\\system32\\advapi32.Dll",
    };
    for (const char16_t *pwszName : apwszPresent)
    {
        SCOPED_TRACE(toUtf8(pwszName));
        EXPECT_EQ(GetFileAttributesW(pwszName), (DWORD)(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE));
        WIN32_FILE_ATTRIBUTE_DATA Data;
        ASSERT_TRUE(GetFileAttributesExW(pwszName, GetFileExInfoStandard, &Data));
        EXPECT_EQ(Data.dwFileAttributes, (DWORD)(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE));
        EXPECT_EQ(Data.nFileSizeLow, 0u);

        WIN32_FIND_DATAW FindData;
        // A find without wildcards yields the one file itself.
        HANDLE hFind = FindFirstFileW(pwszName, &FindData);
        ASSERT_NE(hFind, INVALID_HANDLE_VALUE);
        EXPECT_EQ(FindData.dwFileAttributes, (DWORD)(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE));
        std::u16string const wstrName(pwszName);
        // The expected name is cut from the query after its last separator of either kind, so the
        // find must give back the caller's spelling: asking for "c:/windows/system32/KERNEL32.DLL"
        // returns "KERNEL32.DLL", not the lower-case name a wildcard listing shows.
        EXPECT_EQ(std::u16string((const char16_t *)FindData.cFileName), wstrName.substr(wstrName.find_last_of(u"\\/") + 1));
        EXPECT_TRUE(FindClose(hFind));

        /* Opens for reading (an empty regular file); never for writing. */
        HANDLE hFile = CreateFileW(pwszName, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
        ASSERT_NE(hFile, INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetFileType(hFile), (DWORD)FILE_TYPE_DISK);
        char ab[4];
        // Starts at a value the read cannot return, so the zero checked below proves that ReadFile
        // stored it. Reading at the end of a file succeeds with 0 bytes.
        DWORD cbRead = 99;
        EXPECT_TRUE(ReadFile(hFile, ab, sizeof(ab), &cbRead, NULL));
        EXPECT_EQ(cbRead, 0u);
        EXPECT_TRUE(CloseHandle(hFile));
        // Clears the thread's last error so that the code checked next comes from the refused open
        // and not from an earlier call.
        SetLastError(0);
        EXPECT_EQ(CreateFileW(pwszName, GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
        // Asks for read access only, but CREATE_ALWAYS would truncate the existing file, so the
        // disposition alone has to be enough for a refusal.
        EXPECT_EQ(CreateFileW(pwszName, GENERIC_READ, 0, NULL, CREATE_ALWAYS, 0, NULL), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    }
    struct stat St;
    // Drive C: stands for the host's root directory, so this is where a file would have turned up
    // if one of the refused opens had created it. The host itself must have no such file.
    EXPECT_NE(stat("/Windows/System32/kernel32.dll", &St), 0);   /* nothing was written */

    /* Not placeholders: unknown modules, names without ".dll", other directories. */
    const char16_t *const apwszAbsent[] =
    {
        u"C:\\Windows\\System32\\wintrust.dll", u"C:\\Windows\\System32\\kernel32", u"C:\\Windows\\kernel32.dll",
        u"C:\\Windows\\System32\\sub\\kernel32.dll",
    };
    // The last two names are a known module one level above and one level below System32, so a
    // match on the file name alone would fail here.
    for (const char16_t *pwszName : apwszAbsent)
    {
        SCOPED_TRACE(toUtf8(pwszName));
        EXPECT_EQ(GetFileAttributesW(pwszName), INVALID_FILE_ATTRIBUTES);
    }
}

TEST(PlatformSysDir, DirectoryListsPlaceholders)
{
    /* The directory itself, in its spellings, as a directory without times. */
    for (const char16_t *pwszDir : { u"C:\\Windows\\System32", u"c:/windows/SYSTEM32/", u"\\Windows\\System32\\" })
    {
        SCOPED_TRACE(toUtf8(pwszDir));
        EXPECT_EQ(GetFileAttributesW(pwszDir), (DWORD)FILE_ATTRIBUTE_DIRECTORY);
        WIN32_FILE_ATTRIBUTE_DATA Data;
        ASSERT_TRUE(GetFileAttributesExW(pwszDir, GetFileExInfoStandard, &Data));
        EXPECT_EQ(Data.dwFileAttributes, (DWORD)FILE_ATTRIBUTE_DIRECTORY);
        // ORing the two halves of the time gives 0 only when both are 0, so one check covers the
        // whole 64-bit value.
        EXPECT_EQ(Data.ftLastWriteTime.dwLowDateTime | Data.ftLastWriteTime.dwHighDateTime, 0u);
    }
    // Names that merely begin with a shown directory's name must not match; a prefix comparison
    // that does not also look for a separator or the end would accept both of these.
    EXPECT_EQ(GetFileAttributesW(u"C:\\Windows\\System32x"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesW(u"C:\\Windows2"), INVALID_FILE_ATTRIBUTES);

    /* Its parent is shown as well, listing ".", ".." and "System32" only. */
    EXPECT_EQ(GetFileAttributesW(u"C:\\Windows"), (DWORD)FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(GetFileAttributesW(u"\\WINDOWS\\"), (DWORD)FILE_ATTRIBUTE_DIRECTORY);
    {
        std::vector<std::string> aParent;
        WIN32_FIND_DATAW Data;
        HANDLE hFind = FindFirstFileW(u"C:\\Windows\\*", &Data);
        ASSERT_NE(hFind, INVALID_HANDLE_VALUE);
        // FindFirstFileW already delivers the first entry, so the body has to run before the first
        // FindNextFileW.
        do
        {
            aParent.push_back(toUtf8(Data.cFileName));
            EXPECT_EQ(Data.dwFileAttributes, (DWORD)FILE_ATTRIBUTE_DIRECTORY);
        } while (FindNextFileW(hFind, &Data));
        EXPECT_TRUE(FindClose(hFind));
        // Comparing the whole vector settles the order, the spelling and the number of entries at
        // once.
        EXPECT_EQ(aParent, (std::vector<std::string>{ ".", "..", "System32" }));
    }
    WIN32_FIND_DATAW FindData;
    // Without a wildcard the find describes the directory as an entry of its parent, not its
    // contents, and the name comes without a path.
    HANDLE hFind = FindFirstFileW(u"C:\\Windows\\System32", &FindData);
    ASSERT_NE(hFind, INVALID_HANDLE_VALUE);
    EXPECT_EQ(FindData.dwFileAttributes, (DWORD)FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(toUtf8(FindData.cFileName), "System32");
    EXPECT_TRUE(FindClose(hFind));

    /* Wildcards list ".", ".." and the placeholders in NTFS order, each answering as its own calls do. */
    std::vector<std::string> aNames;
    hFind = FindFirstFileW(u"C:\\Windows\\System32\\*", &FindData);
    ASSERT_NE(hFind, INVALID_HANDLE_VALUE);
    do
    {
        std::string const strName = toUtf8(FindData.cFileName);
        aNames.push_back(strName);
        if (strName == "." || strName == "..")
            EXPECT_EQ(FindData.dwFileAttributes, (DWORD)FILE_ATTRIBUTE_DIRECTORY);
        else
        {
            // Feeds each listed name back into a direct lookup, so the listing and the lookup
            // cannot drift apart. The next check fixes the value itself, as both could agree on a
            // wrong one.
            EXPECT_EQ(FindData.dwFileAttributes, GetFileAttributesW(toUtf16("C:\\Windows\\System32\\" + strName).c_str()))
                << strName;
            EXPECT_EQ(FindData.dwFileAttributes, (DWORD)(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE));
        }
        EXPECT_EQ(FindData.nFileSizeLow, 0u);
    } while (FindNextFileW(hFind, &FindData));
    // Tells a listing that ran to its end from one that broke off. It has to be read before
    // FindClose, which may change the last error.
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_MORE_FILES);
    EXPECT_TRUE(FindClose(hFind));
    // An assertion rather than an expectation, because the fixed indexes below need the entries to
    // exist.
    ASSERT_GE(aNames.size(), 5u);
    EXPECT_EQ(aNames[0], ".");
    EXPECT_EQ(aNames[1], "..");
    // A count of exactly 1 catches a module that is absent as well as one listed twice.
    for (const char *pszName : { "kernel32.dll", "ntdll.dll", "shell32.dll", "advapi32.dll" })
        EXPECT_EQ(std::count(aNames.begin(), aNames.end(), pszName), 1) << pszName;
    // The dot entries take indexes 0 and 1 and the modules start at 2, so the first pair compared
    // is 2 and 3. The strict comparison also rules out neighbouring duplicates.
    for (size_t i = 3; i < aNames.size(); i++)
        EXPECT_LT(aNames[i - 1], aNames[i]);    /* lower-case ASCII names: NTFS order is byte order */
    // An upper-case pattern has to match the lower-case names, and ntdll.dll must be the only hit.
    hFind = FindFirstFileW(u"C:\\Windows\\System32\\N*.DLL", &FindData);
    ASSERT_NE(hFind, INVALID_HANDLE_VALUE);
    EXPECT_EQ(toUtf8(FindData.cFileName), "ntdll.dll");
    EXPECT_FALSE(FindNextFileW(hFind, &FindData));
    EXPECT_TRUE(FindClose(hFind));
    // When nothing matches, the first call itself fails, with ERROR_FILE_NOT_FOUND;
    // ERROR_NO_MORE_FILES belongs to the end of a listing that had entries.
    EXPECT_EQ(FindFirstFileW(u"C:\\Windows\\System32\\*.exe", &FindData), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);

    /* Opens for listing only: backup semantics, no writing, no creating; nothing appears on the disk. */
    HANDLE hDir = CreateFileW(u"C:\\Windows\\System32", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
    ASSERT_NE(hDir, INVALID_HANDLE_VALUE);
    BY_HANDLE_FILE_INFORMATION Info;
    // The open handle must report the same attributes and zero times as the lookups by path above.
    ASSERT_TRUE(GetFileInformationByHandle(hDir, &Info));
    EXPECT_EQ(Info.dwFileAttributes, (DWORD)FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(Info.ftLastWriteTime.dwLowDateTime | Info.ftLastWriteTime.dwHighDateTime, 0u);
    EXPECT_TRUE(CloseHandle(hDir));
    for (DWORD fAccess : { (DWORD)GENERIC_WRITE, (DWORD)GENERIC_READ })
    {
        // Gives each round a single reason for refusal: writing is tried with the backup flag that
        // a directory open needs, reading is tried without it.
        DWORD const fFlags = fAccess == GENERIC_WRITE ? FILE_FLAG_BACKUP_SEMANTICS : 0;
        EXPECT_EQ(CreateFileW(u"C:\\Windows\\System32", fAccess, 0, NULL, OPEN_EXISTING, fFlags, NULL),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    }
    // Access and flags are those of the successful open, which leaves the creating disposition as
    // the reason for the refusal.
    EXPECT_EQ(CreateFileW(u"C:\\Windows\\System32", GENERIC_READ, 0, NULL, CREATE_ALWAYS, FILE_FLAG_BACKUP_SEMANTICS,
                          NULL), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    struct stat St;
    EXPECT_NE(stat("/Windows", &St), 0);
}

TEST(PlatformSysDir, NtOpensOfShownObjects)
{
    /* The NT open treats the shown directory as an existing directory and a placeholder as an existing
       file: the action is "opened", the kind checks answer, and nothing is made or changed on the disk. */
    auto ntOpen = [](const char16_t *pwszName, ULONG uDisposition, ULONG fOptions, HANDLE *phFile,
                     ULONG_PTR *puAction)
    {
        // A local copy gives UNICODE_STRING the writable pointer it asks for; it has to live until
        // NtCreateFile returns, since Name.Buffer points into it.
        std::u16string wstrName(pwszName);
        UNICODE_STRING Name;
        Name.Buffer = (PWSTR)wstrName.data();
        Name.Length = Name.MaximumLength = (USHORT)(wstrName.size() * sizeof(WCHAR));
        OBJECT_ATTRIBUTES ObjAttr;
        memset(&ObjAttr, 0, sizeof(ObjAttr));
        ObjAttr.Length     = sizeof(ObjAttr);
        ObjAttr.ObjectName = &Name;
        ObjAttr.Attributes = OBJ_CASE_INSENSITIVE;
        IO_STATUS_BLOCK Ios;
        // Zeroed so that the action copied out afterwards is defined even if a failing open does
        // not fill the block.
        memset(&Ios, 0, sizeof(Ios));
        *phFile = INVALID_HANDLE_VALUE;
        // FILE_LIST_DIRECTORY and FILE_READ_DATA are the same access bit under its directory name
        // and its file name, so one mask serves both kinds of object.
        NTSTATUS const rcNt = NtCreateFile(phFile, FILE_LIST_DIRECTORY | FILE_READ_DATA | SYNCHRONIZE, &ObjAttr, &Ios,
                                           NULL, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, uDisposition, fOptions, NULL, 0);
        *puAction = Ios.Information;
        return rcNt;
    };
    HANDLE hFile;
    ULONG_PTR uAction;
    // Taken before the attempts to set times and attributes, and compared afterwards to show that
    // they did not reach the host's root directory.
    struct stat StRootBefore;
    ASSERT_EQ(stat("/", &StRootBefore), 0);
    // FILE_OPEN_IF creates what does not exist, so the action FILE_OPENED shows that the directory
    // counted as already there.
    ASSERT_EQ(ntOpen(u"\\??\\C:\\Windows\\System32", FILE_OPEN_IF, FILE_DIRECTORY_FILE, &hFile, &uAction), STATUS_SUCCESS);
    EXPECT_EQ(uAction, (ULONG_PTR)FILE_OPENED);
    /* Times and attributes cannot be set on it (and whatever stands behind the handle stays as it was). */
    FILETIME Time = { 0x12345678, 0x01d00000 };
    EXPECT_FALSE(SetFileTime(hFile, NULL, &Time, &Time));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    FILE_BASIC_INFORMATION Basic;
    memset(&Basic, 0, sizeof(Basic));
    // The same moment as Time above, with its high half 0x01d00000 and low half 0x12345678 joined.
    // The time fields left at 0 ask for no change.
    Basic.LastWriteTime.QuadPart = 0x01d0000012345678LL;
    Basic.FileAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY;
    IO_STATUS_BLOCK Ios;
    EXPECT_EQ(NtSetInformationFile(hFile, &Ios, &Basic, sizeof(Basic), FileBasicInformation), STATUS_ACCESS_DENIED);
    EXPECT_EQ(NtClose(hFile), STATUS_SUCCESS);
    struct stat StRootAfter;
    ASSERT_EQ(stat("/", &StRootAfter), 0);
    EXPECT_EQ(StRootAfter.st_mode, StRootBefore.st_mode);
    // Seconds and nanoseconds are both compared, since a change within the same second would show
    // only in the latter.
    EXPECT_EQ(StRootAfter.st_mtim.tv_sec, StRootBefore.st_mtim.tv_sec);
    EXPECT_EQ(StRootAfter.st_mtim.tv_nsec, StRootBefore.st_mtim.tv_nsec);
    EXPECT_EQ(ntOpen(u"\\??\\C:\\Windows", FILE_OPEN, FILE_NON_DIRECTORY_FILE, &hFile, &uAction),
              STATUS_FILE_IS_A_DIRECTORY);
    ASSERT_EQ(ntOpen(u"\\??\\C:\\Windows\\System32\\ntdll.dll", FILE_OPEN, FILE_NON_DIRECTORY_FILE, &hFile, &uAction),
              STATUS_SUCCESS);
    EXPECT_EQ(uAction, (ULONG_PTR)FILE_OPENED);
    EXPECT_EQ(NtClose(hFile), STATUS_SUCCESS);
    // FILE_OPEN_IF may create, yet the existing file of that name must lead to the kind error and
    // not to a new directory.
    EXPECT_EQ(ntOpen(u"\\??\\C:\\Windows\\System32\\ntdll.dll", FILE_OPEN_IF, FILE_DIRECTORY_FILE, &hFile, &uAction),
              STATUS_NOT_A_DIRECTORY);
    struct stat St;
    EXPECT_NE(stat("/Windows", &St), 0);
}

TEST(PlatformSysDir, LoadLibraryPathIgnoresSearchFlags)
{
    // A writable array, because mkdtemp replaces the X's in place.
    char szTemplate[] = "/tmp/sysdir-test-XXXXXX";
    ASSERT_NE(mkdtemp(szTemplate), nullptr);
    std::string const strDir = szTemplate;
    // Builds a small library from source piped into g++, which must be on the PATH. The extern "C"
    // keeps the exported name a plain "f", as GetProcAddress looks it up below.
    std::string const strCmd = "echo 'extern \"C\" int f(void) { return 7; }' | g++ -x c++ -shared -fPIC -o '"
                             + strDir + "/p.so' -";
    ASSERT_EQ(system(strCmd.c_str()), 0);
    // Turns the host path into its DOS form: "/tmp/x/p.so" becomes "C:\tmp\x\p.so".
    std::string strDos = "C:" + strDir + "/p.so";
    for (char &ch : strDos)
        if (ch == '/')
            ch = '\\';
    std::u16string const wstrDos = toUtf16(strDos);

    // Single flags and combinations: 0xB00 is 0x100, 0x200 and 0x800 together, and 0x1B00 adds
    // 0x1000.
    DWORD const afFlags[] = { 0, 0x100, 0x200, 0x800, 0xB00, 0x1000, 0x1B00 };
    for (DWORD fFlags : afFlags)
    {
        SCOPED_TRACE(fFlags);
        HMODULE hMod = LoadLibraryExW(wstrDos.c_str(), NULL, fFlags);
        ASSERT_NE(hMod, nullptr);
        typedef int FNF(void);
        FNF *pfn = (FNF *)(void *)GetProcAddress(hMod, "f");
        ASSERT_NE(pfn, nullptr);
        EXPECT_EQ(pfn(), 7);
        EXPECT_TRUE(FreeLibrary(hMod));
        // RTLD_NOLOAD yields a handle only if the library is still loaded. Null shows that
        // FreeLibrary dropped the last reference, so the next round really loads again under its
        // own flags.
        void *pv = dlopen((strDir + "/p.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
        EXPECT_EQ(pv, nullptr);     /* closed at the last reference */
        // A successful dlopen adds a reference of its own, which has to be given back.
        if (pv)
            dlclose(pv);
    }
    /* A bare name searched in the system directory alone finds only system modules. */
    SetLastError(0);
    // The file still exists in the temporary directory, but a name without a path must not reach
    // it.
    EXPECT_EQ(LoadLibraryExW(u"p.so", NULL, 0x800), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_MOD_NOT_FOUND);
    // rmdir removes only empty directories, so the library goes first.
    unlink((strDir + "/p.so").c_str());
    rmdir(strDir.c_str());
}

TEST(PlatformSysDir, ShellFolders)
{
    char szTemplate[] = "/tmp/shellfolder-test-XXXXXX";
    ASSERT_NE(mkdtemp(szTemplate), nullptr);
    std::string const strHome = szTemplate;
    std::string strHomeDos = "C:" + strHome;
    for (char &ch : strHomeDos)
        if (ch == '/')
            ch = '\\';

    WCHAR wszPath[MAX_PATH];
    {
        // HOME names a directory that exists but has no Documents folder yet, so both answers can
        // be seen in turn.
        ScopedEnv Home("HOME", strHome.c_str());
        EXPECT_EQ(SHGetFolderPathW(NULL, CSIDL_PROFILE, NULL, 0, wszPath), S_OK);
        EXPECT_EQ(toUtf8(wszPath), strHomeDos);
        /* Documents missing: S_FALSE with the path; present: S_OK. */
        EXPECT_EQ(SHGetFolderPathW(NULL, CSIDL_PERSONAL, NULL, 0, wszPath), S_FALSE);
        // S_FALSE is still a success code, so the buffer has to hold the full path.
        EXPECT_EQ(toUtf8(wszPath), strHomeDos + "\\Documents");
        ASSERT_EQ(mkdir((strHome + "/Documents").c_str(), 0700), 0);
        EXPECT_EQ(SHGetFolderPathW(NULL, CSIDL_PERSONAL, NULL, 0, wszPath), S_OK);
        EXPECT_EQ(toUtf8(wszPath), strHomeDos + "\\Documents");
        // Leaves the home directory empty again, as the rmdir at the end of the test needs.
        rmdir((strHome + "/Documents").c_str());

        /* The profile is not checked for existence. */
        ScopedEnv Home2("HOME", "/nonexistent-home-dir");
        EXPECT_EQ(SHGetFolderPathW(NULL, CSIDL_PROFILE, NULL, 0, wszPath), S_OK);
        EXPECT_EQ(toUtf8(wszPath), "C:\\nonexistent-home-dir");

        // A folder kind that is not supported and a null output buffer both give E_INVALIDARG.
        EXPECT_EQ(SHGetFolderPathW(NULL, 26 /* CSIDL_APPDATA */, NULL, 0, wszPath), E_INVALIDARG);
        EXPECT_EQ(SHGetFolderPathW(NULL, CSIDL_PROFILE, NULL, 0, NULL), E_INVALIDARG);
    }
    {
        /* Without HOME: the password entry's directory. */
        ScopedEnv Home("HOME", nullptr);
        HRESULT const hrc = SHGetFolderPathW(NULL, CSIDL_PROFILE, NULL, 0, wszPath);
        // The lookup may fail where the user has no password entry, so only a successful result is
        // checked further.
        if (hrc == S_OK)
        {
            // The home directory differs from machine to machine; the drive prefix is the part
            // that can be relied on.
            EXPECT_EQ(toUtf8(wszPath).substr(0, 3), "C:\\");
        }
    }
    rmdir(strHome.c_str());
}
