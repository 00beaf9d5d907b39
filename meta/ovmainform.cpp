// ovmeta's main window: controls, menus, the connect loop with the installer, Reconnect, About
// and Exit, and the cube state. The cube commands are in ovmainform_cube.cpp, the definition
// file and the code window in ovmainform_file.cpp.
#include "meta/ovmainform.h"

#include "meta/installer.h"

#include "common/connectloop.h"
#include "common/dialogparts.h"
#include "common/hints.h"
#include "common/listview.h"
#include "common/program.h"
#include "common/progressform.h"
#include "common/session.h"
#include "common/uiservices.h"
#include "common/util.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace meta {

namespace {

QString text(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// A report-style list of the cube: whole-row single selection, read-only, no drag, header
// not clickable, the selection drawn alike with and without focus.
ovc::DragListView* makeCubeList(QWidget* parent, const char* name, QStringList columns, std::vector<int> widths)
{
    auto* view = new ovc::DragListView(0, parent);
    view->setObjectName(QString::fromLatin1(name));
    view->setHeaderLabels(columns);
    view->setColumnWeights(std::move(widths));
    view->setDragEnabled(false);
    view->setDragDropMode(QAbstractItemView::NoDragDrop);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->header()->setSectionsClickable(false);
    view->header()->setSectionsMovable(false);
    QPalette p = view->palette();
    p.setColor(QPalette::Inactive, QPalette::Highlight, p.color(QPalette::Active, QPalette::Highlight));
    p.setColor(QPalette::Inactive, QPalette::HighlightedText, p.color(QPalette::Active, QPalette::HighlightedText));
    view->setPalette(p);
    return view;
}

}  // namespace

TOVMainForm::TOVMainForm(ovc::Session& session, QWidget* parent)
    : QMainWindow(parent), m_session(session), m_store(session), m_cubes(session)
{
    setObjectName(QStringLiteral("OVMainForm"));
    setWindowTitle(QStringLiteral("Orvanta Meta"));
    // A single fixed border with the system menu and no maximise box.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    RoutineFile = routineFilePath(QCoreApplication::applicationFilePath());
    buildControls();
    buildMenus();
    statusBar()->setObjectName(QStringLiteral("StatusBar"));
    statusBar()->setSizeGripEnabled(false);
    EnableCubeControls(false);

    // The first connect runs from the event loop once the window is on screen.
    ovc::runAfterFirstShow(this, [this] {
        if (!ConnectOnFirstShow)
            return;
        ovc::runGuarded([this] {
            ovc::runFirstConnect(this, m_session, ovc::ovmetaConnectParams([this] { return UpdateServerStorage(); }));
        });
    });
}

TOVMainForm::~TOVMainForm() = default;

void TOVMainForm::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (m_centred)
        return;
    m_centred = true;
    if (const QScreen* s = screen())
        move(s->availableGeometry().center() - QPoint(width() / 2, height() / 2));
}

// {====== Controls

