// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "push/internal/statusreceiver.h"

#include "lib/tavconstants.h"
#include "push/hostaddress.h"
#include "push/visibletext.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Tav::Push {

namespace {

// What the statuses of one host may take in the receive queue at once: "Connected...",
// "Updating..." and the final one, with room to spare, each counted by the kernel at the size
// of its buffer (about 830 bytes on loopback), not of its text.
constexpr qint64 QueueBytesPerHost = 4 * 1024;
// A drain gives the loop back after this long even while datagrams keep coming: a flood from one
// instrument must not stop the sending and the timers of the others.
constexpr std::chrono::milliseconds LongestDrain { 20 };
// The largest UDP payload: a longer status is never cut into a different one.
constexpr int LargestDatagram = 65535;

// With its zone: two instruments may share one link-local address, each behind its own link.
QHostAddress addressOf(const sockaddr_storage &source)
{
    QHostAddress address(reinterpret_cast<const sockaddr *>(&source));
    const auto &inet6 = reinterpret_cast<const sockaddr_in6 &>(source);
    if (source.ss_family == AF_INET6 && inet6.sin6_scope_id != 0)
        address.setScopeId(QString::number(inet6.sin6_scope_id));
    return address;
}

quint16 portOf(const sockaddr_storage &source)
{
    if (source.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 &>(source).sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in &>(source).sin_port);
}

} // namespace

StatusReceiver::StatusReceiver(QObject *parent)
    : QObject(parent)
    , m_longestDrain(LongestDrain)
{
}

StatusReceiver::~StatusReceiver()
{
    delete m_notifier;
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

bool StatusReceiver::bind()
{
    if (m_descriptor >= 0)
        return true;
    // Both families on one socket where the system has IPv6, as QHostAddress::Any binds.
    if (!bindTo(AF_INET6) && (m_addressInUse || !bindTo(AF_INET)))
        return false;
    m_notifier = new QSocketNotifier(m_descriptor, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &StatusReceiver::drain);
    return true;
}

bool StatusReceiver::bindTo(int family)
{
    const int descriptor = ::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (descriptor < 0) {
        m_errorString = qt_error_string(errno);
        return false;
    }
    sockaddr_storage address {};
    socklen_t length = 0;
    if (family == AF_INET6) {
        const int both = 0;
        ::setsockopt(descriptor, IPPROTO_IPV6, IPV6_V6ONLY, &both, sizeof both);
        auto &any = reinterpret_cast<sockaddr_in6 &>(address);
        any.sin6_family = AF_INET6;
        any.sin6_addr = in6addr_any;
        any.sin6_port = htons(Tav::StatusPort);
        length = sizeof any;
    } else {
        auto &any = reinterpret_cast<sockaddr_in &>(address);
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_ANY);
        any.sin_port = htons(Tav::StatusPort);
        length = sizeof any;
    }
    // No SO_REUSEADDR: a second sender on this machine would otherwise silently take our
    // datagrams.
    if (::bind(descriptor, reinterpret_cast<const sockaddr *>(&address), length) != 0) {
        m_addressInUse = errno == EADDRINUSE;
        m_errorString = qt_error_string(errno);
        ::close(descriptor);
        return false;
    }
    m_descriptor = descriptor;
    return true;
}

void StatusReceiver::reserveFor(int hosts, qint64 *wanted, qint64 *granted)
{
    *wanted = qMin<qint64>(qint64(hosts) * QueueBytesPerHost, 1 << 30);
    *granted = receiveBuffer();
    if (*granted >= *wanted)
        return;
    // The kernel doubles what it is asked for, for its own bookkeeping; beyond
    // net.core.rmem_max only with CAP_NET_ADMIN.
    const int asked = int(*wanted / 2);
    if (::setsockopt(m_descriptor, SOL_SOCKET, SO_RCVBUFFORCE, &asked, sizeof asked) != 0)
        ::setsockopt(m_descriptor, SOL_SOCKET, SO_RCVBUF, &asked, sizeof asked);
    *granted = receiveBuffer();
}

qint64 StatusReceiver::receiveBuffer() const
{
    int size = 0;
    socklen_t length = sizeof size;
    ::getsockopt(m_descriptor, SOL_SOCKET, SO_RCVBUF, &size, &length);
    return size;
}

void StatusReceiver::drain()
{
    // All that has come, not a batch: statuses wait in the kernel's queue, which overflows when
    // a big fleet's answers come at once. A flood is cut into turns of the loop, and the notifier,
    // level-triggered, brings the drain back at the next turn while any is left. It is off only
    // while this runs, so that a slot's nested event loop does not enter here again.
    const QPointer<StatusReceiver> alive(this);
    m_notifier->setEnabled(false);
    QElapsedTimer draining;
    draining.start();
    static thread_local std::array<char, LargestDatagram> datagram;
    do {
        sockaddr_storage source {};
        socklen_t length = sizeof source;
        const ssize_t size = ::recvfrom(m_descriptor, datagram.data(), datagram.size(), 0,
                                        reinterpret_cast<sockaddr *>(&source), &length);
        if (size < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            // An error the socket held (EINTR, a refusal reported late) is taken by this read.
            continue;
        }
        const QByteArray bytes = QByteArray::fromRawData(datagram.data(), int(size));
        emit statusReceived(instrumentAddress(addressOf(source)), portOf(source),
                            escapedText(QString::fromLatin1(bytes)));
        if (!alive)
            return;
    } while (draining.elapsed() < m_longestDrain.count());
    m_notifier->setEnabled(true);
}

} // namespace Tav::Push
