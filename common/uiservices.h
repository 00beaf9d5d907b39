// Injectable user-interface services: message boxes, file choosers and modal runs go through
// one replaceable object so that headless tests answer them without timers. Also the
// application's exception box, the guarded-slot helper and the application class whose notify
// catches what a handler let escape. GUI thread only.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QString>

#include <exception>
#include <type_traits>
#include <utility>

class QDialog;
class QFileDialog;
class QWidget;

namespace ovc {

class UiServices {
public:
    virtual ~UiServices() = default;
    // A message box; answers the button pressed.
    virtual QMessageBox::StandardButton message(QWidget* parent, QMessageBox::Icon icon,
                                                const QString& title, const QString& text,
                                                QMessageBox::StandardButtons buttons,
                                                QMessageBox::StandardButton defaultButton) = 0;
    // File choosers; the empty text means cancelled.
    virtual QString openFileName(QWidget* parent, const QString& caption, const QString& dir,
                                 const QString& filter) = 0;
    virtual QString saveFileName(QWidget* parent, const QString& caption, const QString& dir,
                                 const QString& filter) = 0;
    // Runs a dialog modally and answers its result (QDialog::Accepted or Rejected).
    virtual int execDialog(QDialog& dialog) = 0;
};

// The message box the real services show: Qt's, made at least as wide as its caption (with room
// for the window's icon and buttons), since the window manager cuts a caption wider than the box.
// Its text is plain text, whatever markup a name or a server text in it holds, and is cut to
// what fits on the screen (messageBoxText, words at most messageWordWidth pixels wide).
class MessageBox : public QMessageBox {
public:
    MessageBox(QMessageBox::Icon icon, const QString& title, const QString& text, QMessageBox::StandardButtons buttons,
               QWidget* parent);
    // The width the caption "title" needs in a title bar; window managers draw it bold.
    static int captionWidth(const QString& title, const QWidget* box);
    // The widest a word of the text may be on the screen of "parent" (the primary screen
    // without one): a plain-text label wraps only between words and cuts a wider one.
    static int messageWordWidth(const QWidget* parent);

protected:
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

private:
    void fitCaption();
    bool m_fitting = false;
};

// The text a message box shows for "text" in the font of "metrics": of a text of more than
// kMessageLines lines the first and the last lines are kept around a line "…"; a line of more
// than kMessageLineChars characters keeps its beginning and its end around "…", and so does a
// word (a run without blanks) wider than "wordWidth" pixels. A name of any length, or a long
// server text, so leaves the box within the screen and shows both ends of it.
inline constexpr int kMessageLineChars = 300;
inline constexpr int kMessageLines = 24;
QString messageBoxText(const QString& text, const QFontMetrics& metrics, int wordWidth);

// A window title that shows "text" as it stands: Qt takes "[*]" in a title for the place of
// the modified mark and drops it, unless it is doubled.
QString captionText(const QString& text);

// Sets up a file chooser of the real services: an open or a save dialog ("save") whose file
// types and icons come from the names alone. Qt's own dialog otherwise reads a file to learn
// its type, and a special file such as /proc/kmsg blocks that read, and the program, for good.
void prepareFileDialog(QFileDialog& dialog, bool save);

// The services in use: the real ones unless a test installed its own (setUi(nullptr) restores).
UiServices& ui();
void setUi(UiServices* services);

// Shortcuts over ui().message with an OK button only or Yes/No.
void errorBox(QWidget* parent, const QString& title, const QString& text);
void warningBox(QWidget* parent, const QString& title, const QString& text);
void infoBox(QWidget* parent, const QString& title, const QString& text);
bool askYesNo(QWidget* parent, const QString& title, const QString& text);

// Title of the program's boxes without an owner: the program title at start, then the main
// window's caption after each connection. Qt's application display name is left unset so that
// no platform decorates window titles with it.
QString applicationTitle();
void setApplicationTitle(const QString& title);

// An error the user has been told about already, in a box of its own: it only ends the handler
// that met it. The exception box, guarded slots and runGuarded let it pass without a box.
class ErrorShown : public std::exception {
public:
    const char* what() const noexcept override { return "the user has been told"; }
};

// The application's exception box: error icon, title the application title, the message; a
// refusal of the store is shown as a sentence (storerefusals.h). Nothing for ErrorShown.
void ShowException(const std::exception& error);
void ShowException(const QString& message);

// Wraps a slot so that an exception it throws is shown in the exception box instead of
// crossing the event loop: connect(btn, &QPushButton::clicked, guarded([&]{ ... })).
template <class F>
auto guarded(F f)
{
    return [f = std::move(f)](auto&&... args) mutable {
        try {
            // Signal arguments the slot does not take are dropped.
            if constexpr (std::is_invocable_v<F&, decltype(args)...>)
                f(std::forward<decltype(args)>(args)...);
            else
                f();
        } catch (const std::exception& e) {
            ShowException(e);
        } catch (...) {
            ShowException(QStringLiteral("Unknown error."));
        }
    };
}

// Runs "f" and shows any exception it throws; true when it returned normally.
template <class F>
bool runGuarded(F&& f)
{
    try {
        f();
        return true;
    } catch (const std::exception& e) {
        ShowException(e);
    } catch (...) {
        ShowException(QStringLiteral("Unknown error."));
    }
    return false;
}

// The application class of the four programs: an exception that escapes an event handler is
// shown in the exception box and the event counts as not handled.
class OvApplication : public QApplication {
public:
    OvApplication(int& argc, char** argv) : QApplication(argc, argv) {}
    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace ovc
