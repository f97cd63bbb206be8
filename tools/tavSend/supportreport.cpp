// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tools/tavSend/supportreport.h"

#include "lib/ed25519.h"
#include "lib/signatureformat.h"
#include "push/fleetpush.h"
#include "push/packageinspection.h"
#include "push/pushreport.h"
#include "push/signingkey.h"
#include "tools/tavSend/commandline.h"
#include "tools/tavSend/hostwords.h"
#include "tools/tavSend/jsonreport.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QSysInfo>

namespace TavSend {

using namespace Tav::Push;

bool writeSupportReport(const Invocation &invocation, const FleetPush &fleet,
                        const QStringList &identities, const QVector<QDateTime> &startedAt,
                        const Tav::Ed25519::PrivateKey *key, ExitCode result,
                        const QString &stopError, int skipped, QString *error)
{
    PushReport report;
    report.program = QCoreApplication::applicationName();
    report.version = QCoreApplication::applicationVersion();
    report.machine = QSysInfo::machineHostName();
    report.time = QDateTime::currentDateTimeUtc();
    // Without a package path the package was built from the payload, and the payload path is what
    // the report names.
    report.package.builtFromPayload = invocation.packagePath.isEmpty();
    report.package.path
            = report.package.builtFromPayload ? invocation.payloadPath : invocation.packagePath;
    QString unread;
    // A package that cannot be read again is reported as far as it is known.
    readPackageFacts(&report.package, &unread);
    if (report.package.builtFromPayload) {
        // A built package's key id comes from the signing key when there is one; a given package's
        // comes from inspecting its file, and stays unset when none is found.
        if (key)
            report.package.keyId = keyIdText(Tav::SignatureFormat::keyId(key->publicKey()));
    } else {
        const PackageInspection inspection
                = inspectPackage(invocation.packagePath, QString(), QString());
        if (!inspection.keyId.isEmpty())
            report.package.keyId = keyIdText(inspection.keyId);
    }
    for (int host = 0; host < fleet.hostCount(); ++host) {
        // identities and startedAt are indexed by host like the fleet, so both need at least
        // hostCount() entries.
        QJsonObject object = hostObject(fleet, host, identities.at(host), startedAt.at(host));
        // Every host object carries announced_identity, set to JSON null.
        object.insert(QStringLiteral("announced_identity"), QJsonValue());
        report.hosts.append(object);
    }
    // A stop error, when there is one, replaces the fleet's verdict and is also passed to the
    // summary.
    report.verdict = stopError.isEmpty() ? verdictOf(fleet) : stopError;
    report.summary = summaryObject(&fleet, result, stopError, skipped);
    // The report is written to the invocation's report path; its failure reaches the caller as
    // false with *error.
    return writeReport(report, invocation.reportPath, error);
}

} // namespace TavSend
