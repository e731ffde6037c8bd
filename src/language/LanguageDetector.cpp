#include "language/LanguageDetector.h"

#include "language/ProtectedSpans.h"

// CLD2's header uses FILE without including its header.
#include <cstdio>

#include <cld2/public/compact_lang_det.h>

namespace language {

namespace {

// The catalogue's code of a CLD2 language, or an empty text.
QByteArray CatalogueCodeOf(CLD2::Language language)
{
    switch (language) {
    case CLD2::CHINESE:
        return "zh-CN";
    case CLD2::CHINESE_T:
        return "zh-TW";
    case CLD2::NORWEGIAN:
    case CLD2::NORWEGIAN_N:
        return "no";
    case CLD2::ENGLISH:
    case CLD2::FRENCH:
    case CLD2::GERMAN:
    case CLD2::JAPANESE:
    case CLD2::RUSSIAN:
    case CLD2::FINNISH:
    case CLD2::DANISH:
    case CLD2::DUTCH:
    case CLD2::ITALIAN:
    case CLD2::PORTUGUESE:
    case CLD2::SPANISH:
        return CLD2::LanguageCode(language);
    default:
        return {};
    }
}

// Below this many bytes of letters a text says too little about its language ("ok", "jaja", "Grazie
// mille", which the detector takes for Estonian).
constexpr int kMinLetterBytes = 20;

// The text with a blank for each character CLD2 does not take as text: control characters, halves
// of surrogate pairs standing alone and non-characters (U+FFFF). One of them anywhere makes CLD2
// give up on the whole text, and none is a letter of any language.
QString WithBlanksForNonText(QString text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar unit = text.at(i);
        if (unit.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            if (QChar::isNonCharacter(QChar::surrogateToUcs4(unit, text.at(i + 1)))) {
                text[i] = u' ';
                text[i + 1] = u' ';
            }
            ++i;
        } else if (unit.isSurrogate() || unit.isNonCharacter() || unit.category() == QChar::Other_Control) {
            text[i] = u' ';
        }
    }
    return text;
}

} // namespace

Detection DetectLanguage(const QString &text)
{
    const QByteArray utf8 = WithBlanksForNonText(WithoutProtectedSpans(text)).toUtf8();
    CLD2::Language languages[3];
    int percents[3] = {0, 0, 0};
    double scores[3] = {0, 0, 0};
    int letterBytes = 0;
    bool reliable = false;
    int validBytes = 0;
    // Plain text, no hints, no flags; the check stops at bytes that are not interchange-valid
    // UTF-8, which are blanks by now.
    const CLD2::Language language
        = CLD2::ExtDetectLanguageSummaryCheckUTF8(utf8.constData(), static_cast<int>(utf8.size()), true, nullptr, 0,
            languages, percents, scores, nullptr, &letterBytes, &reliable, &validBytes);
    Detection detection;
    detection.code = CatalogueCodeOf(language);
    if (detection.code.isEmpty())
        return detection;
    // The share of the language named, which need not be the first of the three: of a text in
    // three languages CLD2 may name the second (English 50%, French 49%: French).
    int percent = 0;
    for (int i = 0; i < 3; ++i) {
        if (languages[i] == language) {
            percent = percents[i];
            break;
        }
    }
    detection.sure = reliable && letterBytes >= kMinLetterBytes && percent >= 50;
    detection.confidence = detection.sure ? percent / 100.0 : 0;
    return detection;
}

} // namespace language
