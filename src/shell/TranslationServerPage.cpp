#include "shell/TranslationServerPage.h"

#include "platform/core/StoredNames.h"
#include "translate/TranslationServerSettings.h"
#include "translate/TranslationServerTry.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>

#include <utility>

namespace {

// The longest a try may take.
constexpr std::chrono::seconds kTryDeadline{8};

template <typename T> T *Make(QWidget *parent, const char *name, const QString &text = {})
{
    auto *object = new T(text, parent);
    object->setObjectName(QString::fromLatin1(name));
    return object;
}

} // namespace

TranslationServerPage::TranslationServerPage(TranslatorHost *host, QString settingsFile)
    : m_host(host)
    , m_settingsFile(std::move(settingsFile))
{
    setObjectName(QLatin1String(stored::mainWindow::kServerPage));
    namespace names = stored::mainWindow;
    m_titleLabel = Make<QLabel>(
        this, names::kServerTitle, QStringLiteral("为离线服务缺少的语种指定一个兼容LibreTranslate的翻译服务器："));
    m_titleLabel->setGeometry(16, 6, 350, 32);
    m_titleLabel->setWordWrap(true);
    m_urlLabel = Make<QLabel>(this, names::kServerUrlLabel, QStringLiteral("地址："));
    m_urlLabel->setGeometry(16, 44, 78, 17);
    m_urlBox = Make<QLineEdit>(this, names::kServerUrlBox);
    m_urlBox->setGeometry(96, 41, 270, 22);
    m_urlBox->setPlaceholderText(QStringLiteral("http://127.0.0.1:5000"));
    m_keyLabel = Make<QLabel>(this, names::kServerKeyLabel, QStringLiteral("API密钥："));
    m_keyLabel->setGeometry(16, 74, 78, 17);
    m_keyBox = Make<QLineEdit>(this, names::kServerKeyBox);
    m_keyBox->setGeometry(96, 71, 270, 22);
    m_keyBox->setEchoMode(QLineEdit::PasswordEchoOnEdit);
    m_tryButton = Make<QPushButton>(this, names::kTryServerButton, QStringLiteral("测试"));
    m_tryButton->setGeometry(96, 101, 130, 25);
    m_saveButton = Make<QPushButton>(this, names::kSaveServerButton, QStringLiteral("保存"));
    m_saveButton->setGeometry(236, 101, 130, 25);
    m_resultLabel = Make<QLabel>(this, names::kServerResultLabel);
    m_resultLabel->setGeometry(16, 132, 350, 56);
    m_resultLabel->setWordWrap(true);
    m_resultLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_resultLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    connect(m_tryButton, &QPushButton::clicked, this, &TranslationServerPage::tryServer);
    connect(m_saveButton, &QPushButton::clicked, this, &TranslationServerPage::saveServer);

    const TranslationServerChoice stored = ReadTranslationServer(m_settingsFile);
    m_urlBox->setText(stored.url);
    m_keyBox->setText(stored.apiKey);
}

TranslationServerPage::~TranslationServerPage()
{
    if (m_try) {
        m_cancel->store(true);
        m_try->wait();
    }
}

QString TranslationServerPage::message(const char *key) const
{
    return m_host->GetMessageText(QLatin1String(key));
}

QString TranslationServerPage::listSeparator() const
{
    return m_host->LangIndex() == 0 ? QStringLiteral("、") : QStringLiteral(", ");
}

