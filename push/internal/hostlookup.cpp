// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "push/internal/hostlookup.h"

#include <QMetaObject>
#include <QUrl>

#include <cerrno>
#include <deque>
#include <mutex>
#include <netdb.h>
#include <sys/socket.h>
#include <thread>

namespace Tav::Push {

// Shared by the HostLookup, the pool's queue and a queued answer, so it outlives a lookup that is
// given up on; receiver is read and cleared only under mutex.
struct HostLookup::Request
{
    QByteArray name;
    std::mutex mutex;
    // Who waits for the answer; null once nobody does.
    HostLookup *receiver = nullptr;
};

namespace {

// Resolver threads at most at once: more names wait their turn.
constexpr int MaxLookupThreads = 16;

// The names waiting for a thread. Never destroyed: a thread still in the resolver when the process
// exits must find it intact.
struct LookupPool
{
    std::mutex mutex;
    // First come, first resolved; threads counts the workers running and changes only under this
    // mutex.
    std::deque<std::shared_ptr<HostLookup::Request>> waiting;
    int threads = 0;
};

LookupPool &pool()
{
    static LookupPool *const instance = new LookupPool;
    return *instance;
}

void resolve(const std::shared_ptr<HostLookup::Request> &request)
{
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *answer = nullptr;
    const int result = ::getaddrinfo(request->name.constData(), nullptr, &hints, &answer);
    QList<QHostAddress> addresses;
    QString error;
    if (result == 0) {
        for (const addrinfo *entry = answer; entry; entry = entry->ai_next) {
            const QHostAddress address(entry->ai_addr);
            // Repeats are dropped, keeping each address at its first place, so the resolver's
            // order of preference holds.
            if (!address.isNull() && !addresses.contains(address))
                addresses.append(address);
        }
        ::freeaddrinfo(answer);
    } else if (result == EAI_NONAME || result == EAI_NODATA) {
        error = QStringLiteral("name not found");
    } else {
        error = QLatin1String("name lookup failed: ")
                + (result == EAI_SYSTEM ? qt_error_string(errno)
                                        : QString::fromLocal8Bit(::gai_strerror(result)));
    }
    // A successful lookup that yields no usable address is still reported as not found, so
    // finished() never carries neither addresses nor an error.
    if (addresses.isEmpty() && error.isEmpty())
        error = QStringLiteral("name not found");

    // Held while the answer is queued: abandon(), and so the destructor, waits here and cannot
    // destroy the receiver mid-post.
    std::lock_guard<std::mutex> lock(request->mutex);
    if (!request->receiver)
        return;
    QMetaObject::invokeMethod(
            request->receiver,
            [request, addresses, error] {
                // Checked again on the receiver's thread, since abandon() may have run after
                // posting; clearing it keeps finished() to at most one emit.
                HostLookup *receiver = nullptr;
                {
                    std::lock_guard<std::mutex> answered(request->mutex);
                    receiver = request->receiver;
                    request->receiver = nullptr;
                }
                if (receiver)
                    emit receiver->finished(addresses, error);
            },
            Qt::QueuedConnection);
}

void work()
{
    LookupPool &lookups = pool();
    for (;;) {
        std::shared_ptr<HostLookup::Request> request;
        {
            std::lock_guard<std::mutex> lock(lookups.mutex);
            if (lookups.waiting.empty()) {
                // Done under the same lock that lookUp() pushes under, so a name queued now either
                // is taken by this loop or sees a free slot and starts a thread.
                --lookups.threads;
                return;
            }
            request = lookups.waiting.front();
            lookups.waiting.pop_front();
        }
        bool wanted = false;
        {
            std::lock_guard<std::mutex> lock(request->mutex);
            // An abandoned request still waiting is skipped without calling the resolver.
            wanted = request->receiver != nullptr;
        }
        if (wanted)
            resolve(request);
    }
}

} // namespace

HostLookup::HostLookup(QObject *parent)
    : QObject(parent)
{
}

HostLookup::~HostLookup()
{
    abandon();
}

void HostLookup::lookUp(const QString &name)
{
    abandon();
    m_request = std::make_shared<Request>();
    // The resolver takes names in ASCII; an international name in its ACE form.
    m_request->name = QUrl::toAce(name);
    m_request->receiver = this;
    // QUrl::toAce() gives an empty result for a name it cannot convert; the answer is still
    // queued, so finished() always arrives after lookUp() returns, never within it.
    if (m_request->name.isEmpty()) {
        const std::shared_ptr<Request> request = m_request;
        QMetaObject::invokeMethod(
                this,
                [this, request] {
                    if (request == m_request && request->receiver)
                        emit finished({}, QStringLiteral("not a valid host name"));
                },
                Qt::QueuedConnection);
        return;
    }
    LookupPool &lookups = pool();
    std::lock_guard<std::mutex> lock(lookups.mutex);
    lookups.waiting.push_back(m_request);
    // With 16 workers busy no thread starts; one of them takes the name when its current lookup
    // ends.
    if (lookups.threads < MaxLookupThreads) {
        ++lookups.threads;
        std::thread(work).detach();
    }
}

void HostLookup::abandon()
{
    if (!m_request)
        return;
    {
        std::lock_guard<std::mutex> lock(m_request->mutex);
        m_request->receiver = nullptr;
    }
    m_request.reset();
}

} // namespace Tav::Push
