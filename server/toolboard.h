// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

// Whether the service runs on a tool board, where packages for any instrument are accepted.
// The marker is looked for once per process, at the first call, and the answer then stays.
class ToolBoard
{
public:
    ToolBoard() = delete;

    static bool on();

private:
    static bool m_on;
};
