// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tests/support/sandbox.h"

#include "lib/tavconstants.h"
#include "tests/support/undertest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QtGlobal>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The service's trusted-keys folder.
QString trustedKeysFolder()
{
    return QFileInfo(QLatin1String(Tav::TrustedKeysPath)).path();
}

// The service's state folder, where the signing floor is kept.
QString stateFolder()
{
    return QFileInfo(QLatin1String(Tav::SigningFloorPath)).path();
}

bool g_active = false;
QString g_reason = QStringLiteral("the sandbox was not entered");

QString systemError(const char *what)
{
    return QLatin1String(what) + QLatin1String(": ") + qt_error_string(errno);
}

// A folder of the project (its sources or build tree) that lies below a path the sandbox covers
// with a fresh tmpfs, held open so that it can be bound back into place on every fresh tmpfs.
// It is opened inside the new mount namespace: a bind mount's source must belong to it.
struct KeptFolder
{
    QString path;
    int fd = -1;
};

QList<KeptFolder> g_kept;

bool isBelow(const QString &path, const QString &root)
{
    return path.startsWith(root + QLatin1Char('/'));
}

void keepProjectFolders()
{
    const QStringList folders { QStringLiteral(TAV_PROJECT_SOURCE_DIR),
                                QStringLiteral(TAV_PROJECT_BINARY_DIR), UnderTest::binaryDir() };
    for (const QString &folder : folders) {
        const QString path = QDir(folder).canonicalPath();
        if (path.isEmpty()
            || !(isBelow(path, QStringLiteral("/tmp")) || isBelow(path, QStringLiteral("/mnt"))))
            continue;
        bool covered = false;
        for (const KeptFolder &kept : qAsConst(g_kept))
            covered = covered || path == kept.path || isBelow(path, kept.path);
        if (covered)
            continue;
        const int fd
                = ::open(QFile::encodeName(path).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0)
            g_kept.append({ path, fd });
    }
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
    for (const KeptFolder &kept : qAsConst(g_kept)) {
        if (!isBelow(kept.path, QLatin1String(target)))
            continue;
        const QByteArray source = "/proc/self/fd/" + QByteArray::number(kept.fd);
        if (!QDir().mkpath(kept.path)
            || ::mount(source.constData(), QFile::encodeName(kept.path).constData(), nullptr,
                       MS_BIND | MS_REC, nullptr)
                    != 0) {
            if (reason)
                *reason = systemError("bind the project's folder back into the fresh tmpfs");
            return false;
        }
    }
    return true;
}

// The mount points below /etc, each held open so that it can be bound back over the overlay.
QList<KeptFolder> submountsOfEtc()
{
    QList<KeptFolder> found;
    QFile mountInfo(QStringLiteral("/proc/self/mountinfo"));
    if (!mountInfo.open(QIODevice::ReadOnly))
        return found;
    for (const QByteArray &line : mountInfo.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 5 || !fields.at(4).startsWith("/etc/"))
            continue;
        // Octal escapes such as \040 for a space are left alone: such a mount is not bound back.
        const QString path = QFile::decodeName(fields.at(4));
        const int fd = ::open(fields.at(4).constData(), O_PATH | O_CLOEXEC);
        if (fd >= 0)
            found.append({ path, fd });
    }
    return found;
}

// The trusted-keys folder of the service, in /etc, gets a fresh tmpfs of its own in each
// test. Where the host has no such folder, an overlay over /etc, whose upper layer lives on a
// tmpfs only this namespace sees, makes one without writing to the host's /etc.
bool makeEtcFolder(QString *reason)
{
    if (QFileInfo(trustedKeysFolder()).isDir())
        return true;
    const QList<KeptFolder> submounts = submountsOfEtc();
    const QByteArray layers = "/tmp/.sandbox-etc";
    const QByteArray options
            = "lowerdir=/etc,upperdir=" + layers + "/upper,workdir=" + layers + "/work";
    bool ok = QDir().mkpath(QFile::decodeName(layers + "/upper"))
            && QDir().mkpath(QFile::decodeName(layers + "/work"));
    if (!ok || ::mount("overlay", "/etc", "overlay", 0, options.constData()) != 0) {
        *reason = systemError("lay an overlay over /etc");
        return false;
    }
    for (const KeptFolder &submount : submounts) {
        const QByteArray source = "/proc/self/fd/" + QByteArray::number(submount.fd);
        ::mount(source.constData(), QFile::encodeName(submount.path).constData(), nullptr,
                MS_BIND | MS_REC, nullptr);
        ::close(submount.fd);
    }
    if (!QDir().mkpath(trustedKeysFolder())) {
        *reason = QLatin1String("cannot create ") + trustedKeysFolder()
                + QLatin1String(" in the overlay");
        return false;
    }
    return true;
}

// The state folder, under an overlay of /var/lib where the host has none: the host's /var/lib is
// never written.
bool makeStateFolder(QString *reason)
{
    if (QFileInfo(stateFolder()).isDir())
        return true;
    const QString parent = QFileInfo(stateFolder()).path();
    const QByteArray layers = "/tmp/.sandbox-state";
    const QByteArray options = "lowerdir=" + QFile::encodeName(parent) + ",upperdir=" + layers
            + "/upper,workdir=" + layers + "/work";
    const bool ok = QDir().mkpath(QFile::decodeName(layers + "/upper"))
            && QDir().mkpath(QFile::decodeName(layers + "/work"));
    if (!ok
        || ::mount("overlay", QFile::encodeName(parent).constData(), "overlay", 0,
                   options.constData())
                != 0) {
        *reason = systemError("lay an overlay over the state folder's parent");
        return false;
    }
    if (!QDir().mkpath(stateFolder())) {
        *reason = QLatin1String("cannot create ") + stateFolder()
                + QLatin1String(" in the overlay");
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
    } else if ((keepProjectFolders(), mountTmpfs("/tmp", 0, 01777, &why)) && makeEtcFolder(&why)
               && makeStateFolder(&why)
               // A fresh /tmp again: the overlay's layers stay alive, out of sight of the tests.
               && mountTmpfs("/tmp", 0, 01777, &why) && mountTmpfs("/mnt", 0, 0755, &why)
               && mountTmpfs(QFile::encodeName(trustedKeysFolder()).constData(), 0, 0755, &why)
               && mountTmpfs(QFile::encodeName(stateFolder()).constData(), 0, 0755, &why)) {
        bringUpLoopback(&why);
    }
    g_active = why.isEmpty();
    g_reason = why;
    if (reason)
        *reason = why;
    return g_active;
}

QStringList projectEntriesIn(const QString &root)
{
    QStringList names;
    for (const KeptFolder &kept : qAsConst(g_kept)) {
        if (isBelow(kept.path, root))
            names.append(kept.path.mid(root.size() + 1).section(QLatin1Char('/'), 0, 0));
    }
    return names;
}

QStringList projectFoldersIn(const QString &root)
{
    QStringList paths;
    for (const KeptFolder &kept : qAsConst(g_kept)) {
        if (isBelow(kept.path, root))
            paths.append(kept.path);
    }
    return paths;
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

bool resetTrustedKeysFolder()
{
    return g_active
            && mountTmpfs(QFile::encodeName(trustedKeysFolder()).constData(), 0, 0755, nullptr);
}

bool resetStateFolder()
{
    return g_active && mountTmpfs(QFile::encodeName(stateFolder()).constData(), 0, 0755, nullptr);
}

bool resetRun()
{
    return g_active && mountTmpfs("/run", 0, 0755, nullptr);
}

} // namespace Sandbox
