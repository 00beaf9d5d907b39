// Small building blocks of the shared dialogs: the decorative picture panel on their left side
// and buttons with object names. Widgets only; no logic.
#pragma once

#include <QString>

class QFrame;
class QPushButton;
class QWidget;

namespace ovc {

// The decorative panel (object name "pnlPicture") shown on the left of the dialogs.
QFrame* makePicturePanel(QWidget* parent);
// A push button with its object name; "isDefault" makes it the Enter button.
QPushButton* makeButton(QWidget* parent, const QString& objectName, const QString& text,
                        bool isDefault = false);
// Gives a read-only line edit or list the face colour of buttons.
void setFaceColour(QWidget* widget);

}  // namespace ovc
