// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "lib/compressionlevel.h"

#include <algorithm>

namespace Tav {

namespace {

constexpr char IsalPrefix[] = "isal";
// zlib's default level is this one.
constexpr int ZlibDefaultValue = 6;

} // namespace

bool CompressionLevel::isValid() const
{
    return engine == Engine::Zlib ? value >= ZlibDefault && value <= ZlibMax
                                  : value >= 0 && value <= IsalMax;
}

QString CompressionLevel::name() const
{
    if (engine == Engine::Isal)
        return QLatin1String(IsalPrefix) + QString::number(value);
    return QString::number(value == ZlibDefault ? ZlibDefaultValue : value);
}

bool CompressionLevel::fromName(const QString &name, CompressionLevel *level)
{
    const bool isal = name.startsWith(QLatin1String(IsalPrefix));
    const QString digits = isal ? name.mid(int(qstrlen(IsalPrefix))) : name;
    // One digit, nothing around it: "+3", " 3" and "03" are no level names.
    if (digits.size() != 1 || !digits.at(0).isDigit())
        return false;
    const CompressionLevel parsed { isal ? Engine::Isal : Engine::Zlib, digits.at(0).digitValue() };
    if (!parsed.isValid())
        return false;
    *level = parsed;
    return true;
}

CompressionLevel CompressionLevel::available() const
{
    if (engine == Engine::Isal && !isalDeflateAvailable())
        return zlib(1);
    return *this;
}

int CompressionLevel::headerClass() const
{
    if (engine == Engine::Isal)
        return value < 2 ? 0 : 1;
    const int level = value == ZlibDefault ? ZlibDefaultValue : value;
    return level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
}

const std::vector<CompressionLevel> &levelLadder()
{
    static const std::vector<CompressionLevel> ladder = [] {
        // From the level benchmark: the lower convex hull of CPU time against compressed size per
        // byte, so that no mix of two steps' blocks beats the step between them. Left out: isal0
        // (4 % faster than isal1 for a tenth more bytes), zlib's 1 to 3 (a mix of isal3 and 4
        // beats each) and 7 and 8 (a few tenths of a percent smaller than 6 at half its speed).
        // At the bottom zlib's 0, stored blocks: for a link faster than the fastest compressor,
        // where sending more bytes costs less than making fewer.
        const CompressionLevel steps[] = {
            CompressionLevel::zlib(0), CompressionLevel::isal(1), CompressionLevel::isal(2),
            CompressionLevel::isal(3), CompressionLevel::zlib(4), CompressionLevel::zlib(5),
            CompressionLevel::zlib(6), CompressionLevel::zlib(9),
        };
        std::vector<CompressionLevel> available;
        for (const CompressionLevel &step : steps) {
            const CompressionLevel made = step.available();
            if (std::find(available.begin(), available.end(), made) == available.end())
                available.push_back(made);
        }
        return available;
    }();
    return ladder;
}

} // namespace Tav
