// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include "push/pushjob.h"

#include <QList>
#include <QString>

namespace TavPush {

class InstrumentModel;

// Why the engine refuses the push as asked for, in the window's words: what the technician can
// change in it. rows are the model's rows of the hosts the push was checked with, in their order.
QString refusalWords(const Tav::Push::PushJob::Refusal &refusal, const InstrumentModel &model,
                     const QList<int> &rows);

} // namespace TavPush
