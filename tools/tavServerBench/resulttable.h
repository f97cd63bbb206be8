// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include "lib/inflater.h"
#include "tools/tavServerBench/measuredrun.h"

#include <QString>
#include <QStringList>
#include <QVector>

namespace TavServerBench {

// tavServer hashes and stages the payload on a second thread (PayloadPipeline).
constexpr int ServiceThreads = 2;

struct TableRow
{
    QString package;
    Tav::Inflater::Backend backend = Tav::Inflater::Backend::Zlib;
    int threads = 1;
    RunFigures figures;

    bool isService() const
    {
        return backend == Tav::Inflater::serviceBackend() && threads == ServiceThreads;
    }
};

// The table of every row, the mark of the installed service's rows, the notes (one line each), and
// the verdict: whether a backend other than the service's takes the packages in with less work.
QString resultTable(const QString &heading, const QVector<TableRow> &rows,
                    const QStringList &notes);

// How much less processor time another backend must need before the verdict calls it the winner:
// less than this is within what two runs of the same one differ by.
constexpr double WinningRatio = 1.1;

} // namespace TavServerBench
