// The New/Open/Delete/Reopen flow of a stored definition; the rules it keeps are at the top of
// definitionflow.h.

#include "common/definitionflow.h"

#include "common/popupbutton97.h"
#include "common/program.h"
#include "common/uiservices.h"

#include <QMenu>
#include <QWidget>

#include <algorithm>
#include <string_view>

namespace ovc {

namespace {

QString text(const std::string& s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

const QString kNoCube = QStringLiteral("This Orvanta storage does not contains any cube.\n");

} // namespace

DefinitionTexts queryDefinitionTexts()
{
    return {newQueryTexts(),
            queryListTexts(),
            kNoCube + QStringLiteral("Query can only be created to an existing cube."),
            QStringLiteral("Query name cannot be an empty string."),
            QStringLiteral("Query name must be different from the any other existing query name."),
            QStringLiteral("Query name cannot be longer than 200 bytes; this one has %1 (a letter such as \"ö\" takes two)."),
            QStringLiteral("Query name cannot hold control characters such as a tab."),
            QStringLiteral("Orvanta query \"%1\" does not exist in this Orvanta storage."),
            QStringLiteral("Orvanta cube for query \"%1\" does not exist in this Orvanta storage.\nRemove this query?"),
            QStringLiteral("Are you sure want to delete this Orvanta query?"),
            QStringLiteral("This query was changed in another window after this window showed it, so your change "
                           "was not saved. The query is shown now as it is stored: make your change again if you "
                           "still want it.")};
}

DefinitionTexts rulesDefinitionTexts()
{
    return {newRuleTexts(),
            ruleListTexts(),
            kNoCube + QStringLiteral("Rules can only be created to an existing cube."),
            QStringLiteral("Rules name cannot be an empty string."),
            QStringLiteral("Rules name must be different from the any other existing rules name."),
            QStringLiteral("Rules name cannot be longer than 200 bytes; this one has %1 (a letter such as \"ö\" takes two)."),
            QStringLiteral("Rules name cannot hold control characters such as a tab."),
            QStringLiteral("Orvanta rules \"%1\" does not exist in this Orvanta storage."),
            QStringLiteral("Orvanta cube for rules \"%1\" does not exist in this Orvanta storage.\nRemove this rules?"),
            QStringLiteral("Are you sure want to delete this Orvanta Association Rules?"),
            QStringLiteral("These rules were changed in another window after this window showed them, so your "
                           "change was not saved. The rules are shown now as they are stored: make your change "
                           "again if you still want it.")};
}

DefinitionTexts tableDefinitionTexts()
{
    return {newTabTexts(),
            tabListTexts(),
            kNoCube + QStringLiteral("Tables can only be created for an existing cube."),
            QStringLiteral("Table name cannot be an empty string."),
            QStringLiteral("Table name must be different from the any other existing tables name."),
            QStringLiteral("Table name cannot be longer than 200 bytes; this one has %1 (a letter such as \"ö\" takes two)."),
            QStringLiteral("Table name cannot hold control characters such as a tab."),
            QStringLiteral("Orvanta table \"%1\" does not exist in this Orvanta storage."),
            QStringLiteral("Orvanta cube for table \"%1\" does not exist in this Orvanta storage.\nRemove this table?"),
            QStringLiteral("Are you sure want to delete this Orvanta Table?"),
            QStringLiteral("This table was changed in another window after this window showed it, so your change "
                           "was not saved. The table is shown now as it is stored: make your change again if you "
                           "still want it.")};
}

static DefinitionFlowParams flowParams(StoreRoutines routines, DefinitionTexts texts)
{
    DefinitionFlowParams p;
    p.routines = std::move(routines);
    p.texts = std::move(texts);
    return p;
}

DefinitionFlowParams queryFlowParams()
{
    return flowParams(queryStoreRoutines(), queryDefinitionTexts());
}

DefinitionFlowParams rulesFlowParams()
{
    return flowParams(rulesStoreRoutines(), rulesDefinitionTexts());
}

DefinitionFlowParams tableFlowParams()
{
    return flowParams(tableStoreRoutines(), tableDefinitionTexts());
}

DefinitionFlow::DefinitionFlow(QWidget* window, Session& session, DefinitionFlowParams params,
                               DefinitionMembers members, DefinitionHooks hooks)
    : m_window(window), m_session(session), m_params(std::move(params)), m_members(members),
      m_hooks(std::move(hooks)), m_store(session, m_params.routines), m_recent(m_params.recentCount)
{
    m_recent.load(m_params.recentGroup, m_params.settingsApplication);
}

QString DefinitionFlow::title() const
{
    return m_window->windowTitle();
}

// {====== Recent names

void DefinitionFlow::attachMenus(QMenu* reopenMenu, TPopupButton97* reopenButton, QMenu* reopenPopup)
{
    m_reopenMenu = reopenMenu;
    m_reopenPopup = reopenPopup;
    if (reopenButton) {
        reopenButton->OnLeftClick = guarded([this] { OpenFromList(); });
        reopenButton->OnRightClick = [this, reopenButton] {
            if (m_recent.names().isEmpty() || !m_reopenPopup)
                return;
            m_reopenPopup->popup(reopenButton->mapToGlobal(QPoint(0, reopenButton->height())));
        };
    }
    fillReopenMenus();
}

void DefinitionFlow::fillReopenMenus()
{
    auto open = [this](const QString& name) {
        if (!name.isEmpty())
            runGuarded([&] { OpenByName(name.toStdString()); });
    };
    if (m_reopenMenu)
        populateRecentMenu(m_reopenMenu, m_recent, open);
    if (m_reopenPopup) {
        m_reopenPopup->clear();
        // A caption shows exactly the stored name: no accelerator characters, and an '&' of
        // the name doubled so that the menu shows it rather than underlining the next letter.
        for (const QString& name : m_recent.names()) {
            QString caption = menuItemName(m_reopenPopup, name);
            QAction* a = m_reopenPopup->addAction(caption.replace(QLatin1Char('&'), QStringLiteral("&&")));
            a->setToolTip(name);
            QObject::connect(a, &QAction::triggered, m_reopenPopup, [open, name] { open(name); });
        }
    }
}

void DefinitionFlow::addRecent(const std::string& name)
{
    m_recent.add(text(name));
    m_recent.save(m_params.recentGroup, m_params.settingsApplication);
    fillReopenMenus();
}

void DefinitionFlow::removeRecent(const std::string& name)
{
    m_recent.remove(text(name));
    m_recent.save(m_params.recentGroup, m_params.settingsApplication);
    fillReopenMenus();
}

// }======

// {====== New, open, delete, close

void DefinitionFlow::Close()
{
    m_members.Id.clear();
    m_members.Name.clear();
    m_members.CubeId.clear();
    m_members.CubeName.clear();
    m_hooks.clearView();
    m_hooks.enableControls(false);
}

void DefinitionFlow::show(const std::string& id, const std::string& name, const std::string& cubeId,
                          LoadedDefinition loaded)
{
    try {
        m_members.Id = id;
        m_members.Name = name;
        m_members.CubeId = cubeId;
        m_members.CubeName = loaded.cubeName;
        m_hooks.clearView();
        m_hooks.showNames(text(name), text(loaded.cubeName));
        if (loaded.show)
            loaded.show();
        m_hooks.enableControls(true);
    } catch (...) {
        Close();
        throw;
    }
    addRecent(name);
}

void DefinitionFlow::New()
{
    const std::vector<IdName> cubes = CubeStore(m_session).Cubes();
    if (cubes.empty()) {
        errorBox(m_window, title(), m_params.texts.noCube);
        return;
    }
    const std::vector<IdName> items = m_store.Items();
    TNewItemForm dialog(m_params.texts.newItem, m_window);
    QStringList cubeNames, itemNames;
    for (const auto& c : cubes)
        cubeNames << text(c.second);
    for (const auto& i : items)
        itemNames << text(i.second);
    dialog.setCubes(cubeNames);
    dialog.setCubeIndex(0);
    dialog.setExistingNames(itemNames);
    for (;;) {
        if (ui().execDialog(dialog) != QDialog::Accepted)
            return;
        const std::string name = CubeStore::CleanName(dialog.itemName().toStdString());
        if (name.empty()) {
            warningBox(m_window, title(), m_params.texts.emptyName);
            continue;
        }
        const QString qName = text(name).toLower();
        const bool taken = std::any_of(itemNames.begin(), itemNames.end(), [&](const QString& existing) {
            return QString::localeAwareCompare(existing.toLower(), qName) == 0;
        });
        if (taken) {
            warningBox(m_window, title(), m_params.texts.nameTaken);
            continue;
        }
        // The store's own name rules, checked before anything is sent.
        if (const auto refusal = CubeStore::RefusedName(name)) {
            warningBox(m_window, title(),
                       *refusal == CubeStore::NameRefusal::TooLong ? m_params.texts.nameTooLong.arg(name.size())
                                                                   : m_params.texts.nameControl);
            continue;
        }
        const int iCube = std::clamp(dialog.cubeIndex(), 0, int(cubes.size()) - 1);
        const std::string cubeId = cubes[size_t(iCube)].first;
        // A refused create changes nothing: the window stays as it was.
        const std::string id = m_store.CreateUnbound(name);
        // From here the store holds the new item: a failure leaves nothing open.
        try {
            m_store.SetCube(id, cubeId);
            LoadedDefinition loaded = m_hooks.load(id, cubeId, true);
            if (m_hooks.saveNew)
                m_hooks.saveNew(id);
            show(id, name, cubeId, std::move(loaded));
        } catch (...) {
            Close();
            throw;
        }
        return;
    }
}

void DefinitionFlow::OpenFromList()
{
    TItemListForm dialog(m_params.texts.list, m_window);
    dialog.SetConnect(&m_session);
    if (ui().execDialog(dialog) != QDialog::Accepted || dialog.selectedId() == 0)
        return;
    // Opened by the chosen id, so two definitions of one name cannot be confused.
    const std::string id = std::to_string(dialog.selectedId());
    openResolved(id, m_store.Name(id));
}

void DefinitionFlow::OpenByName(const std::string& name)
{
    const std::string id = m_store.IdByName(name);
    if (id.empty()) {
        errorBox(m_window, title(), m_params.texts.notFound.arg(text(name)));
        removeRecent(name);
        return;
    }
    openResolved(id, name);
}

void DefinitionFlow::openResolved(const std::string& id, const std::string& name)
{
    const std::string cube = m_store.ExistingCubeOf(id);
    if (cube.empty()) {
        const auto answer = ui().message(m_window, QMessageBox::Critical, title(), m_params.texts.cubeMissing.arg(text(name)),
                                         QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        try {
            if (answer == QMessageBox::Yes) {
                m_store.Delete(id);
                removeRecent(name);
            }
        } catch (...) {
            Close();
            throw;
        }
        Close();
        return;
    }
    // Everything is read before the window changes: a failing read leaves it as it was.
    LoadedDefinition loaded = m_hooks.load(id, cube, false);
    show(id, name, cube, std::move(loaded));
}

void DefinitionFlow::Save(const std::function<void()>& save)
{
    try {
        save();
    } catch (const DefinitionChanged&) {
        // What the other window stored stays; this window shows it (read again, shown whole).
        openResolved(m_members.Id, m_members.Name);
        warningBox(m_window, title(), m_params.texts.changedElsewhere);
        throw ErrorShown();
    } catch (const std::exception& error) {
        if (IsOpen() && std::string_view(error.what()).find("<U-OVNOITEM>") != std::string_view::npos) {
            const std::string name = m_members.Name;
            Close();
            removeRecent(name);
        }
        throw;
    }
}

void DefinitionFlow::Delete()
{
    if (!IsOpen())
        return;
    if (!askYesNo(m_window, title(), m_params.texts.confirmDelete))
        return;
    m_store.Delete(m_members.Id);
    removeRecent(m_members.Name);
    Close();
}

// }======

} // namespace ovc
