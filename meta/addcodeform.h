// The code window "Add One Record Code": the fact-loading code of the open cube in an M
// source editor with the macro-source highlighter, and Copy All. GUI thread only.
#pragma once

#include <QDialog>

#include <string>
#include <vector>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace meta {

class TSynMumpsMAC;

class TAddCodeForm : public QDialog {
public:
    explicit TAddCodeForm(QWidget* parent = nullptr);

    // Shows the code of cube "cubeName": the label names the cube, the editor holds "lines".
    void setCode(const std::string& cubeName, const std::vector<std::string>& lines);
    // The editor's whole text, lines joined by CR LF without one after the last.
    QString copyText() const;
    void btnCopyAllClick();

    QLabel* Label1;
    QPlainTextEdit* SynEdit1;
    TSynMumpsMAC* DefaultSynHighlighter;
    QPushButton* btnCopyAll;
    QPushButton* btnClose;

private:
    QString m_labelCaption;  // the label's caption before the cube name is added
};

// Gives "highlighter" the code window's colours.
void applyCodeWindowColours(TSynMumpsMAC& highlighter);

}  // namespace meta
