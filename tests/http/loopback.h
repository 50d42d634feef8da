/*
 * Test helper of the HTTP tests: a listening TCP socket on 127.0.0.1 with a
 * port chosen by the system.
 */
#ifndef TESTS_HTTP_LOOPBACK_H
#define TESTS_HTTP_LOOPBACK_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

/** Opens a listening socket on 127.0.0.1; returns it and its port. */
inline int listenOnLoopback(uint16_t *puPort)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int fOn = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &fOn, sizeof(fOn));
    sockaddr_in Addr{};
    Addr.sin_family = AF_INET;
    Addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, (sockaddr *)&Addr, sizeof(Addr));
    listen(fd, 16);
    socklen_t cbAddr = sizeof(Addr);
    getsockname(fd, (sockaddr *)&Addr, &cbAddr);
    *puPort = ntohs(Addr.sin_port);
    return fd;
}

#endif /* TESTS_HTTP_LOOPBACK_H */
