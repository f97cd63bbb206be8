// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include "lib/inflater.h"

// Each backend's own entry points, behind Inflater's; only the backends compiled in are defined.
namespace Tav {

std::unique_ptr<Inflater> createZlibInflater();

#ifdef TAV_HAVE_ISAL
std::unique_ptr<Inflater> createIsalInflater();
// Empty when ISA-L's library is at hand: linked, or loaded now.
QString isalUnavailableReason();
#endif

} // namespace Tav
