// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tools/tavServerBench/generatedpackage.h"

#include "lib/md5.h"
#include "lib/tavconstants.h"
#include "tools/tavServerBench/childprocess.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>
#include <QStringList>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <zlib.h>

namespace TavServerBench {

namespace {

constexpr qint64 PieceSize = 256 * 1024;
// Any seed: the same machine and size give the same package.
constexpr quint32 RandomSeed = 20261101;

class PayloadSource
{
public:
    virtual ~PayloadSource() = default;
    // Fills the whole piece; false, with *error, when there is nothing to fill it with.
    virtual bool fill(char *data, qint64 size, QString *error) = 0;
};

class RandomSource : public PayloadSource
{
public:
    bool fill(char *data, qint64 size, QString *) override
    {
        // Pieces start at the start of the caller's buffer, aligned for words.
        const qint64 words = size / qint64(sizeof(quint32));
        m_random.fillRange(reinterpret_cast<quint32 *>(data), words);
        for (qint64 i = words * qint64(sizeof(quint32)); i < size; ++i)
            data[i] = char(m_random.generate());
        return true;
    }

private:
    QRandomGenerator m_random { RandomSeed };
};

// The ELF files of /usr/bin and /usr/lib in the order of their paths, over again as often as the
// payload needs.
class FirmwareSource : public PayloadSource
{
public:
    FirmwareSource()
    {
        for (const char *root : { "/usr/bin", "/usr/lib" }) {
            QDirIterator it(QLatin1String(root), QDir::Files | QDir::NoSymLinks,
                            QDirIterator::Subdirectories);
            while (it.hasNext())
                m_paths.append(it.next());
        }
        std::sort(m_paths.begin(), m_paths.end());
    }

    bool fill(char *data, qint64 size, QString *error) override
    {
        while (size > 0) {
            if (!m_file.isOpen() && !openNext(error))
                return false;
            const qint64 read = m_file.read(data, size);
            if (read <= 0) {
                m_file.close();
                continue;
            }
            m_takenThisPass += read;
            data += read;
            size -= read;
        }
        return true;
    }

private:
    bool openNext(QString *error)
    {
        for (;;) {
            if (m_next == m_paths.size()) {
                if (m_takenThisPass == 0) {
                    *error = QStringLiteral("no executables or libraries to read under /usr/bin "
                                            "and /usr/lib: give a package file instead");
                    return false;
                }
                m_next = 0;
                m_takenThisPass = 0;
            }
            m_file.setFileName(m_paths.at(m_next++));
            if (m_file.open(QIODevice::ReadOnly)
                && m_file.peek(4)
                        == "\x7f"
                           "ELF")
                return true;
            m_file.close();
        }
    }

    QStringList m_paths;
    int m_next = 0;
    qint64 m_takenThisPass = 0;
    QFile m_file;
};

QByteArray bigEndian32(quint32 value)
{
    QByteArray bytes(Tav::Format::LengthFieldSize, Qt::Uninitialized);
    qToBigEndian(value, bytes.data());
    return bytes;
}

// Deflates what it is given into the file, as one zlib stream.
class DeflateToFile
{
public:
    explicit DeflateToFile(QFile &file)
        : m_file(file)
    {
        m_started = deflateInit(&m_stream, Z_DEFAULT_COMPRESSION) == Z_OK;
        m_output.resize(PieceSize);
    }
    ~DeflateToFile()
    {
        if (m_started)
            deflateEnd(&m_stream);
    }

