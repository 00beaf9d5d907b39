// Small building blocks of the shared dialogs: the decorative picture panel on their left side
// and buttons with object names. Widgets only; no logic.
#pragma once

#include <QString>

class QDialog;
class QFrame;
class QHBoxLayout;
class QLayout;
class QPushButton;
class QWidget;

namespace ovc {

// The decorative panel (object name "pnlPicture") shown on the left of the dialogs.
QFrame* makePicturePanel(QWidget* parent);
// A push button with its object name; "isDefault" makes it the Enter button.
QPushButton* makeButton(QWidget* parent, const QString& objectName, const QString& text,
                        bool isDefault = false);
// The OK button (object name "btnOk", the default button) and the Cancel button ("btnCancel")
// right-aligned in a row. Cancel rejects "dialog"; OK accepts it when "okAccepts" holds, else
// the caller connects its own handler.
struct OkCancelRow {
    QHBoxLayout* row;
    QPushButton* ok;
    QPushButton* cancel;
};
OkCancelRow makeOkCancelRow(QDialog* dialog, const QString& okText, const QString& cancelText,
                            bool okAccepts = true);
// Lays "dialog" out as the picture panel on the left and "column" beside it, taking the width.
void setPictureLayout(QDialog* dialog, QLayout* column);
// Gives a read-only line edit or list the face colour of buttons.
void setFaceColour(QWidget* widget);

}  // namespace ovc
