#include "md5.h"

#ifdef TAV_HAVE_LIBCRYPTO
#include <openssl/evp.h>
#else
#include <QCryptographicHash>
#endif

namespace Tav {

#ifdef TAV_HAVE_LIBCRYPTO
struct Md5::State
{
    State()
        : context(EVP_MD_CTX_new())
    {
        if (!context || EVP_DigestInit_ex(context, EVP_md5(), nullptr) != 1)
            qFatal("libcrypto cannot start an MD5 digest");
    }
    ~State() { EVP_MD_CTX_free(context); }
    EVP_MD_CTX *context;
};

Md5::Md5()
    : m_state(std::make_unique<State>())
{
}

void Md5::addData(const char *data, qint64 size)
{
    if (size > 0 && EVP_DigestUpdate(m_state->context, data, size_t(size)) != 1)
        qFatal("libcrypto cannot update an MD5 digest");
}

QByteArray Md5::result()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(m_state->context, digest, &length) != 1)
        qFatal("libcrypto cannot finish an MD5 digest");
    return QByteArray(reinterpret_cast<const char *>(digest), int(length));
}
#else
struct Md5::State
{
    QCryptographicHash hash { QCryptographicHash::Md5 };
};

Md5::Md5()
    : m_state(std::make_unique<State>())
{
}

void Md5::addData(const char *data, qint64 size)
{
    for (qint64 done = 0; done < size;) {
        const int piece = int(qMin<qint64>(size - done, 1 << 30));
        m_state->hash.addData(data + done, piece);
        done += piece;
    }
}

QByteArray Md5::result()
{
    return m_state->hash.result();
}
#endif

Md5::~Md5() = default;

} // namespace Tav