void TOVMainForm::buildControls()
{
    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);

    auto* label1 = new QLabel(QStringLiteral("Orvanta Cube Name:"), central);
    label1->setObjectName(QStringLiteral("Label1"));
    edtCubeName = new QLineEdit(central);
    edtCubeName->setObjectName(QStringLiteral("edtCubeName"));
    edtCubeName->setReadOnly(true);
    ovc::setFaceColour(edtCubeName);
    ovc::setHint(edtCubeName, QStringLiteral("| Name of currently editing Orvanta cube."));
    column->addWidget(label1);
    column->addWidget(edtCubeName);

    auto button = [&](const char* name, const QString& caption, const char* hint, void (TOVMainForm::*click)()) {
        auto* b = new QToolButton(central);
        b->setObjectName(QString::fromLatin1(name));
        b->setText(caption);
        b->setAutoRaise(true);
        b->setMinimumWidth(64);
        ovc::setHint(b, QString::fromLatin1(hint));
        connect(b, &QToolButton::clicked, this, ovc::guarded([this, click] { (this->*click)(); }));
        m_cubeWidgets.push_back(b);
        return b;
    };
    auto listWithButtons = [&](const char* labelName, const QString& label, ovc::DragListView* view,
                               std::initializer_list<QToolButton*> buttons) {
        auto* l = new QLabel(label, central);
        l->setObjectName(QString::fromLatin1(labelName));
        l->setBuddy(view);
        column->addWidget(l);
        auto* row = new QHBoxLayout;
        row->addWidget(view, 1);
        auto* side = new QVBoxLayout;
        for (QToolButton* b : buttons)
            side->addWidget(b);
        side->addStretch(1);
        row->addLayout(side);
        column->addLayout(row, 1);
    };

    lwDimensions = makeCubeList(central, "lwDimensions", {QStringLiteral("Name"), QStringLiteral("Type")}, {250, 120});
    ovc::setHint(lwDimensions, QStringLiteral("| List of dimensions of currently editing Orvanta cube."));
    m_cubeWidgets.push_back(lwDimensions);
    listWithButtons("Label2", QStringLiteral("Cube Dimensions:"), lwDimensions,
                    {button("sbNewDim", QStringLiteral("Add..."), "Add Dimension| Add existing or create new Orvanta dimension.",
                            &TOVMainForm::sbNewDimClick),
                     button("sbDelDim", QStringLiteral("Delete"), "Delete Dimension| Delete dimension from Orvanta cube.",
                            &TOVMainForm::sbDelDimClick),
                     button("sbDimUp", QStringLiteral("Up"), "Move Up| Move dimension up in list.", &TOVMainForm::sbDimUpClick),
                     button("sbDimDown", QStringLiteral("Down"), "Move Down| Move dimension down in list.",
                            &TOVMainForm::sbDimDownClick)});

    lwMeasures = makeCubeList(central, "lwMeasures", {QStringLiteral("Name")}, {300});
    ovc::setHint(lwMeasures, QStringLiteral("| List of measures of currently editing Orvanta cube."));
    m_cubeWidgets.push_back(lwMeasures);
    listWithButtons("Label3", QStringLiteral("Cube Measures:"), lwMeasures,
                    {button("sbNewMeas", QStringLiteral("Add..."), "Add Measure| Create new Orvanta measure.",
                            &TOVMainForm::sbNewMeasClick),
                     button("sbDelMeas", QStringLiteral("Delete"), "Delete Measure| Delete measure from Orvanta cube.",
                            &TOVMainForm::sbDelMeasClick),
                     button("sbMeasUp", QStringLiteral("Up"), "Move Up| Move measure up in list.", &TOVMainForm::sbMeasUpClick),
                     button("sbMeasDown", QStringLiteral("Down"), "Move Down| Move measure down in list.",
                            &TOVMainForm::sbMeasDownClick)});
    setCentralWidget(central);
    setFixedSize(560, 520);
}

void TOVMainForm::buildMenus()
{
    auto add = [this](QMenu* menu, const char* name, const QString& caption, const char* hint, QKeySequence key,
                      void (TOVMainForm::*click)()) {
        QAction* a = menu->addAction(caption);
        a->setObjectName(QString::fromLatin1(name));
        a->setShortcut(key);
        ovc::setHint(a, QString::fromLatin1(hint));
        connect(a, &QAction::triggered, this, ovc::guarded([this, click] { (this->*click)(); }));
        return a;
    };
    auto menu = [this](const char* name, const QString& caption, const char* hint) {
        QMenu* m = menuBar()->addMenu(caption);
        m->setObjectName(QString::fromLatin1(name));
        ovc::setHint(m->menuAction(), QString::fromLatin1(hint));
        return m;
    };

    QMenu* file = menu("miFile", QStringLiteral("&File"), "| Create new Orvanta cube, open existing or change database.");
    add(file, "miNew", QStringLiteral("&New..."), "| Create new Orvanta cube.", QKeySequence(Qt::CTRL | Qt::Key_N),
        &TOVMainForm::miNewClick);
    add(file, "miOpen", QStringLiteral("&Open..."), "| Open existing Orvanta cube.", QKeySequence(Qt::CTRL | Qt::Key_O),
        &TOVMainForm::miOpenClick);
    file->addSeparator();
    add(file, "miReconnect", QStringLiteral("&Reconnect..."), "| Change current database.", QKeySequence(),
        &TOVMainForm::miReconnectClick);
    file->addSeparator();
    add(file, "miExit", QStringLiteral("&Exit"), "| Exit Orvanta meta editor.", QKeySequence(), &TOVMainForm::miExitClick);

    QMenu* metaMenu = menu("miMeta", QStringLiteral("&Meta"), "| Common Orvanta metadata operations.");
    QAction* code = add(metaMenu, "miCode", QStringLiteral("Code to Add Data..."),
                        "| Show code to add one record into Orvanta cube.", QKeySequence(), &TOVMainForm::miCodeClick);
    metaMenu->addSeparator();
    QAction* delMeta = add(metaMenu, "miDeleteMetadata", QStringLiteral("Delete &Metadata and Data..."),
                           "| Delete cube definition and data of this Orvanta cube.", QKeySequence(),
                           &TOVMainForm::miDeleteMetadataClick);
    QAction* delData = add(metaMenu, "miDeleteData", QStringLiteral("Delete &Data Only..."),
                           "| Delete data only of this Orvanta cube.", QKeySequence(), &TOVMainForm::miDeleteDataClick);
    metaMenu->addSeparator();
    QAction* exportMeta = add(metaMenu, "miExport", QStringLiteral("Export Metadata..."),
                              "| Export this Orvanta cube definition to the file.", QKeySequence(),
                              &TOVMainForm::miExportClick);
    add(metaMenu, "miImport", QStringLiteral("Import Metadata..."), "| Import Orvanta cube definition from the file.",
        QKeySequence(), &TOVMainForm::miImportClick);
    m_cubeActions = {code, delMeta, delData, exportMeta};

    QMenu* help = menu("miHelp", QStringLiteral("&Help"), "| About this application.");
    add(help, "miAbout", QStringLiteral("&About..."), "| About this application.", QKeySequence(), &TOVMainForm::miAboutClick);

    QToolBar* bar = addToolBar(QStringLiteral("Panel1"));
    bar->setObjectName(QStringLiteral("Panel1"));
    bar->setMovable(false);
    bar->setFloatable(false);
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    auto tool = [&](const char* name, QStyle::StandardPixmap icon, const QString& caption, const char* hint,
                    void (TOVMainForm::*click)()) {
        auto* b = new QToolButton(bar);
        b->setObjectName(QString::fromLatin1(name));
        b->setIcon(style()->standardIcon(icon));
        b->setText(caption);
        b->setAutoRaise(true);
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        ovc::setHint(b, QString::fromLatin1(hint));
        connect(b, &QToolButton::clicked, this, ovc::guarded([this, click] { (this->*click)(); }));
        bar->addWidget(b);
        return b;
    };
    tool("sbNew", QStyle::SP_FileIcon, QStringLiteral("New"), "New Orvanta cube| Create new Orvanta cube.",
         &TOVMainForm::miNewClick);
    tool("sbOpen", QStyle::SP_DirOpenIcon, QStringLiteral("Open"), "Open Orvanta cube| Open existing Orvanta cube.",
         &TOVMainForm::miOpenClick);
    m_cubeWidgets.push_back(tool("sbCodeAdd", QStyle::SP_FileDialogContentsView, QStringLiteral("Code"),
                                 "Show Code| Show code to add one record into Orvanta cube.", &TOVMainForm::miCodeClick));
}

