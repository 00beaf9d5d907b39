// Hints: tooltip and status tip from one text, and the application-wide tooltip switch.

#include "common/hints.h"

#include "common/util.h"

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QToolButton>
#include <QWidget>

namespace ovc {

namespace {

// Swallows tooltips in the whole program while hints are switched off.
class HintFilter : public QObject {
public:
    bool enabled = true;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!enabled && event->type() == QEvent::ToolTip)
            return true;
        return QObject::eventFilter(watched, event);
    }
};

HintFilter* hintFilter()
{
    static HintFilter* filter = [] {
        auto* f = new HintFilter;
        QCoreApplication::instance()->installEventFilter(f);
        return f;
    }();
    return filter;
}

// The short part before '|' and the long part after it; a hint without '|' is both.
std::pair<QString, QString> split(const QString& hint)
{
    const int bar = hint.indexOf('|');
    if (bar < 0)
        return {hint.trimmed(), hint.trimmed()};
    return {hint.left(bar).trimmed(), hint.mid(bar + 1).trimmed()};
}

} // namespace

void setHint(QWidget* w, const QString& hint)
{
    const auto [tip, status] = split(hint);
    w->setToolTip(tip);
    w->setStatusTip(status);
}

void setHint(QAction* a, const QString& hint)
{
    const auto [tip, status] = split(hint);
    a->setToolTip(tip);
    a->setStatusTip(status);
}

void setButtonHint(QToolButton* b, const QString& hint)
{
    setHint(b, hint);
    if (QAction* action = b->defaultAction())
        QObject::connect(action, &QAction::changed, b, [b, hint] { setHint(b, hint); });
}

void setHintsShown(bool shown)
{
    hintFilter()->enabled = shown;
}

bool hintsShown()
{
    return hintFilter()->enabled;
}

void loadHintsOption(QAction* menuItem, bool defaultShown)
{
    const bool shown = ReadOptionBool(QStringLiteral("ShowHints"), defaultShown);
    setHintsShown(shown);
    menuItem->setChecked(shown);
}

void saveHintsOption(QAction* menuItem)
{
    setHintsShown(menuItem->isChecked());
    WriteOptionBool(QStringLiteral("ShowHints"), menuItem->isChecked());
}

} // namespace ovc
