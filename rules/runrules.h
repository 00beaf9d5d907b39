// Run this Rules: the checks, the server locals GetData^OV5AR reads, and the result window,
// shown modally and freed again. The QWidget-free steps are separate functions so that tests
// call them directly.
#pragma once

#include "rules/rulesstore.h"

#include <QString>

#include <optional>

class QWidget;

namespace ovc {
class Session;
}

namespace rules {

// Why "def" cannot run ("Orvanta Rules must contain ..."), or nothing when it can. The premise
// check comes first.
std::optional<QString> CheckRunnable(const RulesDefinition& def);

// The whole run from the main window "owner": an information box titled "title" when the
// rules cannot run; otherwise the server locals, then the result window, shown modally and
// freed, ARForm set while it exists. A failing request (the locals, or the run itself, which
// closes the result window) is thrown once the window is gone and ARForm is null again.
// Returns false when no result window was shown.
bool RunRules(QWidget* owner, const QString& title, ovc::Session& session, const RulesDefinition& def);

} // namespace rules
