// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <QString>

#include <atomic>
#include <functional>
#include <thread>

// Holds a read of a file by another process that has read past a given offset, until a step of
// the test has run: a file that changes while it is read changes once the reader has been seen
// reading it, and before it has read it all. Through fanotify's permission events (root, a kernel
// that has them) and the reader's file position in /proc; once the step ran, every read passes.
class ReadGate
{
public:
    ReadGate() = default;
    ~ReadGate();
    ReadGate(const ReadGate &) = delete;
    ReadGate &operator=(const ReadGate &) = delete;

    // Starts watching path; false, with the reason in failure(), where the system refuses.
    bool watch(const QString &path, qint64 pastOffset, std::function<void()> step);
    // Whether the step has run.
    bool opened() const { return m_opened.load(); }
    QString failure() const { return m_failure; }

private:
    void serve();
    bool hasReadPast(int pid) const;

    int m_fanotify = -1;
    int m_stop = -1;
    QString m_path;
    qint64 m_pastOffset = 0;
    std::function<void()> m_step;
    std::atomic<bool> m_opened { false };
    std::thread m_thread;
    QString m_failure;
};
