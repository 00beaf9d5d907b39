// The table window: building its controls and menus, showing the lists, hints, About,
// Reconnect and the first connect.

#include "table/ovtabmainform.h"

#include "common/conditionedit.h"
#include "common/connectloop.h"
#include "common/dialogparts.h"
#include "common/hints.h"
#include "common/popupbutton97.h"
#include "common/program.h"
#include "common/progressform.h"
#include "common/session.h"
#include "common/settings.h"
#include "common/uiservices.h"
#include "common/util.h"
#include "table/tabform.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>

#include <climits>

namespace table {

using ovc::setHint;

namespace {

const QString kPlacementGroup = QStringLiteral("OVTabMainForm");

QString text(const std::string& s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

} // namespace

TOVTabMainForm::TOVTabMainForm(ovc::Session& session, QWidget* parent)
    : QMainWindow(parent), m_session(session), m_store(session),
      m_flow(this, session, ovc::tableFlowParams(), {TableId, TableName, CubeId, CubeName}, flowHooks())
{
    setObjectName(QStringLiteral("OVTabMainForm"));
    setWindowTitle(QStringLiteral("Orvanta Table"));
    m_editor.Save = [this](Part part, int select) { save(part, select); };
    statusBar()->setObjectName(QStringLiteral("StatusBar"));
    statusBar()->setSizeGripEnabled(false);
    buildControls();
    buildMenus();
    EnableControls(false);
    LoadShowHints();
    ovc::restoreWindowPlacement(*this, kPlacementGroup);
    // The first connect runs from the event loop once the window is on screen.
    ovc::runAfterFirstShow(this, [this] {
        if (!ConnectOnFirstShow)
            return;
        ovc::runGuarded([this] {
            ovc::ConnectLoopParams params = ovc::ovtConnectParams(m_session);
            params.resetEditor = [this] { m_flow.Close(); };
            ovc::runFirstConnect(this, m_session, params);
        });
    });
}

TOVTabMainForm::~TOVTabMainForm() = default;

void TOVTabMainForm::closeEvent(QCloseEvent* event)
{
    ovc::saveWindowPlacement(*this, kPlacementGroup);
    QMainWindow::closeEvent(event);
}

bool TOVTabMainForm::event(QEvent* event)
{
    // While a result window is shown, the long hints go to its status bar.
    if (event->type() == QEvent::StatusTip && TabForm) {
        TabForm->StatusBar()->showMessage(static_cast<QStatusTipEvent*>(event)->tip());
        return true;
    }
    return QMainWindow::event(event);
}

// {====== Controls

void TOVTabMainForm::buildControls()
{
    auto* central = new QWidget(this);
    auto* grid = new QGridLayout(central);
    m_cubeName = new QLineEdit(central);
    m_cubeName->setObjectName(QStringLiteral("edtCubeName"));
    m_cubeName->setReadOnly(true);
    ovc::setFaceColour(m_cubeName);
    setHint(m_cubeName, QStringLiteral("Cube Name| Currently used Orvanta cube."));
    m_tabName = new QLineEdit(central);
    m_tabName->setObjectName(QStringLiteral("edtTabName"));
    m_tabName->setReadOnly(true);
    ovc::setFaceColour(m_tabName);
    setHint(m_tabName, QStringLiteral("Table Name| Currently opened Orvanta table."));
    auto* names = new QHBoxLayout;
    names->addWidget(new QLabel(QStringLiteral("Orvanta Cube:"), central));
    names->addWidget(m_cubeName, 2);
    names->addSpacing(12);
    names->addWidget(new QLabel(QStringLiteral("Table Name:"), central));
    names->addWidget(m_tabName, 3);
    grid->addLayout(names, 0, 0, 1, 4);

    struct ViewSpec {
        ListId id;
        const char* name;
        std::vector<std::pair<const char*, int>> columns;
        const char* hint;
    };
    const ViewSpec specs[] = {
        {ListId::Dimensions, "lvDimensions", {{"Name", 120}, {"Type", 70}}, "| List of available Orvanta cube dimensions."},
        {ListId::Measures, "lvMeasures", {{"Name", 170}}, "| List of available Orvanta cube measures."},
        {ListId::Restrictions, "lvRestrictions", {{"Name", 100}, {"First", 80}, {"Type", 110}, {"Second", 80}},
         "| List of currently defined selection conditions."},
        {ListId::Select, "lvSelect", {{"Name", 150}, {"Axis", 100}, {"Type", 100}}, "| List of currently defined table columns."},
    };
    for (const ViewSpec& s : specs) {
        auto* view = new ovc::DragListView(int(s.id), central);
        view->setObjectName(QString::fromLatin1(s.name));
        view->acceptsFrom = [id = s.id](int source) { return DropActionFor(id, ListId(source)) != DropAction::None; };
        view->onDrop = ovc::guarded([this, id = s.id](ovc::DragListView* source, int target) {
            DropOn(id, ListId(source->listId()), target);
        });
        QStringList headers;
        std::vector<int> weights;
        for (const auto& c : s.columns) {
            headers << QString::fromLatin1(c.first);
            weights.push_back(c.second);
        }
        view->setHeaderLabels(headers);
        view->setColumnWeights(std::move(weights));
        setHint(view, QString::fromLatin1(s.hint));
        m_views[std::size_t(s.id)] = view;
        m_tableControls.push_back(view);
    }
    View(ListId::Select)->onDelete = ovc::guarded([this] { sbDelDimClick(); });
    ovc::FitConditionColumns(View(ListId::Restrictions));
    View(ListId::Restrictions)->onDelete = ovc::guarded([this] { sbDelRestrictionClick(); });
    View(ListId::Restrictions)->onEnter = ovc::guarded([this] { lvRestrictionsDblClick(); });
    connect(View(ListId::Restrictions), &QTreeWidget::itemDoubleClicked, this,
            ovc::guarded([this] { lvRestrictionsDblClick(); }));

    auto button = [&](const char* name, const QString& caption, const char* hint, std::function<void()> click) {
        auto* b = new QToolButton(central);
        b->setObjectName(QString::fromLatin1(name));
        b->setText(caption);
        b->setAutoRaise(true);
        setHint(b, QString::fromLatin1(hint));
        connect(b, &QToolButton::clicked, this, ovc::guarded(std::move(click)));
        m_tableControls.push_back(b);
        return b;
    };
    auto column = [](std::initializer_list<QToolButton*> buttons) {
        auto* box = new QVBoxLayout;
        box->addStretch(1);
        for (QToolButton* b : buttons)
            box->addWidget(b);
        box->addStretch(1);
        return box;
    };
    auto* restrButtons = column({
        button("sbAddRestriction", QStringLiteral(">>"), "Add Condition| Add one more selection condition or use drag-n-drop.",
               [this] { sbAddRestrictionClick(); }),
        button("sbDelRestriction", QStringLiteral("<<"), "Remove Condition| Remove selected condition or use drag-n-drop.",
               [this] { sbDelRestrictionClick(); }),
        button("sbRestrProp", QStringLiteral("..."), "Edit Condition| Change currently selected condition.",
               [this] { lvRestrictionsDblClick(); }),
    });
    auto* dimButtons = column({
        button("sbAddDim", QStringLiteral(">>"), "Add Dimension| Add dimension as a column or use drag-n-drop.",
               [this] { sbAddDimClick(); }),
        button("sbDelDim", QStringLiteral("<<"), "Remove Column| Remove selected column or use drag-n-drop.",
               [this] { sbDelDimClick(); }),
    });
    auto* measButtons = column({
        button("sbAddMeas", QStringLiteral(">>"), "Add Measure| Add measure as a column or use drag-n-drop.",
               [this] { sbAddMeasClick(); }),
        button("sbDelMeas", QStringLiteral("<<"), "Remove Column| Remove selected column or use drag-n-drop.",
               [this] { sbDelDimClick(); }),
    });
    QToolButton* up = button("sbMoveUp", QString(), "Move Up| Move selected column up.", [this] { sbMoveUpClick(); });
    up->setArrowType(Qt::UpArrow);
    QToolButton* down = button("sbMoveDown", QString(), "Move Down| Move selected column down.", [this] { sbMoveDownClick(); });
    down->setArrowType(Qt::DownArrow);
    auto* moveButtons = column({up, down});

    m_limitOn = new QCheckBox(QStringLiteral("Limit Number of Records to Select by:"), central);
    m_limitOn->setObjectName(QStringLiteral("cbLimit"));
    setHint(m_limitOn, QStringLiteral("Limit Selection| Use or not first number of data rows."));
    m_tableControls.push_back(m_limitOn);
    m_limit = new QSpinBox(central);
    m_limit->setObjectName(QStringLiteral("edtLimit"));
    m_limit->setRange(0, INT_MAX);
    m_limit->setValue(kDefaultLimit);
    m_limit->setMinimumWidth(110);
    setHint(m_limit, QStringLiteral("Select Limit| Currently defined rows limit."));
    // Only the user's changes save: the program sets both under a signal blocker.
    connect(m_limitOn, &QCheckBox::clicked, this, ovc::guarded([this] { cbLimitClick(); }));
    connect(m_limit, &QSpinBox::valueChanged, this, ovc::guarded([this](int v) { edtLimitChange(v); }));

    auto labelled = [&](ListId id, const char* label, int row, int col, int rowSpan) {
        auto* box = new QVBoxLayout;
        box->addWidget(new QLabel(QString::fromLatin1(label), central));
        box->addWidget(View(id), 1);
        grid->addLayout(box, row, col, rowSpan, 1);
    };
    labelled(ListId::Dimensions, "Available Dimensions:", 1, 0, 2);
    labelled(ListId::Measures, "Available Measures:", 3, 0, 1);
    grid->addLayout(restrButtons, 1, 1);
    labelled(ListId::Restrictions, "Selection Conditions:", 1, 2, 1);
    grid->addLayout(dimButtons, 2, 1);
    labelled(ListId::Select, "Select this Dimensions and Measures:", 2, 2, 2);
    grid->addLayout(measButtons, 3, 1);
    grid->addLayout(moveButtons, 2, 3, 2, 1);
    auto* limitRow = new QHBoxLayout;
    limitRow->addWidget(m_limitOn);
    limitRow->addWidget(m_limit);
    limitRow->addStretch(1);
    grid->addLayout(limitRow, 4, 2, 1, 2);
    grid->setColumnStretch(0, 2);
    grid->setColumnStretch(2, 3);
    grid->setRowStretch(1, 2);
    grid->setRowStretch(2, 2);
    grid->setRowStretch(3, 2);
    setCentralWidget(central);
    buildKeyboardRoad();
}

void TOVTabMainForm::buildKeyboardRoad()
{
    // Each list's commands in its menu; an available measure is added as a column by Return,
    // Insert, Space or Right, an available dimension through the menu of its two uses.
    auto command = [this](ListId list, const char* name, const char* text, const char* key, std::function<void()> run) {
        return ovc::addListAction(View(list), name, QString::fromLatin1(text), QString::fromLatin1(key),
                                  ovc::guarded(std::move(run)));
    };
    View(ListId::Dimensions)
        ->setAddActions({command(ListId::Dimensions, "miAddDim", "Add as &Column", "", [this] { sbAddDimClick(); }),
                         command(ListId::Dimensions, "miAddRestriction", "Add Con&dition...", "",
                                 [this] { sbAddRestrictionClick(); })});
    View(ListId::Measures)->setAddActions({command(ListId::Measures, "miAddMeas", "Add as &Column", "", [this] { sbAddMeasClick(); })});
    command(ListId::Select, "miDelDim", "&Remove Column", "Del", [this] { sbDelDimClick(); });
    command(ListId::Select, "miMoveUp", "Move &Up", "", [this] { sbMoveUpClick(); });
    command(ListId::Select, "miMoveDown", "Move &Down", "", [this] { sbMoveDownClick(); });
    command(ListId::Restrictions, "miRestrProp", "&Edit Condition...", "Enter", [this] { lvRestrictionsDblClick(); });
    command(ListId::Restrictions, "miDelRestriction", "&Remove Condition", "Del", [this] { sbDelRestrictionClick(); });

    // Tab goes through the window in reading order: each list, then the buttons beside it, then
    // the limit.
    auto button = [this](const char* name) { return findChild<QToolButton*>(QString::fromLatin1(name)); };
    ovc::chainTabOrder({m_cubeName, m_tabName, View(ListId::Dimensions), button("sbAddRestriction"),
                        button("sbDelRestriction"), button("sbRestrProp"), View(ListId::Restrictions), button("sbAddDim"),
                        button("sbDelDim"), View(ListId::Select), button("sbMoveUp"), button("sbMoveDown"),
                        View(ListId::Measures), button("sbAddMeas"), button("sbDelMeas"), m_limitOn, m_limit});
}

void TOVTabMainForm::buildMenus()
{
    auto add = [this](QMenu* menu, const char* name, const QString& caption, const char* hint, QKeySequence key,
                      std::function<void()> fn) {
        QAction* a = menu->addAction(caption);
        a->setObjectName(QString::fromLatin1(name));
        a->setShortcut(key);
        setHint(a, QString::fromLatin1(hint));
        connect(a, &QAction::triggered, this, ovc::guarded(std::move(fn)));
        return a;
    };
    auto menu = [this](const char* name, const QString& caption, const char* hint) {
        QMenu* m = menuBar()->addMenu(caption);
        m->setObjectName(QString::fromLatin1(name));
        setHint(m->menuAction(), QString::fromLatin1(hint));
        return m;
    };
    QMenu* file = menu("miFile", QStringLiteral("&File"), "| Create new or open existing Orvanta table definition.");
    QAction* newTable = add(file, "miNewTable", QStringLiteral("&New Table..."), "| Create new Orvanta table definition.",
                            QKeySequence(Qt::CTRL | Qt::Key_N), [this] { sbNewTabClick(); });
    add(file, "miOpenTable", QStringLiteral("&Open Table..."), "| Open existing Orvanta table definition.",
        QKeySequence(Qt::CTRL | Qt::Key_O), [this] { sbReopenLeftClick(); });
    m_reopenMenu = file->addMenu(QStringLiteral("Reopen"));
    m_reopenMenu->setObjectName(QStringLiteral("miReopen"));
    setHint(m_reopenMenu->menuAction(), QStringLiteral("| Reopen one of last recently used Orvanta table."));
    add(file, "miReconnect", QStringLiteral("&Reconnect..."), "| Connect to other database.", QKeySequence(Qt::CTRL | Qt::Key_R),
        [this] { miReconnectClick(); });
    file->addSeparator();
    add(file, "miExit", QStringLiteral("&Exit"), "| Exit application.", QKeySequence(), [this] { close(); });

    QMenu* tableMenu = menu("miTable", QStringLiteral("&Table"), "| Show result or delete table definition.");
    QAction* show = add(tableMenu, "miShowResults", QStringLiteral("&Show Results..."), "| Show data of currently defined table.",
                        QKeySequence(), [this] { miShowResultsClick(); });
    QAction* del = add(tableMenu, "miDelTab", QStringLiteral("&Delete Table..."), "| Delete current Orvanta table definition.",
                       QKeySequence(), [this] { miDelTabClick(); });
    m_tableActions = {show, del};

    QMenu* options = menu("miOptions", QStringLiteral("&Options"), "| Application options.");
    m_showHints = add(options, "miShowHints", QStringLiteral("Show &Hints"), "| Show or hide popup hints.", QKeySequence(),
                      [this] { miShowHintsClick(); });
    m_showHints->setCheckable(true);
    QMenu* help = menu("miHelp", QStringLiteral("&Help"), "| Help about this application.");
    add(help, "miAbout", QStringLiteral("&About..."), "| About this application.", QKeySequence(), [this] { miAboutClick(); });

    QToolBar* bar = addToolBar(QStringLiteral("Tools"));
    bar->setObjectName(QStringLiteral("ToolBar"));
    bar->setMovable(false);
    auto tool = [&](const char* name, QAction* action, const QIcon& icon, const char* hint) {
        auto* b = new QToolButton(bar);
        b->setObjectName(QString::fromLatin1(name));
        action->setIcon(icon);
        b->setDefaultAction(action);
        b->setToolButtonStyle(Qt::ToolButtonIconOnly);
        ovc::setButtonHint(b, QString::fromLatin1(hint));
        bar->addWidget(b);
        return b;
    };
    tool("sbNewTab", newTable, style()->standardIcon(QStyle::SP_FileIcon), "New Table| Create new Orvanta table definition.");
    m_reopenButton = new ovc::TPopupButton97(bar);
    m_reopenButton->setObjectName(QStringLiteral("sbReopen"));
    m_reopenButton->SetRightWidth(14);
    m_reopenButton->SetGlyph(style()->standardPixmap(QStyle::SP_DirOpenIcon));
    setHint(m_reopenButton, QStringLiteral("Open Table| Open existing Orvanta table definition."));
    m_reopenPopup = new QMenu(this);
    m_reopenPopup->setObjectName(QStringLiteral("pmReopen"));
    m_flow.attachMenus(m_reopenMenu, m_reopenButton, m_reopenPopup);
    bar->addWidget(m_reopenButton);
    m_tableControls.push_back(tool("sbShowTable", show, style()->standardIcon(QStyle::SP_FileDialogDetailedView),
                                   "Show Table| Show data of currently defined table."));
    setFixedSize(720, 506 + menuBar()->sizeHint().height() + bar->sizeHint().height() + statusBar()->sizeHint().height());
}

// }======

// {====== Showing the lists

void TOVTabMainForm::refresh(ListId list, int select)
{
    ovc::DragListView* view = View(list);
    view->clear();
    auto add = [view](const QStringList& texts) { return new QTreeWidgetItem(view, texts); };
    switch (list) {
    case ListId::Dimensions:
        for (const TDimension& d : m_editor.Available)
            add({text(d.Name), ovc::DimensionTypeName(d.Type)});
        break;
    case ListId::Measures:
        for (const std::string& m : m_editor.AvailableMeasures)
            add({text(m)});
        break;
    case ListId::Restrictions:
        for (const TRestriction& r : m_editor.Restrictions)
            add(ovc::ConditionRowTexts(r))->setTextAlignment(2, Qt::AlignHCenter);
        break;
    case ListId::Select:
        for (const TSelection& s : m_editor.Columns)
            ShowColumn(s, new QTreeWidgetItem(view));
        break;
    }
    view->selectIndex(select);
}

void TOVTabMainForm::ShowColumn(const TSelection& sel, QTreeWidgetItem* item)
{
    item->setText(0, text(sel.Name()));
    // A measure is shown with the name of type code 1.
    item->setText(1, sel.IsDimension() ? QStringLiteral("Dimension") : QStringLiteral("Measure"));
    item->setText(2, ovc::DimensionTypeName(sel.IsDimension() ? sel.Dimension->Type : std::string("1")));
}

ovc::CubeMetadata TOVTabMainForm::LoadCube(const std::string& cubeId)
{
    return ovc::CubeStore(m_session).LoadCubeMetadata(cubeId);
}

void TOVTabMainForm::showLimits()
{
    const QSignalBlocker blockOn(m_limitOn);
    const QSignalBlocker blockValue(m_limit);
    m_limitOn->setChecked(m_editor.Limits.On);
    m_limit->setValue(m_editor.Limits.Value);
    m_limit->setEnabled(m_limitOn->isEnabled() && m_editor.Limits.On);
}

void TOVTabMainForm::EnableControls(bool enable)
{
    for (QWidget* w : m_tableControls)
        w->setEnabled(enable);
    for (QAction* a : m_tableActions)
        a->setEnabled(enable);
    for (ovc::DragListView* v : m_views) {
        QPalette pal = v->palette();
        pal.setColor(QPalette::Base, palette().color(enable ? QPalette::Base : QPalette::Button));
        v->setPalette(pal);
    }
    m_limit->setEnabled(enable && m_limitOn->isChecked());
}

void TOVTabMainForm::ClearTable()
{
    m_cubeName->clear();
    m_tabName->clear();
    m_editor.ClearAll();
    for (int i = 0; i < 4; ++i)
        refresh(ListId(i));
    const QSignalBlocker blockOn(m_limitOn);
    const QSignalBlocker blockValue(m_limit);
    m_limitOn->setChecked(false);
    m_limit->setEnabled(false);
    m_limit->setValue(kDefaultLimit);
}

// }======

// {====== Hints, About, Reconnect

void TOVTabMainForm::LoadShowHints()
{
    ovc::loadHintsOption(m_showHints, false);
}

void TOVTabMainForm::miShowHintsClick()
{
    ovc::saveHintsOption(m_showHints);
}

void TOVTabMainForm::miAboutClick()
{
    ovc::showAboutBox(this, m_session, ovc::aboutOVTabTexts());
}

void TOVTabMainForm::miReconnectClick()
{
    ovc::ConnectLoopParams params = ovc::ovtConnectParams(m_session);
    params.resetEditor = [this] { m_flow.Close(); };
    ovc::runReconnect(this, m_session, params);
}

// }======

} // namespace table
