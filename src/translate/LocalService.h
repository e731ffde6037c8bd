#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

// The port of a service host that names this machine ("127.0.0.1:PORT", "localhost:PORT", port 80
// when none is given); none for another host or a port that is no number.
std::optional<quint16> LoopbackPort(const QByteArray &host);

// Whether a server accepts connections on 127.0.0.1 at `port`. Answers at once: on this machine a
// connection is either taken or refused without waiting.
bool SomethingListensAt(quint16 port);

// Whether a server run by this user accepts connections at the Unix socket `path`. A socket file
// left by a server that has ended refuses them; another user's server does not count.
bool SomethingListensOnSocket(const QByteArray &path);

// parlavox-service run by the program itself, for when nothing answers at the service host. It is the
// program's own child: stopped by Stop() or the destructor, and by the system when the program dies.
// When it ends on its own (a crash, the OOM killer, the user's kill) it is started again, through the
// event loop of the thread that owns this object, as long as nothing else has taken its place; after
// kMaxQuickEnds ends in a row that each came within kSteadyRun of their start it is given up.
class LocalService {
public:
    static constexpr int kMaxQuickEnds = 3;
    static constexpr std::chrono::seconds kSteadyRun{30};
    // Between an end and the next start, so that a service that cannot run does not spin.
    static constexpr std::chrono::milliseconds kRestartDelay{500};

    LocalService();
    ~LocalService();
    LocalService(const LocalService &) = delete;
    LocalService &operator=(const LocalService &) = delete;

    // Starts `folder`/parlavox-service listening at `host` when the host names this machine, nothing
    // listens there yet and the program is there. Does not wait for it to be ready. Its log is
    // appended to `logFile`. True when it was started.
    bool StartWhenNeeded(const QByteArray &host, const QString &folder, const QString &logFile);
    // The same for a service on the Unix socket `socket` (the service replaces a dead one's file).
    bool StartOnSocketWhenNeeded(const QByteArray &socket, const QString &folder, const QString &logFile);
    // The same for the service the program asks: on ServiceSocket() when there is one (nothing when
    // its folder was refused), else at ServiceHost().
    bool StartForServiceHost(const QString &folder, const QString &logFile);
    // The same once a translation found nothing taking connections at the service host (a service
    // started beside the program has ended, say), unless this object runs the service, is about to
    // start it again, or has given it up. True when it was started.
    bool StartForUnansweredServiceHost(const QString &folder, const QString &logFile);
    // Called on the owning thread when the service is given up after kMaxQuickEnds quick ends.
    void OnGivenUp(std::function<void()> told) { m_givenUpTold = std::move(told); }
    bool GivenUp() const { return m_givenUp; }
    bool Running() const { return m_process.state() != QProcess::NotRunning; }
    qint64 ProcessId() const { return m_process.processId(); }
    // Ends the service and any start again that was due.
    void Stop();

private:
    bool start(const QString &program, const QStringList &arguments, const QString &logFile);
    void ended();
    void startAgain();

    QProcess m_process;
    // How the service was started, to start it again the same way (with the same checks).
    std::function<bool()> m_startAgain;
    // Since the service's latest start.
    QElapsedTimer m_runTime;
    int m_quickEnds = 0;
    QTimer m_restartTimer;
    bool m_stopping = false;
    bool m_givenUp = false;
    std::function<void()> m_givenUpTold;
};
