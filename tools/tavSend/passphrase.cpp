// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tools/tavSend/passphrase.h"

#include "push/regularfile.h"

#include <QFile>

#include <bsd/readpassphrase.h>
#include <openssl/crypto.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace TavSend {

using Tav::Push::openRegularFile;

namespace {

// Longer than any passphrase typed or kept in a file.
constexpr int MaxPassphraseLength = 1023;

} // namespace

Passphrase::~Passphrase()
{
    // The bytes are wiped before the QByteArray releases its memory.
    if (!m_bytes.isEmpty())
        OPENSSL_cleanse(m_bytes.data(), size_t(m_bytes.size()));
}

void Passphrase::set(const char *data, int size)
{
    // The old passphrase is wiped before it is replaced, so it does not linger in freed memory.
    if (!m_bytes.isEmpty())
        OPENSSL_cleanse(m_bytes.data(), size_t(m_bytes.size()));
    m_bytes = QByteArray(data, size);
}

bool passphraseGiven(const QString &file)
{
    // An empty variable counts as absent, the same as in obtainPassphrase.
    return !file.isEmpty() || !qgetenv(PassphraseVariable).isEmpty();
}

bool hasTerminal()
{
    // The open succeeds only when the process has a controlling terminal; O_NOCTTY keeps it from
    // acquiring one. Only the open's success matters, so the descriptor is closed at once.
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

ExitCode obtainPassphrase(const QString &file, const QString &what, bool confirm,
                          Passphrase *passphrase, QString *error)
{
    if (!file.isEmpty()) {
        QFile in;
        QString problem;
        if (!openRegularFile(in, file, &problem)) {
            *error = QLatin1String("cannot read the passphrase file ") + file + QLatin1String(": ")
                    + problem;
            return ExitCode::LocalError;
        }
        // Only the first line is read, capped just above MaxPassphraseLength; a longer line keeps
        // only its start.
        QByteArray line = in.readLine(MaxPassphraseLength + 2);
        // Removing '\n' and then '\r' handles both line ends, e.g. "secret\r\n" becomes "secret".
        if (line.endsWith('\n'))
            line.chop(1);
        if (line.endsWith('\r'))
            line.chop(1);
        passphrase->set(line.constData(), line.size());
        // The passphrase now holds its own copy, so this one is wiped.
        OPENSSL_cleanse(line.data(), size_t(line.size()));
        // An empty file and an empty first line both end here.
        if (passphrase->isEmpty()) {
            *error = QLatin1String("the passphrase file ") + file
                    + QLatin1String(" holds no passphrase on its first line");
            return ExitCode::LocalError;
        }
        return ExitCode::Ok;
    }
    // A file, when given, takes precedence over the variable.
    QByteArray fromEnvironment = qgetenv(PassphraseVariable);
    if (!fromEnvironment.isEmpty()) {
        passphrase->set(fromEnvironment.constData(), fromEnvironment.size());
        OPENSSL_cleanse(fromEnvironment.data(), size_t(fromEnvironment.size()));
        return ExitCode::Ok;
    }
    // With no terminal the caller must use one of the two non-interactive ways, so this is a usage
    // error.
    if (!hasTerminal()) {
        *error = QLatin1String("there is no terminal to ask for the passphrase of ") + what
                + QLatin1String(" on: give --passphrase-file FILE, or the passphrase in ")
                + QLatin1String(PassphraseVariable);
        return ExitCode::UsageError;
    }
    // As ssh asks: the echo off before the prompt shows, on the terminal whatever standard input
    // is, and the terminal restored if a signal ends tavSend meanwhile.
    char first[MaxPassphraseLength + 1] = {};
    // Each buffer has room for MaxPassphraseLength bytes and the terminating NUL. Because it is
    // zero-filled, the comparison below is well defined even if the second prompt never ran.
    char second[MaxPassphraseLength + 1] = {};
    const QByteArray prompt
            = (QLatin1String("Passphrase for ") + what + QLatin1String(": ")).toLocal8Bit();
    const QByteArray again
            = (QLatin1String("Passphrase for ") + what + QLatin1String(", again: ")).toLocal8Bit();
    const bool read = ::readpassphrase(prompt.constData(), first, sizeof first, RPP_REQUIRE_TTY)
            && (!confirm
                || ::readpassphrase(again.constData(), second, sizeof second, RPP_REQUIRE_TTY));
    // Without confirm, the second buffer is not used and the answers count as the same.
    const bool same = !confirm || std::strcmp(first, second) == 0;
    // On a failed read or a mismatch the passphrase is set empty, so a rejected answer is never
    // kept. qstrnlen keeps the length within the buffer.
    passphrase->set(first, read && same ? int(qstrnlen(first, sizeof first)) : 0);
    // Both stack buffers are wiped on every path before any return.
    OPENSSL_cleanse(first, sizeof first);
    OPENSSL_cleanse(second, sizeof second);
    if (!read) {
        *error = QLatin1String("cannot ask for the passphrase of ") + what
                + QLatin1String(" on the terminal: ") + qt_error_string(errno);
        return ExitCode::LocalError;
    }
    if (!same) {
        *error = QStringLiteral("the two passphrases differ");
        return ExitCode::UsageError;
    }
    // With confirm, the error suggests --no-passphrase for a key without one.
    if (passphrase->isEmpty()) {
        *error = QLatin1String("an empty passphrase for ") + what
                + QLatin1String(confirm ? ": for a key without one, give --no-passphrase" : "");
        return ExitCode::UsageError;
    }
    return ExitCode::Ok;
}

} // namespace TavSend