QString TranslationServerPage::failureText(const TranslationServerTryFailure &failure) const
{
    namespace key = stored::message;
    using Kind = TranslationServerTryFailure::Kind;
    const QString address = QString::fromUtf8(failure.address);
    QString reason;
    switch (failure.kind) {
    case Kind::BadAddress:
        return message(key::kServerBadAddress);
    case Kind::NothingAnswers:
        reason = message(key::kServerTryNothingAnswers).arg(address);
        break;
    case Kind::UnknownHost:
        reason = message(key::kServerTryUnknownHost).arg(address);
        break;
    case Kind::TimedOut:
        reason = message(key::kServerTryNoAnswer).arg(address, QString::number(failure.seconds));
        break;
    case Kind::NotSecure:
        reason = message(key::kServerTryNotSecure).arg(address, failure.detail);
        break;
    case Kind::KeyRefused:
        reason = message(key::kServerTryKeyRefused).arg(failure.httpStatus);
        break;
    case Kind::HttpStatus:
        reason = message(key::kServerTryHttpStatus).arg(address, QString::number(failure.httpStatus));
        break;
    case Kind::NotAServer:
        reason = message(key::kServerTryNotAServer).arg(address);
        break;
    case Kind::Other:
        reason = message(key::kServerTryOther).arg(address, failure.detail);
        break;
    }
    QString text = message(key::kServerTryFailed).arg(reason);
    // The server's own words, as it wrote them, on a line of their own.
    if (!failure.detail.isEmpty() && (failure.kind == Kind::KeyRefused || failure.kind == Kind::HttpStatus))
        text += QLatin1Char('\n') + failure.detail;
    return text;
}

void TranslationServerPage::showResult(std::function<QString()> result)
{
    m_result = std::move(result);
    RelabelResult();
}

void TranslationServerPage::RelabelResult()
{
    if (m_result)
        m_resultLabel->setText(m_result());
}

void TranslationServerPage::tryServer()
{
    if (m_try)
        return;
    const auto address = CheckServerAddress(m_urlBox->text());
    if (!address || address->isEmpty()) {
        showResult([this] { return message(stored::message::kServerBadAddress); });
        return;
    }
    showResult([this, address = address.value()] { return message(stored::message::kServerTrying).arg(address); });
    m_tryButton->setEnabled(false);
    m_cancel = std::make_shared<std::atomic<bool>>(false);
    const QByteArray url = address->toUtf8();
    const QByteArray key = m_keyBox->text().toUtf8();
    m_try.reset(QThread::create([this, url, key, cancel = m_cancel] {
        auto languages = TryTranslationServer(url, key, kTryDeadline, [cancel] { return cancel->load(); });
        if (cancel->load())
            return;
        // Shown on the main thread, where the page still is: the destructor waits for this thread.
        QMetaObject::invokeMethod(
            this,
            [this, languages = std::move(languages)] {
                if (!languages) {
                    showResult([this, failure = languages.failure()] { return failureText(failure); });
                } else {
                    // The names are looked up at each showing: they are in the interface language.
                    showResult([this, offered = languages.value()] {
                        QStringList names;
                        for (const CatalogueLanguage &entry : m_host->ReadLanguageCatalogue()) {
                            if (offered.catalogueCodes.contains(entry.code) && !names.contains(entry.name))
                                names.append(entry.name);
                        }
                        return names.isEmpty() ? message(stored::message::kServerNoCatalogueLanguage)
                                                     .arg(offered.serverCodes.join(listSeparator()))
                                               : message(stored::message::kServerLanguages)
                                                     .arg(offered.serverCodes.size())
                                                     .arg(names.join(listSeparator()));
                    });
                }
                endTry();
            },
            Qt::QueuedConnection);
    }));
    m_try->setObjectName(QStringLiteral("translation server try"));
    m_try->start();
}

void TranslationServerPage::endTry()
{
    if (m_try)
        m_try->wait();
    m_try.reset();
    m_tryButton->setEnabled(true);
    emit tryEnded();
}

void TranslationServerPage::saveServer()
{
    const auto address = CheckServerAddress(m_urlBox->text());
    if (!address) {
        showResult([this] { return message(stored::message::kServerBadAddress); });
        return;
    }
    m_urlBox->setText(address.value());
    const auto stored = StoreTranslationServer(m_settingsFile, {address.value(), m_keyBox->text()});
    if (!stored) {
        showResult([this, error = stored.error()] { return message(stored::message::kServerSaveFailed).arg(error); });
        return;
    }
    showResult([this, address = address.value()] {
        return address.isEmpty() ? message(stored::message::kServerCleared)
                                 : message(stored::message::kServerSaved).arg(address);
    });
    emit serverSaved();
}
