/*
 * Tests of the driver's service installation: create, start, stop and
 * delete against a stand-in service control manager that keeps the one
 * service in memory (and sleeps without time passing), and against the
 * platform's manager, which answers as for an unprivileged user on a machine
 * without the service.
 */
#include "sup-standin.h"

#include <nelk/err.h>
#include <nelk/initterm.h>
#include <nelk/pathexec.h>

#include <windows.h>

#include <string>


namespace
{

/** A service control manager with at most one service, the driver's. */
struct StandInScm
{
    /* The service. */
    bool        fExists = false;
    DWORD       dwState = SERVICE_STOPPED;
    /* How it behaves. */
    bool        fStartStaysPending = false;     /**< a start leaves it start-pending for good */
    unsigned    cStartPendingPolls = 0;         /**< else: polls it stays start-pending after a start */
    unsigned    cPendingLeft = 0;
    DWORD       dwStartError = ERROR_SUCCESS;   /**< StartServiceA fails with this */
    bool        fStopStaysPending = false;
    DWORD       dwDeleteError = ERROR_SUCCESS;
    DWORD       fManagerRightsDenied = 0;       /**< manager rights that OpenSCManagerA refuses */

    /* What it saw. */
    std::vector<DWORD> aManagerAccess;
    std::vector<DWORD> aServiceAccess;
    struct Create
    {
        std::string strName, strDisplay, strPath;
        DWORD fAccess, dwType, dwStart, dwErrorControl;
        bool fNoExtras;
    };
    std::vector<Create> aCreates;
    unsigned    cStarts = 0, cControls = 0, cDeletes = 0, cQueries = 0, cSleeps = 0;
    int         cOpenHandles = 0;
    DWORD       dwLastError = ERROR_SUCCESS;

    static StandInScm *&current()
    {
        static StandInScm *s_pCurrent = nullptr;
        return s_pCurrent;
    }

    static SC_HANDLE managerHandle() { return reinterpret_cast<SC_HANDLE>(uintptr_t(0x5c0100)); }
    static SC_HANDLE serviceHandle() { return reinterpret_cast<SC_HANDLE>(uintptr_t(0x5c0200)); }

    SC_HANDLE fail(DWORD dwErr)
    {
        dwLastError = dwErr;
        return nullptr;
    }

    static SC_HANDLE WINAPI openSCManagerA(LPCSTR pszMachine, LPCSTR pszDatabase, DWORD fAccess)
    {
        StandInScm &r = *current();
        EXPECT_EQ(pszMachine, nullptr);
        EXPECT_EQ(pszDatabase, nullptr);
        r.aManagerAccess.push_back(fAccess);
        if (fAccess & r.fManagerRightsDenied)
            return r.fail(ERROR_ACCESS_DENIED);
        r.cOpenHandles++;
        return managerHandle();
    }

    static SC_HANDLE WINAPI createServiceA(SC_HANDLE hSCManager, LPCSTR pszServiceName, LPCSTR pszDisplayName,
                                           DWORD fDesiredAccess, DWORD dwServiceType, DWORD dwStartType,
                                           DWORD dwErrorControl, LPCSTR pszBinaryPathName, LPCSTR pszLoadOrderGroup,
                                           LPDWORD pdwTagId, LPCSTR pszDependencies, LPCSTR pszServiceStartName,
                                           LPCSTR pszPassword)
    {
        StandInScm &r = *current();
        EXPECT_EQ(hSCManager, managerHandle());
        r.aCreates.push_back({ pszServiceName, pszDisplayName, pszBinaryPathName, fDesiredAccess, dwServiceType,
                               dwStartType, dwErrorControl,
                               !pszLoadOrderGroup && !pdwTagId && !pszDependencies && !pszServiceStartName
                               && !pszPassword });
        if (r.fExists)
            return r.fail(ERROR_SERVICE_EXISTS);
        r.fExists = true;
        r.dwState = SERVICE_STOPPED;
        r.cOpenHandles++;
        return serviceHandle();
    }

