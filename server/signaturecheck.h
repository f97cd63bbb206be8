// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

namespace Tav {
class UploadSignature;
}

// How the instrument judged a package's signature: not at all while there is no trusted-keys
// file, otherwise verified against its keys or refused; BeforeFloor: made by a trusted key, but
// signed before the newest package the instrument accepted (or without a time once it has one).
enum class SignatureCheck { NotRequired, Verified, Refused, BeforeFloor };

// Whether the instrument takes a package with this signature: any package while there is no
// trusted-keys file, otherwise only one signed by a key in it. The file is read at each call, so
// a key can be rotated without a restart; what is wrong with it goes to standard error. A file,
// or a folder of its path, that others than root could change refuses every package.
SignatureCheck checkSignature(const Tav::UploadSignature &signature);
