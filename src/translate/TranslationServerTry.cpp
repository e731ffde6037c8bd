#include "translate/TranslationServerTry.h"

#include "translate/HttpGet.h"
#include "translate/ServiceReach.h"
#include "translate/UrlEncoding.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>

#include <algorithm>

namespace {

// The server codes that stand for a catalogue code, as LibreTranslate names them now and before.
QStringList ServerCodes(const QByteArray &code)
{
    if (code == "zh-CN")
        return {QStringLiteral("zh-Hans"), QStringLiteral("zh")};
    if (code == "zh-TW")
        return {QStringLiteral("zh-Hant"), QStringLiteral("zt")};
    if (code == "no")
        return {QStringLiteral("nb"), QStringLiteral("no")};
    return {QString::fromLatin1(code)};
}

} // namespace

platform::Expected<TranslationServerLanguages, TranslationServerTryFailure> TryTranslationServer(QByteArray url,
    const QByteArray &apiKey, std::chrono::milliseconds deadline, const std::function<bool()> &cancelled)
{
    using Kind = TranslationServerTryFailure::Kind;
    url = url.trimmed();
    while (url.endsWith('/'))
        url.chop(1);
    TranslationServerTryFailure failure;
    failure.address = url;
    if (!url.startsWith("http://") && !url.startsWith("https://")) {
        failure.kind = Kind::BadAddress;
        return failure;
    }
    deadline = std::max<std::chrono::milliseconds>(deadline, std::chrono::seconds(1));
    HttpGetPolicy policy;
    policy.timeOut = std::chrono::ceil<std::chrono::seconds>(deadline);
    policy.maxBodySize = 1024 * 1024;
    policy.keepRefusalReason = true;
    // A server elsewhere on the network is normally reached over TLS.
    policy.allowHttps = true;
    QByteArray target = url + "/languages";
    if (!apiKey.isEmpty())
        target += "?api_key=" + Utf8PercentEncode(QString::fromUtf8(apiKey));
    // The deadline holds from the start, connecting included.
    const auto end = std::chrono::steady_clock::now() + deadline;
    const auto body = HttpGet(target, policy,
        [end, &cancelled] { return std::chrono::steady_clock::now() > end || (cancelled && cancelled()); });
    if (!body) {
        // HttpGet's errors: its own texts, "HTTP status N[: reason]", or the HTTP library's.
        const QString &error = body.error();
        static const QRegularExpression status(
            QStringLiteral("^HTTP status (\\d+)(?:: (.*))?$"), QRegularExpression::DotMatchesEverythingOption);
        const QRegularExpressionMatch statusMatch = status.match(error);
        if (error == QLatin1String("stopped") || error.contains(QLatin1String("time-out"))
            || error.contains(QLatin1String("Timeout"))) {
            failure.kind = Kind::TimedOut;
            failure.seconds = policy.timeOut.count();
        } else if (error.startsWith(QLatin1String("Couldn't connect"))) {
            failure.kind = Kind::NothingAnswers;
        } else if (error.startsWith(QLatin1String("Couldn't resolve host"))) {
            failure.kind = Kind::UnknownHost;
        } else if (statusMatch.hasMatch()) {
            failure.httpStatus = statusMatch.captured(1).toInt();
            failure.kind = failure.httpStatus == 401 || failure.httpStatus == 403 ? Kind::KeyRefused : Kind::HttpStatus;
            failure.detail = statusMatch.captured(2);
        } else if (error.contains(QLatin1String("SSL"))) {
            failure.kind = Kind::NotSecure;
            failure.detail = error;
        } else {
            failure.kind = Kind::Other;
            failure.detail = error;
        }
        return failure;
    }
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(body.value(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isArray()) {
        failure.kind = Kind::NotAServer;
        return failure;
    }
    TranslationServerLanguages languages;
    for (const QJsonValue entry : document.array()) {
        const QString code = entry.toObject().value(QStringLiteral("code")).toString();
        if (!code.isEmpty())
            languages.serverCodes.append(code);
    }
    for (const QByteArray &code : CatalogueCodes()) {
        const QStringList candidates = ServerCodes(code);
        if (std::any_of(candidates.begin(), candidates.end(),
                [&](const QString &candidate) { return languages.serverCodes.contains(candidate); }))
            languages.catalogueCodes.append(code);
    }
    return languages;
}
