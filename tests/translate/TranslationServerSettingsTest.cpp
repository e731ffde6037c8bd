#include "translate/TranslationServerSettings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

mode_t ModeOf(const QString &path)
{
    struct stat info { };
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

} // namespace

TEST(TranslationServerSettingsTest, AddressesTheServiceTakes)
{
    const struct {
        const char *given;
        const char *stored; // nullptr: refused
    } cases[] = {
        {"", ""},
        {"   ", ""},
        {"http://127.0.0.1:5000", "http://127.0.0.1:5000"},
        {" http://127.0.0.1:5000/ ", "http://127.0.0.1:5000"},
        {"https://translate.example.org", "https://translate.example.org"},
        {"http://[::1]:5000", "http://[::1]:5000"},
        {"127.0.0.1:5000", nullptr},
        {"ftp://127.0.0.1:21", nullptr},
        {"http://", nullptr},
        {"http://host:port", nullptr},
        {"http://127.0.0.1:5000/translate", nullptr},
        {"http://127.0.0.1:5000?api_key=x", nullptr},
        {"http://me:secret@127.0.0.1:5000", nullptr},
        {"http://127.0.0.1 :5000", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.given);
        const auto address = CheckServerAddress(QString::fromLatin1(c.given));
        if (c.stored) {
            ASSERT_TRUE(address.ok()) << address.error().toStdString();
            EXPECT_EQ(address.value(), QString::fromLatin1(c.stored));
        } else {
            EXPECT_FALSE(address.ok());
            EXPECT_FALSE(address.error().isEmpty());
        }
    }
}

// The file holds the key: it is only ever readable by its user, also when it replaces a file
// that others could read; what else the file holds stays.
TEST(TranslationServerSettingsTest, StoredChoiceIsReadBackAndOnlyItsUserCanReadIt)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config/parlavox-service.ini"));
    EXPECT_EQ(ReadTranslationServer(path), TranslationServerChoice{});

    const TranslationServerChoice choice{
        QStringLiteral("http://127.0.0.1:5000"), QStringLiteral("k=y;z \"quoted\" 钥匙")};
    ASSERT_TRUE(StoreTranslationServer(path, choice).ok());
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_EQ(ReadTranslationServer(path), choice);

    QFile::remove(path);
    QFile open(path);
    ASSERT_TRUE(open.open(QIODevice::WriteOnly));
    open.write("[Forward]\nUrl=http://old:1\nTimeOut=3\n[Other]\nName=kept\n");
    open.close();
    ::chmod(QFile::encodeName(path).constData(), 0644);
    ASSERT_TRUE(StoreTranslationServer(path, {QStringLiteral("http://new:2"), QString()}).ok());
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_EQ(ReadTranslationServer(path), (TranslationServerChoice{QStringLiteral("http://new:2"), QString()}));
    const QByteArray text = ReadAll(path);
    EXPECT_TRUE(text.contains("TimeOut=3")) << text.constData();
    EXPECT_TRUE(text.contains("Name=kept")) << text.constData();
    // Nothing of the writing is left beside it.
    EXPECT_EQ(
        QDir(dir.filePath(QStringLiteral("config"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList{QStringLiteral("parlavox-service.ini")});
}

TEST(TranslationServerSettingsTest, AFolderThatCannotBeWrittenIsAnError)
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("notAFolder")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const auto stored = StoreTranslationServer(
        dir.filePath(QStringLiteral("notAFolder/parlavox-service.ini")), {QStringLiteral("http://a:1"), QString()});
    EXPECT_FALSE(stored.ok());
    EXPECT_FALSE(stored.error().isEmpty());
}
