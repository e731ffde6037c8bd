#pragma once

#include "platform/core/Expected.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

// What a LibreTranslate-compatible server said it has: its own codes, and the catalogue codes
// they stand for, in catalogue order.
struct TranslationServerLanguages {
    QStringList serverCodes;
    QList<QByteArray> catalogueCodes;
};

// Why a server could not be used: the kind, which the interface words in its own language, and
// what the words name.
struct TranslationServerTryFailure {
    enum class Kind {
        BadAddress, // the address begins with neither http:// nor https://
        NothingAnswers, // the connection was refused
        UnknownHost, // the host name is not known
        TimedOut, // no whole answer within `seconds` (or the try was cancelled)
        NotSecure, // no secure connection for https://; `detail`: the HTTP library's reason
        KeyRefused, // HTTP status 401 or 403: the API key was refused
        HttpStatus, // another HTTP status than 2xx
        NotAServer, // an answer that is no language list
        Other, // anything else; `detail`: the HTTP library's reason
    };
    Kind kind = Kind::Other;
    // As it was tried, without a trailing "/".
    QByteArray address;
    // KeyRefused and HttpStatus: the status, and the first line of the server's answer as the
    // server wrote it (may be empty).
    int httpStatus = 0;
    QString detail;
    // TimedOut: the deadline in whole seconds.
    qint64 seconds = 0;
};

// Asks the server at `url` ("http://host:port" or "https://host:port", a trailing "/" allowed) for
// its languages (GET /languages, with the API key when there is one), all within `deadline` (at least
// a second): its languages, or what went wrong (no server there, no answer in time, a refusal, an
// answer that is no language list). `cancelled`, asked meanwhile, ends the try early.
platform::Expected<TranslationServerLanguages, TranslationServerTryFailure> TryTranslationServer(QByteArray url,
    const QByteArray &apiKey, std::chrono::milliseconds deadline = std::chrono::seconds(5),
    const std::function<bool()> &cancelled = {});
