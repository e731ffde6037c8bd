// The main window's languages: the interface language, the catalogue in its choosers, and the marks
// on the languages the service cannot reach from the other side's choice.

#include "shell/MainWindow.h"

#include "platform/core/StoredNames.h"
#include "shell/ServiceReachWatch.h"
#include "translator/LanguageMenus.h"
#include "translator/TranslatorWindow.h"

#include <QComboBox>
#include <QSignalBlocker>

int MainWindow::LangIndex() const
{
    return m_settings ? m_settings->LangIndex : 0;
}

void MainWindow::SetInterfaceLanguage(QWidget *window, int index, const QString &folder)
{
    // A window of its own: it starts with no current language.
    InterfaceTexts language;
    language.SetInterfaceLanguage(window, index, folder);
}

LanguageCatalogue MainWindow::ReadLanguageCatalogue() const
{
    return m_catalogue;
}

void MainWindow::FillLanguageChoosers()
{
    for (QComboBox *box : {m_sendLanguageBox, m_receiveLanguageBox}) {
        const QSignalBlocker quiet(box);
        box->clear();
        for (const CatalogueLanguage &entry : m_catalogue)
            box->addItem(entry.name, entry.code);
    }
}

bool MainWindow::ReachesPair(const QByteArray &source, const QByteArray &target) const
{
    return !m_serviceReach || m_serviceReach->Reaches(source, target);
}

void MainWindow::RefreshServiceReach()
{
    if (m_serviceReach)
        m_serviceReach->Refresh();
}

void MainWindow::serviceChanged()
{
    if (m_serviceReach)
        m_serviceReach->Refresh(true);
}

void MainWindow::markUnreachableLanguages()
{
    const QString suffix = GetMessageText(QLatin1String(stored::message::kLanguageUnreachable));
    const QString hint = GetMessageText(QLatin1String(stored::message::kLanguageUnreachableHint));
    const PairReach reaches
        = [this](const QByteArray &source, const QByteArray &target) { return ReachesPair(source, target); };
    const auto mark = [&](QComboBox *box, const QComboBox *other) {
        const QByteArray otherSide = other->currentData().toByteArray();
        for (int i = 0; i < box->count() && i < m_catalogue.Size(); ++i) {
            const LanguageMark marked = MarkLanguage(m_catalogue, i, otherSide, reaches, suffix, hint);
            box->setItemText(i, marked.text);
            box->setItemData(i, marked.toolTip.isEmpty() ? QVariant() : QVariant(marked.toolTip), Qt::ToolTipRole);
        }
    };
    mark(m_sendLanguageBox, m_receiveLanguageBox);
    mark(m_receiveLanguageBox, m_sendLanguageBox);
    for (const auto &docked : DockedWindows()) {
        if (auto *window = docked ? qobject_cast<TranslatorWindow *>(docked->Widget()) : nullptr)
            window->markUnreachableLanguages();
    }
}
