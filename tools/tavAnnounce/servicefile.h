// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace TavAnnounce {

// An avahi-daemon service file (avahi.service(5)) with the TXT record of the upload service's
// <service> replaced: the <txt-record> elements whose keys are the announcement's are taken out,
// and `txtRecord` goes in at the end of that service. Everything else (the name, the port, other
// TXT keys, comments) stays as the integrator wrote it. Applying it again to its own result
// changes nothing. False, with *error, when the file is not well-formed XML or announces no
// service of the upload service's type.
bool replaceTxtRecord(const QByteArray &serviceFile, const QList<QByteArray> &txtRecord,
                      QByteArray *result, QString *error);

} // namespace TavAnnounce
