/*
 * Tests of the platform's service control manager and device controls: an
 * unprivileged user on a machine without the caller's services and without
 * device objects.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <nelk/nt/ntfile.h>
#include <ntstatus.h>

TEST(PlatService, ManagerRightsOfAnUnprivilegedUser)
{
    struct
    {
        // The rights asked for. The manager grants or refuses them as a set: one right that is not
        // allowed is enough to get no handle at all.
        DWORD   fAccess;
        bool    fGranted;
    } const s_aCases[] =
    {
        { 0,                                                            true },
        { SC_MANAGER_CONNECT,                                           true },
        { SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS, true },
        { GENERIC_READ,                                                 true },
        { SC_MANAGER_CREATE_SERVICE,                                    false },
        { SC_MANAGER_LOCK,                                              false },
        { SERVICE_STOP | SERVICE_QUERY_STATUS,                          false },    /* 0x20: modify boot config */
        { DELETE,                                                       false },
    };
    // SERVICE_STOP | SERVICE_QUERY_STATUS is 0x20 | 0x04 = 0x24. Read as manager rights, 0x04 is
    // the enumeration right granted in an earlier row, so it is 0x20 that causes the refusal.
    // Service rights passed to the manager are judged by their bits, not by the constant's name.
    for (auto const &rCase : s_aCases)
    {
        SetLastError(ERROR_SUCCESS);
        SC_HANDLE hScm = OpenSCManagerA(NULL, NULL, rCase.fAccess);
        if (rCase.fGranted)
        {
            // ASSERT ends the test here, so a null handle is not passed on to the close.
            ASSERT_NE(hScm, nullptr) << std::hex << rCase.fAccess;
            EXPECT_TRUE(CloseServiceHandle(hScm));
        }
        else
        {
            EXPECT_EQ(hScm, nullptr) << std::hex << rCase.fAccess;
            EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
        }
    }
    /* The active database of the local machine only. */
    SC_HANDLE hScm = OpenSCManagerA(NULL, "servicesactive", SC_MANAGER_CONNECT);
    // The name is written in lower case and still accepted, so the comparison ignores case.
    EXPECT_NE(hScm, nullptr);
    EXPECT_TRUE(CloseServiceHandle(hScm));
    // Another database name is refused by name and not by access, although the right asked for is
    // one that is granted.
    EXPECT_EQ(OpenSCManagerA(NULL, "ServicesFailed", SC_MANAGER_CONNECT), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_NAME);
    // A machine name other than the local one gives the same error, even with the default
    // database.
    EXPECT_EQ(OpenSCManagerA("\\\\elsewhere", NULL, SC_MANAGER_CONNECT), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_NAME);
}

TEST(PlatService, NoServiceToOpenCreateOrControl)
{
    // Both rights are among those an ordinary user gets; the right to create services is left out,
    // which matters for the create call below.
    SC_HANDLE hScm = OpenSCManagerA(NULL, NULL, SC_MANAGER_CONNECT | SC_MANAGER_QUERY_LOCK_STATUS);
    ASSERT_NE(hScm, nullptr);
    // The missing service is reported before any question of rights: SERVICE_START does not turn
    // the answer into an access error.
    EXPECT_EQ(OpenServiceA(hScm, "KivoDrv", SERVICE_START | SERVICE_QUERY_STATUS), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SERVICE_DOES_NOT_EXIST);
    // The create call fails for lack of rights, so neither the driver path nor the service type
    // leads to anything being made.
    EXPECT_EQ(CreateServiceA(hScm, "KivoDrv", "Kivo", SERVICE_QUERY_STATUS, SERVICE_KERNEL_DRIVER,
                             SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, "C:\\KivoDrv.sys", NULL, NULL, NULL, NULL,
                             NULL), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);

    /* A manager handle is no service handle. */
    SERVICE_STATUS Status;
    // hScm is open and valid at this point, so the refusal comes from the kind of the handle, not
    // from its being unknown.
    EXPECT_FALSE(QueryServiceStatus(hScm, &Status));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    EXPECT_FALSE(StartServiceA(hScm, 0, NULL));
    EXPECT_FALSE(ControlService(hScm, SERVICE_CONTROL_STOP, &Status));
    EXPECT_FALSE(DeleteService(hScm));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);

    // The close works although the handle was just passed to four service calls: their refusal
    // left it intact.
    EXPECT_TRUE(CloseServiceHandle(hScm));
    /* Closed: no longer a handle, for any call. */
    EXPECT_FALSE(CloseServiceHandle(hScm));
    // The second close must find out that the value is stale and report it, not release something
    // twice.
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    EXPECT_EQ(OpenServiceA(hScm, "KivoDrv", SERVICE_QUERY_STATUS), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    // A value that no open call returned here is refused in the same way, without being followed
    // as a pointer.
    EXPECT_FALSE(CloseServiceHandle(reinterpret_cast<SC_HANDLE>(uintptr_t(0x1234))));
}

