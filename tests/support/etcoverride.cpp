// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tests/support/etcoverride.h"

#include "tests/support/testfiles.h"

#include <QFile>
#include <QFileInfo>

#include <sys/mount.h>

// The detach is lazy (MNT_DETACH), so the cover comes off even while a program still holds the
// file open. m_path stays empty unless a bind worked, so nothing is unmounted then.
EtcOverride::~EtcOverride()
{
    if (!m_path.isEmpty())
        ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
}

bool EtcOverride::bind(const QString &path, const QByteArray &bytes)
{
    // A bind mount needs a target that exists, so a missing file is refused before anything is
    // written.
    if (!QFileInfo::exists(path)) {
        m_failure = QLatin1String("this machine has no ") + path + QLatin1String(" to bind over");
        return false;
    }
    // Beside the sender's files, in the sandbox's own /mnt.
    const QString own = QLatin1String("/mnt/etc-override-") + QFileInfo(path).fileName();
    if (!writeFile(own, bytes)
        || ::mount(QFile::encodeName(own).constData(), QFile::encodeName(path).constData(), nullptr,
                   MS_BIND, nullptr)
                != 0) {
        m_failure = QLatin1String("cannot bind a file over ") + path + QLatin1String(": ")
                + qt_error_string(errno);
        return false;
    }
    // Recorded only once the mount worked; e.g. /etc/hosts ends up covered by
    // /mnt/etc-override-hosts.
    m_path = path;
    return true;
}
