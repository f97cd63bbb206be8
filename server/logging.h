#pragma once

#include <QLoggingCategory>

// Off by default: the service speaks to senders only through its status datagrams.
// QT_LOGGING_RULES="tav.*=true" switches it on for an integrator's debugging.
Q_DECLARE_LOGGING_CATEGORY(lcService)
