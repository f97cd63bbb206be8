// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "server/toolboard.h"

#include "lib/tavconstants.h"

#include <QFileInfo>

bool ToolBoard::m_on = false;

bool ToolBoard::on()
{
    static bool checked = false;
    // After the first call the file system is not consulted again; a marker added or removed later
    // changes nothing.
    if (checked)
        return m_on;
    m_on = QFileInfo::exists(QLatin1String(Tav::ToolBoardMarkerPath));
    checked = true;
    return m_on;
}
