// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "resulttable.h"

#include <QMap>

namespace TavServerBench {

namespace {

constexpr double MiB = 1024.0 * 1024.0;

QString cell(const QString &text, int width, bool left = false)
{
    return left ? text.leftJustified(width) : text.rightJustified(width);
}

// Seconds of every package's run at the service's thread count, per backend.
QMap<Tav::Inflater::Backend, double> secondsAtServiceThreads(const QVector<TableRow> &rows)
{
    QMap<Tav::Inflater::Backend, double> seconds;
    for (const TableRow &row : rows)
        if (row.threads == ServiceThreads)
            seconds[row.backend] += row.figures.seconds;
    return seconds;
}

QString verdict(const QVector<TableRow> &rows)
{
    const Tav::Inflater::Backend service = Tav::Inflater::serviceBackend();
    const QString serviceName = QLatin1String(Tav::Inflater::backendName(service));
    const QMap<Tav::Inflater::Backend, double> seconds = secondsAtServiceThreads(rows);
    if (seconds.size() < 2 || seconds.value(service) <= 0)
        return QStringLiteral("Only %1 was measured: nothing to compare it with.\n")
                .arg(serviceName);
    Tav::Inflater::Backend fastest = service;
    for (auto it = seconds.cbegin(); it != seconds.cend(); ++it)
        if (it.value() > 0 && it.value() < seconds.value(fastest))
            fastest = it.key();
    const double ratio = seconds.value(service) / seconds.value(fastest);
    if (fastest == service || ratio < WinningRatio) {
        QStringList others;
        for (auto it = seconds.cbegin(); it != seconds.cend(); ++it)
            if (it.key() != service && it.value() > 0)
                others.append(QStringLiteral("%1 takes %2 times its time")
                                      .arg(QLatin1String(Tav::Inflater::backendName(it.key())))
                                      .arg(it.value() / seconds.value(service), 0, 'f', 2));
        return QStringLiteral("Verdict: %1, the installed service's backend, is right for this "
                              "machine (%2).\n")
                .arg(serviceName, others.join(QLatin1String(", ")));
    }
    return QStringLiteral("Verdict: %1 is %2 times as fast as %3, the installed service's "
                          "backend: build the packages with -DTAV_INFLATE=%4 for this machine.\n")
            .arg(QLatin1String(Tav::Inflater::backendName(fastest)))
            .arg(ratio, 0, 'f', 2)
            .arg(serviceName, QLatin1String(Tav::Inflater::backendKey(fastest)));
}

} // namespace

QString resultTable(const QString &heading, const QVector<TableRow> &rows, const QStringList &notes)
{
    int packageWidth = int(qstrlen("package"));
    for (const TableRow &row : rows)
        packageWidth = qMax(packageWidth, row.package.size());

    QString table = heading + QLatin1Char('\n');
    table += QLatin1String("  ") + cell(QStringLiteral("package"), packageWidth, true)
            + QLatin1String("  backend  threads     MB/s    CPU s  peak MiB\n");
    for (const TableRow &row : rows) {
        const RunFigures &figures = row.figures;
        const double megabytesPerSecond
                = figures.seconds > 0 ? figures.payloadBytes / figures.seconds / 1e6 : 0;
        table += (row.isService() ? QLatin1String("* ") : QLatin1String("  "))
                + cell(row.package, packageWidth, true) + QLatin1String("  ")
                + cell(QLatin1String(Tav::Inflater::backendName(row.backend)), 7, true)
                + cell(QString::number(row.threads), 9)
                + cell(QString::number(megabytesPerSecond, 'f', 1), 9)
                + cell(QString::number(figures.cpuSeconds, 'f', 2), 9)
                + cell(QString::number(figures.peakBytes / MiB, 'f', 1), 10) + QLatin1Char('\n');
    }
    table += QStringLiteral("* what the installed tavServer does: it inflates with %1 and stages "
                            "on a second thread.\n")
                     .arg(QLatin1String(Tav::Inflater::backendName()));
    for (const QString &note : notes)
        table += note + QLatin1Char('\n');
    return table + verdict(rows);
}

} // namespace TavServerBench
