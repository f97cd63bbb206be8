#pragma once

#include <chrono>

// How long the service waits for peers that stopped talking, and for a port that is taken: an
// instrument in the field has nobody to restart it, so nothing may hold it up for ever.
namespace Tav::Reliability {

// TCP keepalive on an upload's connection: a sender that vanished without closing (power cut,
// cable pulled, a NAT that dropped the flow) is found dead about a minute after its last packet.
constexpr std::chrono::seconds KeepAliveIdle { 30 };
constexpr std::chrono::seconds KeepAliveInterval { 10 };
constexpr int KeepAliveProbes = 3;

// An upload that receives no byte at all for this long ends like a broken connection: it catches a
// sender whose program hangs while its system still answers keepalive. It limits silence only,
// never an upload's total time. Only the tests' own build of the service lowers it.
constexpr std::chrono::milliseconds UploadSilenceLimit = std::chrono::minutes(5);

// While the upload port cannot be had (another process holds it), the service tries again this
// often.
constexpr std::chrono::seconds ListenRetryInterval { 3 };

} // namespace Tav::Reliability
