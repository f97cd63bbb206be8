/*
 * Implements the two package sources: one builds the package from the payload as it is read, the
 * other reads a finished package file. A FileSource must be opened before it is read; it stops at
 * the size the file had when opened. A failed read sets the failure flag, and atEnd then reports
 * true, so a reading loop stops.
 */
#include "packagesource.h"

#include <QFileInfo>

namespace TavSend {

QString payloadGrowthWarning(const Tav::PackageWriter &writer, const QString &payloadPath)
{
    if (!writer.payloadGrew())
        return QString();
    return QStringLiteral("warning: %1 grew while it was read; the package holds its first %2 "
                          "bytes, its size when it was opened")
            .arg(payloadPath)
            .arg(writer.payloadSize());
}

double BuildingSource::fraction() const
{
    // Once the writer is at its end, the work counts as done (1.0) whatever was consumed; before
    // that, an empty payload shows 0.
    if (m_writer.atEnd())
        return 1.0;
    return m_writer.payloadSize() > 0
            ? double(m_writer.payloadConsumed()) / double(m_writer.payloadSize())
            : 0.0;
}

bool FileSource::open(const QString &path)
{
    // Progress needs the size; opening a FIFO would block.
    const QFileInfo info(path);
    // A path that does not exist passes this check, so the open below reports why.
    if (info.exists() && !info.isFile()) {
        m_failed = true;
        m_error = path + QLatin1String(" is not a regular file");
        return false;
    }
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::ReadOnly)) {
        m_failed = true;
        m_error = QLatin1String("cannot read ") + path + QLatin1String(": ") + m_file.errorString();
        return false;
    }
    // The size is taken once here; bytes appended later are never read.
    m_size = m_file.size();
    return true;
}

QByteArray FileSource::read()
{
    if (atEnd())
        return QByteArray();
    // The cap keeps reads within the size taken at open, e.g. size 10 and 8 already read asks for
    // 2 bytes at most.
    const QByteArray piece = m_file.read(qMin(Tav::PackageWriter::PieceSize, m_size - m_read));
    // Nothing read before the recorded size means a read error or a file that shrank.
    if (piece.isEmpty()) {
        m_failed = true;
        m_error = QLatin1String("cannot read ") + m_file.fileName() + QLatin1String(": ")
                + (m_file.error() != QFileDevice::NoError ? m_file.errorString()
                                                          : QStringLiteral("it became shorter"));
        return QByteArray();
    }
    m_read += piece.size();
    return piece;
}

} // namespace TavSend
