#include "sandbox.h"

#include <QtGlobal>

#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool g_active = false;
QString g_reason = QStringLiteral("the sandbox was not entered");

QString systemError(const char *what)
{
    return QLatin1String(what) + QLatin1String(": ") + qt_error_string(errno);
}

bool mountTmpfs(const char *target, qint64 sizeBytes, int mode, QString *reason)
{
    ::umount2(target, MNT_DETACH);
    QByteArray options = "mode=" + QByteArray::number(mode, 8);
    if (sizeBytes > 0)
        options += ",size=" + QByteArray::number(sizeBytes);
    if (::mount("tmpfs", target, "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) != 0) {
        if (reason)
            *reason = systemError("mount tmpfs");
        return false;
    }
    return true;
}

bool bringUpLoopback(QString *reason)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *reason = systemError("socket");
        return false;
    }
    ifreq request {};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (ok) {
        request.ifr_flags |= IFF_UP | IFF_RUNNING;
        ok = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    if (!ok)
        *reason = systemError("bring up loopback");
    ::close(fd);
    return ok;
}

} // namespace

namespace Sandbox {

bool enter(QString *reason)
{
    QString why;
    if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) {
        why = systemError("unshare(CLONE_NEWNS | CLONE_NEWNET)");
    } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        // Without this the tmpfs mounts below would show up on the host.
        why = systemError("make mounts private");
    } else if (mountTmpfs("/tmp", 0, 01777, &why) && mountTmpfs("/mnt", 0, 0755, &why)) {
        bringUpLoopback(&why);
    }
    g_active = why.isEmpty();
    g_reason = why;
    if (reason)
        *reason = why;
    return g_active;
}

bool isActive()
{
    return g_active;
}

QString unavailableReason()
{
    return g_reason;
}

bool resetTmp(qint64 sizeBytes, int mode)
{
    return g_active && mountTmpfs("/tmp", sizeBytes, mode, nullptr);
}

bool resetMnt()
{
    return g_active && mountTmpfs("/mnt", 0, 0755, nullptr);
}

} // namespace Sandbox
