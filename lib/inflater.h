// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <QString>
#include <QVector>
#include <QtGlobal>

#include <memory>

namespace Tav {

// Inflates one zlib stream (RFC 1950) piece by piece and judges it as zlib's own inflate() does:
// the header's check bits, method, window size and preset-dictionary flag, every deflate block,
// and the Adler-32 of the output. Whatever the backend, the same streams pass and fail.
class Inflater
{
public:
    enum class Backend {
        Zlib,
        Isal,
    };

    enum class Result {
        Progress, // input is left, or the output filled up: call again
        NeedInput, // every input byte is taken and nothing more comes out without more
        End, // the stream ended and its checksum matched; the input now starts after it
        Failed, // the stream is damaged or needs a dictionary: error() says why
    };

    virtual ~Inflater() = default;

    // The backend the service inflates with, chosen when this build was configured.
    static Backend serviceBackend();
    // Every backend this build holds, the service's first. zlib is always there; ISA-L where it
    // was found, linked when the service uses it and otherwise loaded when first asked for.
    static QVector<Backend> compiledBackends();
    // Empty when create(backend) can work on this machine; else why not, in plain words.
    static QString unavailableReason(Backend backend);

    // A fresh inflater of the service's backend; null when it cannot start (no memory).
    static std::unique_ptr<Inflater> create();
    // A fresh inflater of the given backend; null when it cannot start: no memory, or the backend
    // is unavailable (see unavailableReason()).
    static std::unique_ptr<Inflater> create(Backend backend);

    // A backend's name, for diagnostics and figures: "zlib" or "ISA-L".
    static const char *backendName(Backend backend);
    // The name of the service's backend.
    static const char *backendName() { return backendName(serviceBackend()); }
    // The word that TAV_INFLATE takes for a backend: "zlib" or "isal".
    static const char *backendKey(Backend backend);

    // Takes bytes from input, advancing it, and writes at most outputSize bytes to output; the
    // count written goes to *produced.
    virtual Result inflate(const char *&input, qint64 &inputSize, char *output, qint64 outputSize,
                           qint64 *produced)
            = 0;
    virtual QString error() const = 0;
};

} // namespace Tav
