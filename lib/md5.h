#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <memory>

namespace Tav {

// MD5 of bytes given piece by piece: OpenSSL's libcrypto where the build has it (about a tenth
// faster than QCryptographicHash on this machine), else Qt's. The result is the 16 raw bytes.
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
