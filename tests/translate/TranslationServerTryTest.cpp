#include "translate/TranslationServerTry.h"

#include "support/LocalHttpServer.h"

#include <QString>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// A socket of 127.0.0.1 that listens (connections complete in its backlog) and never answers.
class SilentListener {
public:
    SilentListener()
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(m_socket, reinterpret_cast<sockaddr *>(&where), sizeof where), 0);
        EXPECT_EQ(::listen(m_socket, 16), 0);
        socklen_t length = sizeof where;
        EXPECT_EQ(::getsockname(m_socket, reinterpret_cast<sockaddr *>(&where), &length), 0);
        m_port = ntohs(where.sin_port);
    }
    ~SilentListener() { ::close(m_socket); }
    QByteArray Url() const { return "http://127.0.0.1:" + QByteArray::number(m_port); }

private:
    int m_socket = -1;
    int m_port = 0;
};

TEST(TranslationServerTryTest, LanguagesOfAServer)
{
    LocalHttpServer server;
    server.setReply({200,
        R"([{"code":"en","name":"English"},{"code":"zh-Hans","name":"Chinese"},)"
        R"({"code":"ja","name":"Japanese"},{"code":"nb","name":"Norwegian"},{"code":"ko","name":"Korean"}])",
        "application/json"});
    const auto languages = TryTranslationServer(QByteArray::fromStdString(server.baseUrl()) + "/", "a key&more");
    ASSERT_TRUE(languages.ok()) << int(languages.failure().kind);
    EXPECT_EQ(languages->serverCodes,
        (QStringList{QStringLiteral("en"), QStringLiteral("zh-Hans"), QStringLiteral("ja"), QStringLiteral("nb"),
            QStringLiteral("ko")}));
    EXPECT_EQ(languages->catalogueCodes, (QList<QByteArray>{"zh-CN", "en", "ja", "no"}));
    ASSERT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(server.requests()[0].method, "GET");
    EXPECT_EQ(server.requests()[0].target, "/languages?api_key=a+key%26more");
}

// Each failure ends within the deadline with its kind and the address it was about.
TEST(TranslationServerTryTest, FailuresAreNamed)
{
    using Kind = TranslationServerTryFailure::Kind;
    LocalHttpServer refusing;
    refusing.setReply({403, R"({"error":"Invalid API key"})", "application/json"});
    LocalHttpServer notAServer;
    notAServer.setReply({200, "<html>It works!</html>", "text/html"});
    LocalHttpServer failing;
    failing.setReply({500, "Internal error\nmore", "text/plain"});
    SilentListener silent;
    QByteArray closed;
    {
        SilentListener gone;
        closed = gone.Url();
    }
    const QByteArray closedHttps = "https://" + closed.mid(7);
    const QByteArray plainAsHttps = "https://" + QByteArray::fromStdString(notAServer.baseUrl()).mid(7);
    const struct {
        QByteArray url;
        Kind kind;
        QByteArray address; // as named in the failure
        int httpStatus;
        const char *detail; // contained in the failure's detail
    } cases[] = {
        {closed, Kind::NothingAnswers, closed, 0, ""},
        // https:// is tried like http://: refused there, and a server that speaks no TLS is no secure one.
        {closedHttps + "/", Kind::NothingAnswers, closedHttps, 0, ""},
        {plainAsHttps, Kind::NotSecure, plainAsHttps, 0, "SSL"},
        {silent.Url(), Kind::TimedOut, silent.Url(), 0, ""},
        {QByteArray::fromStdString(refusing.baseUrl()), Kind::KeyRefused, QByteArray::fromStdString(refusing.baseUrl()),
            403, "Invalid API key"},
        {QByteArray::fromStdString(failing.baseUrl()), Kind::HttpStatus, QByteArray::fromStdString(failing.baseUrl()),
            500, "Internal error"},
        {QByteArray::fromStdString(notAServer.baseUrl()), Kind::NotAServer,
            QByteArray::fromStdString(notAServer.baseUrl()), 0, ""},
        {"ftp://127.0.0.1:21", Kind::BadAddress, "ftp://127.0.0.1:21", 0, ""},
        {"", Kind::BadAddress, "", 0, ""},
    };
    for (const auto &c : cases) {
        const auto started = Clock::now();
        const auto languages = TryTranslationServer(c.url, "key", 2s);
        ASSERT_FALSE(languages.ok()) << c.url.constData();
        const TranslationServerTryFailure &failure = languages.failure();
        EXPECT_EQ(failure.kind, c.kind) << c.url.constData() << ": " << failure.detail.toStdString();
        EXPECT_EQ(failure.address, c.address) << c.url.constData();
        EXPECT_EQ(failure.httpStatus, c.httpStatus) << c.url.constData();
        EXPECT_TRUE(failure.detail.contains(QLatin1String(c.detail))) << failure.detail.toStdString();
        EXPECT_FALSE(failure.detail.contains(QLatin1String("more"))) << "only the first line";
        EXPECT_EQ(failure.seconds, c.kind == Kind::TimedOut ? 2 : 0) << c.url.constData();
        // Generous: the bound is two seconds, a loaded machine may add to it but not tenfold.
        EXPECT_LT(Clock::now() - started, 20s) << c.url.constData();
    }
    EXPECT_EQ(
        TryTranslationServer(QByteArray::fromStdString(notAServer.baseUrl()), {}).failure().kind, Kind::NotAServer);
}

} // namespace
