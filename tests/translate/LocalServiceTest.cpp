#include "translate/LocalService.h"

#include "platform/core/StoredNames.h"
#include "support/Wait.h"
#include "translate/TranslateText.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <mutex>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// A stand-in for parlavox-service in a folder of its own: a shell script that notes its process id
// in a file at every start and then runs `body`. The host it is given is a port of 127.0.0.1 nothing
// listens at.
class StandInService {
public:
    explicit StandInService(const QByteArray &body)
    {
        QFile script(folder.filePath(QString::fromLatin1(stored::program::kService)));
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\necho $$ >> '" + QFile::encodeName(folder.filePath(QStringLiteral("starts"))) + "'\n"
            + body + "\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof where;
        EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&where), sizeof where), 0);
        EXPECT_EQ(::getsockname(listener, reinterpret_cast<sockaddr *>(&where), &length), 0);
        ::close(listener);
        host = "127.0.0.1:" + QByteArray::number(ntohs(where.sin_port));
    }

    // The process ids of its starts so far.
    QList<QByteArray> Starts() const
    {
        QFile file(folder.filePath(QStringLiteral("starts")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return file.readAll().trimmed().split('\n');
    }
    qsizetype StartCount() const
    {
        const QList<QByteArray> starts = Starts();
        return starts.size() == 1 && starts[0].isEmpty() ? 0 : starts.size();
    }
    QString Folder() const { return folder.path(); }
    QString Log() const { return folder.filePath(QStringLiteral("service.log")); }

    QTemporaryDir folder;
    QByteArray host;
};

// The warnings of parlavox.translate while the object lives.
class TranslateWarnings {
public:
    TranslateWarnings() { m_previous = qInstallMessageHandler(&TranslateWarnings::Catch); }
    ~TranslateWarnings() { qInstallMessageHandler(m_previous); }
    TranslateWarnings(const TranslateWarnings &) = delete;
    TranslateWarnings &operator=(const TranslateWarnings &) = delete;

    static std::vector<std::string> Lines()
    {
        std::lock_guard lock(mutex);
        return lines;
    }

private:
    static void Catch(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (type == QtWarningMsg && context.category && QByteArrayView(context.category) == "parlavox.translate") {
            std::lock_guard lock(mutex);
            lines.push_back(message.toStdString());
        }
    }

    static inline std::mutex mutex;
    static inline std::vector<std::string> lines;
    QtMessageHandler m_previous;
};

TEST(LocalServiceRestart, AServiceThatEndsOnItsOwnIsStartedAgainButNotAfterStop)
{
    StandInService standIn("exec sleep 60");
    LocalService service;
    ASSERT_TRUE(service.StartWhenNeeded(standIn.host, standIn.Folder(), standIn.Log()));
    ASSERT_TRUE(WaitUntil([&] { return standIn.StartCount() == 1; }));

    // Killed from outside, twice: each time a new process takes its place.
    for (qsizetype starts = 2; starts <= 3; ++starts) {
        const qint64 ended = service.ProcessId();
        ASSERT_EQ(::kill(static_cast<pid_t>(ended), SIGKILL), 0);
        ASSERT_TRUE(WaitUntil([&] { return standIn.StartCount() == starts && service.Running(); }))
            << standIn.StartCount();
        EXPECT_NE(service.ProcessId(), ended);
        EXPECT_EQ(standIn.Starts().last(), QByteArray::number(service.ProcessId()));
    }

    service.Stop();
    EXPECT_FALSE(service.Running());
    EXPECT_TRUE(HoldsFor([&] { return !service.Running() && standIn.StartCount() == 3; }, 2s));

    // Started anew, killed, and stopped before its start again is due: it stays stopped.
    ASSERT_TRUE(service.StartWhenNeeded(standIn.host, standIn.Folder(), standIn.Log()));
    ASSERT_TRUE(WaitUntil([&] { return standIn.StartCount() == 4; }));
    ASSERT_EQ(::kill(static_cast<pid_t>(service.ProcessId()), SIGKILL), 0);
    ASSERT_TRUE(WaitUntil([&] { return !service.Running(); }));
    service.Stop();
    EXPECT_TRUE(HoldsFor([&] { return !service.Running() && standIn.StartCount() == 4; }, 2s));
}

// The stand-in's host as the service host the program asks, while the object lives.
class ServiceHostAt {
public:
    explicit ServiceHostAt(const QByteArray &host)
    {
        qputenv("PARLAVOX_SERVICE_HOST", host);
        InitServiceHost();
    }
    ~ServiceHostAt()
    {
        qunsetenv("PARLAVOX_SERVICE_HOST");
        InitServiceHost();
    }
    ServiceHostAt(const ServiceHostAt &) = delete;
    ServiceHostAt &operator=(const ServiceHostAt &) = delete;
};

TEST(LocalServiceRestart, ATranslationThatFindsNothingStartsTheServiceUnlessOursRunsOrIsDueAgain)
{
    StandInService standIn("exec sleep 60");
    const ServiceHostAt at(standIn.host);
    LocalService service;
    ASSERT_TRUE(service.StartForUnansweredServiceHost(standIn.Folder(), standIn.Log()));
    ASSERT_TRUE(WaitUntil([&] { return standIn.StartCount() == 1; }));
    // Running: nothing more is started.
    EXPECT_FALSE(service.StartForUnansweredServiceHost(standIn.Folder(), standIn.Log()));

    // Killed: its start again is due, and a failure meanwhile starts no second one.
    ASSERT_EQ(::kill(static_cast<pid_t>(service.ProcessId()), SIGKILL), 0);
    ASSERT_TRUE(WaitUntil([&] { return !service.Running(); }));
    EXPECT_FALSE(service.StartForUnansweredServiceHost(standIn.Folder(), standIn.Log()));
    ASSERT_TRUE(WaitUntil([&] { return standIn.StartCount() == 2 && service.Running(); }));
    EXPECT_TRUE(HoldsFor([&] { return standIn.StartCount() == 2; }, 2 * LocalService::kRestartDelay));
}

TEST(LocalServiceRestart, AServiceThatKeepsEndingAtOnceIsGivenUp)
{
    StandInService standIn("exit 3");
    const ServiceHostAt at(standIn.host);
    TranslateWarnings warnings;
    LocalService service;
    int toldGivenUpTimes = 0;
    service.OnGivenUp([&] { ++toldGivenUpTimes; });
    ASSERT_TRUE(service.StartWhenNeeded(standIn.host, standIn.Folder(), standIn.Log()));
    ASSERT_TRUE(WaitUntil([&] { return standIn.StartCount() == LocalService::kMaxQuickEnds && !service.Running(); }))
        << standIn.StartCount();
    EXPECT_TRUE(HoldsFor([&] { return !service.Running() && standIn.StartCount() == LocalService::kMaxQuickEnds; },
        4 * LocalService::kRestartDelay));
    bool toldGivenUp = false;
    for (const std::string &line : TranslateWarnings::Lines())
        toldGivenUp = toldGivenUp || line.find("not started again") != std::string::npos;
    EXPECT_TRUE(toldGivenUp);
    EXPECT_EQ(toldGivenUpTimes, 1);
    EXPECT_TRUE(service.GivenUp());

    // A translation that then finds nothing does not start it once more.
    EXPECT_FALSE(service.StartForUnansweredServiceHost(standIn.Folder(), standIn.Log()));
    EXPECT_TRUE(HoldsFor([&] { return standIn.StartCount() == LocalService::kMaxQuickEnds; }, 1s));
}

} // namespace
