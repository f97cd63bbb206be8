#include "instrumentidentity.h"

#include <QFile>

namespace Tav {

QString readIdentityLine(QIODevice &device)
{
    const QByteArray line = device.readLine();
    // The identity ends before the first NUL byte, whatever follows it on the line.
    return QString::fromLatin1(line.constData(),
                               int(qstrnlen(line.constData(), uint(line.size()))));
}

QString readIdentityFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return readIdentityLine(file);
}

} // namespace Tav