    static SC_HANDLE WINAPI openServiceA(SC_HANDLE hSCManager, LPCSTR pszServiceName, DWORD fAccess)
    {
        StandInScm &r = *current();
        EXPECT_EQ(hSCManager, managerHandle());
        EXPECT_STREQ(pszServiceName, "KivoDrv");
        r.aServiceAccess.push_back(fAccess);
        if (!r.fExists)
            return r.fail(ERROR_SERVICE_DOES_NOT_EXIST);
        r.cOpenHandles++;
        return serviceHandle();
    }

    static BOOL WINAPI queryServiceStatus(SC_HANDLE hService, LPSERVICE_STATUS pStatus)
    {
        StandInScm &r = *current();
        EXPECT_EQ(hService, serviceHandle());
        r.cQueries++;
        if (r.dwState == SERVICE_START_PENDING && !r.fStartStaysPending)
        {
            if (r.cPendingLeft == 0)
                r.dwState = SERVICE_RUNNING;
            else
                r.cPendingLeft--;
        }
        if (r.dwState == SERVICE_STOP_PENDING && !r.fStopStaysPending)
            r.dwState = SERVICE_STOPPED;
        std::memset(pStatus, 0, sizeof(*pStatus));
        pStatus->dwServiceType  = SERVICE_KERNEL_DRIVER;
        pStatus->dwCurrentState = r.dwState;
        return TRUE;
    }

    static BOOL WINAPI startServiceA(SC_HANDLE hService, DWORD cArgs, LPCSTR *papszArgs)
    {
        StandInScm &r = *current();
        EXPECT_EQ(hService, serviceHandle());
        EXPECT_EQ(cArgs, 0u);
        EXPECT_EQ(papszArgs, nullptr);
        r.cStarts++;
        if (r.dwStartError != ERROR_SUCCESS)
        {
            r.dwLastError = r.dwStartError;
            return FALSE;
        }
        r.dwState = SERVICE_START_PENDING;
        r.cPendingLeft = r.cStartPendingPolls;
        return TRUE;
    }

    static BOOL WINAPI controlService(SC_HANDLE hService, DWORD dwControl, LPSERVICE_STATUS pStatus)
    {
        StandInScm &r = *current();
        EXPECT_EQ(hService, serviceHandle());
        EXPECT_EQ(dwControl, SERVICE_CONTROL_STOP);
        r.cControls++;
        r.dwState = SERVICE_STOP_PENDING;
        std::memset(pStatus, 0, sizeof(*pStatus));
        pStatus->dwCurrentState = r.dwState;
        return TRUE;
    }

    static BOOL WINAPI deleteService(SC_HANDLE hService)
    {
        StandInScm &r = *current();
        EXPECT_EQ(hService, serviceHandle());
        r.cDeletes++;
        if (r.dwDeleteError != ERROR_SUCCESS)
        {
            r.dwLastError = r.dwDeleteError;
            return FALSE;
        }
        r.fExists = false;
        return TRUE;
    }

    static BOOL WINAPI closeServiceHandle(SC_HANDLE hSCObject)
    {
        StandInScm &r = *current();
        EXPECT_TRUE(hSCObject == managerHandle() || hSCObject == serviceHandle());
        r.cOpenHandles--;
        /* Closing clobbers the last error, as a successful call may. */
        r.dwLastError = ERROR_SUCCESS;
        return TRUE;
    }

    static void WINAPI sleep(DWORD cMillies)
    {
        EXPECT_EQ(cMillies, 100u);
        current()->cSleeps++;
    }

    static DWORD WINAPI getLastError(void)
    {
        return current()->dwLastError;
    }
};

class SupServiceTest : public testing::Test
{
protected:
    StandInScm          m_Scm;
    SUPR3WINSCMCALLS    m_Calls{ StandInScm::openSCManagerA, StandInScm::createServiceA, StandInScm::openServiceA,
                                 StandInScm::queryServiceStatus, StandInScm::startServiceA,
                                 StandInScm::controlService, StandInScm::deleteService,
                                 StandInScm::closeServiceHandle, StandInScm::sleep, StandInScm::getLastError };

    static void SetUpTestSuite()
    {
        /* The image path comes from the executable's directory. */
        ASSERT_EQ(RTR3InitExeNoArguments(0), VINF_SUCCESS);
    }

