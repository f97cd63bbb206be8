// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <QString>

// tavSend's exit codes as its help documents them: restated here on purpose, not taken from the
// tool's sources, so that a change of a code fails the tests.
enum TavSendExit {
    Ok = 0,
    LocalError = 1,
    UsageError = 2,
    StatusPortInUse = 3,
    Refused = 4,
    NetworkError = 5,
    Timeout = 6,
    StagingError = 7,
    CorruptedData = 8,
    WrongHash = 9,
    WrongInstrument = 10,
    WrongSignature = 11,
    NoInstrumentFound = 12,
    CannotBrowse = 13,
    NotStarted = 14,
    CanaryFailed = 15,
    FailureLimit = 16,
    Interrupted = 17,
};

// Where the tests keep the sender's files: a folder of the test's own mount namespace.
inline const QString SenderDir = QStringLiteral("/mnt/sender");

inline QString senderFile(const QString &name)
{
    return SenderDir + QLatin1Char('/') + name;
}
