#pragma once

#include "service/Apertium.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

// The eng-spa mode's programs chained by pipes in null-flush mode, as the service starts them, and
// nothing else: a text and a NUL in, read until the NUL that ends its answer.
class BarePipeline {
public:
    BarePipeline()
    {
        QFile mode(QStringLiteral("/usr/share/apertium/modes/eng-spa.mode"));
        if (!mode.open(QIODevice::ReadOnly))
            return;
        const auto commands = service::ParseMode(mode.readAll());
        int first[2];
        if (!commands || ::pipe2(first, O_CLOEXEC) != 0)
            return;
        m_input = first[1];
        int readEnd = first[0];
        for (const service::ModeCommand &command : commands.value()) {
            int next[2];
            if (::pipe2(next, O_CLOEXEC) != 0)
                return;
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_adddup2(&actions, readEnd, 0);
            posix_spawn_file_actions_adddup2(&actions, next[1], 1);
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
            std::vector<char *> argv{const_cast<char *>(command.program.c_str())};
            for (const std::string &argument : command.arguments)
                argv.push_back(const_cast<char *>(argument.c_str()));
            argv.push_back(nullptr);
            pid_t pid = 0;
            if (posix_spawnp(&pid, command.program.c_str(), &actions, nullptr, argv.data(), environ) == 0)
                m_pids.push_back(pid);
            posix_spawn_file_actions_destroy(&actions);
            ::close(readEnd);
            ::close(next[1]);
            readEnd = next[0];
        }
        m_output = readEnd;
    }
    ~BarePipeline()
    {
        for (const int fd : {m_input, m_output}) {
            if (fd >= 0)
                ::close(fd);
        }
        for (const pid_t pid : m_pids) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    BarePipeline(const BarePipeline &) = delete;
    BarePipeline &operator=(const BarePipeline &) = delete;

    // The stream-format text with a NUL after it in, its answer out.
    bool Run(const QByteArray &stream, QByteArray &answer)
    {
        answer.clear();
        m_request = stream;
        m_request.append('\0');
        if (::write(m_input, m_request.constData(), static_cast<size_t>(m_request.size())) != m_request.size())
            return false;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(m_output, buffer, sizeof buffer);
            if (n <= 0)
                return false;
            answer.append(buffer, n);
            if (std::memchr(buffer, '\0', static_cast<size_t>(n)))
                return true;
        }
    }

    // `count` copies of the text in, up to `depth` of them in the programs at once, each written as
    // soon as an answer makes room, and their answers out; false on a failure.
    bool Feed(const QByteArray &stream, int depth, int count)
    {
        QByteArray request = stream;
        request.append('\0');
        std::counting_semaphore<64> room(depth);
        std::atomic<bool> failed{false};
        std::thread writer([&] {
            for (int i = 0; i < count && !failed; ++i) {
                room.acquire();
                if (::write(m_input, request.constData(), static_cast<size_t>(request.size())) != request.size())
                    failed = true;
            }
        });
        char buffer[65536];
        for (int answers = 0; answers < count && !failed;) {
            const ssize_t n = ::read(m_output, buffer, sizeof buffer);
            if (n <= 0) {
                failed = true;
                room.release(depth);
                break;
            }
            const int ends = static_cast<int>(std::count(buffer, buffer + n, '\0'));
            answers += ends;
            if (ends > 0)
                room.release(ends);
        }
        writer.join();
        return !failed;
    }
    std::vector<pid_t> Processes() const { return m_pids; }

private:
    std::vector<pid_t> m_pids;
    int m_input = -1;
    int m_output = -1;
    QByteArray m_request;
};
