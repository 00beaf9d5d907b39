// Progress window and about box (see progressform.h).
#include "common/progressform.h"

#include "common/dialogparts.h"
#include "common/session.h"
#include "common/uiservices.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <chrono>

namespace ovc {

// ====== BusyAnimation

BusyAnimation::BusyAnimation(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("Animate"));
    setFixedSize(272, 40);
    m_timer = new QTimer(this);
    m_timer->setInterval(80);
    connect(m_timer, &QTimer::timeout, this, [this] { step(); });
    m_timer->start();
}

bool BusyAnimation::active() const { return m_timer->isActive(); }

void BusyAnimation::step()
{
    m_frame = (m_frame + 1) % 34;
    update();
}

void BusyAnimation::paintEvent(QPaintEvent*)
{
    // Two folders with a sheet flying from the left one to the right one.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor folder(0xE8, 0xC0, 0x50);
    p.setPen(folder.darker(140));
    p.setBrush(folder);
    p.drawRect(8, 10, 36, 26);
    p.drawRect(width() - 44, 10, 36, 26);
    const double t = m_frame / 33.0;
    const int x = int(44 + t * (width() - 100));
    const int y = int(18 - 14 * 4 * t * (1 - t));
    p.setPen(Qt::darkGray);
    p.setBrush(Qt::white);
    p.drawRect(x, y, 12, 16);
}

// ====== TProgressForm

TProgressForm* ProgressForm = nullptr;

namespace {

// The window system's events only: the GUI thread is inside a request while a reader shows
// progress, so no input, no timer and above all no socket notification may run from here.
constexpr QEventLoop::ProcessEventsFlags kWindowEventsOnly =
    QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers | QEventLoop::X11ExcludeTimers;

// Lets the window manager map a window just shown and the window system expose it, waiting at
// most a moment: a window that is not exposed cannot be painted.
void waitForExposure(QWidget* w)
{
    QElapsedTimer waited;
    waited.start();
    while (w->windowHandle() && !w->windowHandle()->isExposed() && waited.elapsed() < 500) {
        paintWhileBusy();
        QThread::msleep(5);
    }
}

// Drops user input and the window system's close requests addressed to any object while
// paintWhileBusy runs: posted input is not held back by the event loop's flags.
class InputBlocker : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::NonClientAreaMouseButtonPress:
        case QEvent::NonClientAreaMouseButtonRelease:
        case QEvent::NonClientAreaMouseButtonDblClick:
        case QEvent::NonClientAreaMouseMove:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::TabletMove:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            return true;
        case QEvent::Close:
            return event->spontaneous();
        default:
            return false;
        }
    }
};

} // namespace

void paintWhileBusy()
{
    static bool inside = false;
    QCoreApplication* app = QCoreApplication::instance();
    if (inside || !app)
        return;
    inside = true;
    InputBlocker blocker;
    app->installEventFilter(&blocker);
    QCoreApplication::processEvents(kWindowEventsOnly);
    app->removeEventFilter(&blocker);
    inside = false;
}

// A tool window with a title and no buttons: window managers draw no minimise, maximise or
// close button on a tool window (a dialog gets them from some, whatever it asks for), and its
// minimum size equal to its maximum keeps the border from offering to resize it.
TProgressForm::TProgressForm(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("ProgressForm"));
    setWindowTitle(QStringLiteral("Data Loading Progress"));
    m_animate = new BusyAnimation(this);
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("ProgressBar"));
    m_bar->setRange(0, 100);
    m_bar->setTextVisible(false);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_animate, 0, Qt::AlignHCenter);
    layout->addWidget(m_bar);
    setFixedSize(sizeHint());
}

