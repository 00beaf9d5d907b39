// Building blocks of the shared dialogs (see dialogparts.h).
#include "common/dialogparts.h"

#include <QFrame>
#include <QPalette>
#include <QPushButton>

namespace ovc {

QFrame* makePicturePanel(QWidget* parent)
{
    auto* panel = new QFrame(parent);
    panel->setObjectName(QStringLiteral("pnlPicture"));
    panel->setFrameShape(QFrame::StyledPanel);
    panel->setFixedWidth(72);
    panel->setStyleSheet(QStringLiteral(
        "#pnlPicture { background: qlineargradient(x1:0, y1:0, x2:0, y2:1,"
        " stop:0 #1f3f7a, stop:0.6 #4f7fc0, stop:1 #c8d8f0); }"));
    return panel;
}

QPushButton* makeButton(QWidget* parent, const QString& objectName, const QString& text, bool isDefault)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setDefault(isDefault);
    button->setAutoDefault(isDefault);
    return button;
}

void setFaceColour(QWidget* widget)
{
    QPalette p = widget->palette();
    p.setColor(QPalette::Base, p.color(QPalette::Button));
    widget->setPalette(p);
}

}  // namespace ovc
