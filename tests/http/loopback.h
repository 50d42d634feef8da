/*
 * Test helper of the HTTP and symbol-server tests: a TCP server thread on
 * 127.0.0.1 (port chosen by the system) that takes one connection at a
 * time, reads the request head and hands it with the socket to a handler.
 */
#ifndef TESTS_HTTP_LOOPBACK_H
#define TESTS_HTTP_LOOPBACK_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

class LoopbackServer
{
public:
    /** Gets the connection and its request head (up to the empty line); the socket is closed afterwards. */
    typedef std::function<void(int fd, const std::string &strReq)> Handler;

    explicit LoopbackServer(Handler fnHandler) : m_fnHandler(std::move(fnHandler))
    {
        m_fdListen = socket(AF_INET, SOCK_STREAM, 0);
        int fOn = 1;
        setsockopt(m_fdListen, SOL_SOCKET, SO_REUSEADDR, &fOn, sizeof(fOn));
        sockaddr_in Addr{};
        Addr.sin_family = AF_INET;
        Addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fdListen, (sockaddr *)&Addr, sizeof(Addr));
        listen(m_fdListen, 16);
        socklen_t cbAddr = sizeof(Addr);
        getsockname(m_fdListen, (sockaddr *)&Addr, &cbAddr);
        m_uPort = ntohs(Addr.sin_port);
        m_Thread = std::thread([this] { run(); });
    }

    ~LoopbackServer()
    {
        m_fStop = true;
        m_Thread.join();
        close(m_fdListen);
    }

    uint16_t port() const { return m_uPort; }
    bool stopping() const { return m_fStop; }

    /** The path of a request head's first line. */
    static std::string requestPath(const std::string &strReq)
    {
        size_t const offPath = strReq.find(' ') + 1;
        return strReq.substr(offPath, strReq.find(' ', offPath) - offPath);
    }

private:
    void run()
    {
        while (!m_fStop)
        {
            pollfd Pfd = { m_fdListen, POLLIN, 0 };
            if (poll(&Pfd, 1, 50) <= 0)
                continue;
            int fd = accept(m_fdListen, NULL, NULL);
            if (fd < 0)
                continue;
            std::string strReq;
            char ach[4096];
            bool fOk = true;
            while (fOk && strReq.find("\r\n\r\n") == std::string::npos)
            {
                ssize_t cb = recv(fd, ach, sizeof(ach), 0);
                if (cb <= 0)
                    fOk = false;
                else
                    strReq.append(ach, (size_t)cb);
            }
            if (fOk)
                m_fnHandler(fd, strReq);
            close(fd);
        }
    }

    Handler             m_fnHandler;
    int                 m_fdListen = -1;
    uint16_t            m_uPort = 0;
    std::atomic<bool>   m_fStop{false};
    std::thread         m_Thread;
};

#endif /* TESTS_HTTP_LOOPBACK_H */
