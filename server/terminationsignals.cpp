// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "server/terminationsignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Each is taken over only when its disposition at construction is the default.
constexpr int Handled[] = { SIGTERM, SIGINT, SIGHUP };

int g_wakeUp[2] = { -1, -1 };
// Only the first signal is kept, so endAsSignalled() raises the one that began the shutdown.
volatile sig_atomic_t g_received = 0;

extern "C" void noteSignal(int signalNumber)
{
    // The handler does nothing but a sig_atomic_t store and write(), both allowed in a signal
    // handler.
    if (g_received == 0)
        g_received = signalNumber;
    const char byte = 0;
    // The pipe is non-blocking: a full one already wakes the loop.
    [[maybe_unused]] const ssize_t written = ::write(g_wakeUp[1], &byte, 1);
}

} // namespace

TerminationSignals::TerminationSignals(QObject *parent)
    : QObject(parent)
{
    // Without the pipe no handler is installed, and the signals keep ending the process at once.
    if (::pipe2(g_wakeUp, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_notifier = new QSocketNotifier(g_wakeUp[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::on_activated);
    for (const int signalNumber : Handled) {
        struct sigaction previous = {};
        // A signal that is ignored or already has a handler is left as it is.
        if (::sigaction(signalNumber, nullptr, &previous) != 0 || previous.sa_handler != SIG_DFL)
            continue;
        struct sigaction action = {};
        action.sa_handler = noteSignal;
        // All signals are blocked while the handler runs; SA_RESTART resumes system calls it
        // interrupted.
        sigfillset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(signalNumber, &action, nullptr);
    }
}

TerminationSignals::~TerminationSignals() = default;

void TerminationSignals::on_activated()
{
    char bytes[64];
    // Drains the non-blocking pipe until it is empty, so the notifier does not fire again for the
    // same bytes.
    while (::read(g_wakeUp[0], bytes, sizeof bytes) > 0) { }
    if (g_received != 0)
        QCoreApplication::quit();
}

void TerminationSignals::endAsSignalled()
{
    // The handler is reset first so that the raised signal ends the process instead of being noted
    // again.
    const int signalNumber = g_received;
    if (signalNumber == 0)
        return;
    ::signal(signalNumber, SIG_DFL);
    ::raise(signalNumber);
}
