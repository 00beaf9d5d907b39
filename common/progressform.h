// The "Data Loading Progress" window that result readers show while a long result streams in,
// the global ProgressForm through which they find it, and the about box of each program.
// GUI thread only.
#pragma once

#include <QDialog>
#include <QWidget>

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
    // Sets the bar (maximum then position) and paints the window at once.
    void setProgress(long long position, long long maximum);
    QProgressBar* progressBar() const { return m_bar; }
    BusyAnimation* animation() const { return m_animate; }

private:
    BusyAnimation* m_animate;
    QProgressBar* m_bar;
};

// The progress window a reader created, or null when none is shown.
extern TProgressForm* ProgressForm;

// Creates the progress window when none is shown, sets it and paints it; closes it again.
void showProgress(long long position, long long maximum, QWidget* parent = nullptr);
void closeProgress();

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
