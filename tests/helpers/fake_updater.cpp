// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0
// Stands in for the real updater in end-to-end tests: records how the service started it and what
// it found staged, into $TAV_TEST_RECORD_DIR, then exits.
#include "lib/tavconstants.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

int main(int argc, char *argv[])
{
    const char *recordDirectory = std::getenv("TAV_TEST_RECORD_DIR");
    if (!recordDirectory)
        return 0;
    const std::string base = std::string(recordDirectory) + "/" + std::to_string(getpid());

    std::ifstream staged(Tav::StagingFilePath, std::ios::binary);
    std::ostringstream stagedBytes;
    stagedBytes << staged.rdbuf();
    std::ofstream(base + ".staged", std::ios::binary) << stagedBytes.str();

    char cwd[PATH_MAX] = {};
    if (!getcwd(cwd, sizeof cwd))
        cwd[0] = '\0';
    const char *inherited = std::getenv("TAV_TEST_INHERITED");
    const char *run = std::getenv("TAV_TEST_RUN");

    const auto disposition = [](int signalNumber) {
        struct sigaction action = {};
        sigaction(signalNumber, nullptr, &action);
        return action.sa_handler == SIG_DFL    ? "default"
                : action.sa_handler == SIG_IGN ? "ignored"
                                               : "caught";
    };

    std::ostringstream record;
    record << "argc=" << argc << '\n';
    for (int i = 1; i < argc; ++i)
        record << "arg=" << argv[i] << '\n';
    record << "cwd=" << cwd << '\n';
    record << "inherited=" << (inherited ? inherited : "") << '\n';
    record << "ppid=" << getppid() << '\n';
    record << "run=" << (run ? run : "") << '\n';
    record << "sigpipe=" << disposition(SIGPIPE) << '\n';
    record << "sigxfsz=" << disposition(SIGXFSZ) << '\n';
    {
        std::ofstream out(base + ".tmp");
        out << record.str();
    }
    // The test waits for this name; the rename makes the record appear whole.
    return std::rename((base + ".tmp").c_str(), (base + ".record").c_str()) == 0 ? 0 : 1;
}
