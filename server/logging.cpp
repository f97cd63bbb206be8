// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "logging.h"

Q_LOGGING_CATEGORY(lcService, "tav.server", QtWarningMsg)