void TProgressForm::setProgress(long long position, long long maximum)
{
    // QProgressBar is int-ranged: scale large counts to per-mille.
    if (maximum > 1000000) {
        position = maximum > 0 ? position * 1000 / maximum : 0;
        maximum = 1000;
    }
    m_bar->setMaximum(int(std::max<long long>(maximum, 0)));
    m_bar->setValue(int(std::clamp<long long>(position, 0, std::max<long long>(maximum, 0))));
    // A fast stream sends many records a second and painting each took about half of the
    // reader's time: the window is painted at most every kFrameMs, always for the first
    // record and the final one. The bar holds every value meanwhile.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point now = Clock::now();
    const bool lastRecord = maximum > 0 && position >= maximum;
    if (m_painted && !lastRecord && now - m_lastFrame < std::chrono::milliseconds(kFrameMs))
        return;
    m_animate->step();
    if (isVisible()) {
        // Exposures and moves of the window while the reader holds the GUI thread.
        paintWhileBusy();
        repaint();
        m_painted = true;
        m_lastFrame = Clock::now();
    }
}

void showProgress(long long position, long long maximum, QWidget* parent)
{
    if (!ProgressForm) {
        ProgressForm = new TProgressForm(parent);
        ProgressForm->setAttribute(Qt::WA_DeleteOnClose, false);
        centreOnScreen(ProgressForm);
        ProgressForm->show();
        waitForExposure(ProgressForm);
    }
    ProgressForm->setProgress(position, maximum);
}

void closeProgress()
{
    delete ProgressForm;
    ProgressForm = nullptr;
}

// ====== About box

AboutTexts aboutOVTexts() { return {QStringLiteral("About Orvanta"), QStringLiteral("Orvanta")}; }
AboutTexts aboutOVARTexts()
{
    return {QStringLiteral("About Orvanta Association Rules"), QStringLiteral("Orvanta\nAssociation\nRules")};
}
AboutTexts aboutOVMTexts() { return {QStringLiteral("About Orvanta Meta"), QStringLiteral("Orvanta\nMeta")}; }
AboutTexts aboutOVTabTexts() { return {QStringLiteral("About Orvanta Table"), QStringLiteral("Orvanta\nTable")}; }

TAboutForm::TAboutForm(const AboutTexts& texts, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("AboutForm"));
    setWindowTitle(texts.caption);
    auto* title = new QLabel(texts.title, this);
    title->setObjectName(QStringLiteral("lblTitle"));
    QFont f(QStringLiteral("Arial"), 18);
    f.setBold(true);
    title->setFont(f);
    m_version = new QLabel(this);
    m_version->setObjectName(QStringLiteral("lblVersion"));
    m_version->setTextFormat(Qt::PlainText);  // the server's reply, never markup
    const auto link = [this](const char* name, const QString& url, const QString& text) {
        auto* l = new QLabel(QStringLiteral("<a href=\"%1\" style=\"color:blue\">%2</a>").arg(url, text), this);
        l->setObjectName(QString::fromLatin1(name));
        l->setTextFormat(Qt::RichText);
        l->setOpenExternalLinks(true);
        l->setCursor(Qt::PointingHandCursor);
        return l;
    };
    auto* web = link("Label2", QStringLiteral("https://www.kestrum-group.example/orvanta"),
                     QStringLiteral("www.kestrum-group.example/orvanta"));
    auto* mail = link("Label4", QStringLiteral("mailto:orvanta@kestrum-group.example"),
                      QStringLiteral("orvanta@kestrum-group.example"));
    auto* ok = makeButton(this, QStringLiteral("btnOk"), QStringLiteral("OK"), true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* column = new QVBoxLayout;
    column->addWidget(title);
    column->addWidget(m_version);
    column->addStretch();
    column->addWidget(new QLabel(QStringLiteral("Kestrum Group"), this));
    column->addWidget(web);
    column->addWidget(mail);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    column->addLayout(buttons);
    auto* main = new QHBoxLayout(this);
    main->addWidget(makePicturePanel(this));
    main->addLayout(column, 1);
    resize(380, 260);
    setDialogFrame(this, DialogFrame::Fixed);
}

void TAboutForm::setVersion(const QString& version)
{
    m_version->setText(QStringLiteral("Version: ") + version);
}

QString TAboutForm::versionText() const { return m_version->text(); }

void showAboutBox(QWidget* parent, Session& session, const AboutTexts& texts)
{
    const std::string version = session.Read("$$GetR9ServerVersion^OV51()");
    TAboutForm about(texts, parent);
    about.setVersion(QString::fromUtf8(version.data(), qsizetype(version.size())));
    ui().execDialog(about);
}

}  // namespace ovc
