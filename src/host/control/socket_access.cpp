// SPDX-License-Identifier: GPL-3.0-or-later
#include "control/socket_access.h"

#include <QFile>
#include <QtGlobal>

#if defined(Q_OS_UNIX)
#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <vector>

namespace {

#if defined(Q_OS_UNIX)
// Answers questions about a connection or a socket file by asking the kernel, and turns errno into
// a text the caller can show. The functions share no state: a peer's identity comes from a
// connected descriptor, while the state and rights of a file come from its path. Outside Unix each
// has a plain fallback, so callers need no platform tests of their own.
QString systemError(int code) {
    return QString::fromLocal8Bit(strerror(code));
}
#endif

}  // namespace

// On Linux the groups are an extra: when the kernel does not give them, the peer is still returned
// with an empty list.
std::optional<PeerCredentials> peerCredentials(qintptr descriptor) {
#if defined(Q_OS_LINUX)
    const int fd = int(descriptor);
    struct ucred credentials {};
    socklen_t length = sizeof(credentials);
    // Another length would mean a structure filled only in part, so it counts as a failure too.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof(credentials)) {
        return std::nullopt;
    }
    PeerCredentials result;
    result.peer =
        ControlPeer{uint(credentials.uid), uint(credentials.gid), qint64(credentials.pid)};
    // The groups the peer had when it connected (Linux 4.13 and later).
    std::vector<gid_t> groups(64);
    // The first try has room for 64 groups. For a peer with 100, the kernel answers ERANGE and
    // puts the needed 400 bytes in size; the buffer grows to 100 entries and the second try fills
    // it.
    for (int attempt = 0; attempt < 2; ++attempt) {
        socklen_t size = socklen_t(groups.size() * sizeof(gid_t));
        if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &size) == 0) {
            groups.resize(size / sizeof(gid_t));
            for (const gid_t group : groups) {
                result.groups.append(uint(group));
            }
            break;
        }
        // Another error, or a size that asks for no growth, cannot be cured by a larger buffer.
        if (errno != ERANGE || size <= groups.size() * sizeof(gid_t)) {
            break;
        }
        groups.resize(size / sizeof(gid_t));
    }
    return result;
#elif defined(Q_OS_UNIX)
    uid_t uid = 0;
    gid_t gid = 0;
    if (getpeereid(int(descriptor), &uid, &gid) != 0) {
        return std::nullopt;
    }
    return PeerCredentials{ControlPeer{uint(uid), uint(gid), 0}, {}};
#else
    Q_UNUSED(descriptor);
    return std::nullopt;
#endif
}

uint currentUserId() {
#if defined(Q_OS_UNIX)
    return uint(geteuid());
#else
    return 0;
#endif
}

QString groupName(uint gid) {
#if defined(Q_OS_UNIX)
    // The name found points into this buffer, so it is copied into a QString before the buffer
    // goes. An entry too large for it makes the call fail, and the number is returned instead.
    std::vector<char> buffer(4096);
    struct group entry {};
    struct group* found = nullptr;
    if (getgrgid_r(gid_t(gid), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->gr_name != nullptr) {
        return QString::fromLocal8Bit(found->gr_name);
    }
#endif
    return QString::number(gid);
}

QString userName(uint uid) {
#if defined(Q_OS_UNIX)
    std::vector<char> buffer(4096);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (getpwuid_r(uid_t(uid), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_name != nullptr) {
        return QString::fromLocal8Bit(found->pw_name);
    }
#endif
    return QString::number(uid);
}

SocketFileState socketFileState(const QString& path, QString* error) {
#if defined(Q_OS_UNIX)
    const QByteArray name = QFile::encodeName(path);
    struct stat status {};
    // lstat looks at the path itself, so a symbolic link to a socket ends up as NotASocket.
    if (lstat(name.constData(), &status) != 0) {
        if (errno == ENOENT) {
            return SocketFileState::Missing;
        }
        *error = systemError(errno);
        return SocketFileState::Unreachable;
    }
    if (!S_ISSOCK(status.st_mode)) {
        return SocketFileState::NotASocket;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The name must leave room for a final zero byte, which the zeroed address provides: with the
    // 108 bytes of Linux, 107 is the longest.
    if (size_t(name.size()) >= sizeof(address.sun_path)) {
        *error = QStringLiteral("chemin trop long");
        return SocketFileState::Unreachable;
    }
    memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = systemError(errno);
        return SocketFileState::Unreachable;
    }
    const int connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), socklen_t(sizeof(address)));
    // Saved before close, which may change errno. After a successful connect it holds an old
    // value, so the test below looks at connected first.
    const int code = errno;
    ::close(fd);
    if (connected == 0 || code == EAGAIN) {
        // Someone listens (a full backlog is a listener too).
        return SocketFileState::Live;
    }
    if (code == ECONNREFUSED) {
        return SocketFileState::Stale;
    }
    *error = systemError(code);
    return SocketFileState::Unreachable;
#else
    Q_UNUSED(path);
    Q_UNUSED(error);
    return SocketFileState::Missing;
#endif
}

bool restrictSocketFile(const QString& path, std::optional<uint> group, QString* error) {
#if defined(Q_OS_UNIX)
    const QByteArray name = QFile::encodeName(path);
    // A socket made by a process of that group already has it: no call to chown then, which the
    // service's system call filter refuses (it removes the privileged calls, chown among them).
    struct stat status {};
    if (group && lstat(name.constData(), &status) != 0) {
        *error = systemError(errno);
        return false;
    }
    // An owner of -1 leaves the owner as it is.
    if (group && status.st_gid != gid_t(*group) &&
        ::chown(name.constData(), uid_t(-1), gid_t(*group)) != 0) {
        *error = QStringLiteral("le groupe %1 ne peut pas lui être donné (%2)")
                     .arg(groupName(*group), systemError(errno));
        return false;
    }
    // The mode comes last, so the file is not opened to a group before that group is the right
    // one.
    if (::chmod(name.constData(), group ? 0660 : 0600) != 0) {
        *error = systemError(errno);
        return false;
    }
    return true;
#else
    Q_UNUSED(path);
    Q_UNUSED(group);
    Q_UNUSED(error);
    return true;
#endif
}
