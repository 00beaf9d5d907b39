// The "Data Loading Progress" window that result readers show while a long result streams in,
// the global ProgressForm through which they find it, and the about box of each program.
// GUI thread only.
//
// A result is read by a synchronous request on the GUI thread, so the event loop does not run
// while the window is up. Progress records therefore let the window system's expose and paint
// events through (paintWhileBusy, at most 25 times a second, so that painting does not slow a
// fast stream): the window is drawn and its bar and animation move,
// while input and close requests are held back, no timer fires and no socket notification is
// handled, so nothing the user or a timer does can start another request in the middle of one.
#pragma once

#include <QDialog>
#include <QWidget>

#include <chrono>

class QLabel;
class QProgressBar;
class QTimer;

namespace ovc {

// A small busy animation (object name "Animate"): runs from construction; repaints itself on
// every progress update too, since the GUI thread is busy reading while the window is shown.
class BusyAnimation : public QWidget {
public:
    explicit BusyAnimation(QWidget* parent = nullptr);
    bool active() const;
    void step();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer* m_timer;
    int m_frame = 0;
};

class TProgressForm : public QDialog {
public:
    explicit TProgressForm(QWidget* parent = nullptr);
    // Sets the bar (maximum then position) and paints the window at once: the first time,
    // when "position" reaches "maximum", and otherwise when kFrameMs have passed since the
    // last painting (the window system's exposures are handled then too).
    void setProgress(long long position, long long maximum);
    QProgressBar* progressBar() const { return m_bar; }
    BusyAnimation* animation() const { return m_animate; }
    // Least time between two paintings of the window by setProgress: 25 frames a second.
    static constexpr int kFrameMs = 40;

private:
    BusyAnimation* m_animate;
    QProgressBar* m_bar;
    bool m_painted = false;                           // setProgress painted the window once
    std::chrono::steady_clock::time_point m_lastFrame; // when it last did
};

// The progress window a reader created, or null when none is shown.
extern TProgressForm* ProgressForm;

// Creates the progress window when none is shown, sets it and paints it; closes it again.
void showProgress(long long position, long long maximum, QWidget* parent = nullptr);
void closeProgress();

// Processes the pending window-system and paint events of the program's windows and nothing the
// user or a timer could start: input the window system holds waits for the event loop, input
// and close requests posted to a window meanwhile are dropped. Does nothing when called from
// inside itself.
void paintWhileBusy();

// ====== About box

struct AboutTexts {
    QString caption;  // "About Orvanta Table"
    QString title;    // "Orvanta\nTable"
};
AboutTexts aboutOVTexts();
AboutTexts aboutOVARTexts();
AboutTexts aboutOVMTexts();
AboutTexts aboutOVTabTexts();

class Session;

// The About command of the four programs: the about box with "texts", its version line read
// with $$GetR9ServerVersion^OV51() through "session" (a server error is raised before the box
// shows), run modally.
void showAboutBox(QWidget* parent, Session& session, const AboutTexts& texts);

class TAboutForm : public QDialog {
public:
    TAboutForm(const AboutTexts& texts, QWidget* parent = nullptr);
    // Shows "Version: " and the server's store version.
    void setVersion(const QString& version);
    QString versionText() const;

private:
    QLabel* m_version;
};

}  // namespace ovc
