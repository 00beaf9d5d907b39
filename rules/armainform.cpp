// The rules window: building its controls and menus, showing the lists, hints, About,
// Reconnect and the first connect.

#include "rules/armainform.h"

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

#include <QAction>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenuBar>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>

namespace rules {

using ovc::setHint;

namespace {

QString text(const std::string& s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

} // namespace

std::string boundDecimalPoint()
{
    // The boxes read '.' and ',' alone as decimal points.
    return QLocale().decimalPoint() == QLatin1String(",") ? "," : ".";
}

TOVARMainForm::TOVARMainForm(ovc::Session& session, QWidget* parent)
    : QMainWindow(parent), m_session(session), m_store(session),
      m_flow(this, session, ovc::rulesFlowParams(), {RulesId, RulesName, CubeId, CubeName}, flowHooks())
{
    setObjectName(QStringLiteral("OVARMainForm"));
    setWindowTitle(QStringLiteral("Orvanta Association Rules"));
    // Fixed in size: single border, system menu and minimise box.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowCloseButtonHint);
    m_editor.Save = [this](ListId list) { saveList(list); };
    buildControls();
    buildMenus();
    statusBar()->setObjectName(QStringLiteral("StatusBar"));
    statusBar()->setSizeGripEnabled(false);
    showBounds(kDefaultBounds);
    EnableRuleControls(false);
    LoadShowHints();
    // The first connect runs from the event loop once the window is on screen.
    ovc::runAfterFirstShow(this, [this] {
        if (!ConnectOnFirstShow)
            return;
        ovc::runGuarded([this] {
            ovc::ConnectLoopParams params = ovc::ovarConnectParams(m_session);
            params.resetEditor = [this] { m_flow.Close(); };
            ovc::runFirstConnect(this, m_session, params);
        });
    });
}

TOVARMainForm::~TOVARMainForm() = default;

// {====== Controls and menus

void TOVARMainForm::buildControls()
{
    auto* central = new QWidget(this);
    auto* grid = new QGridLayout(central);
    grid->setHorizontalSpacing(4);

    auto nameEdit = [&](const char* name, const char* hint) {
        auto* e = new QLineEdit(central);
        e->setObjectName(QString::fromLatin1(name));
        e->setReadOnly(true);
        ovc::setFaceColour(e);
        setHint(e, hint);
        return e;
    };
    m_cubeName = nameEdit("edtCubeName", "Cube Name| Currently used Orvanta cube.");
    m_rulesName = nameEdit("edtRulesName", "Rules Name| Currently used association rules name.");
    auto* names = new QHBoxLayout;
    names->addWidget(new QLabel(QStringLiteral("Orvanta Cube:"), central));
    names->addWidget(m_cubeName, 2);
    names->addSpacing(12);
    names->addWidget(new QLabel(QStringLiteral("Rules Name:"), central));
    names->addWidget(m_rulesName, 3);
    grid->addLayout(names, 0, 0, 1, 4);

    struct ViewSpec {
        ListId id;
        const char* name;
        std::vector<std::pair<const char*, int>> columns;
        const char* hint;
    };
    const ViewSpec specs[] = {
        {ListId::Dimensions, "lvDimensions", {{"Name", 120}, {"Type", 70}}, "| List of available dimensions."},
        {ListId::Premise, "lvPremise", {{"Name", 1}}, "| List of dimensions selected as a rules premises."},
        {ListId::Consequence, "lvConsequence", {{"Name", 1}}, "| List of dimensions selected as a rules consequences."},
        {ListId::Restrictions, "lvRestrictions", {{"Name", 100}, {"First", 80}, {"Type", 110}, {"Second", 80}},
         "| List of cube selection conditions."},
        {ListId::Joins, "lvJoins", {{"Name", 1}}, "| List of dimensions selected to join cube facts."},
    };
    for (const ViewSpec& s : specs) {
        auto* view = new ovc::DragListView(int(s.id), central);
        view->setObjectName(QString::fromLatin1(s.name));
        view->acceptsFrom = [id = s.id](int source) { return DropActionFor(id, ListId(source)) != DropAction::None; };
        QStringList headers;
        std::vector<int> weights;
        for (const auto& c : s.columns) {
            headers << QString::fromLatin1(c.first);
            weights.push_back(c.second);
        }
        view->setHeaderLabels(headers);
        view->setColumnWeights(std::move(weights));
        setHint(view, s.hint);
        view->onDrop = ovc::guarded([this, id = s.id](ovc::DragListView* source, int target) {
            DropOn(id, ListId(source->listId()), target);
        });
        m_views[size_t(s.id)] = view;
        m_ruleControls.push_back(view);
    }
    View(ListId::Restrictions)->headerItem()->setTextAlignment(2, Qt::AlignHCenter);
    ovc::FitConditionColumns(View(ListId::Restrictions));

    auto button = [&](const char* name, const QString& caption, const char* hint, std::function<void()> click) {
        auto* b = new QToolButton(central);
        b->setObjectName(QString::fromLatin1(name));
        b->setText(caption);
        b->setAutoRaise(true);
        if (hint)
            setHint(b, hint);
        connect(b, &QToolButton::clicked, this, ovc::guarded(std::move(click)));
        m_ruleControls.push_back(b);
        return b;
    };
    auto glyph = [&](QToolButton* b, QStyle::StandardPixmap pixmap) {
        b->setIcon(style()->standardIcon(pixmap));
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
    auto labelled = [&](ListId id, const char* label, int row, int col, int rowSpan) {
        auto* box = new QVBoxLayout;
        box->setSpacing(2);
        box->addWidget(new QLabel(QString::fromLatin1(label), central));
        box->addWidget(View(id), 1);
        grid->addLayout(box, row, col, rowSpan, 1);
    };

    labelled(ListId::Dimensions, "Available Dimensions:", 1, 0, 4);
    grid->addLayout(column({button("sbAddPremise", ">>", "Add Premise| Add dimension as a rules premise or use drag-n-drop.",
                                   [this] { sbAddClick(ListId::Premise); }),
                            button("sbDelPremise", "<<", "Remove Premise| Remove premise from rules or use drag-n-drop.",
                                   [this] { sbDelClick(ListId::Premise); })}),
                    1, 1);
    labelled(ListId::Premise, "Rules Premises:", 1, 2, 1);
    grid->addLayout(column({glyph(button("sbPremiseUp", QString(), "Move Up| Move dimension as a premise up or use drag-n-drop.",
                                         [this] { sbMoveClick(ListId::Premise, true); }),
                                  QStyle::SP_ArrowUp),
                            glyph(button("sbPremiseDown", QString(),
                                         "Move Down| Move dimension as a premise down or use drag-n-drop.",
                                         [this] { sbMoveClick(ListId::Premise, false); }),
                                  QStyle::SP_ArrowDown)}),
                    1, 3);
    grid->addLayout(column({button("sbAddConseq", ">>", "Add Consequence| Add dimension as a rules consequence or use drag-n-drop.",
                                   [this] { sbAddClick(ListId::Consequence); }),
                            button("sbDelConseq", "<<", "Remove Consequence| Remove consequence from rules or use drag-n-drop.",
                                   [this] { sbDelClick(ListId::Consequence); })}),
                    2, 1);
    labelled(ListId::Consequence, "Rules Consequences:", 2, 2, 1);
    grid->addLayout(column({glyph(button("sbConseqUp", QString(),
                                         "Move Up| Move dimension as a consequence up or use drag-n-drop.",
                                         [this] { sbMoveClick(ListId::Consequence, true); }),
                                  QStyle::SP_ArrowUp),
                            glyph(button("sbConseqDown", QString(),
                                         "Move Down| Move dimension as a consequence down or use drag-n-drop.",
                                         [this] { sbMoveClick(ListId::Consequence, false); }),
                                  QStyle::SP_ArrowDown)}),
                    2, 3);
    grid->addLayout(column({button("sbAddRestriction", ">>", nullptr, [this] { sbAddRestrictionClick(); }),
                            button("sbDelRestriction", "<<",
                                   "Remove Condition| Remove selection condition from rules or use drag-n-drop.",
                                   [this] { sbDelClick(ListId::Restrictions); })}),
                    3, 1);
    labelled(ListId::Restrictions, "Rules Conditions:", 3, 2, 1);
    grid->addLayout(column({button("sbRestrProp", "...", "Edit Condition| Edit selection condition or double click to edit.",
                                   [this] { sbRestrPropClick(); })}),
                    3, 3);
    grid->addLayout(column({button("sbAddJoin", ">>", "Add Join| Add dimension as a rules join or use drag-n-drop.",
                                   [this] { sbAddClick(ListId::Joins); }),
                            button("sbDelJoin", "<<", "Remove Join| Remove join from rules or use drag-n-drop.",
                                   [this] { sbDelClick(ListId::Joins); })}),
                    4, 1);
    labelled(ListId::Joins, "Join Facts by:", 4, 2, 1);
    grid->setColumnStretch(0, 2);
    grid->setColumnStretch(2, 3);

    // The four bounds.
    auto* group = new QGroupBox(QStringLiteral("Association Rules:"), central);
    group->setObjectName(QStringLiteral("gbRules"));
    auto* boxes = new QGridLayout(group);
    const char* const boundNames[] = {"cbMinSupport", "cbMaxSupport", "cbMinRel", "cbMaxRel"};
    const char* const boundLabels[] = {"Minimum Support, %:", "Maximum Support, %:", "Minimum Confidence, %:",
                                       "Maximum Confidence, %:"};
    const char* const boundHints[] = {"| Minimum rules support in percents.", "| Maximum rules support in percents.",
                                      "| Minimum rules confidence in percents.", "| Maximum rules confidence in percents."};
    for (int k = 0; k < 4; ++k) {
        auto* box = new QComboBox(group);
        box->setObjectName(QString::fromLatin1(boundNames[k]));
        box->setEditable(true);
        box->setInsertPolicy(QComboBox::NoInsert);
        // What the user types is the bound: no completion from the presets, which would turn a
        // typed "5" into "50" (a preset is taken only when picked from the list).
        box->setCompleter(nullptr);
        box->setMaxVisibleItems(10);
        box->addItems({"10", "20", "30", "40", "50", "60", "70", "80", "100"});
        setHint(box, boundHints[k]);
        connect(box, &QComboBox::editTextChanged, this, ovc::guarded([this, k] { cbMinSupportChange(k); }));
        m_bounds[size_t(k)] = box;
        m_ruleControls.push_back(box);
        boxes->addWidget(new QLabel(QString::fromLatin1(boundLabels[k]), group), k / 2, (k % 2) * 2);
        boxes->addWidget(box, k / 2, (k % 2) * 2 + 1);
    }
    boxes->setColumnStretch(1, 1);
    boxes->setColumnStretch(3, 1);
    grid->addWidget(group, 5, 0, 1, 4);
    grid->setRowStretch(1, 1);
    grid->setRowStretch(2, 1);
    grid->setRowStretch(3, 1);
    grid->setRowStretch(4, 1);
    setCentralWidget(central);

    // Keys and double clicks of the four rule lists.
    for (ListId id : {ListId::Premise, ListId::Consequence, ListId::Joins, ListId::Restrictions})
        View(id)->onDelete = ovc::guarded([this, id] { sbDelClick(id); });
    View(ListId::Restrictions)->onEnter = ovc::guarded([this] { sbRestrPropClick(); });
    connect(View(ListId::Restrictions), &QTreeWidget::itemDoubleClicked, this, ovc::guarded([this] { sbRestrPropClick(); }));
    buildKeyboardRoad();
}

void TOVARMainForm::buildKeyboardRoad()
{
    // Each list's commands in its menu; an available dimension is added by Return, Insert,
    // Space or Right through the menu of the four places it can go.
    auto command = [this](ListId list, const char* name, const char* text, const char* key, std::function<void()> run) {
        return ovc::addListAction(View(list), name, QString::fromLatin1(text), QString::fromLatin1(key),
                                  ovc::guarded(std::move(run)));
    };
    View(ListId::Dimensions)
        ->setAddActions({command(ListId::Dimensions, "miAddPremise", "Add as &Premise", "", [this] { sbAddClick(ListId::Premise); }),
                         command(ListId::Dimensions, "miAddConseq", "Add as &Consequence", "",
                                 [this] { sbAddClick(ListId::Consequence); }),
                         command(ListId::Dimensions, "miAddJoin", "Add as &Join", "", [this] { sbAddClick(ListId::Joins); }),
                         command(ListId::Dimensions, "miAddRestriction", "Add Con&dition...", "",
                                 [this] { sbAddRestrictionClick(); })});
    command(ListId::Premise, "miDelPremise", "&Remove Premise", "Del", [this] { sbDelClick(ListId::Premise); });
    command(ListId::Premise, "miPremiseUp", "Move &Up", "", [this] { sbMoveClick(ListId::Premise, true); });
    command(ListId::Premise, "miPremiseDown", "Move &Down", "", [this] { sbMoveClick(ListId::Premise, false); });
    command(ListId::Consequence, "miDelConseq", "&Remove Consequence", "Del", [this] { sbDelClick(ListId::Consequence); });
    command(ListId::Consequence, "miConseqUp", "Move &Up", "", [this] { sbMoveClick(ListId::Consequence, true); });
    command(ListId::Consequence, "miConseqDown", "Move &Down", "", [this] { sbMoveClick(ListId::Consequence, false); });
    command(ListId::Restrictions, "miRestrProp", "&Edit Condition...", "Enter", [this] { sbRestrPropClick(); });
    command(ListId::Restrictions, "miDelRestriction", "&Remove Condition", "Del", [this] { sbDelClick(ListId::Restrictions); });
    command(ListId::Joins, "miDelJoin", "&Remove Join", "Del", [this] { sbDelClick(ListId::Joins); });

    // Tab goes through the window in reading order: each list, then the buttons that act on it
    // or beside it, then the bounds.
    auto button = [this](const char* name) { return findChild<QToolButton*>(QString::fromLatin1(name)); };
    ovc::chainTabOrder({m_cubeName, m_rulesName, View(ListId::Dimensions), button("sbAddPremise"), button("sbDelPremise"),
                        View(ListId::Premise), button("sbPremiseUp"), button("sbPremiseDown"), button("sbAddConseq"),
                        button("sbDelConseq"), View(ListId::Consequence), button("sbConseqUp"), button("sbConseqDown"),
                        button("sbAddRestriction"), button("sbDelRestriction"), View(ListId::Restrictions),
                        button("sbRestrProp"), button("sbAddJoin"), button("sbDelJoin"), View(ListId::Joins), m_bounds[0],
                        m_bounds[1], m_bounds[2], m_bounds[3]});
}

void TOVARMainForm::buildMenus()
{
    auto add = [this](QMenu* menu, const char* name, const QString& caption, const char* hint, QKeySequence key,
                      std::function<void()> fn) {
        QAction* a = menu->addAction(caption);
        a->setObjectName(QString::fromLatin1(name));
        a->setShortcut(key);
        setHint(a, hint);
        connect(a, &QAction::triggered, this, ovc::guarded(std::move(fn)));
        return a;
    };
    auto menu = [this](const char* name, const QString& caption, const char* hint) {
        QMenu* m = menuBar()->addMenu(caption);
        m->setObjectName(QString::fromLatin1(name));
        setHint(m->menuAction(), hint);
        return m;
    };
    QMenu* file = menu("miFile", QStringLiteral("&File"), "| Open rules of select other database.");
    QAction* newRules = add(file, "miNewRules", QStringLiteral("&New Rules..."), "| Create new rules.",
                            QKeySequence(Qt::CTRL | Qt::Key_N), [this] { miNewRulesClick(); });
    add(file, "miOpenRules", QStringLiteral("&Open Rules..."), "| Open existing rules.", QKeySequence(Qt::CTRL | Qt::Key_O),
        [this] { miOpenRulesClick(); });
    m_reopenMenu = file->addMenu(QStringLiteral("Reopen"));
    m_reopenMenu->setObjectName(QStringLiteral("miReopen"));
    setHint(m_reopenMenu->menuAction(), "| Reopen one of previously used rules.");
    add(file, "miReconnect", QStringLiteral("&Reconnect..."), "| Connect to other database.", QKeySequence(Qt::CTRL | Qt::Key_R),
        [this] { miReconnectClick(); });
    file->addSeparator();
    add(file, "miExit", QStringLiteral("&Exit..."), "| Exit application.", QKeySequence(), [this] { close(); });

    QMenu* rulesMenu = menu("miRules", QStringLiteral("&Rules"), "| Run or delete current rules.");
    QAction* run = add(rulesMenu, "miRun", QStringLiteral("&Run this Rules..."), "| Run current rules and show report.",
                       QKeySequence(Qt::Key_F9), [this] { sbRunRulesClick(); });
    QAction* del = add(rulesMenu, "miDeleteRules", QStringLiteral("&Delete this Rules..."),
                       "| Delete current rules from the database.", QKeySequence(), [this] { miDeleteRulesClick(); });
    m_ruleActions = {run, del};

    QMenu* view = menu("miView", QStringLiteral("&View"), "| View options.");
    m_showHints = add(view, "miShowHints", QStringLiteral("Show &Hints"), "| Show or hide popup hints.", QKeySequence(),
                      [this] { miShowHintsClick(); });
    m_showHints->setCheckable(true);
    QMenu* help = menu("miHelp", QStringLiteral("&Help"), "| Help.");
    add(help, "miAbout", QStringLiteral("&About..."), "| About this application.", QKeySequence(), [this] { miAboutClick(); });

    QToolBar* bar = addToolBar(QStringLiteral("Tools"));
    bar->setObjectName(QStringLiteral("ToolBar"));
    bar->setMovable(false);
    auto* sbNew = new QToolButton(bar);
    sbNew->setObjectName(QStringLiteral("sbNewQuery"));
    sbNew->setIcon(style()->standardIcon(QStyle::SP_FileIcon));
    sbNew->setAutoRaise(true);
    setHint(sbNew, "New Rules| Create new rules.");
    connect(sbNew, &QToolButton::clicked, newRules, &QAction::trigger);
    bar->addWidget(sbNew);
    m_reopenButton = new ovc::TPopupButton97(bar);
    m_reopenButton->setObjectName(QStringLiteral("sbReopen"));
    m_reopenButton->SetRightWidth(14);
    m_reopenButton->SetGlyph(style()->standardPixmap(QStyle::SP_DirOpenIcon));
    setHint(m_reopenButton, "Open| Open or reopen rules.");
    m_reopenPopup = new QMenu(this);
    m_reopenPopup->setObjectName(QStringLiteral("pmReopen"));
    m_flow.attachMenus(m_reopenMenu, m_reopenButton, m_reopenPopup);
    bar->addWidget(m_reopenButton);
    auto* sbRun = new QToolButton(bar);
    sbRun->setObjectName(QStringLiteral("sbRunRules"));
    sbRun->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
    sbRun->setAutoRaise(true);
    setHint(sbRun, "Run| Run current rules and show report.");
    connect(sbRun, &QToolButton::clicked, run, &QAction::trigger);
    bar->addWidget(sbRun);
    m_ruleControls.push_back(sbRun);
    setFixedSize(640, 600);
}

// }======

// {====== Showing the lists

void TOVARMainForm::refresh(ListId list, int select)
{
    ovc::DragListView* view = View(list);
    view->clear();
    if (list == ListId::Restrictions) {
        for (const TRestriction& r : m_editor.Restrictions) {
            auto* item = new QTreeWidgetItem(view, ovc::ConditionRowTexts(r));
            item->setTextAlignment(2, Qt::AlignHCenter);
        }
    } else {
        for (const TDimension& d : m_editor.Dimensions(list)) {
            QStringList texts{text(d.Name)};
            if (list == ListId::Dimensions)
                texts << ovc::DimensionTypeName(d.Type);
            new QTreeWidgetItem(view, texts);
        }
    }
    view->selectIndex(select);
}

void TOVARMainForm::EnableRuleControls(bool enable)
{
    for (QWidget* w : m_ruleControls)
        w->setEnabled(enable);
    for (QAction* a : m_ruleActions)
        a->setEnabled(enable);
    for (ovc::DragListView* v : m_views) {
        QPalette pal = v->palette();
        pal.setColor(QPalette::Base, palette().color(enable ? QPalette::Base : QPalette::Button));
        v->setPalette(pal);
    }
}

void TOVARMainForm::showBounds(const Bounds& bounds)
{
    for (int k = 0; k < 4; ++k) {
        const QSignalBlocker quiet(m_bounds[size_t(k)]);
        m_bounds[size_t(k)]->setEditText(QString::fromStdString(BoundValueText(bounds[size_t(k)], boundDecimalPoint())));
    }
}

Bounds TOVARMainForm::Percents() const
{
    Bounds b{};
    for (int k = 0; k < 4; ++k)
        b[size_t(k)] = ReadBoundText(m_bounds[size_t(k)]->currentText().toStdString()).value;
    return b;
}

void TOVARMainForm::ClearRulesView()
{
    m_cubeName->clear();
    m_rulesName->clear();
    m_editor.ClearAll();
    for (int i = 0; i < 5; ++i)
        refresh(ListId(i));
    showBounds(kDefaultBounds);
}

ovc::CubeMetadata TOVARMainForm::LoadCubeDimensions(const std::string& cubeId)
{
    return ovc::CubeStore(m_session).LoadCubeMetadata(cubeId, false);
}

// }======

// {====== Hints, About, Reconnect

void TOVARMainForm::LoadShowHints()
{
    ovc::loadHintsOption(m_showHints, false);
}

void TOVARMainForm::miShowHintsClick()
{
    ovc::saveHintsOption(m_showHints);
}

void TOVARMainForm::miAboutClick()
{
    ovc::showAboutBox(this, m_session, ovc::aboutOVARTexts());
}

void TOVARMainForm::miReconnectClick()
{
    ovc::ConnectLoopParams params = ovc::ovarConnectParams(m_session);
    params.resetEditor = [this] { m_flow.Close(); };
    ovc::runReconnect(this, m_session, params);
}

// }======

} // namespace rules
