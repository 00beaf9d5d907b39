// Run this Rules: checks, server locals, and the modal result window.

#include "rules/runrules.h"

#include "rules/arform.h"

#include "common/uiservices.h"

#include <memory>

namespace rules {

std::optional<QString> CheckRunnable(const RulesDefinition& def)
{
    if (def.Premises.empty())
        return QStringLiteral("Orvanta Rules must contain at least one premise.\nNow this rules cannot be run.");
    if (def.Consequences.empty())
        return QStringLiteral("Orvanta Rules must contain at least one consequence.\nNow this rules cannot be run.");
    return std::nullopt;
}

bool RunRules(QWidget* owner, const QString& title, ovc::Session& session, const RulesDefinition& def)
{
    if (auto why = CheckRunnable(def)) {
        ovc::infoBox(owner, title, *why);
        return false;
    }
    std::exception_ptr error;
    {
        auto form = std::make_unique<TARForm>(owner);
        ARForm = form.get();
        // ARForm is cleared on every way out, a failing request included.
        struct Clear {
            ~Clear() { ARForm = nullptr; }
        } clear;
        form->SetConnect(&session);
        RulesStore(session).WriteRunLocals(def);
        form->setWindowTitle(ovc::captionText(QStringLiteral("Orvanta Rules Result of ") + QString::fromStdString(def.RulesName)));
        form->SetDefinition(def);
        ovc::ui().execDialog(*form);
        error = form->ShowError();
    }
    // The run's error is reported once the result window is gone.
    if (error)
        std::rethrow_exception(error);
    return true;
}

} // namespace rules
