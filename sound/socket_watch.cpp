// SPDX-License-Identifier: MIT
#include "sound/socket_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

namespace tonvara {

SocketWatch::SocketWatch(const std::string& socketPath)
{
    const auto slash = socketPath.rfind('/');
    if (socketPath.empty() || slash == std::string::npos)
        return;
    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0)
        return;
    const std::string folder = slash == 0 ? std::string("/") : socketPath.substr(0, slash);
    if (inotify_add_watch(m_fd, folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_ATTRIB) < 0) {
        close(m_fd);
        m_fd = -1;
        return;
    }
    m_socketName = socketPath.substr(slash + 1);
}

SocketWatch::~SocketWatch()
{
    if (m_fd >= 0)
        close(m_fd);
}

bool SocketWatch::socketAppeared()
{
    if (m_fd < 0)
        return false;
    alignas(inotify_event) char buffer[4096];
    bool appeared = false;
    for (ssize_t n; (n = read(m_fd, buffer, sizeof buffer)) > 0;) {
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->len > 0 && m_socketName == event->name)
                appeared = true;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return appeared;
}

} // namespace tonvara
