// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tests/support/nameddocuments.h"

#include "tests/support/toolrun.h"

#include <QRegularExpression>

namespace {

QStringList markdownPaths(const QString &text)
{
    QStringList paths;
    // An absolute path of letters, digits and ._+/- ending in .md. Each path is kept once, in
    // order of first appearance.
    static const QRegularExpression path(QStringLiteral("(/[A-Za-z0-9._+/-]+\\.md)\\b"));
    QRegularExpressionMatchIterator matches = path.globalMatch(text);
    while (matches.hasNext()) {
        const QString found = matches.next().captured(1);
        if (!paths.contains(found))
            paths.append(found);
    }
    return paths;
}

} // namespace

QStringList documentsNamedInManPage(const QString &gzippedPage, QString *failure)
{
    const ToolRun unpacked
            = runTool(QStringLiteral("gzip"), { QStringLiteral("-dc"), gzippedPage });
    // A gzip that did not finish or exited non-zero gives an empty list, with the command and its
    // output in *failure, which must not be null.
    if (!unpacked.finished || unpacked.exitCode != 0) {
        *failure = QLatin1String("gzip -dc ") + gzippedPage + QLatin1Char('\n')
                + unpacked.describe();
        return {};
    }
    // The roff escapes that may stand inside a path: font changes, a hyphen, a zero-width break.
    QString text = unpacked.out;
    // E.g. \fB/usr/share/doc/tav\-server/README.md\fR becomes /usr/share/doc/tav-server/README.md,
    // which the pattern then matches whole.
    text.remove(QRegularExpression(QStringLiteral("\\\\f[BIRP]")));
    text.replace(QLatin1String("\\-"), QLatin1String("-"));
    text.remove(QLatin1String("\\&"));
    return markdownPaths(text);
}

QStringList documentsNamedInUnit(const QString &documentation)
{
    QString text = documentation;
    return markdownPaths(text.replace(QLatin1String("file://"), QLatin1String(" ")));
}
