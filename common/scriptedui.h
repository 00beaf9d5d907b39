// Test double of the user-interface services: records every message box, answers message
// boxes, file choosers and modal dialogs from queues filled by the test. Header only, for test
// programs; install it with ScriptedUi::Scope.
#pragma once

#include "common/uiservices.h"

#include <QDialog>

#include <deque>
#include <functional>
#include <vector>

namespace ovc {

class ScriptedUi : public UiServices {
public:
    struct Message {
        QMessageBox::Icon icon;
        QString title;
        QString text;
        bool hasParent;
    };
    // Handler of one modal run: may fill the dialog's widgets; returns the dialog result.
    using DialogHandler = std::function<int(QDialog&)>;

    std::vector<Message> messages;
    std::deque<QMessageBox::StandardButton> answers;  // empty: the default button
    std::deque<QString> fileNames;                    // empty: cancelled
    std::deque<DialogHandler> dialogs;                // empty: Rejected
    std::vector<QString> dialogTitles;                // window titles of the dialogs run

    QMessageBox::StandardButton message(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                        const QString& text, QMessageBox::StandardButtons,
                                        QMessageBox::StandardButton defaultButton) override
    {
        messages.push_back({icon, title, text, parent != nullptr});
        if (answers.empty())
            return defaultButton;
        auto a = answers.front();
        answers.pop_front();
        return a;
    }
    QString openFileName(QWidget*, const QString&, const QString&, const QString&) override
    {
        return nextFile();
    }
    QString saveFileName(QWidget*, const QString&, const QString&, const QString&) override
    {
        return nextFile();
    }
    int execDialog(QDialog& dialog) override
    {
        dialogTitles.push_back(dialog.windowTitle());
        if (dialogs.empty())
            return QDialog::Rejected;
        auto handler = std::move(dialogs.front());
        dialogs.pop_front();
        dialog.setResult(QDialog::Rejected);
        const int result = handler(dialog);
        dialog.setResult(result);
        return result;
    }

    // Installs a ScriptedUi for the life of the scope.
    struct Scope {
        explicit Scope(ScriptedUi& s) { setUi(&s); }
        ~Scope() { setUi(nullptr); }
    };

private:
    QString nextFile()
    {
        if (fileNames.empty())
            return {};
        QString f = fileNames.front();
        fileNames.pop_front();
        return f;
    }
};

}  // namespace ovc
