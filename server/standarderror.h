// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <QByteArray>
#include <QString>

// Every line the service prints goes through here, and none ever waits: standard error may be
// the journal's stream or a pipe whose reader has stopped reading, and a blocking write there
// would hold the event loop and with it every sender. A socket is written with MSG_DONTWAIT, a
// pipe or terminal through a non-blocking descriptor of its own. What does not fit is counted,
// and the next line that fits is preceded by one that says how many were lost. Thread-safe.
namespace StandardError {

// Writes LogPrefix, the text and a line feed.
void writeLine(const QByteArray &text);
inline void writeLine(const QString &text)
{
    writeLine(text.toUtf8());
}
// Lines not written since the last report; said with the next line, and at the end.
void reportLost();

} // namespace StandardError