    void SetUp() override
    {
        StandInScm::current() = &m_Scm;
        supR3WinSetScmCalls(&m_Calls);
    }

    void TearDown() override
    {
        supR3WinSetScmCalls(nullptr);
        StandInScm::current() = nullptr;
        /* Every path closes what it opened. */
        EXPECT_EQ(m_Scm.cOpenHandles, 0);
    }
};

} /* anonymous namespace */


TEST_F(SupServiceTest, InstallCreatesAndStarts)
{
    m_Scm.cStartPendingPolls = 3;
    EXPECT_EQ(SUPR3Install(), VINF_SUCCESS);
    EXPECT_EQ(m_Scm.dwState, (DWORD)SERVICE_RUNNING);

    ASSERT_EQ(m_Scm.aCreates.size(), 1u);
    StandInScm::Create const &rCreate = m_Scm.aCreates[0];
    EXPECT_EQ(rCreate.strName, "KivoDrv");
    EXPECT_EQ(rCreate.strDisplay, "Kivo Support Driver");
    char szExecDir[4096];
    ASSERT_EQ(RTPathExecDir(szExecDir, sizeof(szExecDir)), VINF_SUCCESS);
    EXPECT_EQ(rCreate.strPath, std::string(szExecDir) + "\\KivoDrv.sys");
    EXPECT_EQ(rCreate.fAccess, 4u);
    EXPECT_EQ(rCreate.dwType, 1u);
    EXPECT_EQ(rCreate.dwStart, 3u);
    EXPECT_EQ(rCreate.dwErrorControl, 1u);
    EXPECT_TRUE(rCreate.fNoExtras);

    /* Manager opened for create (2), then for start (0x14); the service for start and query. */
    EXPECT_EQ(m_Scm.aManagerAccess, (std::vector<DWORD>{ 2, 0x14 }));
    EXPECT_EQ(m_Scm.aServiceAccess, (std::vector<DWORD>{ 0x14 }));
    EXPECT_EQ(m_Scm.cStarts, 1u);
    EXPECT_EQ(m_Scm.cSleeps, 3u);
}


TEST_F(SupServiceTest, InstallingTwice)
{
    EXPECT_EQ(SUPR3Install(), VINF_SUCCESS);
    EXPECT_EQ(supR3OsCreateService(), VWRN_ALREADY_EXISTS);
    EXPECT_EQ(supR3OsStartService(), VINF_ALREADY_INITIALIZED);
    EXPECT_EQ(SUPR3Install(), VINF_ALREADY_INITIALIZED);
    EXPECT_EQ(m_Scm.cStarts, 1u);

    /* Created but stopped: the create's warning comes through when the start succeeds. */
    m_Scm.dwState = SERVICE_STOPPED;
    EXPECT_EQ(SUPR3Install(), VWRN_ALREADY_EXISTS);
}


TEST_F(SupServiceTest, StartCreatesAMissingService)
{
    EXPECT_EQ(supR3OsStartService(), VINF_SUCCESS);
    EXPECT_EQ(m_Scm.aCreates.size(), 1u);
    /* Opened, not there, created, opened again. */
    EXPECT_EQ(m_Scm.aServiceAccess, (std::vector<DWORD>{ 0x14, 0x14 }));

    /* A create that fails is what the start returns. */
    m_Scm.fExists = false;
    m_Scm.fManagerRightsDenied = SC_MANAGER_CREATE_SERVICE;
    EXPECT_EQ(supR3OsStartService(), VERR_ACCESS_DENIED);
    EXPECT_EQ(m_Scm.cStarts, 1u);
}


TEST_F(SupServiceTest, StartGivesUpOnAStuckService)
{
    m_Scm.fExists = true;
    m_Scm.fStartStaysPending = true;
    EXPECT_EQ(supR3OsStartService(), VERR_GENERAL_FAILURE);
    EXPECT_EQ(m_Scm.cSleeps, 100u);
    EXPECT_EQ(m_Scm.cStarts, 1u);

    /* Already start-pending: no second start, the same wait. */
    m_Scm.cSleeps = 0;
    EXPECT_EQ(supR3OsStartService(), VERR_GENERAL_FAILURE);
    EXPECT_EQ(m_Scm.cStarts, 1u);
    EXPECT_EQ(m_Scm.cSleeps, 100u);
}


