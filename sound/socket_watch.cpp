// SPDX-License-Identifier: MIT
#include "sound/socket_watch.h"

#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tonvara {

// Turns inotify folder events into a yes or no about one socket name, and tests a socket by a
// trial connect. The constructor watches the parent folder because the socket may not exist yet.
// The owner waits on the descriptor and then calls socketAppeared(), which empties it;
// socketAnswers() stands apart and shares no state.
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
    // Reads until the non-blocking descriptor has nothing left, so old events do not wake the
    // owner's loop again.
    for (ssize_t n; (n = read(m_fd, buffer, sizeof buffer)) > 0;) {
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->len > 0 && m_socketName == event->name)
                appeared = true;
            // Records vary in length: event->len counts the name with its padding after the fixed
            // header.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return appeared;
}

bool socketAnswers(const std::string& path)
{
    sockaddr_un address{};
    // The path must leave room for the closing zero byte that memcpy copies with it.
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    const int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const bool answers = result == 0 || errno == EAGAIN;
    close(fd);
    return answers;
}

} // namespace tonvara
