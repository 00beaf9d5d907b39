// The real user-interface services (Qt's message boxes, file dialogs, QDialog::exec) and the
// exception box. Tests replace the services with setUi.
#include "common/uiservices.h"

#include "common/storerefusals.h"

#include <QDialog>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLayout>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QScreen>

#include <algorithm>

namespace ovc {

MessageBox::MessageBox(QMessageBox::Icon icon, const QString& title, const QString& text,
                       QMessageBox::StandardButtons buttons, QWidget* parent)
    : QMessageBox(icon, title, QString(), buttons, parent)
{
    // Names and server texts are shown as they are: "<b>" in a cube name is four characters,
    // not bold type, and "<img src=...>" loads nothing.
    setTextFormat(Qt::PlainText);
    setText(messageBoxText(text, fontMetrics(), messageWordWidth(parent)));
}

int MessageBox::messageWordWidth(const QWidget* parent)
{
    const QScreen* s = parent ? parent->screen() : QGuiApplication::primaryScreen();
    const int screenWidth = s ? s->availableGeometry().width() : 1024;
    // Room is left for the icon, the margins and a window frame.
    return std::clamp(screenWidth - 300, 200, 600);
}

int MessageBox::captionWidth(const QString& title, const QWidget* box)
{
    QFont font = box->font();
    font.setBold(true);
    const QFontMetrics metrics(font);
    // Beside the caption a title bar holds the window's icon and its buttons: about six lines.
    return metrics.horizontalAdvance(title) + 6 * metrics.height();
}

// Qt sizes a message box (a fixed size) when it is shown and again when its layout changes; the
// width is then raised to the caption's, up to the screen's width.
void MessageBox::fitCaption()
{
    if (m_fitting || !isVisible())
        return;
    int wanted = captionWidth(windowTitle(), this);
    if (const QScreen* s = screen())
        wanted = std::min(wanted, s->availableGeometry().width() - 40);
    if (width() >= wanted)
        return;
    m_fitting = true;
    QLayout* grid = layout();
    grid->activate();
    const int height = grid->hasHeightForWidth() ? grid->totalHeightForWidth(wanted) : grid->totalMinimumSize().height();
    setFixedSize(wanted, height);
    m_fitting = false;
}

void MessageBox::showEvent(QShowEvent* event)
{
    QMessageBox::showEvent(event);
    fitCaption();
}

bool MessageBox::event(QEvent* event)
{
    const bool done = QMessageBox::event(event);
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::FontChange)
        fitCaption();
    return done;
}

namespace {

// "text" cut to "keep" characters around "…" in its middle; a surrogate pair stays whole.
QString elideMiddle(const QString& text, qsizetype keep)
{
    qsizetype head = keep / 2;
    qsizetype tail = keep - head - 1;
    if (head > 0 && text.at(head).isLowSurrogate())
        --head;
    if (tail > 0 && text.at(text.size() - tail).isLowSurrogate())
        --tail;
    return text.left(head) + QChar(0x2026) + text.right(tail);
}

}  // namespace

QString messageBoxText(const QString& text, const QFontMetrics& metrics, int wordWidth)
{
    static const QRegularExpression word(QStringLiteral("\\S+"));
    QStringList lines = text.split(QLatin1Char('\n'));
    if (lines.size() > kMessageLines) {
        const qsizetype head = kMessageLines / 2;
        const qsizetype tail = kMessageLines - head - 1;
        lines = lines.mid(0, head) + QStringList{QString(QChar(0x2026))} + lines.mid(lines.size() - tail);
    }
    // Words first, so that a long name loses its middle once, not twice.
    for (QString& line : lines) {
        QString shown;
        qsizetype at = 0;
        for (auto words = word.globalMatch(line); words.hasNext();) {
            const QRegularExpressionMatch w = words.next();
            shown += line.mid(at, w.capturedStart() - at);
            const QString whole = w.captured();
            shown += metrics.horizontalAdvance(whole) > wordWidth ? metrics.elidedText(whole, Qt::ElideMiddle, wordWidth)
                                                                  : whole;
            at = w.capturedEnd();
        }
        line = shown + line.mid(at);
        if (line.size() > kMessageLineChars)
            line = elideMiddle(line, kMessageLineChars);
    }
    return lines.join(QLatin1Char('\n'));
}

