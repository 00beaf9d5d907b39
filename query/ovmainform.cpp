// The query window: building its controls and menus, showing the lists, options, hints,
// About, Reconnect and the first connect.

#include "query/ovmainform.h"

#include "common/conditionedit.h"
#include "common/connectloop.h"
#include "common/dialogparts.h"
#include "common/hints.h"
#include "common/popupbutton97.h"
#include "common/program.h"
#include "common/progressform.h"
#include "common/session.h"
#include "common/uiservices.h"
#include "common/util.h"
#include "query/querydialogs.h"

#include <QAction>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>

namespace query {

using ovc::setHint;

namespace {

QString text(const std::string& s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

} // namespace

TOVMainForm::TOVMainForm(ovc::Session& session, QWidget* parent)
    : QMainWindow(parent), m_session(session), m_store(session),
      m_flow(this, session, ovc::queryFlowParams(), {QueryId, QueryName, CubeId, CubeName},
             flowHooks())
{
    setObjectName(QStringLiteral("OVMainForm"));
    setWindowTitle(QStringLiteral("Orvanta"));
    m_editor.Save = [this](ListId list) { saveList(list); };
    buildControls();
    buildMenus();
    EnableQueryControls(false);
    ReadOptions();
    statusBar()->setObjectName(QStringLiteral("StatusBar"));
    // The first connect runs from the event loop once the window is on screen.
    ovc::runAfterFirstShow(this, [this] {
        if (!ConnectOnFirstShow)
            return;
        ovc::runGuarded([this] {
            ovc::ConnectLoopParams params = ovc::ovConnectParams(m_session);
            params.resetEditor = [this] { m_flow.Close(); };
            ovc::runFirstConnect(this, m_session, params);
        });
    });
}

TOVMainForm::~TOVMainForm() = default;

void TOVMainForm::buildControls()
{
    auto* central = new QWidget(this);
    auto* grid = new QGridLayout(central);
    m_cubeName = new QLineEdit(central);
    m_cubeName->setObjectName(QStringLiteral("edtCubeName"));
    m_cubeName->setReadOnly(true);
    ovc::setFaceColour(m_cubeName);
    setHint(m_cubeName, "| Currently viewed Orvanta cube of the query.");
    m_queryName = new QLineEdit(central);
    m_queryName->setObjectName(QStringLiteral("edtQueryName"));
    m_queryName->setReadOnly(true);
    ovc::setFaceColour(m_queryName);
    setHint(m_queryName, "| Currently viewed Orvanta query.");
    auto* names = new QHBoxLayout;
    names->addWidget(new QLabel(QStringLiteral("Orvanta Cube:"), central));
    names->addWidget(m_cubeName, 2);
    names->addSpacing(12);
    names->addWidget(new QLabel(QStringLiteral("Query Name:"), central));
    names->addWidget(m_queryName, 3);
    grid->addLayout(names, 0, 0, 1, 3);
    grid->setColumnStretch(0, 2);
    grid->setColumnStretch(2, 3);

    struct ViewSpec {
        ListId id;
        const char* name;
        const char* label;
        std::vector<std::pair<const char*, int>> columns;
        const char* hint;
    };
    const ViewSpec specs[] = {
        {ListId::Dimensions, "lvDimensions", "Available Dimensions:", {{"Name", 120}, {"Type", 70}},
         "| List of available to select Orvanta cube dimensions."},
        {ListId::Measures, "lvMeasures", "Available Measures:", {{"Name", 170}},
         "| List of available to select Orvanta cube measures."},
        {ListId::Rows, "lvLeftDimensions", "Rows:", {{"Name", 200}, {"Subtotals", 100}},
         "| List of rows dimensions of the query."},
        {ListId::Columns, "lvTopDimensions", "Columns:", {{"Name", 200}, {"Subtotals", 100}},
         "| List of columns dimensions of the query."},
        {ListId::SelectedMeasures, "lvSelectedMeasures", "Query Measures:", {{"Name", 200}, {"Operation", 100}},
         "| List of query measures and functions to apply."},
        {ListId::Restrictions, "lvRestrictions", "Query Conditions:",
         {{"Name", 100}, {"First", 80}, {"Type", 110}, {"Second", 80}}, "| List of query conditions of the query."},
    };
    for (const ViewSpec& s : specs) {
        auto* view = new QueryListView(int(s.id), central);
        view->acceptsFrom = [id = s.id](int source) { return DropActionFor(id, ListId(source)) != DropAction::None; };
        view->setObjectName(QString::fromLatin1(s.name));
        QStringList headers;
        for (const auto& c : s.columns)
            headers << QString::fromLatin1(c.first);
        view->setHeaderLabels(headers);
        std::vector<int> weights;
        for (const auto& c : s.columns)
            weights.push_back(c.second);
        view->setColumnWeights(std::move(weights));
        setHint(view, s.hint);
        if (s.id == ListId::Restrictions)
            ovc::FitConditionColumns(view); // dates and kinds, never cut
        m_views[size_t(s.id)] = view;
        m_queryControls.push_back(view);
        view->onDrop = ovc::guarded([this, id = s.id](QueryListView* source, int target) {
            DropOn(id, ListId(source->listId()), target);
        });
    }

    // Button columns beside the four query lists: add, remove, properties, up, down.
    auto button = [&](const char* name, const QString& caption, const char* hint, std::function<void()> click) {
        auto* b = new QToolButton(central);
        b->setObjectName(QString::fromLatin1(name));
        b->setText(caption);
        b->setAutoRaise(true);
        setHint(b, hint);
        connect(b, &QToolButton::clicked, this, ovc::guarded(std::move(click)));
        m_queryControls.push_back(b);
        return b;
    };
    auto column = [&](std::initializer_list<QToolButton*> buttons) {
        auto* box = new QVBoxLayout;
        box->addStretch(1);
        for (QToolButton* b : buttons)
            box->addWidget(b);
        box->addStretch(1);
        return box;
    };
    auto* leftButtons = column({
        button("sbAddLeft", ">>", "Add Row| Add dimension to selected row or use drag-n-drop.", [this] { sbAddDimClick(ListId::Rows); }),
        button("sbDelLeft", "<<", "Remove Row| Remove selected row dimension of the query.", [this] { sbDelClick(ListId::Rows); }),
        button("sbLeftDimProp", "...", "Edit Query Dimension| Edit rows dimension, change subtotals calculation option.",
               [this] { sbDimPropClick(ListId::Rows); }),
        button("sbLeftDimUp", "Up", "Move Up| Move selected rows dimension up.", [this] { sbMoveClick(ListId::Rows, true); }),
        button("sbLeftDimDown", "Down", "Move Down| Move selected rows dimension down.", [this] { sbMoveClick(ListId::Rows, false); }),
    });
    auto* topButtons = column({
        button("sbAddTop", ">>", "Add Column| Add dimension to selected columns or use drag-n-drop.", [this] { sbAddDimClick(ListId::Columns); }),
        button("sbDelTop", "<<", "Remove Column| Remove selected column dimension of the query.", [this] { sbDelClick(ListId::Columns); }),
        button("sbTopDimProp", "...", "Edit Query Dimension| Edit columns dimension, change subtotals calculation option.",
               [this] { sbDimPropClick(ListId::Columns); }),
        button("sbTopDimUp", "Up", "Move Up| Move selected columns dimension up.", [this] { sbMoveClick(ListId::Columns, true); }),
        button("sbTopDimDown", "Down", "Move Down| Move selected columns dimension down.", [this] { sbMoveClick(ListId::Columns, false); }),
    });
    auto* measButtons = column({
        button("sbAddMeasure", ">>", "Add Query Measure| Add measure and function to apply to selected measures or use drag-n-drop.",
               [this] { sbAddMeasureClick(); }),
        button("sbDelMeasure", "<<", "Remove Measure| Remove selected measure of the query.", [this] { sbDelClick(ListId::SelectedMeasures); }),
        button("sbSelMeasProp", "...", "Edit Query Measure| Edit query measure, change the function to calculate.",
               [this] { sbSelMeasPropClick(); }),
        button("sbMeasUp", "Up", "Move Up| Move selected query measure up.", [this] { sbMoveClick(ListId::SelectedMeasures, true); }),
        button("sbMeasDown", "Down", "Move Down| Move selected query measure down.", [this] { sbMoveClick(ListId::SelectedMeasures, false); }),
    });
    auto* restrButtons = column({
        button("sbAddRestriction", ">>", "Add Condition| Add query condition by dimension or use drag-n-drop.",
               [this] { sbAddRestrictionClick(); }),
        button("sbDelRestriction", "<<", "Remove Condition| Remove selected condition of the query.",
               [this] { sbDelClick(ListId::Restrictions); }),
        button("sbRestrProp", "...", "Edit Query Condition| Edit query condition, change the type or values of the condition.",
               [this] { sbRestrPropClick(); }),
    });

    auto labelled = [&](ListId id, const char* label, int row, int col, int rowSpan) {
        auto* box = new QVBoxLayout;
        box->addWidget(new QLabel(QString::fromLatin1(label), central));
        box->addWidget(View(id), 1);
        grid->addLayout(box, row, col, rowSpan, 1);
    };
    labelled(ListId::Dimensions, "Available Dimensions:", 1, 0, 2);
    labelled(ListId::Measures, "Available Measures:", 3, 0, 2);
    grid->addLayout(leftButtons, 1, 1);
    labelled(ListId::Rows, "Rows:", 1, 2, 1);
    grid->addLayout(topButtons, 2, 1);
    labelled(ListId::Columns, "Columns:", 2, 2, 1);
    grid->addLayout(measButtons, 3, 1);
    labelled(ListId::SelectedMeasures, "Query Measures:", 3, 2, 1);
    grid->addLayout(restrButtons, 4, 1);
    labelled(ListId::Restrictions, "Query Conditions:", 4, 2, 1);
    setCentralWidget(central);

    // Keys and double clicks of the four query lists.
    for (ListId id : {ListId::Rows, ListId::Columns, ListId::SelectedMeasures, ListId::Restrictions}) {
        QueryListView* v = View(id);
        v->onDelete = ovc::guarded([this, id] { sbDelClick(id); });
        auto prop = ovc::guarded([this, id] {
            if (id == ListId::SelectedMeasures)
                sbSelMeasPropClick();
            else if (id == ListId::Restrictions)
                sbRestrPropClick();
            else
                sbDimPropClick(id);
        });
        v->onEnter = prop;
        connect(v, &QTreeWidget::itemDoubleClicked, this, prop);
    }
    setFixedSize(720, 504 + 60);
}

void TOVMainForm::buildMenus()
{
    // A menu's hint sits on its title action: the menu bar shows it in the status bar when
    // the pointer rests on the title.
    auto menu = [this](const char* name, const QString& caption, const char* hint) {
        QMenu* m = menuBar()->addMenu(caption);
        m->setObjectName(QString::fromLatin1(name));
        setHint(m->menuAction(), hint);
        return m;
    };
    QMenu* file = menu("miFile", QStringLiteral("&File"), "| Create new query, open existing or connect to other database.");
    auto add = [this](QMenu* menu, const char* name, const QString& caption, const char* hint, QKeySequence key,
                      std::function<void()> fn) {
        QAction* a = menu->addAction(caption);
        a->setObjectName(QString::fromLatin1(name));
        a->setShortcut(key);
        setHint(a, hint);
        connect(a, &QAction::triggered, this, ovc::guarded(std::move(fn)));
        return a;
    };
    QAction* newQuery = add(file, "miNewQuery", QStringLiteral("New Query..."), "| Create new Orvanta query.",
                            QKeySequence(Qt::CTRL | Qt::Key_N), [this] { miNewQueryClick(); });
    QAction* openQuery = add(file, "miOpenQuery", QStringLiteral("Open Query..."), "| Open an existing Orvanta query.",
                             QKeySequence(Qt::CTRL | Qt::Key_O), [this] { miOpenQueryClick(); });
    m_reopenMenu = file->addMenu(QStringLiteral("Reopen"));
    m_reopenMenu->setObjectName(QStringLiteral("miReopen"));
    add(file, "miReconnect", QStringLiteral("&Reconnect..."), "| Connect to other database.", QKeySequence(Qt::CTRL | Qt::Key_R),
        [this] { miReconnectClick(); });
    file->addSeparator();
    add(file, "miExit", QStringLiteral("&Exit"), "| Exit Orvanta.", QKeySequence(), [this] { close(); });

    QMenu* queryMenu = menu("miQuery", QStringLiteral("&Query"), "| Important query actions - run or delete query definition.");
    QAction* run = add(queryMenu, "miRunQuery", QStringLiteral("&Run Query..."), "| Run this query. This may take a time.",
                       QKeySequence(Qt::Key_F9), [this] { miRunQueryClick(); });
    QAction* del = add(queryMenu, "miDeleteThisQuery", QStringLiteral("Delete this Query..."), "| Delete this query.",
                       QKeySequence(), [this] { miDeleteThisQueryClick(); });
    m_queryActions = {run, del};

    QMenu* view = menu("View1", QStringLiteral("&View"), "| Appearance options.");
    m_showHints = add(view, "miShowHints", QStringLiteral("Show &Hints"), "| Show or hide control's hints.", QKeySequence(),
                      [this] { miShowHintsClick(); });
    m_showHints->setCheckable(true);
    m_showHints->setChecked(true);
    add(view, "miOptions", QStringLiteral("&Options..."), "| Change Orvanta appearance options.", QKeySequence(),
        [this] { miOptionsClick(); });
    QMenu* help = menu("miHelp", QStringLiteral("&Help"), "| About Orvanta.");
    add(help, "miAbout", QStringLiteral("&About..."), "| About Orvanta.", QKeySequence(), [this] { miAboutClick(); });

    QToolBar* bar = addToolBar(QStringLiteral("Tools"));
    bar->setObjectName(QStringLiteral("ToolBar"));
    bar->setMovable(false);
    auto tool = [&](const char* name, QAction* action, const char* hint) {
        auto* b = new QToolButton(bar);
        b->setObjectName(QString::fromLatin1(name));
        b->setDefaultAction(action);
        ovc::setButtonHint(b, hint);
        bar->addWidget(b);
        return b;
    };
    tool("sbNewQuery", newQuery, "New Query| Create new empty Orvanta query.");
    m_reopenButton = new ovc::TPopupButton97(bar);
    m_reopenButton->setObjectName(QStringLiteral("sbReopen"));
    m_reopenButton->SetRightWidth(14);
    m_reopenButton->SetGlyph(style()->standardPixmap(QStyle::SP_DirOpenIcon));
    setHint(m_reopenButton, "Open Query| Open an existing Orvanta query.");
    m_reopenPopup = new QMenu(this);
    m_reopenPopup->setObjectName(QStringLiteral("pmReopen"));
    m_flow.attachMenus(m_reopenMenu, m_reopenButton, m_reopenPopup);
    bar->addWidget(m_reopenButton);
    QToolButton* runButton = tool("sbRunQuery", run, "Run Query| Run this query and show result as crosstable.");
    m_queryControls.push_back(runButton);
    (void)openQuery;
}

// }======

// {====== Showing the lists

void TOVMainForm::refresh(ListId list, int select)
{
    QueryListView* view = View(list);
    view->clear();
    auto add = [view](QStringList texts, Qt::Alignment secondAlign = Qt::AlignHCenter) {
        auto* item = new QTreeWidgetItem(view, texts);
        for (int c = 1; c < texts.size(); ++c)
            item->setTextAlignment(c, secondAlign);
        return item;
    };
    switch (list) {
    case ListId::Dimensions:
        for (const TDimension& d : m_editor.Available)
            add({text(d.Name), ovc::DimensionTypeName(d.Type)}, Qt::AlignLeft);
        break;
    case ListId::Measures:
        for (const std::string& m : m_editor.AvailableMeasures)
            add({text(m)});
        break;
    case ListId::Rows:
    case ListId::Columns:
        for (const TDimension& d : list == ListId::Rows ? m_editor.Rows : m_editor.Columns)
            add({text(d.Name), d.SubTotals == "1" ? QStringLiteral("+") : QString()});
        break;
    case ListId::SelectedMeasures:
        for (const TMeasure& m : m_editor.Measures)
            add({text(m.Name), ovc::MeasureOperationName(m.Operation)});
        break;
    case ListId::Restrictions:
        for (const TRestriction& r : m_editor.Restrictions) {
            QTreeWidgetItem* item = add(ovc::ConditionRowTexts(r));
            item->setTextAlignment(1, Qt::AlignLeft);
            item->setTextAlignment(3, Qt::AlignLeft);
        }
        break;
    }
    view->selectIndex(select);
}

void TOVMainForm::EnableQueryControls(bool enable)
{
    for (QWidget* w : m_queryControls)
        w->setEnabled(enable);
    for (QAction* a : m_queryActions)
        a->setEnabled(enable);
    for (QueryListView* v : m_views) {
        QPalette pal = v->palette();
        pal.setColor(QPalette::Base, palette().color(enable ? QPalette::Base : QPalette::Button));
        v->setPalette(pal);
    }
}

void TOVMainForm::ClearQuery()
{
    m_cubeName->clear();
    m_queryName->clear();
    m_editor.ClearAll();
    for (int i = 0; i < 6; ++i)
        refresh(ListId(i));
}

void TOVMainForm::LoadCubeMetadata()
{
    CubeMetadata meta = ovc::CubeStore(m_session).LoadCubeMetadata(CubeId);
    CubeName = meta.CubeName;
    ovc::setReadOnlyText(m_cubeName, text(CubeName));
    m_editor.Available = std::move(meta.Dimensions);
    m_editor.AvailableMeasures = std::move(meta.Measures);
    refresh(ListId::Dimensions);
    refresh(ListId::Measures);
}

// }======

// {====== Options, hints, About, Reconnect, first connect

void TOVMainForm::ReadOptions()
{
    ovc::loadHintsOption(m_showHints, true);
    auto colour = [](const char* name, QColor& c) {
        c = ovc::colorFromWindows(unsigned(ovc::ReadOptionInteger(QString::fromLatin1(name), int(ovc::colorToWindows(c)))));
    };
    colour("ColorEvenOdd", ovc::ColorEvenOdd);
    colour("ColorSubtotals", ovc::ColorSubtotals);
    colour("ColorTotals", ovc::ColorTotals);
    colour("ColorMeasures", ovc::ColorMeasures);
    ovc::DecimalsCount = ovc::ReadOptionInteger(ovc::DecimalsCountValueName, ovc::DecimalsCount);
    // The grid font starts as the window's font; a font the user chose is kept as an option.
    QFont font = this->font();
    const QString family = ovc::ReadOptionString(QStringLiteral("FontName"), QString());
    if (!family.isEmpty()) {
        font.setFamily(family);
        const int size = ovc::ReadOptionInteger(QStringLiteral("FontSize"), font.pointSize());
        if (size > 0)
            font.setPointSize(size);
        const int style = ovc::ReadOptionInteger(QStringLiteral("FontStyle"), 0);
        font.setBold(style & 1);
        font.setItalic(style & 2);
        font.setUnderline(style & 4);
        font.setStrikeOut(style & 8);
    }
    ovc::GridFont() = font;
}

bool TOVMainForm::HintsShown()
{
    return ovc::hintsShown();
}

void TOVMainForm::miShowHintsClick()
{
    ovc::saveHintsOption(m_showHints);
}

void TOVMainForm::miOptionsClick()
{
    TOVOptionsForm dialog(this);
    dialog.setOptions({ovc::GridFont(), ovc::ColorEvenOdd, ovc::ColorSubtotals, ovc::ColorTotals, ovc::ColorMeasures,
                       ovc::DecimalsCount});
    if (ovc::ui().execDialog(dialog) != QDialog::Accepted)
        return;
    const AppearanceOptions o = dialog.options();
    ovc::GridFont() = o.gridFont;
    ovc::ColorEvenOdd = o.evenOdd;
    ovc::ColorSubtotals = o.subtotals;
    ovc::ColorTotals = o.totals;
    ovc::ColorMeasures = o.measures;
    ovc::DecimalsCount = o.decimals;
    ovc::WriteOptionInteger(QStringLiteral("ColorEvenOdd"), int(ovc::colorToWindows(o.evenOdd)));
    ovc::WriteOptionInteger(QStringLiteral("ColorSubtotals"), int(ovc::colorToWindows(o.subtotals)));
    ovc::WriteOptionInteger(QStringLiteral("ColorTotals"), int(ovc::colorToWindows(o.totals)));
    ovc::WriteOptionInteger(QStringLiteral("ColorMeasures"), int(ovc::colorToWindows(o.measures)));
    ovc::WriteOptionInteger(ovc::DecimalsCountValueName, o.decimals);
    ovc::WriteOptionString(QStringLiteral("FontName"), o.gridFont.family());
    ovc::WriteOptionInteger(QStringLiteral("FontSize"), o.gridFont.pointSize());
    ovc::WriteOptionInteger(QStringLiteral("FontStyle"), (o.gridFont.bold() ? 1 : 0) | (o.gridFont.italic() ? 2 : 0)
                                                             | (o.gridFont.underline() ? 4 : 0) | (o.gridFont.strikeOut() ? 8 : 0));
}

void TOVMainForm::miAboutClick()
{
    ovc::showAboutBox(this, m_session, ovc::aboutOVTexts());
}

void TOVMainForm::miReconnectClick()
{
    ovc::ConnectLoopParams params = ovc::ovConnectParams(m_session);
    params.resetEditor = [this] { m_flow.Close(); };
    ovc::runReconnect(this, m_session, params);
}

// }======

} // namespace query
