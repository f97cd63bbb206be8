// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <QString>

#include <functional>
#include <vector>

namespace Tav {

// A deflate level and the compressor that makes it: zlib's levels, or ISA-L's faster ones. Blocks
// of either stand side by side in one zlib stream (see ParallelDeflater).
struct CompressionLevel
{
    enum class Engine { Zlib, Isal };

    static constexpr int ZlibDefault = -1;
    static constexpr int ZlibMax = 9;
    static constexpr int IsalMax = 3;

    Engine engine = Engine::Zlib;
    // zlib: 0 to 9, or -1 for its default (6); ISA-L: 0 to 3.
    int value = ZlibDefault;

    static constexpr CompressionLevel zlib(int value) { return { Engine::Zlib, value }; }
    static constexpr CompressionLevel isal(int value) { return { Engine::Isal, value }; }

    bool isValid() const;
    // Its name on the command line: "0" to "9" for zlib's, "isal0" to "isal3" for ISA-L's;
    // zlib's default is "6".
    QString name() const;
    // The level a command-line name stands for; false for any other text.
    static bool fromName(const QString &name, CompressionLevel *level);
    // What this build makes of the level: without ISA-L, each of its levels is zlib's level 1.
    CompressionLevel available() const;
    // The zlib header's FLEVEL (RFC 1950): 0 fastest to 3 smallest, as zlib sets it.
    int headerClass() const;

    bool operator==(const CompressionLevel &other) const
    {
        return engine == other.engine && value == other.value;
    }
    bool operator!=(const CompressionLevel &other) const { return !(*this == other); }
};

// Asked for the level of each block as it is handed to a worker.
using LevelChooser = std::function<CompressionLevel()>;

// A block as it was made: its level, its bytes in and out, and the seconds its worker took, from
// the worker's clock (a busy machine's cores show in it).
struct MadeBlock
{
    CompressionLevel level;
    int input = 0;
    int output = 0;
    double seconds = 0;
};
// Told of each block, in the order of the stream, once its output is taken.
using BlockObserver = std::function<void(const MadeBlock &)>;

// Whether this build deflates with ISA-L.
bool isalDeflateAvailable();

// The levels an adaptive push moves along one step at a time, fastest first: the steps that the
// level benchmark (bench/levelbench.cpp) shows to buy ratio for speed on firmware-like data. In a
// build without ISA-L its fast steps are one, zlib's level 1.
const std::vector<CompressionLevel> &levelLadder();

} // namespace Tav
