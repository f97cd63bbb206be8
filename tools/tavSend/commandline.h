// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include "lib/compressionlevel.h"
#include "lib/tavconstants.h"
#include "push/fleetpush.h"
#include "push/identitychoice.h"
#include "push/rolloutpolicy.h"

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
    // Hosts: discover's hosts file, as push --hosts reads it.
    enum class Format { Text, Json, Hosts };

    Command command = Command::Push;
    QString payloadPath;
    // push --package: a package made before, sent as it is.
    QString packagePath;
    // pack: where the package goes.
    QString outputPath;
    // inspect and sign: the package file to read ("-" for inspect: standard input).
    QString inspectPath;
    // keygen: the private key's file; its public key goes to the same name with ".pub".
    QString keyName;
    // keygen --public: only NAME.pub, from the private key NAME.
    bool publicOnly = false;
    // keygen --no-passphrase: the private key is written unencrypted.
    bool noPassphrase = false;
    // pack, push and sign: the private key to sign with; empty: unsigned.
    QString keyPath;
    // --passphrase-file: the key's passphrase in the first line of this file.
    QString passphraseFile;
    // inspect: a trusted-keys file to judge the signature against.
    QString trustedPath;
    // push: the hosts of the command line, then those of --hosts, each once.
    QStringList hosts;
    // The identity each host's package names, as --instrument takes it, from the second column of
    // --hosts; null for a host that takes the instrument option's.
    QStringList hostIdentities;
    // push --hosts: the file to read them from ("-": standard input); read by readHostsFile().
    QString hostsFile;
    InstrumentSource instrumentSource = InstrumentSource::None;
    // The option's text, or the identity file's path.
    QString instrumentArgument;
    // push --no-instrument: a package that names no instrument is what is meant.
    bool noInstrument = false;
    // push --wrap-package: a payload that is a package itself is to be wrapped all the same.
    bool wrapPackage = false;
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
    // push: canaries, a failure limit, a rate, retries.
    Tav::Push::RolloutOptions rollout;
    // push --state: the record that lets a run carry on where another stopped.
    QString statePath;
    // The report for support: text in this file, JSON Lines beside it.
    QString reportPath;
    Format format = Format::Text;
    // Nothing on standard output but what --format asks for in JSON.
    bool quiet = false;
};

enum class CommandLineResult { Ok, Error, HelpRequested, VersionRequested };

// Parses the arguments (program name first). On Error, *error holds one line for the user; on
// HelpRequested, *helpCommand names the command whose help was asked for, or is empty.
CommandLineResult parseCommandLine(QCommandLineParser &parser, const QStringList &arguments,
                                   Invocation *invocation, QString *error, QString *helpCommand);

// The instrument field the invocation's options ask for: the option's text with a line feed added
// unless it ends with one, the exact text, or the identity file's first line as the service reads
// it. With no instrument option it is null, with --no-instrument empty. False, with *error, when
// the identity file cannot be read.
bool resolveInstrument(const Invocation &invocation, QString *instrument, QString *error);

// The instrument field of an identity given as --instrument takes it: a line feed added.
QString identityLine(const QString &text);

} // namespace TavSend
