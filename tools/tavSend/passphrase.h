// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include "tools/tavSend/exitcodes.h"

#include <QByteArray>
#include <QString>

namespace TavSend {

// The variable a pipeline gives a private key's passphrase in.
constexpr char PassphraseVariable[] = "TAVSEND_PASSPHRASE";

// A passphrase that wipes its bytes when it goes.
class Passphrase
{
public:
    Passphrase() = default;
    ~Passphrase();
    Passphrase(const Passphrase &) = delete;
    Passphrase &operator=(const Passphrase &) = delete;

    const QByteArray &bytes() const { return m_bytes; }
    bool isEmpty() const { return m_bytes.isEmpty(); }
    void set(const char *data, int size);

private:
    QByteArray m_bytes;
};

// Whether a passphrase can be had without asking: --passphrase-file, or the variable.
bool passphraseGiven(const QString &file);

// Whether this process has a terminal to ask on (its controlling terminal, /dev/tty).
bool hasTerminal();

// The passphrase of `what` ("the key release"): from the first line of the file (without its line
// end), else from the variable, else asked on the terminal, twice when `confirm`, without echo. It
// never appears in a process listing or in anything tavSend prints. Ok, or with *error: UsageError
// when there is no terminal to ask on or the two answers differ, LocalError when the file cannot be
// read or holds no passphrase.
ExitCode obtainPassphrase(const QString &file, const QString &what, bool confirm,
                          Passphrase *passphrase, QString *error);

} // namespace TavSend