TEST_F(SupServiceTest, StartReportsTheStartCallsFailure)
{
    m_Scm.fExists = true;
    m_Scm.dwStartError = ERROR_ACCESS_DENIED;
    EXPECT_EQ(supR3OsStartService(), VERR_ACCESS_DENIED);
    EXPECT_EQ(m_Scm.cSleeps, 0u);
    /* SUPR3Install passes the start's failure on. */
    EXPECT_EQ(SUPR3Install(), VERR_ACCESS_DENIED);
}


TEST_F(SupServiceTest, Uninstall)
{
    /* Nothing there: success. */
    EXPECT_EQ(SUPR3Uninstall(), VINF_SUCCESS);
    EXPECT_EQ(m_Scm.cControls, 0u);
    EXPECT_EQ(m_Scm.cDeletes, 0u);

    /* Running: stopped, then deleted; manager access 0x24 for the stop, 2 for the delete. */
    m_Scm.fExists = true;
    m_Scm.dwState = SERVICE_RUNNING;
    m_Scm.aManagerAccess.clear();
    m_Scm.aServiceAccess.clear();
    EXPECT_EQ(SUPR3Uninstall(), VINF_SUCCESS);
    EXPECT_FALSE(m_Scm.fExists);
    EXPECT_EQ(m_Scm.cControls, 1u);
    EXPECT_EQ(m_Scm.aManagerAccess, (std::vector<DWORD>{ 0x24, 2 }));
    EXPECT_EQ(m_Scm.aServiceAccess, (std::vector<DWORD>{ 0x24, 0x10000 }));

    /* Stopped already: no stop control. */
    m_Scm.fExists = true;
    m_Scm.dwState = SERVICE_STOPPED;
    EXPECT_EQ(SUPR3Uninstall(), VINF_SUCCESS);
    EXPECT_EQ(m_Scm.cControls, 1u);
}


TEST_F(SupServiceTest, UninstallFailures)
{
    /* A stop that never ends: the delete is not tried. */
    m_Scm.fExists = true;
    m_Scm.dwState = SERVICE_RUNNING;
    m_Scm.fStopStaysPending = true;
    EXPECT_EQ(SUPR3Uninstall(), VERR_GENERAL_FAILURE);
    EXPECT_EQ(m_Scm.cSleeps, 100u);
    EXPECT_EQ(m_Scm.cDeletes, 0u);

    /* The delete's failure, converted. */
    m_Scm.dwState = SERVICE_STOPPED;
    m_Scm.dwDeleteError = ERROR_ACCESS_DENIED;
    EXPECT_EQ(SUPR3Uninstall(), VERR_ACCESS_DENIED);

    /* The manager refuses: its error. */
    m_Scm.fManagerRightsDenied = SC_MANAGER_MODIFY_BOOT_CONFIG;
    EXPECT_EQ(supR3OsStopService(), VERR_ACCESS_DENIED);
}


/*
 * The platform's manager: an unprivileged user on a machine without the
 * service.  Creating, stopping and deleting need rights the user lacks; the
 * start finds no service and cannot create one.
 */
TEST(SupServicePlatform, UnprivilegedUser)
{
    ASSERT_EQ(RTR3InitExeNoArguments(0), VINF_SUCCESS);
    EXPECT_EQ(supR3OsCreateService(), VERR_ACCESS_DENIED);
    EXPECT_EQ(supR3OsStartService(), VERR_ACCESS_DENIED);
    EXPECT_EQ(supR3OsStopService(), VERR_ACCESS_DENIED);
    EXPECT_EQ(supR3OsDeleteService(), VERR_ACCESS_DENIED);
    EXPECT_EQ(SUPR3Install(), VERR_ACCESS_DENIED);
    EXPECT_EQ(SUPR3Uninstall(), VERR_ACCESS_DENIED);
}