    bool add(const char *data, qint64 size, bool last = false)
    {
        if (!m_started)
            return false;
        m_stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
        m_stream.avail_in = uInt(size);
        int result = Z_OK;
        do {
            m_stream.next_out = reinterpret_cast<Bytef *>(m_output.data());
            m_stream.avail_out = uInt(m_output.size());
            result = deflate(&m_stream, last ? Z_FINISH : Z_NO_FLUSH);
            if (result == Z_STREAM_ERROR)
                return false;
            const qint64 produced = m_output.size() - qint64(m_stream.avail_out);
            if (m_file.write(m_output.constData(), produced) != produced)
                return false;
        } while (m_stream.avail_out == 0 || (last && result != Z_STREAM_END));
        return true;
    }
    bool add(const QByteArray &bytes, bool last = false)
    {
        return add(bytes.constData(), bytes.size(), last);
    }

private:
    QFile &m_file;
    z_stream m_stream {};
    bool m_started = false;
    QByteArray m_output;
};

} // namespace

qint64 GeneratedPackage::sizeBound(qint64 payloadSize)
{
    // Stored blocks of incompressible data add 5 bytes in 16 KiB; the rest is the fields' few
    // bytes. A MiB covers both, with room to spare.
    return payloadSize + payloadSize / 1000 + 1024 * 1024;
}

QString GeneratedPackage::kindName(Kind kind)
{
    return kind == Kind::FirmwareLike ? QStringLiteral("firmware-like")
                                      : QStringLiteral("incompressible");
}

bool GeneratedPackage::openUnnamed(const QString &folder, QString *error)
{
    const QByteArray directory = QFile::encodeName(folder);
    int fd = ::open(directory.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // A file system without unnamed files: a named one, unlinked at once, is unnamed too.
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR)) {
        QByteArray name = directory + "/tavServerBench-XXXXXX.tav";
        fd = ::mkostemps(name.data(), 4, O_CLOEXEC);
        if (fd >= 0)
            ::unlink(name.constData());
    }
    if (fd < 0 || !m_file.open(fd, QIODevice::ReadWrite, QFileDevice::AutoCloseHandle)) {
        *error = QStringLiteral("cannot make a package in %1: %2")
                         .arg(folder, fd < 0 ? qt_error_string(errno) : m_file.errorString());
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    m_path = QStringLiteral("/proc/self/fd/%1").arg(fd);
    return true;
}

bool GeneratedPackage::make(Kind kind, qint64 payloadSize, const QString &folder, QString *error)
{
    if (!openUnnamed(folder, error))
        return false;
    // Made by a child, so that the runs, copies of this process, start without what making the
    // package took: the list of files, zlib's state, the buffers.
    QByteArray report;
    if (!runInChildProcess(
                [&] {
                    QString childError;
                    return write(kind, payloadSize, folder, &childError) ? QByteArray()
                                                                         : childError.toUtf8();
                },
                &report, error))
        return false;
    if (!report.isEmpty()) {
        *error = QString::fromUtf8(report);
        return false;
    }
    return true;
}

bool GeneratedPackage::write(Kind kind, qint64 payloadSize, const QString &folder, QString *error)
{
    const auto writeFailed = [&] {
        *error = QStringLiteral("cannot write the %1 package in %2: %3")
                         .arg(kindName(kind), folder, m_file.errorString());
        return false;
    };
    // A null instrument, then the payload and its digest, each after its length.
    const quint64 packageLength = quint64(Tav::Format::LengthFieldSize) * 3 + quint64(payloadSize)
            + Tav::Format::DigestSize;
    if (m_file.write(bigEndian32(quint32(packageLength))) != Tav::Format::HeaderSize)
        return writeFailed();
    DeflateToFile deflater(m_file);
    if (!deflater.add(bigEndian32(Tav::Format::NullLength) + bigEndian32(quint32(payloadSize))))
        return writeFailed();

    std::unique_ptr<PayloadSource> source;
    if (kind == Kind::FirmwareLike)
        source = std::make_unique<FirmwareSource>();
    else
        source = std::make_unique<RandomSource>();
    Tav::Md5 md5;
    QByteArray piece(PieceSize, Qt::Uninitialized);
    for (qint64 left = payloadSize; left > 0;) {
        const qint64 take = qMin(left, PieceSize);
        if (!source->fill(piece.data(), take, error))
            return false;
        md5.addData(piece.constData(), take);
        if (!deflater.add(piece.constData(), take))
            return writeFailed();
        left -= take;
    }
    if (!deflater.add(bigEndian32(Tav::Format::DigestSize) + md5.result(), true) || !m_file.flush())
        return writeFailed();
    return true;
}

} // namespace TavServerBench