// }======

// {====== State of the open cube

void TOVMainForm::EnableCubeControls(bool value)
{
    for (QWidget* w : m_cubeWidgets)
        w->setEnabled(value);
    for (QAction* a : m_cubeActions)
        a->setEnabled(value);
    for (QWidget* list : {static_cast<QWidget*>(lwDimensions), static_cast<QWidget*>(lwMeasures)}) {
        QPalette p = list->palette();
        p.setColor(QPalette::All, QPalette::Base,
                   value ? QApplication::palette().color(QPalette::Base) : QApplication::palette().color(QPalette::Button));
        list->setPalette(p);
    }
}

void TOVMainForm::refreshDimensions(int select)
{
    lwDimensions->clear();
    for (const TDimension& d : m_dims)
        new QTreeWidgetItem(lwDimensions, {text(d.Name), ovc::DimensionTypeName(d.Type)});
    if (select >= 0)
        lwDimensions->selectIndex(select);
}

void TOVMainForm::refreshMeasures(int select)
{
    lwMeasures->clear();
    for (const std::string& m : m_measures)
        new QTreeWidgetItem(lwMeasures, {text(m)});
    if (select >= 0)
        lwMeasures->selectIndex(select);
}

void TOVMainForm::showCube(const std::string& id, const std::string& name, std::vector<TDimension> dims,
                           std::vector<std::string> measures)
{
    CubeId = id;
    CubeName = name;
    edtCubeName->setText(text(name));
    m_dims = std::move(dims);
    m_measures = std::move(measures);
    refreshDimensions();
    refreshMeasures();
    EnableCubeControls(true);
}

void TOVMainForm::ResetEditor()
{
    CubeId.clear();
    CubeName.clear();
    edtCubeName->clear();
    m_dims.clear();
    m_measures.clear();
    lwDimensions->clear();
    lwMeasures->clear();
    EnableCubeControls(false);
}

// }======

// {====== Connection, About, Exit

bool TOVMainForm::UpdateServerStorage()
{
    return meta::UpdateServerStorage(this, m_session, RoutineFile);
}

void TOVMainForm::miReconnectClick()
{
    ovc::ConnectLoopParams params = ovc::ovmetaConnectParams([this] { return UpdateServerStorage(); });
    params.resetEditor = [this] { ResetEditor(); };
    ovc::runReconnect(this, m_session, params);
}

void TOVMainForm::miAboutClick()
{
    ovc::showAboutBox(this, m_session, ovc::aboutOVMTexts());
}

void TOVMainForm::miExitClick() { close(); }

// }======

}  // namespace meta
