// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <QObject>

class QSocketNotifier;

namespace TavSend {

// Turns SIGINT and SIGTERM into a signal of the event loop, counted: a push stops starting hosts
// on the first and cancels those under way on the second. While it lives, neither signal ends the
// process by itself.
class InterruptWatch : public QObject
{
    Q_OBJECT

public:
    explicit InterruptWatch(QObject *parent = nullptr);
    ~InterruptWatch() override;

signals:
    // count: 1 for the first, 2 for the second, and so on.
    void interrupted(int count);

private:
    void on_readable();

    QSocketNotifier *m_notifier = nullptr;
    int m_count = 0;
};

} // namespace TavSend
