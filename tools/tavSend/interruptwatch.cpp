// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tools/tavSend/interruptwatch.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace TavSend {

namespace {

// The pipe the handler writes a byte into: all a signal handler may safely do.
int pipeEnds[2] = { -1, -1 };

void onSignal(int)
{
    // write() may change errno; restoring it leaves the interrupted code's errno as it was.
    const int saved = errno;
    const char byte = 1;
    // The write end is non-blocking, so a full pipe drops the byte instead of blocking inside the
    // handler.
    [[maybe_unused]] const ssize_t n = ::write(pipeEnds[1], &byte, 1);
    errno = saved;
}

void handle(int signalNumber, void (*handler)(int))
{
    struct sigaction action
    {
    };
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets system calls that the signal interrupts resume instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(signalNumber, &action, nullptr);
}

} // namespace

InterruptWatch::InterruptWatch(QObject *parent)
    : QObject(parent)
{
    // The pipe belongs to the process and is made once; a later watch reuses it. If pipe2 fails,
    // no notifier or handler is set up and both signals keep their usual action.
    if (pipeEnds[0] < 0 && ::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_notifier = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &InterruptWatch::on_readable);
    handle(SIGINT, onSignal);
    handle(SIGTERM, onSignal);
}

InterruptWatch::~InterruptWatch()
{
    // Restores the default action, so once the watch is gone a signal ends the process again; the
    // pipe stays open.
    handle(SIGINT, SIG_DFL);
    handle(SIGTERM, SIG_DFL);
}

void InterruptWatch::on_readable()
{
    char bytes[16];
    ssize_t n = 0;
    // Reads until the non-blocking pipe is empty; each byte stands for one signal, so two quick
    // signals emit counts 1 and 2 in one call.
    while ((n = ::read(pipeEnds[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < n; ++i)
            emit interrupted(++m_count);
    }
}

} // namespace TavSend
