// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "lib/inflater.h"

#include "lib/inflaterbackends.h"

namespace Tav {

Inflater::Backend Inflater::serviceBackend()
{
#ifdef TAV_SERVICE_INFLATES_WITH_ISAL
    return Backend::Isal;
#else
    return Backend::Zlib;
#endif
}

QVector<Inflater::Backend> Inflater::compiledBackends()
{
    QVector<Backend> backends { serviceBackend() };
#ifdef TAV_HAVE_ISAL
    if (serviceBackend() != Backend::Isal)
        backends.append(Backend::Isal);
#endif
    if (serviceBackend() != Backend::Zlib)
        backends.append(Backend::Zlib);
    return backends;
}

QString Inflater::unavailableReason(Backend backend)
{
    switch (backend) {
    case Backend::Zlib:
        return QString();
    case Backend::Isal:
#ifdef TAV_HAVE_ISAL
        return isalUnavailableReason();
#else
        return QStringLiteral("this build has no ISA-L: it was not found when configuring");
#endif
    }
    return QString();
}

std::unique_ptr<Inflater> Inflater::create()
{
    return create(serviceBackend());
}

std::unique_ptr<Inflater> Inflater::create(Backend backend)
{
    switch (backend) {
    case Backend::Zlib:
        return createZlibInflater();
    case Backend::Isal:
#ifdef TAV_HAVE_ISAL
        return createIsalInflater();
#else
        return nullptr;
#endif
    }
    return nullptr;
}

const char *Inflater::backendName(Backend backend)
{
    return backend == Backend::Isal ? "ISA-L" : "zlib";
}

const char *Inflater::backendKey(Backend backend)
{
    return backend == Backend::Isal ? "isal" : "zlib";
}

} // namespace Tav
