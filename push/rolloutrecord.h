// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QVector>

namespace Tav::Push {

// What a rollout has done so far, kept in a file so that a run can carry on where another
// stopped: JSON Lines, one object a host as it ends, each line on disk before the next host is
// told. A line is written whole or not at all: a line cut short (by a full disk, or a kill in the
// middle of a write) is taken away again, at once or when the record is next opened. One process
// at a time holds the record, by a lock the system drops when the process ends, however it ends.
class RolloutRecord
{
public:
    RolloutRecord() = default;
    ~RolloutRecord();
    RolloutRecord(const RolloutRecord &) = delete;
    RolloutRecord &operator=(const RolloutRecord &) = delete;

    // Opens the file, creating it, locks it and reads the lines it holds. False, with *error, when
    // it cannot be opened or read, or another process holds it (named by its process id).
    bool open(const QString &path, QString *error);
    QString path() const { return m_path; }

    // The objects of the whole lines, in the order written.
    const QVector<QJsonObject> &entries() const { return m_entries; }
    // Empties the record: a different package starts a new one.
    bool clear(QString *error);
    // Adds one line (a JSON object, without its line feed), on disk when it returns true. On
    // false, with *error, the file holds what it held before.
    bool append(const QJsonObject &entry, QString *error);

private:
    bool fail(const QString &what, QString *error);
    void cutBack();

    int m_fd = -1;
    QString m_path;
    // Bytes of the whole lines: where the next line goes.
    qint64 m_size = 0;
    QVector<QJsonObject> m_entries;
};

} // namespace Tav::Push
