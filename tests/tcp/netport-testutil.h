/*
 * Test helpers shared by the TCP and UDP tests: the runtime initialised once
 * per program (the servers start threads), and a port on 127.0.0.1 that was
 * free a moment ago (a socket of the given type binds port 0, the port is
 * read back and the socket closed again).
 */
#ifndef TESTS_TCP_NETPORT_TESTUTIL_H
#define TESTS_TCP_NETPORT_TESTUTIL_H

#include <gtest/gtest.h>

#include <nelk/err.h>
#include <nelk/initterm.h>

#include <cstring>

#include <winsock2.h>

class NetTestEnv : public ::testing::Environment
{
public:
    void SetUp() override
    {
        ASSERT_TRUE(RT_SUCCESS(RTR3InitExeNoArguments(0)));
    }
};

inline ::testing::Environment *const g_pNetTestEnv = ::testing::AddGlobalTestEnvironment(new NetTestEnv);

inline uint32_t netTestFreePort(int iSockType)
{
    SOCKET s = socket(AF_INET, iSockType, 0);
    struct sockaddr_in Addr;
    std::memset(&Addr, 0, sizeof(Addr));
    Addr.sin_family = AF_INET;
    Addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(s, (struct sockaddr *)&Addr, sizeof(Addr)), 0);
    int cb = sizeof(Addr);
    EXPECT_EQ(getsockname(s, (struct sockaddr *)&Addr, &cb), 0);
    closesocket(s);
    return ntohs(Addr.sin_port);
}

#endif /* TESTS_TCP_NETPORT_TESTUTIL_H */
