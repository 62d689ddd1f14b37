// SPDX-License-Identifier: MIT
#pragma once

#include <string>

namespace tonvara {

// Watches the folder of a sound server's socket, so that a back end without a server can
// connect as soon as the server's socket appears instead of at its next retry. The owner
// adds fd() to its own main loop and asks socketAppeared() when it becomes readable.
class SocketWatch {
public:
    // Watches the folder of `socketPath`; an empty or relative path watches nothing.
    explicit SocketWatch(const std::string& socketPath);
    ~SocketWatch();
    SocketWatch(const SocketWatch&) = delete;
    SocketWatch& operator=(const SocketWatch&) = delete;

    // The descriptor to wait on for input; -1 when nothing is watched.
    int fd() const { return m_fd; }
    // Reads what happened in the folder; true if the socket was made (or moved there)
    // since the last call.
    bool socketAppeared();

private:
    int m_fd = -1;
    std::string m_socketName;
};

// Whether a server accepts connections on the local socket at `path` now (or has its
// queue full: busy, but there).
bool socketAnswers(const std::string& path);

} // namespace tonvara
