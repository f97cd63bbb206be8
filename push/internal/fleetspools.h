// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#ifndef TAV_PUSH_INTERNALS
#error "An internal header of the push engine; front ends include the headers of push/ only"
#endif

#include <QString>

namespace Tav::Push {

class FleetPush;
class LevelController;
class Spool;

// How the engine gives a fleet the spools its hosts read, which no front end names: PushJob
// builds them, and its hosts are added through it.
class FleetSpools
{
public:
    // Adds a host to push the spool's package to, before start(); returns its index in the
    // fleet's signals. Hosts may share a spool.
    static int addHost(FleetPush &fleet, const QString &host, Spool &spool);
    // Tells the controller, before start(), how far each host of the spool has taken it and
    // whether it could take more: --level auto follows the hosts, a controller for each package.
    static void setLevelController(FleetPush &fleet, const Spool &spool,
                                   LevelController *controller);
};

} // namespace Tav::Push
