// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include "compressionlevel.h"
#include "fleetpush.h"
#include "identitychoice.h"
#include "tavconstants.h"

#include <QString>
#include <QStringList>

#include <chrono>

class QCommandLineParser;

namespace TavSend {

// Hosts pushed at once unless --parallel says otherwise.
constexpr int DefaultParallel = Tav::Push::FleetPush::DefaultParallel;
// How long discover browses unless --timeout says otherwise: instruments on the link answer from
// the daemons' caches at once, and a new one within about a second.
constexpr std::chrono::seconds DefaultDiscoverTimeout { 3 };

struct Invocation
{
    enum class Command { Push, Pack, Inspect, Keygen, Sign, Discover };
    using InstrumentSource = Tav::Push::IdentityChoice::Form;

    Command command = Command::Push;
    QString payloadPath;
    // push --package: a package made before, sent as it is.
    QString packagePath;
    // pack: where the package goes.
    QString outputPath;
    // inspect and sign: the package file to read.
    QString inspectPath;
    // keygen: the private key's file; its public key goes to the same name with ".pub".
    QString keyName;
    // pack, push and sign: the private key to sign with; empty: unsigned.
    QString keyPath;
    // inspect: a trusted-keys file to judge the signature against.
    QString trustedPath;
    QStringList hosts;
    InstrumentSource instrumentSource = InstrumentSource::None;
    // The option's text, or the identity file's path.
    QString instrumentArgument;
    // pack, and push with --level N: every block's level; zlib's default unless given.
    Tav::CompressionLevel level;
    // push: each block's level follows the link (--level auto, the default for push).
    bool autoLevel = false;
    // Compression threads; 0 until parsed, then the number of cores unless --jobs says otherwise.
    int jobs = 0;
    // push: for the wire; discover: for browsing.
    std::chrono::seconds timeout = Tav::SenderTiming::DefaultTimeout;
    // push: hosts pushed at once.
    int parallel = DefaultParallel;
};

enum class CommandLineResult { Ok, Error, HelpRequested, VersionRequested };

// Parses the arguments (program name first). On Error, *error holds one line for the user.
CommandLineResult parseCommandLine(QCommandLineParser &parser, const QStringList &arguments,
                                   Invocation *invocation, QString *error);

// The instrument field the invocation asks for: the option's text with a line feed added unless it
// ends with one, the exact text, or the identity file's first line as the service reads it. With
// no instrument option it is empty. False, with *error, when the identity file cannot be read.
bool resolveInstrument(const Invocation &invocation, QString *instrument, QString *error);

} // namespace TavSend
