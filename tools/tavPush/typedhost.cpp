// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tools/tavPush/typedhost.h"

#include "push/hostaddress.h"
#include "push/visibletext.h"

#include <QCoreApplication>

#include <algorithm>

namespace TavPush {

namespace {

// The shared tail of both messages below, translated in the same context as they are.
QString whatAHostIs()
{
    return QCoreApplication::translate("TavPush::TypedHost",
                                       "a host is an address or a name alone, such as 10.0.0.17 "
                                       "or lab-3.local");
}

} // namespace

QString typedHostProblem(const QString &host)
{
    // Both messages quote this escaped form rather than the raw text.
    const QString shown = Tav::Push::escapedText(host);
    // This check runs before the one for spaces, so text with both a slash and a space is reported
    // as a web address or a path.
    if (host.contains(QLatin1String("://")) || host.contains(QLatin1Char('/')))
        return QCoreApplication::translate("TavPush::TypedHost",
                                           "\"%1\" is a web address or a path: %2.")
                .arg(shown, whatAHostIs());
    // Any whitespace character counts, not only the space, since each host must stand alone on its
    // line.
    if (std::any_of(host.cbegin(), host.cend(), [](QChar c) { return c.isSpace(); }))
        return QCoreApplication::translate("TavPush::TypedHost",
                                           "\"%1\" has a space in it: %2, one to a line.")
                .arg(shown, whatAHostIs());
    // The push's own words: they say what would make the host one.
    return Tav::Push::hostProblem(host);
}

} // namespace TavPush
