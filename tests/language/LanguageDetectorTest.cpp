// The language of a text: for sl=auto in the service, and for a received text before any request.
#include "language/LanguageDetector.h"

#include <gtest/gtest.h>

using namespace language;

TEST(LanguageDetectorTest, NamesTheCatalogueCodeOfEverydaySentences)
{
    const struct {
        QString text;
        QByteArray code;
    } cases[] = {
        {"Hello, how are you today? I hope everything is going well with your family.", "en"},
        {"Hola, ¿cómo estás? Espero que todo vaya bien con tu familia.", "es"},
        {"Bonjour, comment vas-tu ? J'espère que tout va bien avec ta famille.", "fr"},
        {"Olá, como estás? Espero que esteja tudo bem com a tua família.", "pt"},
        {"Ciao, come stai? Spero che vada tutto bene con la tua famiglia.", "it"},
        {"Hallo, wie geht es dir? Ich hoffe, deiner Familie geht es gut.", "de"},
        {"Hallo, hoe gaat het met je? Ik hoop dat alles goed gaat met je familie.", "nl"},
        {"Привет, как дела? Надеюсь, у твоей семьи всё хорошо.", "ru"},
        {"こんにちは、お元気ですか？ご家族の皆さんもお元気だといいですね。", "ja"},
        {"我明天去北京开会，晚上给你打电话。", "zh-CN"},
        {"你好，你今天過得怎麼樣？希望你的家人一切都好，我們下週見。", "zh-TW"},
        {"Hei, mitä kuuluu? Toivottavasti perheellesi kuuluu hyvää.", "fi"},
        {"Hej, hvordan har du det? Jeg håber, at din familie har det godt.", "da"},
        {"Hei, hvordan har du det? Jeg håper at familien din har det bra i dag.", "no"},
        // Addresses and mentions are no language of their own.
        {"Mira esto https://www.example.com/english/words/here y dime qué piensas, @johnsmith", "es"},
    };
    for (const auto &c : cases) {
        const Detection detection = DetectLanguage(c.text);
        EXPECT_EQ(detection.code, c.code) << c.text.toStdString();
        EXPECT_TRUE(detection.sure) << c.text.toStdString();
        EXPECT_GE(detection.confidence, 0.5) << c.text.toStdString();
    }
}

TEST(LanguageDetectorTest, ShortOrWordlessTextsAreUnsure)
{
    const QString texts[] = {"ok", "jaja", "Hola", "Merci!", "Grazie mille", "thanks a lot", "lol 😂", "👍", "", "12:30",
        "https://example.org/some/english/page", "@anna #fun"};
    for (const QString &text : texts) {
        const Detection detection = DetectLanguage(text);
        EXPECT_FALSE(detection.sure) << text.toStdString() << " taken for " << detection.code.toStdString();
        EXPECT_EQ(detection.confidence, 0) << text.toStdString();
    }
}

// Languages mixed in one text: the detector is sure of the one most of the letters are in, with its
// share, and unsure where no language has half of them or the parts are too short to tell.
TEST(LanguageDetectorTest, AMixedTextIsSureOnlyOfALanguageMostOfItIsIn)
{
    const struct {
        QString text;
        QByteArray sureOf; // empty: unsure
        double share;
    } cases[] = {
        {"Thank you so much for everything you did for us this week, it was wonderful. Muchas gracias por todo lo "
         "que hiciste por nosotros esta semana, fue maravilloso.",
            "es", 0.62},
        {"We went to the beach yesterday and the water was really warm, so we stayed until the evening. Ayer fuimos a "
         "la playa y el agua estaba muy caliente, así que nos quedamos hasta la noche.",
            "es", 0.55},
        {"Good morning! I hope you had a lovely weekend with your family and that the weather was good. Buenos días, "
         "espero que hayas tenido un buen fin de semana con tu familia.",
            {}, 0},
        // English 50%, French 49%: CLD2 names French, which has less than half.
        {"I hope you had a lovely weekend with your family and that the weather was good. Espero que hayas tenido un "
         "fin de semana precioso con tu familia y que hiciera buen tiempo. J'espère que tu as passé un bon week-end "
         "avec ta famille et qu'il a fait beau.",
            {}, 0},
    };
    for (const auto &c : cases) {
        const Detection detection = DetectLanguage(c.text);
        EXPECT_EQ(detection.sure, !c.sureOf.isEmpty())
            << c.text.toStdString() << " taken for " << detection.code.toStdString();
        if (detection.sure) {
            EXPECT_EQ(detection.code, c.sureOf) << c.text.toStdString();
        }
        EXPECT_DOUBLE_EQ(detection.confidence, c.share) << c.text.toStdString();
    }
}

// Whatever a chat client hands over: lone surrogate halves, non-characters, bytes that were not
// UTF-8, control characters, nothing, a whole book. No text breaks the detector; an English
// sentence stays English around a stray character, and a text of nothing but such characters is
// unsure.
TEST(LanguageDetectorTest, OddTextsGiveASaneAnswer)
{
    const QString english
        = QStringLiteral("Hello, how are you today? I hope everything is going well with your family.");
    const QChar highHalf(char16_t(0xD83D));
    const QChar lowHalf(char16_t(0xDE00));
    const QString stray[] = {QString(highHalf), QString(lowHalf), QString(QChar(char16_t(0xFFFF))),
        QString(QChar(char16_t(0xFFFE))), QString::fromUtf8("\xC3\x28\xFF\xFE\xED\xA0\x80"), QString(QChar(u'\0')),
        QStringLiteral("\x1B[31m"), QString(QChar(char16_t(0xFEFF)))};
    for (const QString &odd : stray) {
        const std::string where = QString::number(odd.at(0).unicode(), 16).toStdString();
        for (const QString &text : {english + odd, odd + english, english.left(30) + odd + english.mid(30)}) {
            const Detection detection = DetectLanguage(text);
            EXPECT_TRUE(detection.code == "en" && detection.sure) << "with U+" << where;
        }
        const Detection alone = DetectLanguage(odd.repeated(500));
        EXPECT_FALSE(alone.sure) << "U+" << where;
        EXPECT_EQ(alone.confidence, 0) << "U+" << where;
    }
    EXPECT_FALSE(DetectLanguage(QString()).sure);
    EXPECT_FALSE(DetectLanguage(QStringLiteral(" \t\r\n ")).sure);

    // 100 KB: a long English text, and one in no language at all.
    const Detection book = DetectLanguage(english.repeated(100 * 1024 / english.size() + 1));
    EXPECT_EQ(book.code, QByteArray("en"));
    EXPECT_TRUE(book.sure);
    QString noise;
    for (int i = 0; i < 100 * 1024; ++i)
        noise += QChar(char16_t(0x21 + (i * 7919) % 0x5E));
    EXPECT_FALSE(DetectLanguage(noise).sure);
}