QString captionText(const QString& text)
{
    QString caption = text;
    return caption.replace(QLatin1String("[*]"), QLatin1String("[*][*]"));
}

namespace {

// Icons and type names of the file chooser from a file's name: no file is opened. Folders keep
// the style's folder icons without looking for custom ones.
class NameOnlyIconProvider final : public QFileIconProvider {
public:
    NameOnlyIconProvider() { setOptions(DontUseCustomDirectoryIcons); }
    QIcon icon(IconType type) const override { return QFileIconProvider::icon(type); }
    QIcon icon(const QFileInfo& info) const override
    {
        if (info.isDir())
            return QFileIconProvider::icon(info);
        const QMimeType mime = m_mimes.mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
        const QIcon plain = QFileIconProvider::icon(File);
        return QIcon::fromTheme(mime.iconName(), QIcon::fromTheme(mime.genericIconName(), plain));
    }
    QString type(const QFileInfo& info) const override
    {
        // Folders, links and special files are named without a read; a file's type by content
        // is what must not be asked for.
        if (!info.isFile())
            return QFileIconProvider::type(info);
        const QMimeType mime = m_mimes.mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
        return mime.comment().isEmpty() ? mime.name() : mime.comment();
    }

private:
    QMimeDatabase m_mimes;
};

NameOnlyIconProvider& nameOnlyIcons()
{
    static NameOnlyIconProvider provider;
    return provider;
}

QString runFileDialog(QWidget* parent, const QString& caption, const QString& dir, const QString& filter, bool save)
{
    QFileDialog dialog(parent, caption, dir, filter);
    prepareFileDialog(dialog, save);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles().value(0);
}

class QtUiServices final : public UiServices {
public:
    QMessageBox::StandardButton message(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                        const QString& text, QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton) override
    {
        MessageBox box(icon, title, text, buttons, parent);
        box.setDefaultButton(defaultButton);
        return QMessageBox::StandardButton(box.exec());
    }
    QString openFileName(QWidget* parent, const QString& caption, const QString& dir,
                         const QString& filter) override
    {
        return runFileDialog(parent, caption, dir, filter, false);
    }
    QString saveFileName(QWidget* parent, const QString& caption, const QString& dir,
                         const QString& filter) override
    {
        return runFileDialog(parent, caption, dir, filter, true);
    }
    int execDialog(QDialog& dialog) override { return dialog.exec(); }
};

QtUiServices g_qtServices;
UiServices* g_services = nullptr;

}  // namespace

void prepareFileDialog(QFileDialog& dialog, bool save)
{
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setOption(QFileDialog::DontUseCustomDirectoryIcons);
    dialog.setIconProvider(&nameOnlyIcons());
}

UiServices& ui() { return g_services ? *g_services : g_qtServices; }
void setUi(UiServices* services) { g_services = services; }

void errorBox(QWidget* parent, const QString& title, const QString& text)
{
    ui().message(parent, QMessageBox::Critical, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

void warningBox(QWidget* parent, const QString& title, const QString& text)
{
    ui().message(parent, QMessageBox::Warning, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

void infoBox(QWidget* parent, const QString& title, const QString& text)
{
    ui().message(parent, QMessageBox::Information, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

bool askYesNo(QWidget* parent, const QString& title, const QString& text)
{
    return ui().message(parent, QMessageBox::Question, title, text,
                        QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) == QMessageBox::Yes;
}

// The application title is kept here rather than in QGuiApplication::applicationDisplayName:
// once a display name is set, Qt's X11 and Wayland platforms append " — <display name>" to
// every window's title, and the captions must read exactly as the programs set them.
namespace {
QString& titleStore()
{
    static QString title;
    return title;
}
}  // namespace

QString applicationTitle()
{
    return titleStore();
}

void setApplicationTitle(const QString& title)
{
    titleStore() = title;
}

void ShowException(const std::exception& error)
{
    if (dynamic_cast<const ErrorShown*>(&error))
        return;
    errorBox(nullptr, applicationTitle(), ErrorText(error));
}

void ShowException(const QString& message)
{
    errorBox(nullptr, applicationTitle(), ErrorText(message.toStdString()));
}

bool OvApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ShowException(e);
    } catch (...) {
        ShowException(QStringLiteral("Unknown error."));
    }
    return false;
}

}  // namespace ovc
