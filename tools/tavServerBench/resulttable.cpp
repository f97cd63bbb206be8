// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tools/tavServerBench/resulttable.h"

#include <QMap>

namespace TavServerBench {

namespace {

// Peak memory is shown in binary mebibytes, while throughput uses decimal megabytes (1e6).
constexpr double MiB = 1024.0 * 1024.0;

// Text columns are left-justified and numbers right-justified; text longer than width is kept
// whole and widens its row.
QString cell(const QString &text, int width, bool left = false)
{
    return left ? text.leftJustified(width) : text.rightJustified(width);
}

// Processor time of every package's run at the service's thread count, per backend. The verdict
// weighs processor time, not the wall clock: the backends differ only in the work of inflating,
// and processor time counts that work alone, whatever else the machine is doing meanwhile.
QMap<Tav::Inflater::Backend, double> cpuSecondsAtServiceThreads(const QVector<TableRow> &rows)
{
    // Rows at other thread counts are skipped, and a backend with no such row is absent from the
    // map.
    QMap<Tav::Inflater::Backend, double> seconds;
    for (const TableRow &row : rows)
        if (row.threads == ServiceThreads)
            seconds[row.backend] += row.figures.cpuSeconds;
    return seconds;
}

QString verdict(const QVector<TableRow> &rows)
{
    const Tav::Inflater::Backend service = Tav::Inflater::serviceBackend();
    const QString serviceName = QLatin1String(Tav::Inflater::backendName(service));
    const QMap<Tav::Inflater::Backend, double> seconds = cpuSecondsAtServiceThreads(rows);
    // With fewer than two backends, or no processor time for the service's own, there is nothing
    // to compare.
    if (seconds.size() < 2 || seconds.value(service) <= 0)
        return QStringLiteral("Verdict: none, only %1 was measured.\n").arg(serviceName);
    // Starts from the service's backend and moves only to a backend with a positive and strictly
    // smaller time.
    Tav::Inflater::Backend cheapest = service;
    for (auto it = seconds.cbegin(); it != seconds.cend(); ++it)
        if (it.value() > 0 && it.value() < seconds.value(cheapest))
            cheapest = it.key();
    // Always at least 1: service 6.0 s against cheapest 5.0 s gives 1.2, which reaches
    // WinningRatio, so the other backend wins.
    const double ratio = seconds.value(service) / seconds.value(cheapest);
    if (cheapest == service || ratio < WinningRatio) {
        QStringList others;
        // Each other backend is given as a multiple of the service's time: 4.5 s against 3.0 s
        // prints 1.50.
        for (auto it = seconds.cbegin(); it != seconds.cend(); ++it)
            if (it.key() != service && it.value() > 0)
                others.append(QStringLiteral("%1 needs %2 times its processor time")
                                      .arg(QLatin1String(Tav::Inflater::backendName(it.key())))
                                      .arg(it.value() / seconds.value(service), 0, 'f', 2));
        return QStringLiteral("Verdict: %1, the installed service's backend, is right for this "
                              "machine: %2.\n")
                .arg(serviceName, others.join(QLatin1String(", ")));
    }
    // Printed as 1/ratio, so 6.0 s against 5.0 s reads 0.83 times the service's processor time.
    return QStringLiteral("Verdict: %1 needs %2 times the processor time of %3, the installed "
                          "service's backend: rebuild the packages with TAV_INFLATE=%4 for this "
                          "machine.\n")
            .arg(QLatin1String(Tav::Inflater::backendName(cheapest)))
            .arg(1 / ratio, 0, 'f', 2)
            .arg(serviceName, QLatin1String(Tav::Inflater::backendKey(cheapest)));
}

} // namespace

QString resultTable(const QString &heading, const QVector<TableRow> &rows, const QStringList &notes)
{
    // The column is never narrower than its heading.
    int packageWidth = int(qstrlen("package"));
    for (const TableRow &row : rows)
        packageWidth = qMax(packageWidth, row.package.size());

    QString table = heading + QLatin1Char('\n');
    table += QLatin1String("  ") + cell(QStringLiteral("package"), packageWidth, true)
            + QLatin1String("  backend  threads     MB/s    CPU s  peak MiB\n");
    for (const TableRow &row : rows) {
        const RunFigures &figures = row.figures;
        // A run with zero seconds shows 0 MB/s instead of dividing by zero.
        const double megabytesPerSecond
                = figures.seconds > 0 ? figures.payloadBytes / figures.seconds / 1e6 : 0;
        // A star marks rows that match the installed service's backend and thread count.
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
    // The verdict is always the last line, after the notes.
    return table + verdict(rows);
}

} // namespace TavServerBench
