// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tools/tavPush/packageinspector.h"

#include <QFutureWatcher>
#include <QtConcurrent>

namespace TavPush {

PackageInspector::PackageInspector(QObject *parent)
    : QObject(parent)
{
}

PackageInspector::~PackageInspector()
{
    stop();
}

void PackageInspector::stop()
{
    if (!m_watcher)
        return;
    // The thread ends at its next piece; its result goes nowhere.
    m_stop->store(true);
    delete m_watcher;
    m_watcher = nullptr;
}

void PackageInspector::inspect(const QString &path, const QString &trustedPath)
{
    stop();
    m_path = path;
    m_result = Tav::Push::PackageInspection();
    m_stop = std::make_shared<std::atomic<bool>>(false);
    m_watcher = new QFutureWatcher<Tav::Push::PackageInspection>(this);
    connect(m_watcher, &QFutureWatcherBase::finished, this, &PackageInspector::on_finished);
    const std::shared_ptr<std::atomic<bool>> stopFlag = m_stop;
    m_watcher->setFuture(QtConcurrent::run([path, trustedPath, stopFlag] {
        // No identity: only the package's own layers and digest count; it names its own.
        return Tav::Push::inspectPackage(path, QString(), trustedPath, stopFlag.get());
    }));
}

void PackageInspector::on_finished()
{
    m_result = m_watcher->result();
    m_watcher->deleteLater();
    m_watcher = nullptr;
    emit finished();
}

} // namespace TavPush