TEST(PlatService, NoDeviceObjects)
{
    /* A device name is not found (the object directory has no such entry); other names keep their answers. */
    struct
    {
        const char16_t *pwszName;
        NTSTATUS        rcNt;
    } const s_aCases[] =
    {
        { u"\\Device\\KivoDrv",     STATUS_OBJECT_NAME_NOT_FOUND },
        { u"\\Device\\KivoDrvU",    STATUS_OBJECT_NAME_NOT_FOUND },
        { u"\\Device\\",            STATUS_OBJECT_PATH_SYNTAX_BAD },
        { u"\\Devices\\KivoDrv",    STATUS_OBJECT_PATH_SYNTAX_BAD },
    };
    for (auto const &rCase : s_aCases)
    {
        UNICODE_STRING Name;
        Name.Buffer        = (PWSTR)rCase.pwszName;
        // Length counts bytes without the terminator: \Device\KivoDrv has 15 characters, so 30
        // bytes. MaximumLength may equal it because the string is only read.
        Name.Length        = (USHORT)(std::char_traits<char16_t>::length(rCase.pwszName) * sizeof(char16_t));
        Name.MaximumLength = Name.Length;
        // No root directory is given, so the name is taken as a full path.
        OBJECT_ATTRIBUTES ObjAttr = { sizeof(ObjAttr), NULL, &Name, OBJ_CASE_INSENSITIVE, NULL, NULL };
        IO_STATUS_BLOCK Ios = { { (NTSTATUS)-1 }, 0 };
        HANDLE hFile = NULL;
        EXPECT_EQ(NtCreateFile(&hFile, GENERIC_READ | GENERIC_WRITE, &ObjAttr, &Ios, NULL, FILE_ATTRIBUTE_NORMAL,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN, FILE_NON_DIRECTORY_FILE, NULL, 0),
                  rCase.rcNt);
    }

    /* Device controls: a bad handle, an object of another kind. */
    IO_STATUS_BLOCK Ios = { { (NTSTATUS)-1 }, 0 };
    // One buffer serves as input and output; its content does not matter, because both calls fail
    // on the handle.
    uint8_t abBuf[24] = { 0 };
    EXPECT_EQ(NtDeviceIoControlFile(INVALID_HANDLE_VALUE, NULL, NULL, NULL, &Ios, 0x228204, abBuf, 24, abBuf, 24),
              STATUS_INVALID_HANDLE);
    // An event is a live handle that is not a file, so the answer changes from an invalid handle
    // to a type mismatch.
    HANDLE hEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
    ASSERT_NE(hEvent, nullptr);
    EXPECT_EQ(NtDeviceIoControlFile(hEvent, NULL, NULL, NULL, &Ios, 0x228204, abBuf, 24, abBuf, 24),
              STATUS_OBJECT_TYPE_MISMATCH);
    CloseHandle(hEvent);
    /* The block is not written by a call that fails at once. */
    EXPECT_EQ(Ios.Status, (NTSTATUS)-1);
}
