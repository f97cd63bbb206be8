#include "exitcodes.h"

#include "tavconstants.h"

namespace TavSend {

ExitCode outcomeOfStatus(const QString &status)
{
    if (status == QLatin1String(Tav::Status::Ok))
        return ExitCode::Ok;
    if (status == QLatin1String(Tav::Status::WrongInstrument))
        return ExitCode::WrongInstrument;
    if (status == QLatin1String(Tav::Status::WrongHash))
        return ExitCode::WrongHash;
    if (status == QLatin1String(Tav::Status::CorruptedData))
        return ExitCode::CorruptedData;
    if (status == QLatin1String(Tav::Status::WrongSignature))
        return ExitCode::WrongSignature;
    return ExitCode::StagingError;
}

ExitCode worse(ExitCode a, ExitCode b)
{
    return int(a) >= int(b) ? a : b;
}

QString explanation(ExitCode code)
{
    switch (code) {
    case ExitCode::Ok:
        return QStringLiteral("the instrument took the update");
    case ExitCode::LocalError:
        return QStringLiteral("a file on this machine could not be read or written");
    case ExitCode::UsageError:
        return QStringLiteral("the command line is not valid");
    case ExitCode::StatusPortInUse:
        return QStringLiteral("UDP port %1 is already in use on this machine: another push may "
                              "be running")
                .arg(Tav::StatusPort);
    case ExitCode::Refused:
        return QStringLiteral("connection refused: the service is not running, or is busy with "
                              "another sender");
    case ExitCode::NetworkError:
        return QStringLiteral("the instrument could not be reached, or the connection broke");
    case ExitCode::Timeout:
        return QStringLiteral("the instrument stopped taking the package, or no final status "
                              "arrived in time");
    case ExitCode::StagingError:
        return QStringLiteral("the instrument could not stage the payload");
    case ExitCode::CorruptedData:
        return QStringLiteral("the instrument could not decompress the package");
    case ExitCode::WrongHash:
        return QStringLiteral("the payload does not match the package's digest");
    case ExitCode::WrongInstrument:
        return QStringLiteral("the package names another instrument (identities end with a line "
                              "feed)");
    case ExitCode::WrongSignature:
        return QStringLiteral("the instrument holds trusted keys, and none of them signed the "
                              "package (sign it with --key)");
    }
    return QString();
}

QString label(ExitCode code)
{
    switch (code) {
    case ExitCode::Refused:
        return QStringLiteral("(refused)");
    case ExitCode::NetworkError:
        return QStringLiteral("(network error)");
    case ExitCode::Timeout:
        return QStringLiteral("(no final status)");
    case ExitCode::LocalError:
        return QStringLiteral("(stopped: local error)");
    default:
        return QString();
    }
}

QString exitCodeHelp()
{
    struct Row
    {
        ExitCode code;
        const char *text;
    };
    static const Row rows[] = {
        { ExitCode::Ok, "every host said \"OK!\" (inspect: the package is sound)" },
        { ExitCode::LocalError,
          "a file on this machine cannot be read or written, or the payload is too\n"
          "large for the service" },
        { ExitCode::UsageError, "the command line is not valid" },
        { ExitCode::StatusPortInUse,
          "UDP port 24813 is in use on this machine: another push may be running" },
        { ExitCode::Refused,
          "connection refused: service not running, or busy with another sender" },
        { ExitCode::NetworkError,
          "host not found or unreachable, or the connection broke, or the instrument\n"
          "answered before it had the whole package" },
        { ExitCode::Timeout,
          "the instrument took no byte for --timeout seconds while sending, or no final\n"
          "status came within --timeout seconds after it had taken the whole package" },
        { ExitCode::StagingError, "the instrument could not stage the payload (its error text)" },
        { ExitCode::CorruptedData,
          "\"Corrupted data!\" (inspect: the file is not a readable package)" },
        { ExitCode::WrongHash, "\"Wrong hash!\" (inspect: the digest does not match)" },
        { ExitCode::WrongInstrument,
          "\"Wrong instrument!\" (inspect: it names another instrument than given)" },
        { ExitCode::WrongSignature,
          "\"Wrong signature!\" (inspect: no key of --trusted signed it)" },
    };
    QString help = QStringLiteral("Exit codes (with several hosts the highest one decides):\n");
    for (const Row &row : rows)
        help += QStringLiteral("  %1  %2\n")
                        .arg(int(row.code), 2)
                        .arg(QString::fromLatin1(row.text).replace(QLatin1Char('\n'),
                                                                   QLatin1String("\n      ")));
    return help;
}

} // namespace TavSend
