// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include "push/packageinspection.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>

template <typename T> class QFutureWatcher;

namespace TavPush {

// Reads a file as `tavSend inspect` does, on a thread of the pool, so that a big one never holds
// the window: a new file stops the reading of the one before, whose result is then not told.
class PackageInspector : public QObject
{
    Q_OBJECT

public:
    explicit PackageInspector(QObject *parent = nullptr);
    ~PackageInspector() override;

    void inspect(const QString &path, const QString &trustedPath);
    // Stops the reading under way, if any; nothing is told of it.
    void stop();
    bool isBusy() const { return m_watcher != nullptr; }
    QString path() const { return m_path; }
    const Tav::Push::PackageInspection &result() const { return m_result; }

signals:
    void finished();

private:
    void on_finished();

    QFutureWatcher<Tav::Push::PackageInspection> *m_watcher = nullptr;
    std::shared_ptr<std::atomic<bool>> m_stop;
    QString m_path;
    Tav::Push::PackageInspection m_result;
};

} // namespace TavPush
