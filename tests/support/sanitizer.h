// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

// Defined when this code is built with AddressSanitizer. Its allocator holds freed memory back on
// purpose (the quarantine), so a test of resident memory means nothing in such a build.
#if defined(__SANITIZE_ADDRESS__)
#define TAV_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAV_ADDRESS_SANITIZER 1
#endif
#endif
