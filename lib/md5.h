// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <memory>

namespace Tav {

// MD5 of bytes given piece by piece, with OpenSSL's libcrypto: it costs about a tenth less CPU
// than QCryptographicHash on this machine. The result is the 16 raw bytes.
class Md5
{
public:
    Md5();
    ~Md5();
    Md5(const Md5 &) = delete;
    Md5 &operator=(const Md5 &) = delete;

    void addData(const char *data, qint64 size);
    // The digest of everything added; call once.
    QByteArray result();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace Tav
