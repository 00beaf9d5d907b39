// Small building blocks of the shared dialogs: the decorative picture panel on their left side
// and buttons with object names. Widgets only; no logic.
#pragma once

#include <QString>

class QDialog;
class QFrame;
class QHBoxLayout;
class QLayout;
class QLineEdit;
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

// The frame of a dialog. Every dialog has a title, a system menu and a close button, never a
// minimise or maximise button.
enum class DialogFrame {
    Sizeable, // the user may resize it
    Fixed,    // it keeps the size it is shown with (its layout's, or a larger one the caller set)
};
// Where a dialog opens: over its parent window (Qt's way), or centred on the screen whatever
// the parent's position (which may not be final yet when a program has just started).
enum class DialogPlacement { OverParent, ScreenCentre };
// Sets "dialog"'s window flags for "frame" and applies the size rule and the placement each
// time the dialog is shown.
void setDialogFrame(QDialog* dialog, DialogFrame frame, DialogPlacement placement = DialogPlacement::OverParent);
// Moves "window" to the centre of the available area of its screen.
void centreOnScreen(QWidget* window);

// Shows "text" in a read-only line edit from its start, so that a long name shows its
// beginning rather than its end.
void setReadOnlyText(QLineEdit* edit, const QString& text);

}  // namespace ovc
